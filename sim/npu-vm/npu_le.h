// Little-endian fields of the simulated NPU's messages, shared by its engines.
#ifndef NPU_LE_H
#define NPU_LE_H

#include <cstdint>

// Reads and writes fields byte by byte, so they may be unaligned and the machine's byte order does
// not matter: bytes 78 56 34 12 give 0x12345678.
inline uint32_t get32(const uint8_t *p)
{
    // Without the cast, a top byte of 0x80 or more would shift into an int's sign bit.
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

inline uint64_t get64(const uint8_t *p)
{
    return get32(p) | static_cast<uint64_t>(get32(p + 4)) << 32;
}

inline void put16(uint8_t *p, uint16_t v)
{
    p[0] = v;
    p[1] = v >> 8;
}

inline void put32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        p[i] = v >> (8 * i);
}

inline void put64(uint8_t *p, uint64_t v)
{
    put32(p, static_cast<uint32_t>(v));
    put32(p + 4, static_cast<uint32_t>(v >> 32));
}

#endif // NPU_LE_H
