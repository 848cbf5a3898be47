// Embedded controller and super-I/O chip models.
#include "ports.h"

#include <cstdio>

#include "board.h"

namespace boardsim
{

void PortBus::note(const std::string &what)
{
    if (board_)
        board_->trace(what);
}

uint32_t PortBus::in(uint16_t port, int width)
{
    uint32_t v = 0;
    for (int i = 0; i < width; i++)
        v |= static_cast<uint32_t>(in8(static_cast<uint16_t>(port + i))) << (8 * i);
    char buf[64];
    snprintf(buf, sizeof buf, "port in%c 0x%04x data=0x%0*x",
             width == 1   ? 'b'
             : width == 2 ? 'w'
                          : 'l',
             port, 2 * width, v);
    note(buf);
    return v;
}

void PortBus::out(uint16_t port, uint32_t value, int width)
{
    char buf[64];
    snprintf(buf, sizeof buf, "port out%c 0x%04x data=0x%0*x",
             width == 1   ? 'b'
             : width == 2 ? 'w'
                          : 'l',
             port, 2 * width, value);
    note(buf);
    for (int i = 0; i < width; i++)
        out8(static_cast<uint16_t>(port + i), static_cast<uint8_t>(value >> (8 * i)));
}

uint8_t PortBus::in8(uint16_t port)
{
    char buf[64];
    if (ec_ && port >= 0xa04 && port <= 0xa07)
        ec_check_busy();
    if (ec_ && port == 0xa07) {
        if (st_.ec_step != 2) {
            note("ec fault: read out of sequence");
            return 0xff;
        }
        uint8_t v = st_.ec_regs[st_.ec_index];
        snprintf(buf, sizeof buf, "ec read reg=0x%02x data=0x%02x", st_.ec_index, v);
        note(buf);
        return v;
    }
    if (sio_ && port == 0x2f) {
        if (!st_.sio_config)
            return 0xff; // outside the configuration window the chip does not answer
        uint8_t ldn = st_.sio_global[7] & 15;
        uint8_t v =
            st_.sio_index < 0x30 ? st_.sio_global[st_.sio_index] : st_.sio_ld[ldn][st_.sio_index];
        snprintf(buf, sizeof buf, "superio read ldn=0x%02x reg=0x%02x data=0x%02x", ldn,
                 st_.sio_index, v);
        note(buf);
        return v;
    }
    if (sio_ && port == 0xa02)
        return st_.gpio_regs[st_.gpio_index];
    if (sio_ && port == 0xa00)
        return st_.gpio_index;
    return 0xff;
}

void PortBus::ec_check_busy()
{
    uint64_t now = monotonic_ns();
    if (now < st_.ec_busy_until_ns) {
        char buf[80];
        snprintf(buf, sizeof buf, "ec fault: access %.3f ms after a write",
                 static_cast<double>(kEcWriteNs - (st_.ec_busy_until_ns - now)) / 1e6);
        note(buf);
        st_.ec_busy_until_ns = 0; // one report per write
    }
}

void PortBus::out8(uint16_t port, uint8_t v)
{
    char buf[80];
    if (ec_ && port >= 0xa04 && port <= 0xa07) {
        ec_check_busy();
        switch (port) {
        case 0xa04:
            st_.ec_index = v;
            st_.ec_step = 0;
            return;
        case 0xa05:
            st_.ec_step = (st_.ec_step == 0 && v == 0) ? 1 : 3;
            return;
        case 0xa06:
            st_.ec_step = (st_.ec_step == 1 && v == 1) ? 2 : 3;
            return;
        default:
            if (st_.ec_step != 2) {
                note("ec fault: write out of sequence");
                return;
            }
            st_.ec_regs[st_.ec_index] = v;
            snprintf(buf, sizeof buf, "ec write reg=0x%02x data=0x%02x", st_.ec_index, v);
            note(buf);
            st_.ec_busy_until_ns = monotonic_ns() + kEcWriteNs;
            if (st_.ec_regs[0xf2] && st_.ec_regs[0xf3])
                note("ec fault: registers 0xf2 and 0xf3 both set");
            return;
        }
    }
    if (sio_ && port == 0x2e) {
        if (!st_.sio_config) {
            st_.sio_keys = v == 0x87 ? static_cast<uint8_t>(st_.sio_keys + 1) : 0;
            if (st_.sio_keys >= 2) {
                st_.sio_config = 1;
                st_.sio_keys = 0;
                note("superio enter");
            }
            return;
        }
        if (v == 0xaa) {
            st_.sio_config = 0;
            note("superio exit");
            return;
        }
        st_.sio_index = v;
        return;
    }
    if (sio_ && port == 0x2f) {
        if (!st_.sio_config)
            return;
        uint8_t ldn = st_.sio_global[7] & 15;
        if (st_.sio_index < 0x30)
            st_.sio_global[st_.sio_index] = v;
        else
            st_.sio_ld[ldn][st_.sio_index] = v;
        snprintf(buf, sizeof buf, "superio write ldn=0x%02x reg=0x%02x data=0x%02x",
                 st_.sio_index == 7 ? v & 15 : ldn, st_.sio_index, v);
        note(buf);
        return;
    }
    if (sio_ && port == 0xa00) {
        st_.gpio_index = v;
        return;
    }
    if (sio_ && port == 0xa02)
        st_.gpio_regs[st_.gpio_index] = v;
}

} // namespace boardsim
