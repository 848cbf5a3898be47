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

// Walks a sectioned image with the checks of a RAM download (header and data within the image,
// both checksums, at most chain_limit sections) without touching a PHY; the error codes are
// those of mtdLoadRamImage.
int check_section_chain(const uint8_t *image, uint32_t length, unsigned chain_limit, uint16_t *err);

inline int fail_if(bool failed)
{
    return failed ? 1 : 0;
}

} // namespace mtd

#endif
