/*
 * Runs the host-side calls of the API against simulated PHYs. Each test builds a HostBench from a
 * PhyConfig, seeds registers through the model p(), passes b.ctx to the call under test and then
 * compares the return code, the registers or the recorded bus trace. The trace accumulates from
 * construction on, so tests clear it before a step whose writes they count or list. Tables of
 * cases get a fresh bench for each row, so no register state carries over between rows.
 */
#include "mtd_api.h"
#include "mtd_test_bench.h"

#include <gtest/gtest.h>

#include <functional>

using physim::PhyConfig;

namespace
{

// The image goes in during construction, so a test starts with a loaded context. In a package,
// load_port picks the port that the load goes through, for example 4 for the group of ports 4 to
// 7.
struct HostBench : Bench {
    HostBench(const PhyConfig &cfg, uint8_t n = 1, uint16_t load_port = 0)
    {
        if (n == 1)
            add(0, cfg);
        else
            add_package(0, cfg, n);
        load_on(load_port);
    }
    physim::PhyModel &p(uint16_t port = 0) { return phy(port); }
};

PhyConfig f3f0()
{
    return phy_config(0x3F0, 4);
}

PhyConfig f1a0_with_c()
{
    // The same family and revision without this fuse bit serves as the counterpart that lacks
    // capability C.
    PhyConfig c = phy_config(0x1A0, 3);
    c.serial_fuse = 1u << 22; // capability C from the bit-serial fuse read
    return c;
}

} // namespace

TEST(MtdHost, Temperature)
{
    struct Case {
        const char *name;
        PhyConfig cfg;
        std::function<void(physim::PhyModel &)> sensor;
        int16_t degrees;
        uint16_t sensor_port = 0;
    };
    // The 0x3F0 reading is a signed 12-bit number and the upper four bits do not count: 0xFFFF is
    // -1, 0xF000 is 0 and 0x800 is -2048. Going from reading 0 to 100 raises 112 to 121, while
    // -2048 lowers it to -73.
    const Case cases[] = {
        {"0x3F0 reading -1", f3f0(), [](auto &p) { p.force_register(3, 0xDB0C, 0xFFFF); }, 112},
        {"0x3F0 reading 0", f3f0(), [](auto &p) { p.force_register(3, 0xDB0C, 0xF000); }, 112},
        {"0x3F0 reading 100", f3f0(), [](auto &p) { p.force_register(3, 0xDB0C, 100); }, 121},
        {"0x3F0 reading -2048", f3f0(), [](auto &p) { p.force_register(3, 0xDB0C, 0x800); }, -73},
        {"0x180 at 0x0064, read on port 3", phy_config(0x180, 5),
         [](auto &p) { p.force_register(31, 0xF08A, 0x4564); }, 25, 3},
        {"0x1A0 from its running sensor", phy_config(0x1A0, 3), {}, 40},
        {"0x1B0 from its running sensor", phy_config(0x1B0, 1), {}, 40},
        {"0x3C0 from its running sensor", phy_config(0x3C0, 1), {}, 40},
        {"0x3F0 from its running sensor", f3f0(), {}, 40},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        HostBench b(c.cfg);
        // The 0x180 row asks port 0 but its sensor value sits on port 3, so that port must exist
        // as well.
        if (c.sensor_port)
            b.add(c.sensor_port, c.cfg);
        // Rows that use the running sensor hold an empty std::function, and calling one would
        // throw.
        if (c.sensor)
            c.sensor(b.p(c.sensor_port));
        EXPECT_EQ(0, mtdEnableTemperatureSensor(&b.ctx, 0));
        int16_t degrees = 0;
        EXPECT_EQ(0, mtdReadTemperature(&b.ctx, 0, &degrees));
        EXPECT_EQ(c.degrees, degrees);
    }

    // A running sensor is left alone; 0x3F0 only reports whether it runs.
    HostBench b(phy_config(0x1B0, 1));
    EXPECT_EQ(0, mtdEnableTemperatureSensor(&b.ctx, 0));
    // Drops the writes of the first enable, so the count below covers the second one alone.
    b.trace.clear();
    EXPECT_EQ(0, mtdEnableTemperatureSensor(&b.ctx, 0));
    EXPECT_EQ(0u, b.writes());
    HostBench off(f3f0());
    off.p().force_register(3, 0xDB09, 1);
    EXPECT_EQ(1, mtdEnableTemperatureSensor(&off.ctx, 0));
}

