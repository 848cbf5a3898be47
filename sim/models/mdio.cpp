// The switch's MDIO buses 0 to 5: the devices on them (each of its own kind, by `type:`; a
// plain PHY without one), and the `ctl` verbs every MDIO device has: register access as MDIO
// does it, and faults of the switch's MDIO calls.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "board.h"
#include "registry.h"

namespace boardsim
{

namespace
{

// Walks the buses, then the addresses under each, and hands each device map to the parser of its
// kind. Ranges are checked first, since a kind gets bus and address as plain ints.
void parse_mdio(InitContext &ctx, const YAML::Node &mdio, const Site &)
{
    for (const auto &bv : mdio) {
        long bus = num(bv.first, "mdio");
        if (bus < 0 || bus >= kMdioBuses)
            bad("mdio." + bv.first.Scalar() + ": buses are 0 to 5");
        for (const auto &dv : bv.second) {
            long addr = num(dv.first, "mdio");
            std::string where = "mdio." + bv.first.Scalar() + "." + dv.first.Scalar();
            if (addr < 0 || addr > 31)
                bad(where + ": addresses are 0 to 31");
            const YAML::Node &d = dv.second;
            std::string type = d["type"] ? d["type"].as<std::string>() : "phy";
            // k is dereferenced after this check, which relies on bad() not returning for an
            // unknown type or a kind without a parser.
            const DeviceKind *k = find_kind(Place::kMdio, type);
            if (!k || !k->parse)
                bad(where + ".type: unknown: " + type);
            k->parse(ctx, d, Site{static_cast<int>(bus), static_cast<int>(addr), where});
        }
    }
}

int ctl_fail_mdio(Board &b, int argc, char **argv)
{
    long bus, addr, n;
    if (argc != 5)
        return kCtlUsage;
    // SIGINT is a fault of its own, not an errno; for other names -1 marks an unknown one and ends
    // in the usage code.
    int e = strcmp(argv[4], "SIGINT") == 0 ? kFaultSigint : errno_from_name(argv[4]);
    if (!parse_number(argv[1] + 5, &bus) || !parse_number(argv[2], &addr) ||
        !parse_number(argv[3], &n) || n < 1 || e == -1)
        return kCtlUsage;
    // The key has one spelling however the target was typed: bus 1, address 16 gives "mdio-1
    // 0x10".
    char key[32];
    snprintf(key, sizeof key, "mdio-%ld 0x%02lx", bus, addr);
    return b.arm_fault(key, static_cast<uint32_t>(n), e) < 0 ? 1 : 0;
}

int ctl_mdio(Board &b, int argc, char **argv)
{
    if (argc != 4 && argc != 5)
        return kCtlUsage;
    // mmd stays -1 for a plain register, which selects clause 22 below; "1.5" sets mmd 1 and reg 5
    // and selects clause 45.
    long bus, addr, value = 0, mmd = -1, reg;
    std::string r = argv[3];
    size_t dot = r.find('.');
    bool ok = parse_number(argv[1], &bus) && parse_number(argv[2], &addr) &&
              (argc == 4 || parse_number(argv[4], &value));
    if (dot != std::string::npos)
        ok = ok && parse_number(r.substr(0, dot), &mmd) && parse_number(r.substr(dot + 1), &reg);
    else
        ok = ok && parse_number(r, &reg);
    // ok must guard the lookup, because bus, addr and reg have no value until they have parsed.
    // Bad numbers and an absent device share one message.
    MdioDevice *m = ok ? b.mdio(static_cast<int>(bus), static_cast<int>(addr)) : nullptr;
    if (!m) {
        fprintf(stderr, "boardsim: no MDIO device %s %s\n", argv[1], argv[2]);
        return 1;
    }
    uint16_t v = static_cast<uint16_t>(value);
    int res =
        mmd >= 0
            ? (argc == 5 ? m->write45(static_cast<uint8_t>(mmd), static_cast<uint16_t>(reg), v)
                         : m->read45(static_cast<uint8_t>(mmd), static_cast<uint16_t>(reg), &v))
            : (argc == 5 ? m->write22(static_cast<uint8_t>(reg), v)
                         : m->read22(static_cast<uint8_t>(reg), &v));
    if (res < 0) {
        fprintf(stderr, "boardsim: %s\n", strerror(-res));
        return 1;
    }
    if (argc == 4)
        printf("0x%04x\n", v);
    return 0;
}

// ctl_fail_mdio skips five characters of its first argument, the length of the "mdio-" prefix
// here, so the two change together.
const CtlVerb kVerbs[] = {
    {"fail", "mdio-", "fail mdio-BUS ADDR N ERRNO|SIGINT", ctl_fail_mdio},
    {"mdio", nullptr, "mdio BUS ADDR REG|MMD.REG [VALUE]", ctl_mdio},
};

} // namespace

// A const at namespace scope has internal linkage by default; extern makes it visible to other
// source files.
extern const DeviceKind kKindMdio = {
    "mdio", Place::kSection, parse_mdio, {}, nullptr, kVerbs, {},
};

} // namespace boardsim
