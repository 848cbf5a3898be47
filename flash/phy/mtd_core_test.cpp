/*
 * Runs the core driver calls against simulated PHYs, from version and boot-state queries through
 * resets, download mode and low power to the PCS and host interface settings. A test builds a
 * bench from a PhyConfig, presets registers by forcing them or writing over the bus, makes the
 * call, then checks the result together with register contents, the recorded accesses or the
 * simulated clock. Calls return 0 for success and 1 for failure. Trace and clock carry on between
 * calls on one bench, so tests clear them before counting afresh.
 */
#include "mtd_api.h"
#include "mtd_test_bench.h"

#include <gtest/gtest.h>

using physim::PhyConfig;

namespace
{

// Starts with one port already added and loaded, so the context can be used at once; tests that
// need more of the package add further ports themselves.
struct CoreBench : Bench {
    explicit CoreBench(const PhyConfig &cfg, uint16_t port = 0) { add_loaded(port, cfg); }
    // Keeps bus order and drops reads, which lets a test check both the sequence of writes and
    // that a refused call wrote nothing.
    std::vector<Access> writes() const
    {
        std::vector<Access> w;
        for (const Access &a : trace)
            if (a.kind == 'w')
                w.push_back(a);
        return w;
    }
};

} // namespace

TEST(MtdCore, FirmwareVersion)
{
    PhyConfig cfg = phy_config(0x180, 5);
    cfg.firmware_version = 0x03040506;
    CoreBench b(cfg);
    uint8_t v[4];
    EXPECT_EQ(0, mtdGetFirmwareVersion(&b.ctx, 0, &v[0], &v[1], &v[2], &v[3]));
    // The version register splits from the top byte down, so 0x03040506 gives 3, 4, 5, 6.
    EXPECT_EQ((std::vector<uint8_t>{3, 4, 5, 6}), std::vector<uint8_t>(v, v + 4));

    CoreBench none(phy_config(0x180, 5));
    EXPECT_EQ(1, mtdGetFirmwareVersion(&none.ctx, 0, &v[0], &v[1], &v[2], &v[3])); // 0.0.0.0
    uint8_t major, minor, build;
    mtdGetLayerVersion(&major, &minor, &build);
    EXPECT_EQ(4, major);
    EXPECT_EQ(2, minor);
}

TEST(MtdCore, BootStatusQueries)
{
    CoreBench b(phy_config(0x180, 5));
    uint16_t flag = 0, code = 0;
    // One status word answers all of these queries: 0x0316 reads as started, boot state 3, boot
    // code 3 and not in download mode, while 0x0002 further down reads as download mode with bit 0
    // clear.
    b.phy(0).force_register(1, 0xC050, 0x0316);
    EXPECT_EQ(0, mtdFirmwareStarted(&b.ctx, 0, &flag));
    EXPECT_EQ(1, flag);
    EXPECT_EQ(0, mtdBootStateIs3(&b.ctx, 0, &flag));
    EXPECT_EQ(1, flag);
    EXPECT_EQ(0, mtdInDownloadMode(&b.ctx, 0, &flag));
    EXPECT_EQ(0, flag);
    EXPECT_EQ(0, mtdGetBootCode(&b.ctx, 0, &code));
    EXPECT_EQ(3, code);
    b.phy(0).force_register(1, 0xC050, 0x0002);
    EXPECT_EQ(0, mtdInDownloadMode(&b.ctx, 0, &flag));
    EXPECT_EQ(1, flag);
    EXPECT_EQ(0, mtdGetBootBit0(&b.ctx, 0, &flag));
    EXPECT_EQ(0, flag);

    // The flag was 0 before this call and is 1 after the failed read, so the flag alone cannot be
    // told from a set bit; callers have to look at the return value.
    b.phy(0).fail_access({1, 0xC050, true, false, 0});
    EXPECT_EQ(1, mtdGetBootBit0(&b.ctx, 0, &flag));
    EXPECT_EQ(1, flag);
    b.phy(0).fail_access({1, 0xC050, true, false, 0});
    EXPECT_EQ(1, mtdGetBootCode(&b.ctx, 0, &code));
    // The code still holds the 3 read before the failure.
    EXPECT_EQ(3, code);
}