TEST(MtdHost, SensorPortOfThePackage)
{
    struct Case {
        PhyConfig cfg;
        uint8_t count;
        uint16_t port, sensor;
    };
    // The sensor port follows from the position in the package. With 0x1B0 and 8 ports, port 13 is
    // position 5 of the package starting at 8 and uses port 11, position 3, while port 9 uses
    // itself. With 0x180 and 4 ports, port 5 lies in the package starting at 4 and uses port 7.
    const Case cases[] = {
        {phy_config(0x1B0, 1), 8, 13, 11},
        {phy_config(0x1B0, 1), 8, 9, 9},
        {phy_config(0x1B0, 1), 4, 6, 5},
        {phy_config(0x1B0, 1), 1, 6, 6},
        {phy_config(0x180, 5), 2, 5, 5},
        {phy_config(0x180, 5), 4, 5, 7},
        {phy_config(0x1A0, 3), 8, 13, 13},
        {f3f0(), 8, 13, 8},
        {f3f0(), 1, 13, 13},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.cfg.family << " with " << int(c.count) << " ports, port " << c.port);
        HostBench b(c.cfg);
        // The count is set by hand over a bench with a single simulated port, so the rows vary the
        // package size without building the package.
        b.ctx.port_count = c.count;
        // A start value that no row expects, so an output left unwritten fails the comparison.
        uint16_t sensor = 0xAAAA;
        EXPECT_EQ(0, mtdGetSensorPort(&b.ctx, c.port, &sensor));
        EXPECT_EQ(c.sensor, sensor);
    }
    HostBench b(f3f0());
    // A count of zero gives no package to place the port in, and the call reports 1.
    b.ctx.port_count = 0;
    uint16_t sensor;
    EXPECT_EQ(1, mtdGetSensorPort(&b.ctx, 0, &sensor));
}

TEST(MtdHost, CopperLoopbacks)
{
    HostBench b(f3f0());
    auto &p = b.p();
    // The link loopback needs a link; which bit depends on its speed.
    EXPECT_EQ(1, mtdSetCopperLinkLoopback(&b.ctx, 0, 1, 1));
    EXPECT_EQ(0u, b.writes());
    ASSERT_EQ(0, mtdEnableAutoNeg(&b.ctx, 0));
    p.set_status(3, 0x8008, 0xEC00); // 10G, resolved, link up
    EXPECT_EQ(0, mtdSetCopperLinkLoopback(&b.ctx, 0, 1, 1));
    EXPECT_EQ(0x0800, p.peek(1, 0xC000));
    // With the 10G link still up, class 1 matches and class 0 does not. The call clears the bit
    // and still returns 1, so this 1 does not mean that nothing happened.
    EXPECT_EQ(1, mtdSetCopperLinkLoopback(&b.ctx, 0, 0, 0)); // written, but the class is wrong
    EXPECT_EQ(0, p.peek(1, 0xC000));
    p.set_status(3, 0x8008, 0xAC00); // 1000M
    EXPECT_EQ(0, mtdSetCopperLinkLoopback(&b.ctx, 0, 0, 1));
    EXPECT_EQ(0x0020, p.peek(3, 0x8002));

    // The PCS loopback selects the speed above 1000M.
    b.trace.clear();
    EXPECT_EQ(0, mtdSetCopperPcsLoopback(&b.ctx, 0, MTD_SPEED_2P5G, 1));
    // Bits 2 to 5 carry the speed choice, 6 for 2.5G. Bit 14 of 3.0000 is the loopback itself.
    EXPECT_EQ(6, (p.peek(1, 0x0000) >> 2) & 0xF);
    EXPECT_EQ(0x4000, p.peek(3, 0x0000) & 0x4000);
    b.trace.clear();
    EXPECT_EQ(0, mtdSetCopperPcsLoopback(&b.ctx, 0, MTD_SPEED_1G_FD, 1));
    // At 1000M the speed field is left alone, so no write to 1.0000 may appear.
    EXPECT_EQ(0u, b.count('w', 1, 0x0000));
    EXPECT_EQ(0, mtdSetCopperPcsLoopback(&b.ctx, 0, MTD_SPEED_2P5G, 0));
    // Switching off with the higher speed clears the speed field along with the loopback bit.
    EXPECT_EQ(0, (p.peek(1, 0x0000) >> 2) & 0xF);
    EXPECT_EQ(0, p.peek(3, 0x0000) & 0x4000);
    HostBench old(phy_config(0x180, 5));
    EXPECT_EQ(0, mtdSetCopperPcsLoopback(&old.ctx, 0, MTD_SPEED_10G, 1));
    // Family 0x180 gets no speed choice, even at 10G.
    EXPECT_EQ(0u, old.count('w', 1, 0x0000));

    uint16_t flags[9];
    old.p().set_status(3, 0xF003, 0x1000);
    old.p().set_status(4, 0xF003, 0x0040);
    EXPECT_EQ(0, mtdGetLoopbackStates(&old.ctx, 0, flags));
    // The PCS loopback switched on above is still active on this bench, and the two seeded status
    // words add one on MMD 3 and one on MMD 4, which makes three of the nine flags.
    EXPECT_EQ((std::vector<uint16_t>{1, 0, 0, 0, 0, 0, 0, 1, 1}),
              std::vector<uint16_t>(flags, flags + 9));
    b.p().set_status(3, 0xF003, 0x1000);
    EXPECT_EQ(0, mtdGetLoopbackStates(&b.ctx, 0, flags));
    EXPECT_EQ(0, flags[8]) << "no line side on 0x3F0";
}

