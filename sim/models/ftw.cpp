// The fail-to-wire relays and the hardware watchdog behind CPLD registers (section ftw:). The
// registers themselves are the CPLDs' (section cpld:); this kind acts on what programs write
// into them, as the CPLD logic does:
//
// - a pair's relay follows its cmd bits: all of them written with 0x33333333's bits engages
//   the bypass, with 0x11111111's releases it; on a change the status field reads 2 (in
//   transition) for transition_reads reads, then 1 (bypass) or 0 (wire);
// - the watchdog register: a write with bit 28 loads it, enabled (bit 31) and running
//   (bit 29) or disabled; bits 28 and 30 (tickle) read back 0; `ctl ftw expire` runs it out: bit 29
//   clears, the trigger register's bit 0 sets and every armed pair's relay engages.
//
//   ftw:
//     transition_reads: 3
//     watchdog: 0x60          # main-CPLD registers
//     trigger: 0x61
//     pairs:                  # register mask specs, as the platform database has them
//       - {arm: "cpld:98:0x100", cmd: "cpld:99:0x30", status: "cpld:100:0x0c"}
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "board.h"
#include "registry.h"

namespace boardsim
{

namespace
{

constexpr uint32_t kWdtEnabled = 1u << 31;
constexpr uint32_t kWdtTickle = 1u << 30;
constexpr uint32_t kWdtRunning = 1u << 29;
constexpr uint32_t kWdtLoad = 1u << 28;
// Both patterns repeat in every 4-bit group, so a cmd mask picks out its own part wherever it
// sits: with mask 0x30, 0x30 engages the bypass and 0x10 releases it.
constexpr uint32_t kBypassPattern = 0x33333333;
constexpr uint32_t kWirePattern = 0x11111111;
constexpr uint32_t kInTransition = 2;

// One field of a CPLD register. cpld is '0' for the main CPLD, or 'A' or 'B'; the field starts at
// the mask's lowest set bit.
struct RegMask {
    char cpld = '0';
    int reg = 0;
    uint32_t mask = 0;
    // A zero mask is handled apart because __builtin_ctz(0) is undefined.
    int shift() const { return mask ? __builtin_ctz(mask) : 0; }
};

struct Pair {
    RegMask arm, cmd, status;
};

// Reads what operator<< below wrote: three plain fields separated by spaces, in decimal. The two
// must keep the same order, since one writes the conf line and the other loads it.
std::istream &operator>>(std::istream &in, RegMask &m)
{
    return in >> m.cpld >> m.reg >> m.mask;
}

std::ostream &operator<<(std::ostream &out, const RegMask &m)
{
    return out << m.cpld << " " << m.reg << " " << m.mask;
}

class Ftw : public Board::Part, public Board::CpldWriteHook
{
  public:
    uint32_t transition_reads = 0;
    int wdt = -1, trigger = -1;
    std::vector<Pair> pairs;

    // Reacts to a register write. The pair loop doesn't stop at the first match, because one
    // register may hold the cmd bits of several pairs.
    void written(Board &b, char id, uint8_t reg, uint32_t value) override
    {
        // reg is 0 to 255, so a wdt of -1 (no watchdog declared) matches no write.
        if (id == '0' && reg == wdt)
            watchdog_written(b, value);
        for (size_t i = 0; i < pairs.size(); i++) {
            const RegMask &cmd = pairs[i].cmd;
            if (id != cmd.cpld || reg != cmd.reg)
                continue;
            // A value that is neither pattern leaves the relay alone: with mask 0x30, writing 0x20
            // or 0x00 does nothing.
            uint32_t bits = value & cmd.mask;
            if (bits == (kBypassPattern & cmd.mask))
                set_relay(b, i, 1, true);
            else if (bits == (kWirePattern & cmd.mask))
                set_relay(b, i, 0, true);
        }
    }

    // 1: bypass, 0: wire.
    int relay(Board &b, size_t i) const
    {
        // This is the settled value, not the "in transition" one that set_relay puts in
        // stuck_value, so the answer is right even while programs still read 2. It is -1 when the
        // board lacks that CPLD.
        const RegMask &st = pairs[i].status;
        Cpld *c = b.cpld(st.cpld);
        return c ? static_cast<int>(c->st->value[st.reg] >> st.shift()) & 3 : -1;
    }

