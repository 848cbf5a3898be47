// Hidden values: records "#name" whose bytes are scrambled with a key assembled from two tables,
// a fixed block shuffle and the device's own random key "#genrandom". This is scrambling on top
// of the encrypted device, not encryption of its own.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/random.h>

#include "nvram.h"

namespace
{

// Keeps values under names that start with "#" in scrambled form. A write copies the value, has
// the store save its backup, fetches or creates the random key, scrambles the copy and puts it as
// a record before the checksum and write-back. A read finds the record and unscrambles a heap
// copy, so the mapping itself stays scrambled. The last byte of a value is left out of the
// scrambling and ends up as NUL.
constexpr const char *GENRANDOM_KEY = "#genrandom";
constexpr std::size_t RANDOM_KEY_LEN = 64;
// Indices are taken modulo the block length, so one byte can reach each position 0 to 254 of a
// full block.
constexpr std::size_t SHUFFLE_BLOCK = 255;

// builtin_key is joined from its four 16-character pieces in this order.
constexpr int key_piece_order[4] = {2, 0, 3, 1};

// Random bytes 0 to 254, drawn without bias.
bool random_bytes(uint8_t *out, std::size_t n)
{
    std::size_t got = 0;
    while (got < n) {
        uint8_t buf[64];
        ssize_t r = getrandom(buf, sizeof buf, 0);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        // A 255 is dropped, not reduced modulo 255, which would make 0 twice as likely; the outer
        // loop draws again for what is still lacking.
        for (ssize_t i = 0; i < r && got < n; i++)
            if (buf[i] != 255)
                out[got++] = buf[i];
        explicit_bzero(buf, sizeof buf);
    }
    return true;
}

// Owns a heap buffer and frees it on each way out of scope. p is null when malloc fails, so
// callers test it; a copy of the struct would free the block twice.
struct secret_buf {
    uint8_t *p;
    std::size_t n;
    explicit secret_buf(std::size_t size) : p(static_cast<uint8_t *>(malloc(size))), n(size) {}
    ~secret_buf() { secure_free(p, n); }
};

} // namespace

// The temporary keeps the byte intact when a and b are the same address, which happens when both
// indices of a pair reduce to one position.
void swap_bytes(uint8_t *a, uint8_t *b)
{
    uint8_t t = *a;
    *a = *b;
    *b = t;
}

// Applying it twice with the same key restores the data. buf needs count + 1 bytes because of the
// closing NUL, and keylen must not be 0.
void xor_cycle(uint8_t *buf, std::size_t count, const uint8_t *key, std::size_t keylen)
{
    for (std::size_t i = 0; i < count; i++)
        buf[i] ^= key[i % keylen];
    buf[count] = 0;
}

// Walks the buffer in blocks of at most 255 bytes (a last single byte stays) and exchanges the
// pairs of each block, indices taken modulo the block length: forward, or backward to undo.
static void shuffle_blocks(uint8_t *buf, std::size_t count, const uint8_t *pairs,
                           std::size_t npairs, bool backward)
{
    for (std::size_t pos = 0; pos < count;) {
        std::size_t b = count - pos < SHUFFLE_BLOCK ? count - pos : SHUFFLE_BLOCK;
        if (b < 2)
            break;
        // A block shorter than the pair list uses just its first b pairs; both directions compute
        // the same m.
        std::size_t m = b < npairs ? b : npairs;
        for (std::size_t k = 0; k < m; k++) {
            // Swaps that share a position do not commute, so undoing runs them last to first:
            // (0,1),(1,2) turn abc into bca, and (1,2),(0,1) turn it back.
            std::size_t j = backward ? m - 1 - k : k;
            swap_bytes(buf + pos + pairs[2 * j] % b, buf + pos + pairs[2 * j + 1] % b);
        }
        pos += b;
    }
}

void shuffle_forward(uint8_t *buf, std::size_t count, const uint8_t *pairs, std::size_t npairs)
{
    shuffle_blocks(buf, count, pairs, npairs, false);
}

void shuffle_reverse(uint8_t *buf, std::size_t count, const uint8_t *pairs, std::size_t npairs)
{
    shuffle_blocks(buf, count, pairs, npairs, true);
}

// Output bytes 0 to 15 come from table positions 32 to 47, then 0 to 15, 48 to 63 and 16 to 31.
void builtin_key_assemble(const nvram_secrets &s, uint8_t key[65])
{
    for (int piece = 0; piece < 4; piece++)
        for (int i = 0; i < 16; i++) {
            int src = key_piece_order[piece] * 16 + i;
            key[piece * 16 + i] = s.key_table_a[src] ^ s.key_table_b[src];
        }
    key[64] = 0;
}