TEST(MtdHost, InterfaceModeOfPortGroups)
{
    {
        HostBench b(phy_config(0x3C0, 1), 8, 4);
        EXPECT_EQ(1, mtdSetHostInterfaceMode(&b.ctx, 5, 1, 1, 4, 4)) << "odd port";
        EXPECT_EQ(1, mtdSetHostInterfaceMode(&b.ctx, 4, 1, 1, 4, 2)) << "rate given";
        EXPECT_EQ(1, mtdSetHostInterfaceMode(&b.ctx, 4, 1, 0, 4, 4)) << "no flag";
        // The three refusals must come before the first register access that changes anything.
        EXPECT_EQ(0u, b.writes());
        EXPECT_EQ(0, mtdSetHostInterfaceMode(&b.ctx, 4, 1, 1, 4, 4));
        // The odd port of the pair is written before the even one.
        EXPECT_EQ((std::vector<uint16_t>{5, 4}), b.ports_written(31, 0xF001));
        EXPECT_EQ(1, b.p(5).peek(31, 0xF001) & 7);
        EXPECT_EQ(0x4000, b.p(4).peek(7, 0x800F));
        uint16_t type, flag, field, rate;
        EXPECT_EQ(0, mtdGetHostInterfaceMode(&b.ctx, 4, &type, &flag, &field, &rate));
        EXPECT_EQ(1, type);

        // Type 11 is type 2 with the group flag on the four ports.
        EXPECT_EQ(0, mtdSetHostInterfaceMode(&b.ctx, 4, 11, 1, 4, 4));
        // The group flag must reach ports 4 to 7, although the call names port 4 alone.
        for (uint16_t p = 4; p < 8; p++)
            EXPECT_EQ(0x2000, b.p(p).peek(4, 0xF0AC)) << p;
        EXPECT_EQ(0, mtdGetHostInterfaceMode(&b.ctx, 4, &type, &flag, &field, &rate));
        EXPECT_EQ(11, type);
        EXPECT_EQ(0, mtdSetHostInterfaceMode(&b.ctx, 4, 5, 0, 4, 4));
        // Leaving type 11 for type 5 has to take the flag off the other ports of the group too.
        EXPECT_EQ(0, b.p(7).peek(4, 0xF0AC));
        EXPECT_EQ(0x1000, b.p(4).peek(7, 0x1000));
    }
    {
        HostBench b(phy_config(0x3F0, 9), 8, 0);
        // With eight ports in this family the call belongs to port 0, so port 4 is refused.
        EXPECT_EQ(1, mtdSetHostInterfaceMode(&b.ctx, 4, 3, 1, 4, 4));
        b.trace.clear();
        EXPECT_EQ(0, mtdSetHostInterfaceMode(&b.ctx, 0, 3, 1, 4, 4));
        EXPECT_EQ((std::vector<uint16_t>{7, 6, 5, 4, 3, 2, 1, 0}), b.ports_written(31, 0xF001));
        EXPECT_EQ(0x0008, b.p(3).peek(31, 0xF007) & 0x000C); // rate field 2
    }
}