TEST(MtdCore, SoftResetPort)
{
    CoreBench b(phy_config(0x180, 5));
    // The last argument limits the waits. With 0 the reset has to show as complete straight away,
    // as it does here, and no delay is made.
    EXPECT_EQ(0, mtdSoftResetPort(&b.ctx, 0, 0));
    EXPECT_EQ(1u, b.count('w', 1, 0x0000));
    EXPECT_EQ(0u, b.waits());

    b.phy(0).force_register(1, 0x0000, 0x8000); // reset never completes
    b.trace.clear();
    // With bit 15 stuck at 1 the call uses exactly the 5 waits it was given and then fails.
    EXPECT_EQ(1, mtdSoftResetPort(&b.ctx, 0, 5));
    EXPECT_EQ(5u, b.waits());
}

TEST(MtdCore, DownloadModeNeedsTheEvenPortOfAPair)
{
    // Port 1 is the odd port of its pair. Bit 5 of 31.0xF008 reads set after the refusal, but
    // 31.0xF001 has not been written, so the call stops before that step.
    CoreBench b(phy_config(0x3F0, 9, 8, 1), 1);
    EXPECT_EQ(1, mtdEnterDownloadMode(&b.ctx, 1));
    EXPECT_EQ(0x0020, b.phy(1).peek(31, 0xF008) & 0x0020);
    EXPECT_EQ(0u, b.count('w', 31, 0xF001));

    CoreBench even(phy_config(0x3F0, 9, 8, 2), 2);
    EXPECT_EQ(0, mtdEnterDownloadMode(&even.ctx, 2));
    EXPECT_TRUE(even.phy(2).in_download_wait());
    EXPECT_EQ(0, mtdLeaveDownloadMode(&even.ctx, 2));
    EXPECT_FALSE(even.phy(2).in_download_wait());
}

TEST(MtdCore, ResetWholeChipTargets)
{
    {
        // Port 13 has index 5 in an 8-port package, so the package starts at 13 - 5 = 8. On this
        // family the write goes to index 7, port 15, and not to the port named in the call.
        CoreBench b(phy_config(0x1A0, 3, 8, 5), 13);
        b.add(15, phy_config(0x1A0, 3, 8, 7));
        EXPECT_EQ(0, mtdResetWholeChip(&b.ctx, 13));
        EXPECT_EQ(1u, b.count('w', 31, 0xF001, 15));
        EXPECT_EQ(0u, b.count('w', 31, 0xF001, 13));
    }
    {
        // Here the package base is 10 - 2 = 8 and two ports are written in a fixed order: index 4
        // (port 12) first, index 0 (port 8) last.
        CoreBench b(phy_config(0x3C0, 1, 8, 2), 10);
        b.add(8, phy_config(0x3C0, 1, 8, 0));
        b.add(12, phy_config(0x3C0, 1, 8, 4));
        // This is the size of the package, not the number of ports added to the bench, which is
        // three.
        ASSERT_EQ(8, b.ctx.port_count);
        EXPECT_EQ(0, mtdResetWholeChip(&b.ctx, 10));
        auto w = b.writes();
        ASSERT_EQ(2u, w.size());
        EXPECT_EQ(12, w[0].port);
        EXPECT_EQ(8, w[1].port);
        EXPECT_EQ(0x4000, w[1].value);
        EXPECT_EQ(235u, b.clock.now_ms);
    }
}

