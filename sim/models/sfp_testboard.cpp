// SFP DVT test board (type: sfp_testboard): a board plugged into a cage in place of a module,
// carrying an 8-line GPIO expander at 0x38 on the cage's bus. Registers 0 (input port), 1
// (output port), 2 (polarity inversion) and 3 (configuration, a 1 bit makes the line an
// input). Lines 0, 3 and 4 are wired to the cage's tx_fault, present (high: no module) and
// rx_los lines, which the expander drives while the line is an output; lines 1, 2 and 5 sense
// the cage's tx_disable, rate select 1 and rate select 0 lines; lines 6 and 7 are pulled up.
// A board file can make a line stuck at a level, as on a broken test board.
#include <cerrno>
#include <cstring>

#include "board.h"
#include "registry.h"

namespace boardsim
{

namespace
{

constexpr int kPins = 8;
enum Reg { kInput, kOutput, kPolarity, kConfig, kRegs };

// The expander line each wire of the cage lands on; status wires are driven by the board,
// control wires are sensed.
struct Wire {
    const char *name;
    int pin;
    bool driven;
};
constexpr Wire kWires[] = {
    {"tx_fault", 0, true}, {"tx_disable", 1, false}, {"rate_select_1", 2, false},
    {"present", 3, true},  {"rx_los", 4, true},      {"rate_select_0", 5, false},
};

struct TestBoardConfig {
    BoardLine line[kPins]; // the board line on each expander line (kind 0: none)
    int stuck[kPins];      // -1, or the level the expander line is stuck at
};

class SfpTestBoard : public I2cTarget
{
  public:
    SfpTestBoard(Board &b, const TestBoardConfig &cfg, DeviceState &st, uint8_t *regs)
        : b_(b), cfg_(cfg), st_(st), regs_(regs)
    {
    }

    int transfer(std::span<I2cMsg> msgs, uint64_t) override
    {
        for (I2cMsg &m : msgs) {
            if (m.read) {
                if (m.recv_len)
                    return -EPROTO;
                for (size_t i = 0; i < m.len; i++)
                    m.buf[i] = read_reg(st_.pointer);
                continue;
            }
            if (m.len == 0)
                continue;
            st_.pointer = m.buf[0] & 3u;
            for (size_t i = 1; i < m.len; i++)
                if (st_.pointer != kInput)
                    regs_[st_.pointer] = m.buf[i];
            if (m.len > 1)
                drive_outputs();
        }
        return 0;
    }

  private:
    bool is_output(int pin) const { return !((regs_[kConfig] >> pin) & 1u); }

    // The level of an expander line: stuck, driven by the board, sensed from the cage, or
    // pulled up.
    int pin_level(int pin)
    {
        if (cfg_.stuck[pin] >= 0)
            return cfg_.stuck[pin];
        if (is_output(pin))
            return (regs_[kOutput] >> pin) & 1;
        const BoardLine &l = cfg_.line[pin];
        if (l.kind && !wire_driven(pin))
            return b_.line_active(l) ? 1 : 0;
        return 1;
    }

    uint8_t read_reg(uint32_t reg)
    {
        if (reg != kInput)
            return regs_[reg & 3u];
        uint8_t v = 0;
        for (int pin = 0; pin < kPins; pin++)
            v = static_cast<uint8_t>(v | pin_level(pin) << pin);
        return static_cast<uint8_t>(v ^ regs_[kPolarity]);
    }

    static bool wire_driven(int pin)
    {
        for (const Wire &w : kWires)
            if (w.pin == pin)
                return w.driven;
        return false;
    }

    void drive_outputs()
    {
        for (const Wire &w : kWires)
            if (w.driven && cfg_.line[w.pin].kind && is_output(w.pin))
                b_.set_line(cfg_.line[w.pin], pin_level(w.pin) == 1);
    }