TEST(MtdHost, InterfaceModeOfFamily1B0)
{
    struct Case {
        const char *name;
        uint16_t current, type;
        int result;
    };
    // Leaving types 3 and 7 and entering types 1 and 2 are refused. Type 8 stands for keeping the
    // current type, so with 5 set the register ends as 0x8005.
    const Case cases[] = {
        {"from 1 to 4", 1, 4, 0}, {"from 3", 3, 4, 1}, {"from 7", 7, 0, 1},
        {"to 1", 0, 1, 1},        {"to 2", 0, 2, 1},   {"keep type 5", 5, 8, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        HostBench b(phy_config(0x1B0, 1));
        b.p().set_status(1, 0xC04A, c.current);
        // Seeds a bit that a change away from type 1 clears and the other accepted changes keep.
        b.p().set_status(4, 0x9003, 0x0002);
        b.trace.clear();
        EXPECT_EQ(c.result, mtdSetHostInterfaceMode(&b.ctx, 0, c.type, 0, 4, 4));
        if (c.result) {
            EXPECT_EQ(0u, b.writes());
            continue;
        }
        EXPECT_EQ(0x8000 | (c.type == 8 ? c.current : c.type), b.p().peek(1, 0xC04A));
        EXPECT_EQ(c.current == 1 ? 0 : 2, b.p().peek(4, 0x9003));
    }
    HostBench b(phy_config(0x1B0, 1));
    // Bits 2 and 3 both set make rate field 3, which the getter refuses.
    b.p().set_status(31, 0xF007, 0x000C);
    uint16_t type, flag, field, rate;
    EXPECT_EQ(1, mtdGetHostInterfaceMode(&b.ctx, 0, &type, &flag, &field, &rate));
}

TEST(MtdHost, InterfaceConfigOfTheOlderFamilies)
{
    HostBench b(phy_config(0x180, 5));
    // Each row departs from 0, 0, 4, 0, 4, 4 in one value, so a refusal points at that argument.
    const uint16_t refused[][6] = {
        {9, 0, 4, 0, 4, 4}, {7, 0, 4, 0, 4, 4}, {0, 0, 1, 0, 4, 4}, {0, 0, 5, 0, 4, 4},
        {0, 0, 4, 2, 4, 4}, {0, 0, 4, 0, 5, 4}, {0, 0, 4, 0, 4, 1},
    };
    for (const auto &a : refused)
        EXPECT_EQ(1,
                  mtdSetHostInterfaceConfig(&b.ctx, 0, a[0], a[1], a[2], a[3], a[4], a[5], 1, 0));
    EXPECT_EQ(0u, b.writes());

    b.p().set_status(31, 0xF000, 0x0300);
    EXPECT_EQ(0, mtdSetHostInterfaceConfig(&b.ctx, 0, 8, 1, 4, 1, 2, 4, 0, 1)); // no reset: 0
    // The seeded 0x0300 is still part of the result, next to the new bits 0x0488.
    EXPECT_EQ(0x0788, b.p().peek(31, 0xF000));
    // Here 1 is not a refusal: the type has been written, as the next check shows.
    EXPECT_EQ(1, mtdSetHostInterfaceConfig(&b.ctx, 0, 3, 1, 2, 0, 4, 4, 1, 1)); // last 1: 1
    EXPECT_EQ(3, b.p().peek(31, 0xF001) & 7);
    EXPECT_EQ(0, mtdSetHostInterfaceConfig(&b.ctx, 0, 3, 1, 2, 0, 4, 4, 1, 0));

    // The host loopback at a speed changes the rate with last 0, so it goes on to the loopback.
    EXPECT_EQ(1, mtdSetHostLoopbackAtSpeed(&b.ctx, 0, MTD_SPEED_2P5G, 1));
    EXPECT_EQ(0, mtdSetHostLoopbackAtSpeed(&b.ctx, 0, MTD_SPEED_1G_FD, 1));
    EXPECT_EQ(0x1000, b.p().peek(4, 0xF003));
    EXPECT_EQ(0x0080, b.p().peek(31, 0xF000) & 0x00C0); // fieldB 2

    HostBench c(f1a0_with_c());
    // Without the capability the following checks would say nothing, so the test stops here.
    ASSERT_TRUE(c.ctx.device_word & MTD_CAP_C);
    EXPECT_EQ(0, mtdSetHostInterfaceMode(&c.ctx, 0, 2, 1, 4, 3)) << "a completed change is 0";
    EXPECT_EQ(3, c.p().peek(31, 0xF0A8) & 3);
    HostBench plain(phy_config(0x1A0, 3));
    // The same call as above, refused for want of capability C.
    EXPECT_EQ(1, mtdSetHostInterfaceMode(&plain.ctx, 0, 2, 1, 4, 3));

    HostBench g(f3f0());
    EXPECT_EQ(0, mtdPulseUnitSetting(&g.ctx, 0));
    EXPECT_EQ(15, g.p().peek(31, 0xF045));
    // Simulated time, so the pulse length is checked without a real wait.
    EXPECT_EQ(100u, g.clock.now_ms);
}
