// Value grammars of the database keys.

#include <gtest/gtest.h>

#include "plt_keys.h"

namespace
{

// Feeds literal strings to the value parsers and checks the return code and the parsed fields,
// without opening a database. Locations, pins and eth lists run from tables of cases, while the
// other grammars are called one by one and reuse a single result struct. Rejected strings are
// mostly near misses of a valid form, such as a wrong separator, a missing number or a letter
// outside A to D.
TEST(Grammar, Locations)
{
    struct lc {
        const char *v;
        int rc;
        plt_loc_kind kind;
        int nums, bus, addr, extra;
    };
    // The rows also pin down the number bases: "0x10" must read as 16 and "010" as 8.
    const std::vector<lc> cases = {
        {"i3c:24", 0, PLT_LOC_I3C, 1, 24, 0, 0},
        {"mdio22:1:0x10", 0, PLT_LOC_MDIO22, 2, 1, 16, 0},
        {"mdio45:2:010", 0, PLT_LOC_MDIO45, 2, 2, 8, 0},
        {"mdio45:2:3:4", 0, PLT_LOC_MDIO45, 3, 2, 3, 4},
        {"i2c1:16:0x50", 0, PLT_LOC_I2C1, 2, 16, 80, 0},
        {"i2c4:3:0x40", 0, PLT_LOC_I2C4, 2, 3, 64, 0},
        {"i2c1:16", -1, PLT_LOC_I2C1, 0, 0, 0, 0},
        {"mdio22:x:1", -1, PLT_LOC_I2C1, 0, 0, 0, 0},
        {"spi:1:2", -1, PLT_LOC_I2C1, 0, 0, 0, 0},
        {"", -1, PLT_LOC_I2C1, 0, 0, 0, 0},
    };
    for (const auto &c : cases) {
        // Adds the input string to failure messages, since every row fails at the same source
        // line.
        SCOPED_TRACE(c.v);
        plt_location l{};
        // ASSERT leaves the test at the first wrong return code, because the fields would then
        // mean nothing.
        ASSERT_EQ(plt_parse_location(c.v, &l), c.rc);
        // Rejected rows carry filler in the remaining columns, which must not be compared.
        if (c.rc)
            continue;
        EXPECT_EQ(l.kind, c.kind);
        EXPECT_EQ(l.nums, c.nums);
        EXPECT_EQ(l.bus, c.bus);
        EXPECT_EQ(l.addr, c.addr);
        EXPECT_EQ(l.extra, c.extra);
    }
}

TEST(Grammar, Pins)
{
    struct pc {
        const char *v;
        int rc;
        plt_pin want;
    };
    // The wanted specs are positional, so these rows depend on the member order of qel_pin_spec.
    // In the rejected rows, E is past the last letter, a colon replaces the dot, the line number
    // is missing, and a second minus remains after the first is stripped.
    const std::vector<pc> cases = {
        {"cpld:0x21.3", 0, {PLT_PIN_CPLD, 0, 0, 0x21, 3, 0, 0}},
        {"-cpld:5.0", 0, {PLT_PIN_CPLD, 1, 0, 5, 0, 0, 0}},
        {"cpldB:7.1", 0, {PLT_PIN_CPLD, 0, 'B', 7, 1, 0, 0}},
        {"-gpio:2:15", 0, {PLT_PIN_GPIO, 1, 0, 0, 0, 2, 15}},
        {"cpldE:7.1", -1, {}},
        {"cpld:7:1", -1, {}},
        {"gpio:2", -1, {}},
        {"--gpio:1:1", -1, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.v);
        plt_pin p{};
        ASSERT_EQ(plt_parse_pin(c.v, &p), c.rc);
        if (c.rc)
            continue;
        EXPECT_EQ(p.kind, c.want.kind);
        EXPECT_EQ(p.invert, c.want.invert);
        EXPECT_EQ(p.cpld, c.want.cpld);
        EXPECT_EQ(p.reg, c.want.reg);
        EXPECT_EQ(p.bit, c.want.bit);
        EXPECT_EQ(p.chip, c.want.chip);
        EXPECT_EQ(p.line, c.want.line);
    }
}

TEST(Grammar, CpldLinesAndRegisters)
{
    plt_select_line s{};
    EXPECT_EQ(plt_parse_select_line("gpio:1:22:0", &s), 0);
    EXPECT_EQ(s.chip, 1);
    EXPECT_EQ(s.line, 22);
    EXPECT_EQ(s.value, 0);
    EXPECT_EQ(plt_parse_select_line("gpio:1:22", &s), -1);

    int reg = -1, bit = -1;
    EXPECT_EQ(plt_parse_presence("cpld:0x30:5", &reg, &bit), 0);
    EXPECT_EQ(reg, 0x30);
    EXPECT_EQ(bit, 5);
    // Presence separates register and bit with a colon, so the dot of the pin form must fail.
    EXPECT_EQ(plt_parse_presence("cpld:0x30.5", &reg, &bit), -1);

    EXPECT_EQ(plt_parse_register("cpld:0x1f", &reg), 0);
    EXPECT_EQ(reg, 0x1f);
    // 31 equals 0x1f, but the value lacks the required prefix.
    EXPECT_EQ(plt_parse_register("cpld:31", &reg), -1);

    plt_reg_mask m{};
    // This mask needs 40 bits, so it would be cut short if it passed through a 32-bit int.
    EXPECT_EQ(plt_parse_reg_mask("cpld:0x10:0xffffffff00", &m), 0);
    EXPECT_EQ(m.cpld, 0);
    EXPECT_EQ(m.reg, 0x10);
    EXPECT_EQ(m.mask, 0xffffffff00LL);
    EXPECT_EQ(plt_parse_reg_mask("cpldA:4:3", &m), 0);
    EXPECT_EQ(m.cpld, 'A');
    // Both numbers scan correctly here; the letter check alone rejects the value.
    EXPECT_EQ(plt_parse_reg_mask("cpldZ:4:3", &m), -1);

    plt_phy_reset r{};
    // The minus must end up as polarity and leave the register positive.
    EXPECT_EQ(plt_parse_phy_reset("cpld:-0x40.2", &r), 0);
    EXPECT_EQ(r.cpld, 0);
    EXPECT_EQ(r.release_by_set, 1);
    EXPECT_EQ(r.reg, 0x40);
    EXPECT_EQ(r.bit, 2);
    EXPECT_EQ(plt_parse_phy_reset("cpldC:+9.7", &r), 0);
    EXPECT_EQ(r.cpld, 'C');
    EXPECT_EQ(r.release_by_set, 0);
    EXPECT_EQ(plt_parse_phy_reset("cpld:-9", &r), -1);
}

TEST(Grammar, SffEvents)
{
    plt_sff_event e{};
    ASSERT_EQ(plt_parse_sff_event("cpld:0x60:8:3:4:5:6", &e), 0);
    EXPECT_EQ(e.kind, PLT_SFF_EV_CPLD);
    EXPECT_EQ(e.reg, 0x60);
    EXPECT_EQ(e.shift, 8);
    EXPECT_EQ(e.count, 3);
    EXPECT_EQ(e.phys[2], 6);
    // COUNT must match the phys listed.
    EXPECT_EQ(plt_parse_sff_event("cpld:0x60:8:3:4:5", &e), -1);
    EXPECT_EQ(plt_parse_sff_event("cpld:0x60:8:3:4:5:6:7", &e), -1);

    ASSERT_EQ(plt_parse_sff_event("cpldB:0x20:4:0xb", &e), 0);
    EXPECT_EQ(e.kind, PLT_SFF_EV_LETTERED);
    EXPECT_EQ(e.cpld, 'B');
    // In the lettered form the shift member holds WIDTH, here 4.
    EXPECT_EQ(e.shift, 4);
    EXPECT_EQ(e.mask, 0xb);

    ASSERT_EQ(plt_parse_sff_event("phys:2:0:1", &e), 0);
    EXPECT_EQ(e.kind, PLT_SFF_EV_PHYS);
    EXPECT_EQ(e.count, 2);
    EXPECT_EQ(e.phys[1], 1);
    // COUNT agrees with the three phys listed, so the refusal comes from the limit of two in this
    // form.
    EXPECT_EQ(plt_parse_sff_event("phys:3:0:1:2", &e), -1);
    EXPECT_EQ(plt_parse_sff_event("gpio:1:2", &e), -1);
}

TEST(Grammar, PortPairsAndEthLists)
{
    int pair[2] = {0, 0};
    EXPECT_EQ(plt_parse_port_pair("0x1:010", pair), 0);
    EXPECT_EQ(pair[0], 1);
    EXPECT_EQ(pair[1], 8);
    EXPECT_EQ(plt_parse_port_pair("3", pair), -1);

    struct ec {
        const char *v;
        int n;
    };
    for (const ec &c :
         std::vector<ec>{{"7", 1}, {"4:5", 2}, {"4:5:6:7", 4}, {"4:5:6", -1}, {"x", -1}}) {
        SCOPED_TRACE(c.v);
        int eths[4] = {-1, -1, -1, -1};
        EXPECT_EQ(plt_parse_eth_list(c.v, eths), c.n);
        if (c.n > 0) {
            // Accepted rows start with a one-digit number, so the first character gives the
            // expected value: '4' - '0' is 4.
            EXPECT_EQ(eths[0], c.v[0] - '0');
        }
    }
}

} // namespace