TEST(MtdCore, ControlFlagAndUnitMode)
{
    CoreBench b(phy_config(0x180, 5));
    uint16_t flag;
    EXPECT_EQ(0, mtdSetControlFlag(&b.ctx, 0, 1));
    EXPECT_EQ(0, mtdGetControlFlag(&b.ctx, 0, &flag));
    EXPECT_EQ(1, flag);
    EXPECT_EQ(0, mtdSetControlFlag(&b.ctx, 0, 2)); // only 1 sets it
    // The flag was 1 before the last call, so reading 0 shows that a value of 2 clears it and does
    // not merely leave it alone.
    EXPECT_EQ(0, mtdGetControlFlag(&b.ctx, 0, &flag));
    EXPECT_EQ(0, flag);

    uint16_t mode, kind;
    for (uint16_t k = 0; k < 4; k++) {
        EXPECT_EQ(0, mtdSetUnitMode(&b.ctx, 0, 2, k));
        EXPECT_EQ(0, mtdGetUnitMode(&b.ctx, 0, &mode, &kind));
        EXPECT_EQ(2, mode);
        EXPECT_EQ(k, kind);
    }
    // The mode is checked before anything is written, but the kind only after the mode write. Mode
    // 0 therefore leaves no trace, while kind 4 is refused with the new mode 3 already in place.
    b.trace.clear();
    EXPECT_EQ(1, mtdSetUnitMode(&b.ctx, 0, 0, 0));
    EXPECT_TRUE(b.writes().empty());
    EXPECT_EQ(1, mtdSetUnitMode(&b.ctx, 0, 3, 4)); // mode written, kind refused
    EXPECT_EQ(0, mtdGetUnitMode(&b.ctx, 0, &mode, &kind));
    EXPECT_EQ(3, mode);

    CoreBench newer(phy_config(0x3F0, 4));
    EXPECT_EQ(1, mtdSetControlFlag(&newer.ctx, 0, 1));
}

TEST(MtdCore, UnitConfigResultFollowsLast)
{
    CoreBench b(phy_config(0x180, 5));
    // The result follows last only after a restart; without one it is 0.
    EXPECT_EQ(0, mtdSetUnitConfig(&b.ctx, 0, 1, 2, 3, 1, 0, 0, 0));
    EXPECT_EQ(0, mtdSetUnitConfig(&b.ctx, 0, 1, 2, 3, 1, 0, 0, 1));
    EXPECT_EQ(0, mtdSetUnitConfig(&b.ctx, 0, 1, 2, 3, 1, 0, 1, 0));
    EXPECT_EQ(1, mtdSetUnitConfig(&b.ctx, 0, 1, 2, 3, 1, 0, 1, 1)); // done, and still 1
    uint16_t p, q, r, s, t;
    // The five fields come back in the order they were passed, which shows that the return value
    // of 1 above did not mean the settings were lost.
    EXPECT_EQ(0, mtdGetUnitConfig(&b.ctx, 0, &p, &q, &r, &s, &t));
    EXPECT_EQ((std::vector<uint16_t>{1, 2, 3, 1, 0}), (std::vector<uint16_t>{p, q, r, s, t}));
    b.trace.clear();
    // Range checks come before the first write: q is 5 here and r is 4 in the next call, and
    // neither touches the device.
    EXPECT_EQ(1, mtdSetUnitConfig(&b.ctx, 0, 1, 5, 0, 0, 0, 0, 0));
    EXPECT_EQ(1, mtdSetUnitConfig(&b.ctx, 0, 1, 2, 4, 0, 0, 0, 0)); // R above 3 on 0x180
    EXPECT_TRUE(b.writes().empty());
}

