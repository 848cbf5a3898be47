// Fuzzes the open of a caller's image (VPD EEPROM contents are outside input) and every read
// call on the handle it gives, on the input as it is and resealed.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "qelbsp.h"

namespace
{

// Opens the image in buf and walks it with every read call.
void exercise(std::vector<uint8_t> &buf)
{
    std::vector<uint8_t> before = buf;
    qel_plt_handle *h = qel_plt_open_pointer(buf.data());
    if (!h)
        return;
    const char *cursor = nullptr;
    const char *end = reinterpret_cast<const char *>(buf.data() + buf.size());
    while (const char *key = qel_plt_key_next(h, &cursor)) {
        const char *value = qel_plt_get(h, key);
        if (!value || value < reinterpret_cast<const char *>(buf.data()) ||
            value + strlen(value) >= end)
            __builtin_trap();
        int n, pair[2];
        uint8_t mac[6];
        qel_plt_get_int(h, key, &n);
        qel_plt_get_port(h, key, pair);
        qel_plt_get_mac(h, key, mac);
    }
    int count = qel_plt_get_phy_count(h);
    for (int i = 0; i < count; i++) {
        const char *label = qel_plt_find_label_from_phy(h, i);
        if (!label)
            __builtin_trap();
        // A label is found again, at its first phy, unless a 'b' (a sub-port) cuts it.
        int phy;
        if (!strchr(label, 'b') && (qel_plt_find_phy_from_label(h, label, &phy) < 0 || phy > i ||
                                    strcmp(qel_plt_find_label_from_phy(h, phy), label) != 0))
            __builtin_trap();
    }
    qel_plt_me_get(h, "class");
    qel_plt_close(h);
    // The caller's buffer is never written.
    if (buf != before)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // A caller hands in at least the header and `used` bytes; give exactly that much, in its own
    // allocation, so that any read past it is caught.
    uint8_t hdr[8] = {};
    memcpy(hdr, data, size < 8 ? size : 8);
    uint32_t used;
    memcpy(&used, hdr + 4, 4);
    size_t len = size < 8 ? 8 : size;
    if (used <= 65536 && used > len)
        len = used;
    std::vector<uint8_t> buf(len, 0);
    memcpy(buf.data(), data, size);
    exercise(buf);

    // Inputs rarely carry a valid seal, so the same image once more with its seal made good:
    // the walks then see what the entries hold.
    // (The seal lies behind the magic and `used`, which it must leave alone.)
    if (used >= 12 && used <= len) {
        uint32_t crc = crc32_posix(buf.data(), used - 4);
        for (int i = 0; i < 4; i++)
            buf[used - 4 + i] = uint8_t(crc >> 8 * i);
        exercise(buf);
    }
    return 0;
}