    Board &b_;
    TestBoardConfig cfg_;
    DeviceState &st_;
    uint8_t *regs_;
};

// ---- board file ----

// {cpld: main|A|B, reg, bit, level} or {gpio: CHIP, line, level}: level is the line's level
// while the expander line is high.
std::string wire_text(const YAML::Node &n, const std::string &where)
{
    if (!n)
        return "-";
    long level = num_or(n, "level", 1, where);
    if (level != 0 && level != 1)
        bad(where + ".level: 0 or 1");
    char s[64];
    if (n["gpio"]) {
        long chip = num(n["gpio"], where + ".gpio");
        long line = num_or(n, "line", 0, where);
        if (chip < 0 || chip >= kGpioChips || line < 0 || line >= kGpioLines)
            bad(where + ": gpio chip 0 to 15, line 0 to 255");
        snprintf(s, sizeof s, "gpio:%ld:%ld:%ld", chip, line, level);
        return s;
    }
    std::string name = n["cpld"] ? n["cpld"].as<std::string>() : "";
    char id = name == "main" ? '0' : name == "A" ? 'A' : name == "B" ? 'B' : 0;
    long reg = num_or(n, "reg", 0, where), bit = num_or(n, "bit", 0, where);
    if (!id)
        bad(where + ": {cpld: main|A|B, reg, bit, level} or {gpio: CHIP, line, level}");
    if (reg < 0 || reg > 255 || bit < 0 || bit > (id == '0' ? 31 : 15))
        bad(where + ": reg 0 to 255 and a bit of the register");
    snprintf(s, sizeof s, "cpld:%c:%ld:%ld:%ld", id, reg, bit, level);
    return s;
}

bool parse_wire(const std::string &text, BoardLine *out)
{
    BoardLine l;
    char end;
    if (text == "-") {
        *out = l;
        return true;
    }
    if (sscanf(text.c_str(), "gpio:%i:%i:%i%c", &l.chip, &l.line, &l.level, &end) == 3)
        l.kind = 'g';
    else if (sscanf(text.c_str(), "cpld:%c:%i:%i:%i%c", &l.cpld, &l.reg, &l.bit, &l.level, &end) ==
                 4 &&
             cpld_slot(l.cpld) >= 0)
        l.kind = 'c';
    else
        return false;
    *out = l;
    return true;
}

void parse_testboard(InitContext &ctx, const YAML::Node &dev, const Site &s)
{
    const std::string &where = s.where;
    int stuck[kPins];
    std::fill(stuck, stuck + kPins, -1);
    for (const auto &kv : dev["stuck"]) {
        long pin = num(kv.first, where + ".stuck");
        long level = num(kv.second, where + ".stuck");
        if (pin < 0 || pin >= kPins || (level != 0 && level != 1))
            bad(where + ".stuck: {LINE 0 to 7: LEVEL 0 or 1}");
        stuck[pin] = static_cast<int>(level);
    }
    // Power-on: every line an input, outputs latched high, no inversion.
    const std::vector<uint8_t> regs = {0xff, 0xff, 0x00, 0xff};
    int r = create_device_state(state_path(ctx.dir, s.bus, static_cast<uint16_t>(s.addr)), regs);
    if (r < 0)
        bad(where + ": " + strerror(-r));
    ctx.conf << "sfp_testboard " << s.bus << " " << std::hex << s.addr << std::dec;
    for (const Wire &w : kWires)
        ctx.conf << " " << wire_text(dev[w.name], where + "." + w.name);
    for (int pin = 0; pin < kPins; pin++)
        ctx.conf << " " << stuck[pin];
    ctx.conf << "\n";
}

// ---- board.conf ----

int load_testboard(Board &b, const std::string &key, std::istream &in, std::string *err)
{
    int bus;
    uint16_t addr;
    TestBoardConfig cfg{};
    in >> bus >> std::hex >> addr >> std::dec;
    for (const Wire &w : kWires) {
        std::string text;
        in >> text;
        if (!in || !parse_wire(text, &cfg.line[w.pin]))
            return -EINVAL;
    }
    for (int &st : cfg.stuck)
        in >> st;
    Device *d = in ? b.add_device(key, bus, addr, kRegs, kRegs, err) : nullptr;
    if (!d)
        return -EINVAL;
    d->model = std::make_unique<SfpTestBoard>(b, cfg, *d->st, d->data);
    return 0;
}

} // namespace

extern const DeviceKind kKindSfpTestBoard = {
    "sfp_testboard", Place::kI2c, parse_testboard, {"sfp_testboard"}, load_testboard, {}, {},
};

} // namespace boardsim
