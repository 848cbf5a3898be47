/*
 * Checks the driver's PCS status, loopback and host-option calls against simulated PHY registers.
 * Each test builds a bench for a device family, plants register values with set_status, calls the
 * API through the bench context, and then compares the returned flags or the registers seen
 * through peek. A result of 0 means the call was carried out and 1 that it was refused. The bench
 * models latching bits, so the order of the set_status calls before a query is part of the test.
 */
#include "mtd_api.h"
#include "mtd_test_bench.h"

#include <gtest/gtest.h>

using physim::PhyConfig;

namespace
{

using PcsBench = PortBench;

} // namespace

TEST(MtdPcs, LatchedStatusBitsReadTwice)
{
    for (uint16_t side : {uint16_t(3), uint16_t(4)}) {
        SCOPED_TRACE(side);
        PcsBench b(phy_config(0x180, 5));
        auto &p = b.p();
        uint16_t complete, fault, first, second;
        p.set_status(side, 0x2001, 0x0024);
        ASSERT_EQ(0, mtdGetGigPcsStatus(&b.ctx, 0, side, &complete, &fault, &first, &second));
        EXPECT_EQ(1, second);
        // The link drops and comes back between two queries.
        p.set_status(side, 0x2001, 0x0020);
        p.set_status(side, 0x2001, 0x0034);
        ASSERT_EQ(0, mtdGetGigPcsStatus(&b.ctx, 0, side, &complete, &fault, &first, &second));
        // Bit 5 gives complete and bit 4 gives fault. Bit 2 was low for a moment, so the first
        // read returns the latched 0 and the second the present 1.
        EXPECT_EQ((std::vector<uint16_t>{1, 1, 0, 1}),
                  (std::vector<uint16_t>{complete, fault, first, second}));

        uint16_t st[7], faults[4];
        // Bits 7 to 11 stay set and fill the first five results. Bit 2 drops once in between,
        // which makes the sixth result 0 (latched) and the seventh 1 (current).
        p.set_status(side, 0x1001, 0x0F84);
        p.set_status(side, 0x1001, 0x0F80);
        p.set_status(side, 0x1001, 0x0F84);
        ASSERT_EQ(0, mtdGetHighSpeedPcsStatus(&b.ctx, 0, side, st));
        EXPECT_EQ((std::vector<uint16_t>{1, 1, 1, 1, 1, 0, 1}), std::vector<uint16_t>(st, st + 7));
        p.set_status(side, 0x1008, 0x0C00); // a fault that went away again
        p.set_status(side, 0x1008, 0);
        ASSERT_EQ(0, mtdGetHighSpeedPcsFaults(&b.ctx, 0, side, faults));
        // 0x0C00 is bits 10 and 11. The first pair of results holds the latched faults, the second
        // pair a further read that finds them gone.
        EXPECT_EQ((std::vector<uint16_t>{1, 1, 0, 0}), std::vector<uint16_t>(faults, faults + 4));
    }
    PcsBench b(phy_config(0x3F0, 4));
    uint16_t flags[4];
    EXPECT_EQ(1, mtdGetHighSpeedPcsFaults(&b.ctx, 0, 3, flags)) << "no line side";
    EXPECT_TRUE(b.trace.empty());
}

TEST(MtdPcs, BaseRStatus)
{
    PcsBench b(phy_config(0x3F0, 4));
    b.p().set_status(4, 0x1020, 0x1003);
    // The register holds 0xEA99: bits 15 and 14 set, 0x2A in bits 8 to 13 and 0x99 in the low
    // byte.
    b.p().set_status(4, 0x1021, 0xC000 | (0x2A << 8) | 0x99);
    uint16_t flags[3], lock, ber;
    uint8_t count, errored;
    EXPECT_EQ(0, mtdGetBaseRStatus(&b.ctx, 0, 4, flags));
    EXPECT_EQ((std::vector<uint16_t>{1, 1, 1}), std::vector<uint16_t>(flags, flags + 3));
    EXPECT_EQ(0, mtdGetBaseRStatus2(&b.ctx, 0, 4, &lock, &ber, &count, &errored));
    EXPECT_EQ(0, lock) << "block lock latches low from power-on";
    EXPECT_EQ(1, ber);
    EXPECT_EQ(0x2A, count);
    EXPECT_EQ(0x99, errored);
}

