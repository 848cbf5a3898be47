// The one-unit board's management MCU (type: tarn_mcu): byte registers behind a register
// pointer, as a register device, plus what the MCU itself does with them: fan-speed registers
// that give a new reading each time, under-speed flags cleared by writing 1, and reset flags
// cleared by writing 1 on block 0xB082 and 0 on other blocks.
//
//   0x60:
//     type: tarn_mcu
//     block: 0xb082            # block identifier, registers 4 (high) and 3 (low)
//     version: 0x01020003      # registers 0, 1, 2
//     registers: {7: 4, 8: 45} # any register, as for type: regs
//     fan0: [10, 11, 40, 11, 12]   # readings of register 13 in turn, then again; at most 8
//     fan1: [20]                   # register 14
#include <cerrno>
#include <cstring>

#include "board.h"
#include "registry.h"

namespace boardsim
{

namespace
{

constexpr int kRegs = 256;
constexpr int kMaxSamples = 8;
constexpr uint8_t kRegBlockLo = 3, kRegBlockHi = 4;
constexpr uint8_t kRegFan[2] = {13, 14};
constexpr uint8_t kRegReset0 = 17, kRegReset1 = 18;
constexpr uint8_t kRegUnder0 = 20, kRegUnder1 = 21;
constexpr uint16_t kBlockClearsWithOne = 0xB082;

// After the 256 registers in the state file.
struct FanSamples {
    uint8_t count;
    uint8_t next;
    uint8_t value[kMaxSamples];
};

class TarnMcu : public I2cTarget
{
  public:
    TarnMcu(DeviceState &st, uint8_t *regs, FanSamples *fans) : st_(st), regs_(regs), fans_(fans) {}
    int transfer(std::span<I2cMsg> msgs, uint64_t) override
    {
        for (I2cMsg &m : msgs) {
            if (m.read) {
                if (m.recv_len)
                    return -EPROTO;
                for (size_t i = 0; i < m.len; i++)
                    m.buf[i] = read(st_.pointer++ & 0xff);
                continue;
            }
            if (m.len == 0)
                continue;
            st_.pointer = m.buf[0];
            for (size_t i = 1; i < m.len; i++)
                write(st_.pointer++ & 0xff, m.buf[i]);
        }
        return 0;
    }

  private:
    uint8_t read(uint8_t reg)
    {
        for (int f = 0; f < 2; f++) {
            FanSamples &s = fans_[f];
            if (reg == kRegFan[f] && s.count) {
                regs_[reg] = s.value[s.next];
                s.next = static_cast<uint8_t>((s.next + 1) % s.count);
            }
        }
        return regs_[reg];
    }
    void write(uint8_t reg, uint8_t v)
    {
        uint16_t block = static_cast<uint16_t>(regs_[kRegBlockHi] << 8 | regs_[kRegBlockLo]);
        if (reg == kRegUnder0 || reg == kRegUnder1) {
            if (v == 1)
                regs_[reg] &= 0xfe;
        } else if (reg == kRegReset0 || reg == kRegReset1) {
            if (v == (block == kBlockClearsWithOne ? 1 : 0))
                regs_[reg] &= 0xfe;
        } else {
            regs_[reg] = v;
        }
    }
    DeviceState &st_;
    uint8_t *regs_;
    FanSamples *fans_;
};

constexpr size_t kStateLen = kRegs + 2 * sizeof(FanSamples);

void parse_tarn_mcu(InitContext &ctx, const YAML::Node &dev, const Site &s)
{
    const std::string &where = s.where;
    std::vector<uint8_t> bytes(kStateLen, 0);
    long block = num_or(dev, "block", 0xb002, where + ".block");
    bytes[kRegBlockHi] = static_cast<uint8_t>(block >> 8);
    bytes[kRegBlockLo] = static_cast<uint8_t>(block);
    unsigned long version = static_cast<unsigned long>(num_or(dev, "version", 0, where));
    bytes[0] = static_cast<uint8_t>(version >> 24);
    bytes[1] = static_cast<uint8_t>(version >> 16);
    bytes[2] = static_cast<uint8_t>(version);
    for (const auto &kv : dev["registers"]) {
        long r = reg_number(kv.first, where + ".registers");
        bytes[r] = static_cast<uint8_t>(num(kv.second, where + ".registers." + kv.first.Scalar()));
    }
    for (int f = 0; f < 2; f++) {
        std::string name = "fan" + std::to_string(f);
        const YAML::Node list = dev[name];
        if (!list)
            continue;
        if (!list.IsSequence() || list.size() == 0 || list.size() > kMaxSamples)
            bad(where + "." + name + ": a list of 1 to 8 readings");
        FanSamples fs = {};
        fs.count = static_cast<uint8_t>(list.size());
        for (size_t i = 0; i < list.size(); i++)
            fs.value[i] = static_cast<uint8_t>(num(list[i], where + "." + name));
        memcpy(&bytes[kRegs + f * sizeof(FanSamples)], &fs, sizeof fs);
    }
    int r = create_device_state(state_path(ctx.dir, s.bus, static_cast<uint16_t>(s.addr)), bytes);
    if (r < 0)
        bad(where + ": " + strerror(-r));
    ctx.conf << "tarn_mcu " << s.bus << " " << std::hex << s.addr << std::dec << "\n";
}

int load_tarn_mcu(Board &b, const std::string &key, std::istream &in, std::string *err)
{
    int bus;
    uint16_t addr;
    in >> bus >> std::hex >> addr >> std::dec;
    Device *d = in ? b.add_device(key, bus, addr, kStateLen, kRegs, err) : nullptr;
    if (!d)
        return -EINVAL;
    d->model =
        std::make_unique<TarnMcu>(*d->st, d->data, reinterpret_cast<FanSamples *>(d->data + kRegs));
    return 0;
}

} // namespace

extern const DeviceKind kKindTarnMcu = {
    "tarn_mcu", Place::kI2c, parse_tarn_mcu, {"tarn_mcu"}, load_tarn_mcu, {}, {},
};

} // namespace boardsim
