// SHA-1 (FIPS 180-1), used for the store's checksum and for deriving the volume key.
#include <cstring>

#include "nvram.h"

namespace
{

// Hashes a complete buffer in one call. Whole 64-byte blocks go straight from the input to the
// block function, which updates the five-word state in place; the remainder is padded in a local
// buffer and hashed last. The state is then written out big-endian, and the working buffers are
// cleared.
uint32_t rol(uint32_t v, int n)
{
    return (v << n) | (v >> (32 - n));
}

void sha1_block(uint32_t h[5], const uint8_t *p)
{
    uint32_t w[80];
    for (int i = 0; i < 16; i++)
        w[i] = uint32_t(p[4 * i]) << 24 | uint32_t(p[4 * i + 1]) << 16 |
               uint32_t(p[4 * i + 2]) << 8 | p[4 * i + 3];
    for (int i = 16; i < 80; i++)
        w[i] = rol(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    for (int i = 0; i < 80; i++) {
        uint32_t f, k;
        if (i < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999;
        } else if (i < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1;
        } else if (i < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDC;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6;
        }
        uint32_t t = rol(a, 5) + f + e + k + w[i];
        e = d;
        d = c;
        c = rol(b, 30);
        b = a;
        a = t;
    }
    // The rounds' result is added to the previous state, not stored over it, which chains each
    // block to those before it.
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
    explicit_bzero(w, sizeof w);
}

} // namespace

void sha1(const void *data, std::size_t len, uint8_t digest[20])
{
    uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    const auto *p = static_cast<const uint8_t *>(data);
    std::size_t left = len;
    for (; left >= 64; left -= 64, p += 64)
        sha1_block(h, p);

    uint8_t tail[128] = {};
    std::memcpy(tail, p, left);
    tail[left] = 0x80;
    // Padding needs 9 bytes: the 0x80 marker and the 64-bit length. With 55 bytes left it fits one
    // block (64); with 56 it needs 65, so a second block is used.
    std::size_t tail_len = left + 9 <= 64 ? 64 : 128;
    uint64_t bits = uint64_t(len) * 8;
    for (int i = 0; i < 8; i++)
        tail[tail_len - 1 - i] = uint8_t(bits >> (8 * i));
    sha1_block(h, tail);
    if (tail_len == 128)
        sha1_block(h, tail + 64);
    explicit_bzero(tail, sizeof tail);

    for (int i = 0; i < 5; i++)
        for (int j = 0; j < 4; j++)
            digest[4 * i + j] = uint8_t(h[i] >> (24 - 8 * j));
    explicit_bzero(h, sizeof h);
}