// The three scrambling steps, or their inverse in the inverse order.
static int hidden_transform(uint8_t *buf, std::size_t count, const uint8_t *rnd,
                            std::size_t rnd_len, bool decode)
{
    nvram_secrets s;
    if (nvram_secrets_load(&s) != 0)
        return NVRAM_ERR_NO_SETTINGS;
    uint8_t key[65];
    builtin_key_assemble(s, key);
    // The device key went on last, so it comes off first. The shuffle between the two XORs keeps
    // them from merging into a single one.
    if (decode) {
        xor_cycle(buf, count, rnd, rnd_len);
        shuffle_reverse(buf, count, s.scramble_pairs, SCRAMBLE_PAIR_COUNT);
        xor_cycle(buf, count, key, 64);
    } else {
        xor_cycle(buf, count, key, 64);
        shuffle_forward(buf, count, s.scramble_pairs, SCRAMBLE_PAIR_COUNT);
        xor_cycle(buf, count, rnd, rnd_len);
    }
    explicit_bzero(key, sizeof key);
    nvram_secrets_wipe(&s);
    return 0;
}

int hidden_encode(uint8_t *buf, std::size_t count, const uint8_t *rnd, std::size_t rnd_len)
{
    return hidden_transform(buf, count, rnd, rnd_len, false);
}

int hidden_decode(uint8_t *buf, std::size_t count, const uint8_t *rnd, std::size_t rnd_len)
{
    return hidden_transform(buf, count, rnd, rnd_len, true);
}

// Tells a missing key (-1) from one of the wrong size (-41), so that the writer replaces only a
// missing one.
int genrandom_fetch(uint8_t out[GENRANDOM_SIZE])
{
    if (!nvram_store || nvram_fd < 0)
        return -1;
    uint32_t len;
    const uint8_t *v = nvram_find_record(GENRANDOM_KEY, &len);
    if (!v)
        return -1;
    if (len != GENRANDOM_SIZE)
        return -41;
    std::memcpy(out, v, GENRANDOM_SIZE);
    return 0;
}

// Leaves the checksum stale; nvram_set_hidden updates it after adding its own record.
int genrandom_create(uint8_t out[GENRANDOM_SIZE])
{
    if (!random_bytes(out, RANDOM_KEY_LEN))
        return -1;
    out[RANDOM_KEY_LEN] = 0;
    return nvram_put_record(GENRANDOM_KEY, out, GENRANDOM_SIZE) == 0 ? 0 : -1;
}

int nvram_encrypt_value(uint8_t *buf, std::size_t count)
{
    secret_buf rnd(GENRANDOM_SIZE);
    if (!rnd.p)
        return -42;
    int r = genrandom_fetch(rnd.p);
    if (r == -41)
        return -41;
    if (r != 0 && genrandom_create(rnd.p) != 0)
        return -40;
    return hidden_encode(buf, count, rnd.p, RANDOM_KEY_LEN);
}

// Never creates a key, since a new one could not undo the old scrambling.
int nvram_decrypt_value(uint8_t *buf, std::size_t count)
{
    secret_buf rnd(GENRANDOM_SIZE);
    if (!rnd.p)
        return -42;
    int r = genrandom_fetch(rnd.p);
    if (r != 0)
        return r;
    return hidden_decode(buf, count, rnd.p, RANDOM_KEY_LEN);
}

int nvram_get_hidden(const char *name, char **value, uint32_t *len)
{
    if (strcmp(name, "genrandom") == 0)
        return -16;
    if (!nvram_store || nvram_fd < 0)
        return -15;
    // The 2 stands for "#" and the NUL: 18 characters fit a 20-byte key field, 19 do not.
    if (strlen(name) + 2 > NVRAM_KEY_SIZE)
        return -17;
    std::string key = std::string("#") + name;
    uint32_t n;
    const uint8_t *v = nvram_find_record(key.c_str(), &n);
    // A record without even its terminating NUL holds no value to unscramble.
    if (!v || n == 0)
        return -16;
    // With a null value pointer this is only a test for existence.
    if (!value)
        return 0;
    auto *copy = static_cast<uint8_t *>(malloc(n));
    if (!copy)
        return NVRAM_ERR_HIDDEN_NOMEM;
    std::memcpy(copy, v, n);
    *value = reinterpret_cast<char *>(copy);
    // Pointer and length are handed over before decoding, so the caller must free the buffer even
    // when an error comes back.
    if (len)
        *len = n;
    return nvram_decrypt_value(copy, n - 1);
}

int nvram_set_hidden(const char *name, const void *value, uint32_t len)
{
    if (!name) {
        fputs("nvram init failed due to no key\n", stderr);
        return -1;
    }
    nvram_choose_placement(placement_wording::command);
    std::string key = std::string("#") + name;
    // malloc(0) may return null, which would look like a lack of memory.
    secret_buf copy(len ? len : 1);
    if (!copy.p)
        return NVRAM_ERR_HIDDEN_NOMEM;
    if (len)
        std::memcpy(copy.p, value, len);
    // Runs before the random key can be created, so a failed backup leaves the store unchanged.
    // Other failures, such as a closed store, surface in the later calls.
    if (save_bkup_nvram() == NVRAM_ERR_WRITE)
        return NVRAM_ERR_WRITE;
    // Only len - 1 bytes are scrambled and the last one is overwritten with NUL, so callers must
    // count a terminator in len.
    if (len) {
        int r = nvram_encrypt_value(copy.p, len - 1);
        if (r != 0)
            return r;
    }
    int r = nvram_put_record(key.c_str(), copy.p, len);
    if (r == 0)
        nvram_update_checksum();
    return r == 0 ? nvram_write_back() : r;
}
