// Helpers shared by the layer's source files: family tests on the device word.
#ifndef MTD_INTERNAL_H
#define MTD_INTERNAL_H

#include "mtd_api.h"

namespace mtd
{

inline uint32_t family_of(uint32_t word)
{
    return word & MTD_FAMILY_MASK;
}

// A family test on a word that identification has not set yet never matches.
inline bool is_family(uint32_t word, uint32_t family)
{
    return word != 0 && family_of(word) == family;
}

// Family 0x3C0 comes in two variants; the later one has bit 3 of the word set.
inline bool is_3c0_plain(uint32_t word)
{
    return is_family(word, MTD_FAMILY_3C0) && !(word & 8);
}
inline bool is_3c0_b3(uint32_t word)
{
    return is_family(word, MTD_FAMILY_3C0) && (word & 8);
}

inline bool is_known_family(uint32_t word)
{
    return is_family(word, MTD_FAMILY_180) || is_family(word, MTD_FAMILY_1A0) ||
           is_family(word, MTD_FAMILY_1B0) || is_family(word, MTD_FAMILY_3C0) ||
           is_family(word, MTD_FAMILY_3F0);
}

// Packages whose control unit, header table and host interface are shared by port groups.
inline bool is_grouped_package(const mtd_context *ctx)
{
    uint32_t w = ctx->device_word;
    return (is_3c0_plain(w) && (ctx->port_count == 8 || ctx->port_count == 4)) ||
           (is_family(w, MTD_FAMILY_3F0) && ctx->port_count == 8) || is_3c0_b3(w);
}

// Sectioned images, shared by the one-port and the multi-port RAM download.
unsigned chain_limit(uint32_t word);
bool uses_header_table(const mtd_context *ctx);
uint32_t table_slot_address(const mtd_context *ctx, uint16_t slot);
bool is_chain_end(uint32_t next);
// The header at offset must lie within the image and carry a good checksum (0xFFD9, 0xFFDA).
int read_section(const uint8_t *image, uint32_t length, uint64_t offset, mtd_section *sec,
                 uint16_t *err);
// Bytes sent for a section's data, which must lie within the image (0xFFD9).
int section_span(const mtd_section &sec, uint64_t data_start, uint32_t length, uint64_t *sent,
                 uint16_t *err);

// Flash loader command time-outs in ms.
constexpr uint32_t kEraseTimeoutMs = 30000;
constexpr uint32_t kPrepareTimeoutMs = 500;
constexpr uint32_t kProgramTimeoutMs = 30000;
constexpr uint32_t kVerifyTimeoutMs = 15000;

// Walks a sectioned image with the checks of a RAM download (header and data within the image,
// both checksums, at most chain_limit sections) without touching a PHY; the error codes are
// those of mtdLoadRamImage.
int check_section_chain(const uint8_t *image, uint32_t length, unsigned chain_limit, uint16_t *err);

// The two SerDes sides are named by their MMD: 4 the host side, 3 the line side, which only
// families 0x180 and 0x1A0 without capability C have.
inline bool side_allowed(const mtd_context *ctx, uint16_t mmd)
{
    if (!ctx)
        return false;
    if (mmd == 4)
        return true;
    if (mmd != 3)
        return false;
    const uint32_t w = ctx->device_word;
    return (is_family(w, MTD_FAMILY_180) || is_family(w, MTD_FAMILY_1A0)) && !(w & MTD_CAP_C);
}

// Pair packages: one control unit serves an even port and the odd port above it.
inline bool is_pair_package(const mtd_context *ctx)
{
    return (is_family(ctx->device_word, MTD_FAMILY_3F0) && ctx->port_count == 8) ||
           is_3c0_b3(ctx->device_word);
}

inline int fail_if(bool failed)
{
    return failed ? 1 : 0;
}

} // namespace mtd

#endif
