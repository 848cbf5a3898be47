// Byte-register device: a register pointer, auto-increment, per-register write masks.
#include <cerrno>

#include "models.h"

namespace boardsim
{

// Answers I2C messages from a map of byte registers or of 16-bit registers. In both devices the
// first byte of a write sets the pointer in st_, and a following read starts from it. The byte
// device moves the pointer on after each data byte, wrapping from 0xFF to 0, while the word device
// leaves it where it was set. Writes change only the bits set in a register's mask.
int RegisterDevice::transfer(std::span<I2cMsg> msgs, uint64_t)
{
    for (I2cMsg &m : msgs) {
        if (m.read) {
            size_t n = m.len;
            if (m.recv_len) {
                uint8_t count = regs_[st_.pointer & 0xFF];
                // The register under the pointer holds the block length, and the buffer must also
                // have room for that count byte: a count of 4 returns 5 bytes.
                if (count == 0 || count > kSmbusBlockMax || count + 1u > m.len)
                    return -EPROTO;
                n = count + 1u;
                m.len = static_cast<uint16_t>(n);
            }
            for (size_t i = 0; i < n; i++) {
                m.buf[i] = regs_[st_.pointer & 0xFF];
                st_.pointer = (st_.pointer + 1) & 0xFF;
            }
            continue;
        }
        if (m.len == 0)
            continue;
        st_.pointer = m.buf[0];
        for (size_t i = 1; i < m.len; i++) {
            uint8_t r = st_.pointer & 0xFF;
            // With 0xA5 stored, mask 0x0F and 0x3C written, the result is 0xA0 | 0x0C = 0xAC.
            regs_[r] = static_cast<uint8_t>((regs_[r] & ~wmask_[r]) | (m.buf[i] & wmask_[r]));
            st_.pointer = (st_.pointer + 1) & 0xFF;
        }
    }
    return 0;
}

uint16_t WordRegisterDevice::value(uint8_t reg) const
{
    return static_cast<uint16_t>(bytes_[2 * reg] << 8 | bytes_[2 * reg + 1]);
}

uint16_t WordRegisterDevice::mask(uint8_t reg) const
{
    // Masks follow the 256 words, high byte first: register 3 has its value at bytes 6 and 7 and
    // its mask at 518 and 519.
    return static_cast<uint16_t>(bytes_[512 + 2 * reg] << 8 | bytes_[512 + 2 * reg + 1]);
}

int WordRegisterDevice::transfer(std::span<I2cMsg> msgs, uint64_t)
{
    for (I2cMsg &m : msgs) {
        uint8_t reg = st_.pointer & 0xff;
        if (m.read) {
            if (m.recv_len)
                return -EPROTO;
            for (size_t i = 0; i < m.len; i++)
                m.buf[i] = bytes_[2 * reg + i % 2];
            continue;
        }
        if (m.len == 0)
            continue;
        st_.pointer = m.buf[0];
        // A shorter write only moves the pointer, and bytes after the third are ignored.
        if (m.len >= 3) {
            reg = m.buf[0];
            uint16_t v = static_cast<uint16_t>(m.buf[1] << 8 | m.buf[2]);
            uint16_t k = mask(reg);
            uint16_t n = static_cast<uint16_t>((value(reg) & ~k) | (v & k));
            bytes_[2 * reg] = static_cast<uint8_t>(n >> 8);
            bytes_[2 * reg + 1] = static_cast<uint8_t>(n);
        }
    }
    return 0;
}

} // namespace boardsim
