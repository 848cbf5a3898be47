// Internal view of the platform database handle, shared by the database's source files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "qel_export.h"
#include "qelbsp.h"

struct qel_plt_handle {
    int fd;           // database file; -1 for an in-memory image
    uint8_t *image;   // the mapping or the caller's buffer; NULL after a failed growth
    uint64_t map_len; // 0 for an in-memory image
    int prot;
    int mflags;
    const char *me; // own-device prefix
    int phy_count;
    const char **phy_index; // QEL_PLT_MAX_PHYS label pointers into the image, NULL until built
    struct plt_lookup_index *lookup; // read-only file handles: key look-up table, NULL until built
};

constexpr int QEL_PLT_MAX_PHYS = 128;
constexpr uint32_t QEL_PLT_HDR_SIZE = 16;
constexpr uint32_t QEL_PLT_EMPTY_USED = 20;

inline uint32_t plt_rd32(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline void plt_wr32(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

// Frees the phy index of a handle (plt_access.cpp).
void plt_free_phy_index(qel_plt_handle *h);