TEST(MtdCore, LowPowerPowersDownBothSides)
{
    PhyConfig cfg = phy_config(0x180, 5);
    CoreBench b(cfg);
    auto &p = b.phy(0);
    p.force_register(1, 0xC001, 0x0200);       // firmware state 2 reached
    b.ctx.write(&b.ctx, 0, 3, 0x2000, 0x4240); // loopback and 1000M on the line side
    b.ctx.write(&b.ctx, 0, 3, 0x8FC6, 0x0123);
    EXPECT_EQ(0, mtdEnterLowPower(&b.ctx, 0));
    // 0x4240 loses restart bit 9 and gains power-down bit 11: 0x4040 + 0x0800 = 0x4840. Loopback
    // (bit 14) and the speed bit (bit 6) must survive.
    EXPECT_EQ(0x4840, p.peek(3, 0x2000)); // restart bit dropped
    EXPECT_EQ(0x0800, p.peek(4, 0x2000));
    EXPECT_EQ(0x0800, p.peek(3, 0x1000));
    EXPECT_EQ(0x0800, p.peek(4, 0x1000));
    EXPECT_EQ(0x0800, p.peek(1, 0x0000));
    EXPECT_EQ(0x0123, p.peek(3, 0x8FC6)); // restored after the pulse
    EXPECT_EQ(0, mtdLeaveLowPower(&b.ctx, 0));
    // Leaving clears only bit 11, so loopback and speed are as before, and the restart bit does
    // not come back.
    EXPECT_EQ(0x4040, p.peek(3, 0x2000));
    EXPECT_EQ(0, p.peek(1, 0x0000));

    p.unforce_register(1, 0xC001);
    // Zeroing the clock makes the 500 ms below the time of this one call.
    b.clock.now_ms = 0;
    EXPECT_EQ(1, mtdEnterLowPower(&b.ctx, 0)); // state 2 never comes
    EXPECT_EQ(500u, b.clock.now_ms);
}

TEST(MtdPcs, SideRuleAndFields)
{
    CoreBench b(phy_config(0x1B0, 1));
    uint16_t lb, speed, an, pd;
    // On 0x1B0 side 3 is refused before any bus access, for setting and reading alike; 0x1A0 at
    // the end of the test accepts it.
    EXPECT_EQ(1, mtdSetGigPcsControl(&b.ctx, 0, 3, 0, 0, 0, 0, 0, 0));
    EXPECT_EQ(1, mtdGetGigPcsControl(&b.ctx, 0, 3, &lb, &speed, &an, &pd));
    EXPECT_TRUE(b.trace.empty());

    b.ctx.write(&b.ctx, 0, 4, 0x2000, 0x2040);
    EXPECT_EQ(0, mtdSetGigPcsControl(&b.ctx, 0, 4, 1, 3, 1, 0, 0, 0)); // speed code 3 keeps
    // 0x2040 already has both speed bits, 13 and 6. Loopback adds bit 14 and auto-negotiation bit
    // 12, which makes 0x7040.
    EXPECT_EQ(0x7040, b.phy(0).peek(4, 0x2000));
    EXPECT_EQ(0, mtdGetGigPcsControl(&b.ctx, 0, 4, &lb, &speed, &an, &pd));
    EXPECT_EQ(3, speed);
    EXPECT_EQ(1, mtdSetGigPcsControl(&b.ctx, 0, 4, 0, 4, 0, 0, 0, 0));

    EXPECT_EQ(0, mtdSetHighSpeedPcsControl(&b.ctx, 0, 4, 1, 0, 0));
    // Bits 13 to 15 read 101 in binary now and 001 after the next call: bit 15 goes with the
    // loopback argument, while bit 13 is set both times.
    EXPECT_EQ(5, b.phy(0).peek(4, 0xF07E) >> 13);
    EXPECT_EQ(0, mtdSetHighSpeedPcsControl(&b.ctx, 0, 4, 0, 1, 0));
    EXPECT_EQ(1, b.phy(0).peek(4, 0xF07E) >> 13);
    EXPECT_EQ(0, mtdGetHighSpeedPcsControl(&b.ctx, 0, 4, &lb, &pd));
    EXPECT_EQ(0, lb);
    EXPECT_EQ(1, pd);

    CoreBench line(phy_config(0x1A0, 3));
    EXPECT_EQ(0, mtdSetGigPcsControl(&line.ctx, 0, 3, 0, 1, 0, 0, 0, 0));
    EXPECT_EQ(0x2000, line.phy(0).peek(3, 0x2000));
}