    int armed(Board &b, size_t i) const
    {
        const RegMask &arm = pairs[i].arm;
        Cpld *c = b.cpld(arm.cpld);
        return c ? static_cast<int>(c->st->value[arm.reg] >> arm.shift()) & 1 : -1;
    }

    // Moves a relay by rewriting the pair's status field, which is also where relay() reads the
    // state back. A relay already in the wanted state returns early, with no transition and no
    // trace line.
    void set_relay(Board &b, size_t i, uint32_t state, bool transition)
    {
        if (relay(b, i) == static_cast<int>(state))
            return;
        const RegMask &st = pairs[i].status;
        Cpld *c = b.cpld(st.cpld);
        if (!c)
            return;
        uint32_t field = 3u << st.shift();
        uint32_t &v = c->st->value[st.reg];
        v = (v & ~field) | (state << st.shift());
        // With mask 0x0c the shift is 2: going to bypass stores 0x04 as the settled field and 0x08
        // as the temporary one. Both are built from v, so the register's other bits stay the same
        // in either.
        if (transition && transition_reads) {
            c->st->stuck_value[st.reg] = (v & ~field) | (kInTransition << st.shift());
            c->st->stuck_reads[st.reg] = transition_reads;
        }
        char rec[64];
        snprintf(rec, sizeof rec, "ftw pair %zu %s", i, state ? "bypass" : "wire");
        b.trace(rec);
    }

    // Acts on the strobe bits of value, then adjusts the stored register. A load takes precedence
    // when bit 30 is set in the same write.
    void watchdog_written(Board &b, uint32_t value)
    {
        uint32_t &v = b.cpld('0')->st->value[wdt];
        v &= ~(kWdtTickle | kWdtLoad); // strobes: they read back 0
        char rec[64];
        if (value & kWdtLoad) {
            if (value & kWdtEnabled) {
                // A register holding 0x9000003c loses its load strobe above and gains the running
                // bit here, ending as 0xa000003c; bits 1 to 6 give the traced timeout, 0x3c >> 1 =
                // 30.
                v |= kWdtRunning;
                snprintf(rec, sizeof rec, "ftw watchdog armed %u s", (v >> 1) & 0x3f);
            } else {
                v &= ~kWdtRunning;
                snprintf(rec, sizeof rec, "ftw watchdog disabled");
            }
            b.trace(rec);
        } else if (value & kWdtTickle) {
            b.trace("ftw watchdog tickled");
        }
    }

