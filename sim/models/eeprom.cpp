// 24Cxx serial EEPROM model.
#include <cerrno>

#include "models.h"

namespace boardsim
{

uint32_t Eeprom::cell(uint32_t addr) const
{
    if (!cfg_.pages || addr < 128)
        return addr;
    return 128 + (mem_[127] % cfg_.pages) * 128 + (addr - 128);
}

int Eeprom::transfer(std::span<I2cMsg> msgs, uint64_t now_ns)
{
    if (now_ns < st_.busy_until_ns)
        return -ENXIO; // internal write cycle: the address is not acknowledged
    bool wrote = false;
    for (I2cMsg &m : msgs) {
        if (m.read) {
            size_t n = m.len;
            if (m.recv_len) {
                // A plain memory has no idea of a block count: the byte at the
                // pointer is taken as one, as on the wire.
                uint8_t count = mem_[cell(st_.pointer % span())];
                if (count == 0 || count > kSmbusBlockMax || count + 1u > m.len)
                    return -EPROTO;
                n = count + 1u;
                m.len = static_cast<uint16_t>(n);
            }
            for (size_t i = 0; i < n; i++) {
                m.buf[i] = mem_[cell(st_.pointer % span())];
                st_.pointer = (st_.pointer + 1) % span();
            }
            continue;
        }
        size_t i = 0;
        if (m.len == 0)
            continue;
        if (cfg_.offset_bytes == 2) {
            if (m.len == 1) {
                // Only the high address byte arrived.
                st_.pointer = (static_cast<uint32_t>(m.buf[0]) << 8) % span();
                continue;
            }
            st_.pointer = ((static_cast<uint32_t>(m.buf[0]) << 8) | m.buf[1]) % span();
            i = 2;
        } else {
            st_.pointer = m.buf[0] % span();
            i = 1;
        }
        for (; i < m.len; i++) {
            mem_[cell(st_.pointer)] = m.buf[i];
            uint32_t page_base = st_.pointer - st_.pointer % cfg_.page;
            st_.pointer = page_base + (st_.pointer + 1 - page_base) % cfg_.page;
            wrote = true;
        }
    }
    if (wrote)
        st_.busy_until_ns = now_ns + static_cast<uint64_t>(cfg_.write_us) * 1000;
    return 0;
}

} // namespace boardsim
