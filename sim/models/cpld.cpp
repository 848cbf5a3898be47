// The CPLDs: the main CPLD on I3C (32-bit registers, its I2C masters behind buses 16-31), A
// and B on MDIO (16-bit registers, masters behind 32-47 and 48-63), C and D as byte-register
// devices on an I2C bus (32-bit registers over four byte registers). Their board-file section,
// board.conf lines, the MDIO face of A and B, and the `ctl` verbs for raw registers and the
// main CPLD's faults.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "board.h"
#include "registry.h"

namespace boardsim
{

// A frame of the wrong clause, or a register beyond the 32 that clause 22 can address, reads as
// all ones, like a bus that nobody drives. The result is still 0, since a silent MDIO device is
// not a bus error.
int MdioCpld::read22(uint8_t reg, uint16_t *value)
{
    if (clause_ != 22 || reg > 31) {
        *value = 0xffff;
        return 0;
    }
    *value = static_cast<uint16_t>(regs_.read(reg));
    return 0;
}

// A write the device would not recognise is dropped without an error, matching read22.
int MdioCpld::write22(uint8_t reg, uint16_t value)
{
    if (clause_ == 22 && reg <= 31)
        regs_.write(reg, value);
    return 0;
}

// The registers answer in MMD 8 only. The range is checked before the cast to 8 bits; otherwise
// register 0x100 would come out as register 0.
int MdioCpld::read45(uint8_t mmd, uint16_t reg, uint16_t *value)
{
    if (clause_ != 45 || mmd != 8 || reg > 255) {
        *value = 0xffff;
        return 0;
    }
    *value = static_cast<uint16_t>(regs_.read(static_cast<uint8_t>(reg)));
    return 0;
}

int MdioCpld::write45(uint8_t mmd, uint16_t reg, uint16_t value)
{
    if (clause_ == 45 && mmd == 8 && reg <= 255)
        regs_.write(static_cast<uint8_t>(reg), value);
    return 0;
}

namespace
{

// The main CPLD, A and B each become board.conf lines and a state file. C and D are moved into the
// tree's i2c section instead, so this has to run before that section is parsed.
void parse_cpld(InitContext &ctx, const YAML::Node &cplds, const Site &)
{
    for (const auto &kv : cplds) {
        std::string name = kv.first.as<std::string>();
        std::string where = "cpld." + name;
        const YAML::Node &c = kv.second;
        if (name == "C" || name == "D") {
            // A register device on its I2C bus, parsed with the bus.
            const YAML::Node at = c["i2c"];
            if (!at || !at["bus"] || !at["addr"])
                bad(where + ": needs i2c: {bus, addr}");
            // Copies of a YAML node share their data, so the clone is what keeps the removal of
            // "i2c" out of the original entry.
            YAML::Node dev = YAML::Clone(c);
            dev.remove("i2c");
            dev["type"] = "regs";
            ctx.board["i2c"][at["bus"].Scalar()]["devices"][at["addr"].Scalar()] = dev;
            continue;
        }
        // '0' is the main CPLD's id, a character, and differs from the 0 that marks an unknown
        // name.
        char id = name == "main" ? '0' : name == "A" ? 'A' : name == "B" ? 'B' : 0;
        if (!id)
            bad(where + ": CPLDs are main, A, B, C and D");
        int width = id == '0' ? 32 : 16;
        uint32_t mask = width == 32 ? 0xffffffffu : 0xffffu;
        RegFileState st;
        // Fills in the defaults first, so that registers the board file does not list have a
        // defined state.
        regfile_init(st, mask);
        // One entry's description is spread over parallel arrays, all indexed by the register
        // number.
        for (const auto &r : c["registers"]) {
            long n = reg_number(r.first, where + ".registers");
            RegEntry desc = reg_entry(r.second, 0, mask, where + ".registers." + r.first.Scalar());
            st.value[n] = desc.value;
            st.wmask[n] = desc.wmask;
            st.selfclear[n] = desc.selfclear;
            st.readclear[n] = desc.readclear;
            st.inverse_of[n] = desc.inverse_of;
            st.stuck_value[n] = desc.stuck_value;
            st.stuck_reads[n] = desc.stuck_reads;
        }
        // A real count has to stay below kBusyForever. -1 passes and is written to board.conf as
        // an unsigned number, 4294967295.
        long polls = num_or(c, "busy_polls", 2, where);
        if (polls < -1 || polls >= long(kBusyForever))
            bad(where + ".busy_polls: a count, or -1 for ever");
        long poll_us = num_or(c, "poll_us", 0, where);
        if (poll_us < 0 || poll_us > 10000000)
            bad(where + ".poll_us: 0 to 10000000");
        // Optional. When it is absent, the signal fields keep what regfile_init gave them.
        if (const YAML::Node sig = c["signal_at_poll"]) {
            long poll = num_or(sig, "poll", 1, where + ".signal_at_poll");
            long no = num_or(sig, "signal", 0, where + ".signal_at_poll");
            if (poll < 1 || no < 1 || no > 64)
                bad(where + ".signal_at_poll: {poll: N >= 1, signal: 1 to 64}");
            st.signal_polls = static_cast<uint32_t>(poll);
            st.signal_no = static_cast<int32_t>(no);
        }
        // Sixteen buses apart, so the three ranges do not overlap.
        int first_bus = id == '0' ? 16 : id == 'A' ? 32 : 48;
        // The fields must stay in the order load_cpld reads them. This line also has to come
        // before the "mdiocpld" line below, whose loading needs the registers that this one sets
        // up.
        ctx.conf << "cpld " << id << " " << width << " " << (id == '0' ? "main" : "mdio") << " "
                 << first_bus << " " << static_cast<uint32_t>(polls) << " " << poll_us << "\n";
        if (id == '0') {
            long target = num_or(c, "i3c", 24, where);
            if (target < 1 || target > 0x7f)
                bad(where + ".i3c: target number 1 to 127");
            ctx.conf << "i3c " << target << "\n";
            write_file(ctx.dir + "/dev/i3c-rdk", "");
        } else {
            const YAML::Node m = c["mdio"];
            if (!m)
                bad(where + ": needs mdio: {bus, addr, clause}");
            long bus = num_or(m, "bus", 0, where), addr = num_or(m, "addr", 0, where);
            long clause = num_or(m, "clause", 22, where);
            if (bus < 0 || bus >= kMdioBuses || addr < 0 || addr > 31 ||
                (clause != 22 && clause != 45))
                bad(where + ".mdio: bus 0 to 5, addr 0 to 31, clause 22 or 45");
            // The address is written in hex and read back in hex, so 16 appears as "10". Going
            // back to std::dec keeps later numbers in the stream decimal.
            ctx.conf << "mdiocpld " << bus << " " << std::hex << addr << std::dec << " " << clause
                     << " " << id << "\n";
        }
        // The structure is stored byte for byte, and load_cpld maps the file as a RegFileState
        // again, so both sides must agree on its layout.
        int r = write_state_file(cpld_state_path(ctx.dir, id), &st, sizeof st);
        if (r < 0)
            bad(where + ": " + strerror(-r));
    }
}

// Handles the three kinds of line that parse_cpld writes, told apart by the key, which is no
// longer in the stream. A malformed or out-of-range line gives -EINVAL.
int load_cpld(Board &b, const std::string &key, std::istream &in, std::string *err)
{
    if (key == "i3c") {
        int target;
        in >> target;
        if (!in || target < 1 || target > 0x7f)
            return -EINVAL;
        b.set_i3c_target(target);
        return 0;
    }
    if (key == "mdiocpld") {
        int bus, addr, clause;
        char id;
        in >> bus >> std::hex >> addr >> std::dec >> clause >> id;
        // The id is used only if the whole line could be read; after a failed read the pointer
        // stays null and the line is refused.
        Cpld *c = in ? b.cpld(id) : nullptr;
        if (!c || bus < 0 || bus >= kMdioBuses || addr < 0 || addr > 31 ||
            (clause != 22 && clause != 45))
            return -EINVAL;
        // The MDIO face is built on the CPLD's own RegFile, which is why the "cpld" line must have
        // been loaded already.
        b.add_mdio(bus, addr, std::make_unique<MdioCpld>(*c->regs, clause));
        return 0;
    }
    char id;
    int width, first_bus;
    uint32_t polls, poll_us;
    std::string master;
    in >> id >> width >> master >> first_bus >> polls >> poll_us;
    Cpld *c = in ? b.cpld_slot_of(id) : nullptr;
    if (!c || (width != 16 && width != 32))
        return -EINVAL;
    c->id = id;
    c->width = width;
    // Any word other than "main" or "mdio" leaves the CPLD without an I2C master.
    c->master.kind = master == "main"   ? I2cMasterConfig::kMain
                     : master == "mdio" ? I2cMasterConfig::kMdio
                                        : I2cMasterConfig::kNone;
    c->master.first_bus = first_bus;
    c->master.busy_polls = polls;
    c->master.poll_us = poll_us;
    // The register file works directly on this mapped state, so the mapping has to succeed before
    // regs is created.
    c->st = static_cast<RegFileState *>(
        b.map_state(cpld_state_path(b.dir(), id), sizeof(RegFileState), err));
    if (!c->st)
        return -EINVAL;
    c->regs = std::make_unique<RegFile>(width, *c->st, c->master, &b);
    return 0;
}

// Arms a fault for I3C. The argument count is tested before argv[3] is touched, and an unknown
// errno name or an N below 1 is a usage error.
int ctl_fail_i3c(Board &b, int argc, char **argv)
{
    long n;
    int e = argc == 4 ? errno_from_name(argv[3]) : -1;
    if (argc != 4 || strcmp(argv[1], "i3c") != 0 || !parse_number(argv[2], &n) || n < 1 || e < 0)
        return kCtlUsage;
    return b.arm_fault("i3c", static_cast<uint32_t>(n), e) < 0 ? 1 : 0;
}

// Sets the count in the main CPLD's mapped state, replacing the previous one; 0 is accepted too.
int ctl_echo_mismatch(Board &b, int argc, char **argv)
{
    long n;
    if (argc != 2)
        return kCtlUsage;
    Cpld *c = b.cpld('0');
    if (!c) {
        fprintf(stderr, "boardsim: no main CPLD\n");
        return 1;
    }
    if (!parse_number(argv[1], &n) || n < 0)
        return kCtlUsage;
    c->st->echo_fail = static_cast<uint32_t>(n);
    return 0;
}

// Reads or writes the stored value directly and not through RegFile, so write masks, self-clearing
// and clear-on-read play no part here.
int ctl_cpld(Board &b, int argc, char **argv)
{
    if (argc != 3 && argc != 4)
        return kCtlUsage;
    std::string name = argv[1];
    char id = name == "main" ? '0' : name == "A" ? 'A' : name == "B" ? 'B' : 0;
    Cpld *c = id ? b.cpld(id) : nullptr;
    long reg, value;
    if (!c) {
        fprintf(stderr, "boardsim: no CPLD %s\n", argv[1]);
        return 1;
    }
    if (!parse_number(argv[2], &reg) || reg < 0 || reg > 255 ||
        (argc == 4 && !parse_number(argv[3], &value)))
        return kCtlUsage;
    // Cuts the value to the CPLD's width: 0x12345 written to A is stored as 0x2345. Reads print
    // eight hex digits for the main CPLD and four for A and B.
    uint32_t mask = c->regs->mask();
    if (argc == 4)
        c->st->value[reg] = static_cast<uint32_t>(value) & mask;
    else
        printf(c->width == 32 ? "0x%08x\n" : "0x%04x\n", c->st->value[reg] & mask);
    return 0;
}

const CtlVerb kVerbs[] = {
    {"fail", "i3c", "fail i3c N ERRNO", ctl_fail_i3c},
    {"echo-mismatch", nullptr, "echo-mismatch N", ctl_echo_mismatch},
    {"cpld", nullptr, "cpld main|A|B REG [VALUE]", ctl_cpld},
};

} // namespace

extern const DeviceKind kKindCpld = {
    "cpld",    Place::kSection, parse_cpld,  {"cpld", "i3c", "mdiocpld"},
    load_cpld, kVerbs,          {"i3c-rdk"},
};

} // namespace boardsim