TEST(MtdCore, HostInterfaceModeOfGroupedPackages)
{
    // Bits 2-3 of 31.0xF007 carry the rate, so 0x0004, 0x0008 and 0x000C mean 1, 2 and 3. In the
    // 3C0 rows the type rises by 8 at rate 2 or with bit 7 set (1 to 9, 6 to 14). In the 3F0 rows
    // bit 7 or type 1 turns the reported rate into 4.
    struct {
        const char *name;
        PhyConfig cfg;
        uint16_t f001, f007, f0ac;
        uint16_t type, rate;
    } cases[] = {
        {"3C0x8 type 1 at rate 2", phy_config(0x3C0, 1, 8), 1, 0x0008, 0, 9, 2},
        {"3C0x8 type 2 at rate 2", phy_config(0x3C0, 1, 8), 2, 0x0008, 0, 10, 2},
        {"3C0x8 type 2 with 4.0xF0AC bit 13", phy_config(0x3C0, 1, 8), 2, 0x0004, 0x2000, 11, 1},
        {"3C0x8 type 2 plain", phy_config(0x3C0, 1, 8), 2, 0x0004, 0, 2, 1},
        {"3C0x8 type 6 with bit 7", phy_config(0x3C0, 1, 8), 6, 0x0080, 0, 14, 0},
        {"3F0x8 type 0", phy_config(0x3F0, 9, 8), 0, 0x0008, 0, 0, 2},
        {"3F0x8 type 0 with bit 7", phy_config(0x3F0, 9, 8), 0, 0x0088, 0, 0, 4},
        {"3F0x8 type 1 at rate 2", phy_config(0x3F0, 9, 8), 1, 0x0008, 0, 9, 4},
        {"3F0x1 type 1", phy_config(0x3F0, 4), 1, 0x000C, 0, 1, 4},
        {"3F0x1 type 0", phy_config(0x3F0, 4), 0, 0x000C, 0, 0, 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        CoreBench b(c.cfg);
        b.phy(0).force_register(31, 0xF001, c.f001);
        b.phy(0).force_register(31, 0xF007, c.f007);
        b.phy(0).force_register(4, 0xF0AC, c.f0ac);
        // The 99s are outside the expected results, so an output the call fails to write shows up
        // as a mismatch.
        uint16_t type = 99, flag, field_b, rate = 99;
        EXPECT_EQ(0, mtdGetHostInterfaceMode(&b.ctx, 0, &type, &flag, &field_b, &rate));
        EXPECT_EQ(c.type, type);
        EXPECT_EQ(c.rate, rate);
        EXPECT_EQ(4, field_b);
    }
    CoreBench other(phy_config(0x180, 5));
    uint16_t type, flag, field_b, rate;
    EXPECT_EQ(1, mtdGetHostInterfaceMode(&other.ctx, 0, &type, &flag, &field_b, &rate));
}

TEST(MtdCore, ControlUnitSoftReset)
{
    CoreBench b(phy_config(0x3C0, 1, 8));
    b.phy(0).force_register(31, 0xF001, 1); // host interface type 1 needs 31.0xF007 bit 6
    EXPECT_EQ(1, mtdSoftResetControlUnit(&b.ctx, 0));
    // The refusal comes before the reset write, so a failed call does not disturb the unit.
    EXPECT_EQ(0u, b.count('w', 31, 0xF001));
    b.phy(0).force_register(31, 0xF007, 0x0040);
    EXPECT_EQ(0, mtdSoftResetControlUnit(&b.ctx, 0));
    EXPECT_EQ(1u, b.count('w', 31, 0xF001));

    CoreBench b1b0(phy_config(0x1B0, 1, 2));
    b1b0.phy(0).force_register(1, 0xC04A, 0x0001); // needs a 4- or 8-port package
    EXPECT_EQ(1, mtdSoftResetControlUnit(&b1b0.ctx, 0));
    b1b0.phy(0).unforce_register(1, 0xC04A);
    EXPECT_EQ(0, mtdSoftResetControlUnit(&b1b0.ctx, 0));
    // On 0x1B0 the reset request is bit 15 of 1.0xC04A.
    EXPECT_EQ(0x8000, b1b0.phy(0).peek(1, 0xC04A));
}