TEST(MtdPcs, SideLoopbacksAndCompanionFields)
{
    struct Case {
        const char *name;
        PhyConfig cfg;
        uint16_t f062, f07e; // 4.0xF062 bits 0-1, 4.0xF07E bits 13-15 after loopback B on
    };
    const Case cases[] = {
        {"0x3C0", phy_config(0x3C0, 1), 3, 0},
        {"0x3C0 with bit 3", phy_config(0x3C0, 8), 3, 0},
        {"0x1B0", phy_config(0x1B0, 1), 0, 5},
        {"0x3F0", phy_config(0x3F0, 4), 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PcsBench b(c.cfg);
        // Bit 6 is planted so that its clearing by the loopback call can be seen.
        b.p().set_status(4, 0xF003, 0x0040);
        EXPECT_EQ(0, mtdSetLoopbackB(&b.ctx, 0, 4, 1, 1));
        EXPECT_EQ(0x4000, b.p().peek(4, 0x1000) & 0x4000);
        EXPECT_EQ(c.f062, b.p().peek(4, 0xF062) & 3);
        EXPECT_EQ(c.f07e, b.p().peek(4, 0xF07E) >> 13);
        EXPECT_EQ(0, b.p().peek(4, 0xF003) & 0x0040) << "cleared for side flag 1";
        EXPECT_EQ(1, mtdSetLoopbackB(&b.ctx, 0, 3, 1, 1));
        EXPECT_EQ(0, mtdSetLoopbackA(&b.ctx, 0, 4, 0, 1));
        EXPECT_EQ(0x1000, b.p().peek(4, 0xF003) & 0x1000);
    }
    // On side 3 the registers trade places: A now sets bit 14 of 0x1000, plus bit 6 of 0xF003, and
    // B sets bit 12 of 0xF003, which A used on side 4.
    PcsBench line(phy_config(0x1A0, 3));
    EXPECT_EQ(0, mtdSetLoopbackA(&line.ctx, 0, 3, 0, 1));
    EXPECT_EQ(0x4000, line.p().peek(3, 0x1000));
    EXPECT_EQ(0x0040, line.p().peek(3, 0xF003));
    EXPECT_EQ(0, mtdSetLoopbackB(&line.ctx, 0, 3, 0, 1));
    EXPECT_EQ(0x1040, line.p().peek(3, 0xF003));
}

TEST(MtdPcs, HostOption)
{
    PcsBench b(phy_config(0x1A0, 3));
    // An argument of 2 is accepted with result 0 but writes nothing.
    EXPECT_EQ(0, mtdSetHostOption(&b.ctx, 0, 2, 0));
    EXPECT_EQ(0u, b.writes());
    b.p().set_status(4, 0x1000, 0x4800);
    EXPECT_EQ(0, mtdSetHostOption(&b.ctx, 0, 0, 1));
    EXPECT_EQ(1, b.p().peek(1, 0xC049));
    EXPECT_EQ(0xC800, b.p().peek(4, 0x1000)) << "rewritten with the reset bit";
    EXPECT_EQ(0, mtdSetHostOption(&b.ctx, 0, 1, 0));
    EXPECT_EQ(0, b.p().peek(1, 0xC049));

    PcsBench newer(phy_config(0x3F0, 4));
    EXPECT_EQ(0, mtdSetHostOption(&newer.ctx, 0, 1, 1));
    // This family uses 4.0xF0A0 instead: both calls leave bit 3 set and bit 2 tells them apart.
    // The argument 7 below changes nothing.
    EXPECT_EQ(0x000C, newer.p().peek(4, 0xF0A0));
    EXPECT_EQ(0, mtdSetHostOption(&newer.ctx, 0, 0, 0));
    EXPECT_EQ(0x0008, newer.p().peek(4, 0xF0A0));
    EXPECT_EQ(0, mtdSetHostOption(&newer.ctx, 0, 7, 0));
    EXPECT_EQ(0x0008, newer.p().peek(4, 0xF0A0));
}

TEST(MtdPcs, HostLoopbackOfGroupedPackages)
{
    PcsBench b(phy_config(0x3F0, 4));
    b.p().set_status(31, 0xF001, 0x0002); // a type with a port group
    EXPECT_EQ(1, mtdSetHostLoopbackAtSpeed(&b.ctx, 0, MTD_SPEED_10G, 1));
    EXPECT_EQ(0, b.p().peek(4, 0xF003));
    b.p().set_status(31, 0xF001, 0x0004);
    EXPECT_EQ(0, mtdSetHostLoopbackAtSpeed(&b.ctx, 0, MTD_SPEED_10G, 1));
    EXPECT_EQ(0x1000, b.p().peek(4, 0xF003));
}