    int expire(Board &b)
    {
        uint32_t &v = b.cpld('0')->st->value[wdt];
        if (!(v & kWdtEnabled) || !(v & kWdtRunning)) {
            fprintf(stderr, "boardsim: the watchdog is not running\n");
            return 1;
        }
        // The enabled bit stays set, and that is how ctl_ftw tells "expired" from "disabled".
        v &= ~kWdtRunning;
        if (trigger >= 0)
            b.cpld('0')->st->value[trigger] |= 1;
        b.trace("ftw watchdog expired");
        // transition is false here, so the status field reads 1 at once, without the reads of 2
        // that a commanded change gives. armed() is compared with 1 because it returns -1 for a
        // CPLD the board lacks.
        for (size_t i = 0; i < pairs.size(); i++) {
            if (armed(b, i) == 1)
                set_relay(b, i, 1, false);
        }
        return 0;
    }
};

// Parses one register spec. %i takes decimal or 0x numbers, and the plain form is tried first: on
// "cpldA:5:0x3" it stops at the letter, and the second pattern then matches. A missing node counts
// as an empty string and is refused.
RegMask parse_reg_mask(const YAML::Node &n, const std::string &where)
{
    std::string s = n ? n.as<std::string>() : "";
    RegMask m;
    // Read as a long long so that a mask with bit 31 set fits before it is narrowed.
    long long mask;
    char letter;
    if (sscanf(s.c_str(), "cpld:%i:%lli", &m.reg, &mask) == 2)
        m.cpld = '0';
    else if (sscanf(s.c_str(), "cpld%c:%i:%lli", &letter, &m.reg, &mask) == 3 &&
             (letter == 'A' || letter == 'B'))
        m.cpld = letter;
    else
        bad(where + ": cpld:REG:MASK or cpldA|B:REG:MASK");
    if (m.reg < 0 || m.reg > 255)
        bad(where + ": register outside 0 to 255");
    m.mask = static_cast<uint32_t>(mask);
    return m;
}

// Checks the section and flattens it into one conf line: transition_reads, watchdog, trigger, the
// pair count, then nine fields a pair. load_ftw reads them in exactly this order.
void parse_ftw(InitContext &ctx, const YAML::Node &ftw, const Site &)
{
    if (!ftw)
        return;
    if (!ctx.board["cpld"] || !ctx.board["cpld"]["main"])
        bad("ftw: needs the main CPLD (cpld.main)");
    // -1 stands for a register that isn't declared, and passes through the conf line unchanged.
    long wdt = num_or(ftw, "watchdog", -1, "ftw.watchdog");
    long trigger = num_or(ftw, "trigger", -1, "ftw.trigger");
    if (wdt < -1 || wdt > 255 || trigger < -1 || trigger > 255)
        bad("ftw: registers 0 to 255");
    ctx.conf << "ftw " << num_or(ftw, "transition_reads", 0, "ftw.transition_reads") << " " << wdt
             << " " << trigger << " " << ftw["pairs"].size();
    int i = 0;
    for (const auto &p : ftw["pairs"]) {
        std::string where = "ftw.pairs." + std::to_string(i++);
        ctx.conf << " " << parse_reg_mask(p["arm"], where + ".arm") << " "
                 << parse_reg_mask(p["cmd"], where + ".cmd") << " "
                 << parse_reg_mask(p["status"], where + ".status");
    }
    ctx.conf << "\n";
}

int load_ftw(Board &b, const std::string &, std::istream &in, std::string *err)
{
    auto f = std::make_unique<Ftw>();
    size_t n = 0;
    in >> f->transition_reads >> f->wdt >> f->trigger >> n;
    // The stream is tested before each pair, so a line that ends early stops the loop whatever
    // count it announced.
    for (size_t i = 0; in && i < n; i++) {
        Pair p;
        in >> p.arm >> p.cmd >> p.status;
        f->pairs.push_back(p);
    }
    // Watchdog code uses b.cpld('0') without checking it, so loading fails here if there is no
    // main CPLD.
    if (!in || !b.cpld('0')) {
        *err = "ftw: bad line or no main CPLD";
        return -EINVAL;
    }
    // The hook is a plain pointer and must be taken before f is moved away. The move hands over
    // ownership but leaves the object where it is, so the pointer stays good as long as the board
    // keeps the part.
    b.add_cpld_write_hook(f.get());
    b.add_part("ftw", std::move(f));
    return 0;
}

int ctl_ftw(Board &b, int argc, char **argv)
{
    Ftw *f = b.part<Ftw>("ftw");
    if (!f) {
        fprintf(stderr, "boardsim: no ftw section\n");
        return 1;
    }
    if (argc == 2 && strcmp(argv[1], "expire") == 0)
        return f->expire(b);
    if (argc != 1)
        return kCtlUsage;
    for (size_t i = 0; i < f->pairs.size(); i++) {
        // Field values 2 and 3, as well as -1 for an absent CPLD, print as unknown.
        int r = f->relay(b, i);
        printf("pair %zu %s armed=%d\n", i,
               r == 1   ? "bypass"
               : r == 0 ? "wire"
                        : "unknown",
               f->armed(b, i));
    }
    if (f->wdt >= 0) {
        uint32_t v = b.cpld('0')->st->value[f->wdt];
        printf("watchdog %s timeout=%u trigger=0x%x\n",
               !(v & kWdtEnabled) ? "disabled"
               : v & kWdtRunning  ? "running"
                                  : "expired",
               (v >> 1) & 0x3f, f->trigger >= 0 ? b.cpld('0')->st->value[f->trigger] : 0);
    }
    return 0;
}

const CtlVerb kVerbs[] = {
    {"ftw", nullptr, "ftw [expire]", ctl_ftw},
};

} // namespace

extern const DeviceKind kKindFtw = {
    "ftw", Place::kSection, parse_ftw, {"ftw"}, load_ftw, kVerbs, {},
};

} // namespace boardsim
