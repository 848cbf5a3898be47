// 16-bit registers sent most significant byte first (type: regs16), as temperature sensors
// of the JC-42.4 kind: the model, its board-file entry and its board.conf line.
#include <cerrno>
#include <cstring>

#include "board.h"
#include "registry.h"

namespace boardsim
{

// Keeps 256 registers of 16 bits, high byte first, in a 1024-byte state: values in the first half,
// write masks in the same layout from offset 512. A write selects a register with its first byte
// and merges a full word through value() and mask(). The pointer stays on that register
// afterwards, so repeated reads return the same one. The parser fills this layout and the loader
// passes the model the whole array.
uint16_t WordRegisterDevice::value(uint8_t reg) const
{
    return static_cast<uint16_t>(bytes_[2 * reg] << 8 | bytes_[2 * reg + 1]);
}

uint16_t WordRegisterDevice::mask(uint8_t reg) const
{
    return static_cast<uint16_t>(bytes_[512 + 2 * reg] << 8 | bytes_[512 + 2 * reg + 1]);
}

int WordRegisterDevice::transfer(std::span<I2cMsg> msgs, uint64_t)
{
    for (I2cMsg &m : msgs) {
        uint8_t reg = st_.pointer & 0xff;
        if (m.read) {
            if (m.recv_len)
                return -EPROTO;
            // A long read repeats the register: 0x0191 read for 4 bytes gives 01 91 01 91.
            for (size_t i = 0; i < m.len; i++)
                m.buf[i] = bytes_[2 * reg + i % 2];
            continue;
        }
        if (m.len == 0)
            continue;
        st_.pointer = m.buf[0];
        // Shorter writes only move the pointer; a single data byte is dropped because a register
        // changes as a whole word. Bytes after the third are ignored.
        if (m.len >= 3) {
            reg = m.buf[0];
            uint16_t v = static_cast<uint16_t>(m.buf[1] << 8 | m.buf[2]);
            uint16_t k = mask(reg);
            // With 0x1234 stored, mask 0x00FF and 0xABCD written, the result is 0x12CD.
            uint16_t n = static_cast<uint16_t>((value(reg) & ~k) | (v & k));
            bytes_[2 * reg] = static_cast<uint8_t>(n >> 8);
            bytes_[2 * reg + 1] = static_cast<uint8_t>(n);
        }
    }
    return 0;
}

namespace
{

// registers: {REG: value or {value, access, mask}}.
void parse_regs16(InitContext &ctx, const YAML::Node &dev, const Site &s)
{
    const std::string &where = s.where;
    // Registers that the board file does not list read as 0 and, with the mask set below, are
    // fully writable.
    std::vector<uint8_t> bytes(1024, 0);
    for (int r = 0; r < 256; r++)
        bytes[512 + 2 * r] = bytes[512 + 2 * r + 1] = 0xff;
    for (const auto &kv : dev["registers"]) {
        long r = reg_number(kv.first, where + ".registers");
        RegEntry desc = reg_entry(kv.second, 0, 0xffff, where + ".registers." + kv.first.Scalar());
        bytes[2 * r] = static_cast<uint8_t>(desc.value >> 8);
        bytes[2 * r + 1] = static_cast<uint8_t>(desc.value);
        bytes[512 + 2 * r] = static_cast<uint8_t>(desc.wmask >> 8);
        bytes[512 + 2 * r + 1] = static_cast<uint8_t>(desc.wmask);
    }
    int r = create_device_state(state_path(ctx.dir, s.bus, static_cast<uint16_t>(s.addr)), bytes);
    if (r < 0)
        bad(where + ": " + strerror(-r));
    ctx.conf << "regs16 " << s.bus << " " << std::hex << s.addr << std::dec << "\n";
}

int load_regs16(Board &b, const std::string &key, std::istream &in, std::string *err)
{
    int bus;
    uint16_t addr;
    in >> bus >> std::hex >> addr >> std::dec;
    Device *d = in ? b.add_device(key, bus, addr, 1024, 512, err) : nullptr;
    if (!d)
        return -EINVAL;
    d->model = std::make_unique<WordRegisterDevice>(*d->st, std::span<uint8_t>(d->data, 1024));
    return 0;
}

} // namespace

extern const DeviceKind kKindRegs16 = {
    "regs16", Place::kI2c, parse_regs16, {"regs16"}, load_regs16, {}, {},
};

} // namespace boardsim
