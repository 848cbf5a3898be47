// Byte-register device (type: regs): a register pointer, auto-increment, per-register write
// masks; the model, its board-file entry and its board.conf line.
#include <cerrno>
#include <cstring>

#include "board.h"
#include "registry.h"

namespace boardsim
{

// Answers I2C transfers from a 256-byte register map through a pointer that wraps from 0xFF to
// 0x00 and keeps its place between messages. The board-file parser lays out one 1024-byte state:
// register bytes at 0, write masks at 256, inverse flags at 512 and their source registers at 768.
// The loader gives the model spans over the same offsets, so the two must change together. Reads
// go through value(), which works out an inverse register from its source each time; writes change
// the stored bytes under their masks.
uint8_t RegisterDevice::value(uint8_t reg) const
{
    if (!inverse_.empty() && inverse_[reg])
        return static_cast<uint8_t>(~regs_[inverse_[256 + reg]]);
    return regs_[reg];
}

int RegisterDevice::transfer(std::span<I2cMsg> msgs, uint64_t)
{
    for (I2cMsg &m : msgs) {
        if (m.read) {
            size_t n = m.len;
            if (m.recv_len) {
                // Looks at the count without moving the pointer, so the loop below still sends it
                // as the first byte. A count of 4 makes n and m.len 5, which tells the caller how
                // much arrived. A bad count fails before the pointer moves.
                uint8_t count = value(st_.pointer & 0xFF);
                if (count == 0 || count > kSmbusBlockMax || count + 1u > m.len)
                    return -EPROTO;
                n = count + 1u;
                m.len = static_cast<uint16_t>(n);
            }
            for (size_t i = 0; i < n; i++) {
                m.buf[i] = value(st_.pointer & 0xFF);
                st_.pointer = (st_.pointer + 1) & 0xFF;
            }
            continue;
        }
        if (m.len == 0)
            continue;
        // A one-byte write stops here, which is how a caller picks the register for a following
        // read.
        st_.pointer = m.buf[0];
        for (size_t i = 1; i < m.len; i++) {
            uint8_t r = st_.pointer & 0xFF;
            // Mask bits that are 1 take the new value, the others keep the old: 0xA5 stored, mask
            // 0x0F and 0x3C written give 0xAC.
            regs_[r] = static_cast<uint8_t>((regs_[r] & ~wmask_[r]) | (m.buf[i] & wmask_[r]));
            st_.pointer = (st_.pointer + 1) & 0xFF;
        }
    }
    return 0;
}

namespace
{

void parse_regs(InitContext &ctx, const YAML::Node &dev, const Site &s)
{
    const std::string &where = s.where;
    std::vector<uint8_t> regs(256, static_cast<uint8_t>(num_or(dev, "fill", 0, where)));
    fill_contents(dev, regs, ctx.base, where);
    std::vector<uint8_t> masks(256, 0xff);
    std::vector<uint8_t> inverse(512, 0);
    for (const auto &kv : dev["registers"]) {
        long r = reg_number(kv.first, where + ".registers");
        RegEntry desc =
            reg_entry(kv.second, regs[r], 0xff, where + ".registers." + kv.first.Scalar());
        regs[r] = static_cast<uint8_t>(desc.value);
        masks[r] = static_cast<uint8_t>(desc.wmask);
        if (desc.inverse_of != kNoInverse) {
            inverse[r] = 1;
            inverse[256 + r] = static_cast<uint8_t>(desc.inverse_of);
        }
    }
    // Runs after "registers", so these bytes replace values given there but leave the masks alone.
    // Register 2 fills bytes 8 to 11, lowest byte first: 0x11223344 is stored as 44 33 22 11.
    for (const auto &kv : dev["registers32"]) {
        long r = num(kv.first, where + ".registers32");
        if (r < 0 || r > 63)
            bad(where + ".registers32: register outside 0 to 63");
        long v = num(kv.second, where + ".registers32");
        for (int i = 0; i < 4; i++)
            regs[4 * r + i] = static_cast<uint8_t>(static_cast<unsigned long>(v) >> (8 * i));
    }
    regs.insert(regs.end(), masks.begin(), masks.end());
    regs.insert(regs.end(), inverse.begin(), inverse.end());
    int r = create_device_state(state_path(ctx.dir, s.bus, static_cast<uint16_t>(s.addr)), regs);
    if (r < 0)
        bad(where + ": " + strerror(-r));
    ctx.conf << "regs " << s.bus << " " << std::hex << s.addr << std::dec << "\n";
}

int load_regs(Board &b, const std::string &key, std::istream &in, std::string *err)
{
    int bus;
    uint16_t addr;
    in >> bus >> std::hex >> addr >> std::dec;
    Device *d = in ? b.add_device(key, bus, addr, 1024, 256, err) : nullptr;
    if (!d)
        return -EINVAL;
    d->model = std::make_unique<RegisterDevice>(*d->st, std::span<uint8_t>(d->data, 256),
                                                std::span<const uint8_t>(d->data + 256, 256),
                                                std::span<const uint8_t>(d->data + 512, 512));
    return 0;
}

} // namespace

extern const DeviceKind kKindRegs = {
    "regs", Place::kI2c, parse_regs, {"regs"}, load_regs, {}, {},
};

} // namespace boardsim
