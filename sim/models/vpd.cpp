// Writer of sealed platform-database images, as stored in VPD EEPROMs.
#include <cstring>

#include "models.h"

namespace boardsim
{

uint32_t posix_cksum(const uint8_t *data, size_t len)
{
    static uint32_t table[256];
    if (table[1] == 0) {
        for (uint32_t i = 0; i < 256; i++) {
            uint32_t c = i << 24;
            for (int k = 0; k < 8; k++)
                c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
            table[i] = c;
        }
    }
    uint32_t crc = 0;
    auto add = [&](uint8_t b) { crc = (crc << 8) ^ table[(crc >> 24) ^ b]; };
    for (size_t i = 0; i < len; i++)
        add(data[i]);
    for (size_t n = len; n != 0; n >>= 8)
        add(static_cast<uint8_t>(n & 0xFF));
    return ~crc;
}

static void put32(std::vector<uint8_t> &img, size_t off, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        img[off + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Lays the image out as the database writer leaves it after its last set and close:
// entries from offset 16, two zero bytes after an appended entry, zero fill to a multiple
// of four, then the CRC word; capacity equals used.
std::vector<uint8_t> vpd_image(const std::vector<std::pair<std::string, std::string>> &pairs)
{
    std::vector<uint8_t> img(16, 0);
    for (const auto &[k, v] : pairs) {
        if (k.empty() || v.empty())
            continue;
        img.insert(img.end(), k.begin(), k.end());
        img.push_back(0);
        img.insert(img.end(), v.begin(), v.end());
        img.push_back(0);
    }
    if (img.size() > 16) {
        img.push_back(0);
        img.push_back(0);
        while (img.size() % 4)
            img.push_back(0);
    }
    size_t used = img.size() + 4;
    img.resize(used, 0);
    put32(img, 0, 0x48490200u);
    put32(img, 4, static_cast<uint32_t>(used));
    put32(img, 8, static_cast<uint32_t>(used));
    put32(img, 12, 0);
    put32(img, used - 4, posix_cksum(img.data(), used - 4));
    return img;
}

} // namespace boardsim
