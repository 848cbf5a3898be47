/*
 * Builds chains of checksummed sections in a byte vector and walks them back. A 32-byte header
 * precedes the data of each section and stores its fields little-endian, with one checksum over
 * the data and another over the first 16 header bytes. Building goes from section_data through
 * build_image, while parse_chain checks raw bytes into ParsedSection entries from which
 * application_section picks one. After a header field is edited, reseal_header has to run or
 * parse_chain rejects the section.
 */
#include "phy_image.h"

#include <cstring>

namespace physim
{

namespace
{

uint32_t le32(const uint8_t *p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

uint16_t le16(const uint8_t *p)
{
    return uint16_t(p[0] | (p[1] << 8));
}

} // namespace

uint16_t byte_sum(const uint8_t *bytes, size_t n)
{
    // The sum wraps modulo 65536: 258 bytes of 0xFF add up to 65790 and give 254.
    uint16_t sum = 0;
    for (size_t i = 0; i < n; i++)
        sum = uint16_t(sum + bytes[i]);
    return sum;
}

void put_le32(std::vector<uint8_t> &image, size_t offset, uint32_t value)
{
    for (int i = 0; i < 4; i++)
        image.at(offset + i) = uint8_t(value >> (8 * i));
}

void put_le16(std::vector<uint8_t> &image, size_t offset, uint16_t value)
{
    image.at(offset) = uint8_t(value);
    image.at(offset + 1) = uint8_t(value >> 8);
}

std::vector<uint8_t> section_data(const char tag[8], size_t size, uint32_t version, uint8_t seed)
{
    std::vector<uint8_t> data(size);
    uint32_t x = 0x2545F491u ^ seed;
    for (size_t i = 0; i < size; i++) {
        x = x * 1103515245u + 12345u;
        // Bits 16 to 23 are used because the low bits of such a generator repeat after short
        // periods.
        data[i] = uint8_t(x >> 16);
    }
    std::memcpy(data.data(), tag, size < 8 ? size : 8);
    // The version is stored high byte first, unlike the header fields: 0x01020304 becomes 1, 2, 3,
    // 4. Data shorter than 260 bytes keeps its filler and carries no version.
    if (version && size >= kVersionOffset + 4) {
        data[kVersionOffset] = uint8_t(version >> 24);
        data[kVersionOffset + 1] = uint8_t(version >> 16);
        data[kVersionOffset + 2] = uint8_t(version >> 8);
        data[kVersionOffset + 3] = uint8_t(version);
    }
    return data;
}

void reseal_header(std::vector<uint8_t> &image, size_t offset)
{
    // Stored inverted, so a header of 32 zero bytes fails: its sum of 0 calls for 0xFFFF.
    put_le16(image, offset + 16, uint16_t(~byte_sum(&image.at(offset), 16)));
}

std::vector<uint8_t> build_image(const std::vector<Section> &sections)
{
    std::vector<uint8_t> image;
    for (size_t i = 0; i < sections.size(); i++) {
        const Section &s = sections[i];
        const size_t offset = image.size();
        // Five data bytes take six, so a following header starts at 32 + 6 = 38; the size field
        // still says 5.
        const size_t padded = s.data.size() + (s.data.size() & 1);
        image.resize(offset + kHeaderSize + padded, 0);
        put_le32(image, offset, uint32_t(s.data.size()));
        put_le32(image, offset + 4, s.load_address);
        put_le16(image, offset + 8, uint16_t(~byte_sum(s.data.data(), s.data.size())));
        image[offset + 10] = s.flags;
        image[offset + 11] = s.skip_mask;
        const bool last = i + 1 == sections.size();
        put_le32(image, offset + 12, last ? 0 : uint32_t(offset + kHeaderSize + padded));
        // Must follow the writes above, as the sum covers the data checksum and next offset too.
        reseal_header(image, offset);
        std::memcpy(image.data() + offset + kHeaderSize, s.data.data(), s.data.size());
    }
    return image;
}

size_t header_offset(const std::vector<uint8_t> &image, unsigned index)
{
    size_t offset = 0;
    for (unsigned i = 0; i < index; i++)
        offset = le32(&image.at(offset + 12));
    return offset;
}

bool parse_chain(const uint8_t *image, size_t length, unsigned max_sections,
                 std::vector<ParsedSection> *out)
{
    out->clear();
    // 64 bits wide so that adding a 32-bit section size cannot wrap past the length check.
    uint64_t offset = 0;
    while (out->size() < max_sections) {
        if (offset + kHeaderSize > length)
            return false;
        const uint8_t *h = image + offset;
        if (uint16_t(~byte_sum(h, 16)) != le16(h + 16))
            return false;
        ParsedSection s{size_t(offset), le32(h), le32(h + 4), le16(h + 8),
                        h[10],          h[11],   le32(h + 12)};
        if (offset + kHeaderSize + s.size > length)
            return false;
        if (uint16_t(~byte_sum(h + kHeaderSize, s.size)) != s.data_checksum)
            return false;
        out->push_back(s);
        if (s.next_offset == 0 || s.next_offset == 0xFFFFFFFFu)
            return true;
        offset = s.next_offset;
    }
    // Reached when the limit is used up without an end marker, which also stops chains that loop
    // back.
    return false;
}

// The result points into chain and is valid only while that vector stays unchanged; an empty chain
// gives null.
const ParsedSection *application_section(const std::vector<ParsedSection> &chain)
{
    if (chain.empty())
        return nullptr;
    if (chain.size() == 2 && (chain[0].flags & kDoNotStart))
        return &chain[1];
    if (chain.size() == 2)
        return &chain[0];
    return &chain.back();
}

std::vector<uint8_t> flash_loader_placeholder()
{
    Section s;
    s.load_address = 0x00100000;
    s.data = section_data(kTagLoader, 11048, 0, 0x5A);
    return build_image({s});
}

std::vector<uint8_t> application_image(uint32_t version, size_t size)
{
    Section app;
    app.data = section_data(kTagApp, size, version, 2);
    return build_image({app});
}

} // namespace physim
