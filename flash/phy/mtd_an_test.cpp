/*
 * Runs the copper auto-negotiation calls against a simulated PHY and checks their return codes,
 * their outputs and the registers they leave behind. AnBench puts one model on port 0, lets the
 * test alter it, and then loads the driver into ctx. A test acts through ctx, then reads the model
 * directly with peek or inspects the bench's access trace; set_status supplies link and partner
 * readings. The table-driven tests build a new bench for each row, so no register state carries
 * over from one row to the next.
 */
#include "mtd_api.h"
#include "mtd_test_bench.h"

#include <gtest/gtest.h>

#include <functional>

using physim::PhyConfig;

namespace
{

// Without this, a phy_config port runs no firmware, and a call that asks for a restart returns 1.
// Tests that pass restart 0 can use the plain configuration.
PhyConfig running(PhyConfig c)
{
    c.firmware_version = 0x01020304; // a port that is ready for a restart of auto-negotiation
    return c;
}

// Family 0x3F0 with capability C: fuse word 0 with its enable and C bits.
PhyConfig f3f0_with_c()
{
    PhyConfig c = phy_config(0x3F0, 4);
    // 0x401 sets bits 0 and 10. The supported mask then drops from 0x187F to 0x183F, which is the
    // loss of the 10G bit 0x0040.
    c.fuse[0] = 0x401;
    return c;
}

struct AnBench : Bench {
    explicit AnBench(const PhyConfig &cfg, std::function<void(physim::PhyModel &)> before = {})
    {
        auto &p = add(0, cfg);
        // The hook has to run before load_on, so that registers it forces already hold their
        // values while the driver loads. An empty std::function tests false and is skipped.
        if (before)
            before(p);
        load_on(0);
    }
    physim::PhyModel &p() { return phy(0); }
};

} // namespace

TEST(MtdAn, SupportedSpeedsPerDeviceWord)
{
    struct Case {
        const char *name;
        PhyConfig cfg;
        std::function<void(physim::PhyModel &)> before;
        // The masks differ in three bits: 0x0040 is 10G, 0x0800 is 2.5G and 0x1000 is 5G. So
        // 0x007F has no multi-gig speed, 0x187F has all three, 0x183F lacks 10G, and 0x083F keeps
        // only 2.5G above 1000M.
        uint16_t mask;
    };
    const Case cases[] = {
        {"0x180", phy_config(0x180, 5), {}, 0x007F},
        {"0x1A0", phy_config(0x1A0, 3), {}, 0x187F},
        {"0x1B0", phy_config(0x1B0, 1), {}, 0x183F},
        {"0x1B0 with D", phy_config(0x1B0, 1),
         [](physim::PhyModel &p) { p.force_register(3, 0xD810, 0x4044); }, 0x083F},
        {"0x3C0", phy_config(0x3C0, 1), {}, 0x187F},
        {"0x3C0 with bit 3", phy_config(0x3C0, 8), {}, 0x083F},
        {"0x3F0", phy_config(0x3F0, 4), {}, 0x187F},
        {"capability C first", f3f0_with_c(), {}, 0x183F},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        AnBench b(c.cfg, c.before);
        uint16_t mask = 0xAAAA;
        EXPECT_EQ(0, mtdGetSupportedSpeeds(&b.ctx, 0, &mask));
        EXPECT_EQ(c.mask, mask);
    }
    // A zero-filled context has null callbacks, so the call must refuse it before touching a
    // register. It also has to overwrite the caller's 0xAAAA with 0, even though it fails.
    mtd_context none{};
    uint16_t mask = 0xAAAA;
    EXPECT_EQ(1, mtdGetSupportedSpeeds(&none, 0, &mask));
    EXPECT_EQ(0, mask);
}

TEST(MtdAn, AdvertisedSpeeds)
{
    struct Case {
        const char *name;
        PhyConfig cfg;
        uint16_t mask;
        int result;
        // Worked example: mask 0x0802 is 10M full (0x0002) plus 2.5G (0x0800). That gives bit 6 in
        // 7.0x0010 and bit 7 in 7.0x0020, while the preset bit 8 for 5G is cleared.
        uint16_t advert, gig, multigig,
            an; // registers afterwards (7.0x0010, 0x8000, 0x0020, 0x0000)
    };
    // 7.0x0020 starts with bits 7-8 set and 7.0x0000 with auto-negotiation enabled.
    const Case cases[] = {
        {"all on 0x180 leaves the multi-gig bits alone", phy_config(0x180, 5), 0xFFFF, 0, 0x01E0,
         0x0300, 0x1180, 0x3000},
        {"10M full and 2.5G on 0x3F0", phy_config(0x3F0, 4), 0x0802, 0, 0x0040, 0, 0x0080, 0x3000},
        {"none on 0x3F0", phy_config(0x3F0, 4), 0, 0, 0, 0, 0, 0x1000},
        {"a forced bit", phy_config(0x3F0, 4), 0x0080, 1, 0, 0, 0x0180, 0x1000},
        {"2.5G on 0x180", phy_config(0x180, 5), 0x0800, 1, 0, 0, 0x0180, 0x1000},
        {"0x1A0 revision 4", phy_config(0x1A0, 4), 0x0001, 1, 0, 0, 0x0180, 0x1000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        AnBench b(c.cfg);
        b.ctx.write(&b.ctx, 0, 7, 0x0020, 0x0180);
        b.ctx.write(&b.ctx, 0, 7, 0x0000, 0x1000);
        // Drops the accesses made by the load and the two presets, so that the write count below
        // covers only the call under test.
        b.trace.clear();
        EXPECT_EQ(c.result, mtdSetAdvertisedSpeeds(&b.ctx, 0, c.mask, 0));
        // A mask with even one unsupported bit is refused as a whole, before the first write.
        if (c.result)
            EXPECT_EQ(0u, b.writes());
        EXPECT_EQ(c.advert, b.p().peek(7, 0x0010));
        EXPECT_EQ(c.gig, b.p().peek(7, 0x8000));
        EXPECT_EQ(c.multigig, b.p().peek(7, 0x0020));
        EXPECT_EQ(c.an, b.p().peek(7, 0x0000));
        if (!c.result) {
            uint16_t got;
            EXPECT_EQ(0, mtdGetAdvertisedSpeeds(&b.ctx, 0, &got));
            // The argument 0xFFFF reads back as the family's real set. On 0x180 the untouched bits
            // 7 and 8 of 7.0x0020 are not reported as 2.5G and 5G.
            EXPECT_EQ(c.mask == 0xFFFF ? 0x007F : c.mask, got);
        }
    }
}

TEST(MtdAn, AdvertisingOnAForcedPortLeavesForcedSpeedFirst)
{
    AnBench b(phy_config(0x3F0, 4));
    ASSERT_EQ(0, mtdForceSpeed(&b.ctx, 0, MTD_SPEED_FORCED_100M_FD, 0));
    // 0x2040 isolates speed bits 13 and 6. Bit 13 alone selects 100M; both set means the speed is
    // not forced this way.
    EXPECT_EQ(0x2000, b.p().peek(1, 0x0000) & 0x2040);
    EXPECT_EQ(0x0010, b.p().peek(7, 0x8000) & 0x0010);
    // Forcing a speed also turns auto-negotiation off, which is bit 12 here.
    EXPECT_EQ(0, b.p().peek(7, 0x0000) & 0x1000);
    uint16_t forced, bit;
    EXPECT_EQ(0, mtdGetForcedSpeed(&b.ctx, 0, &forced, &bit));
    EXPECT_EQ(1, forced);
    EXPECT_EQ(MTD_SPEED_FORCED_100M_FD, bit);

    b.trace.clear();
    // Advertising has to undo the forced state first, because a forced port would not negotiate
    // the new mask.
    EXPECT_EQ(0, mtdSetAdvertisedSpeeds(&b.ctx, 0, MTD_SPEED_1G_FD, 0));
    EXPECT_EQ(0x2040, b.p().peek(1, 0x0000) & 0x2040);
    // 1.0x0000 is written twice: speed bits 13 and 6, then the reset bit.
    EXPECT_EQ(2u, b.count('w', 1, 0x0000));
    EXPECT_EQ(0, mtdGetForcedSpeed(&b.ctx, 0, &forced, &bit));
    EXPECT_EQ(0, forced); // bit 6 set: no forced speed

    // The plain 10G bit is not one of the MTD_SPEED_FORCED_ values, so it is refused.
    EXPECT_EQ(1, mtdForceSpeed(&b.ctx, 0, MTD_SPEED_10G, 0));
}

TEST(MtdAn, RestartNeedsAReadyPort)
{
    AnBench ready(running(phy_config(0x3F0, 4)));
    EXPECT_EQ(0, mtdSetPauseAdvert(&ready.ctx, 0, 3, 1));
    // Pause value 3 lands in bits 10 and 11: 3 << 10 is 0x0C00.
    EXPECT_EQ(0x0C00, ready.p().peek(7, 0x0010));
    ASSERT_FALSE(ready.trace.empty());
    // The trace keeps the value as it was written. The model has cleared bit 9 by the time peek
    // runs, so only the trace can show that a restart was requested.
    const Access &last = ready.trace.back();
    EXPECT_EQ(7, last.mmd);
    EXPECT_EQ(0x1200, last.value & 0x1200); // enabled, restart requested
    EXPECT_EQ(0, ready.p().peek(7, 0x0000) & 0x0200) << "the restart bit clears itself";

    AnBench idle(phy_config(0x3F0, 4)); // no firmware runs
    // A result of 1 does not mean that nothing changed: the new advertisement stays in the
    // register and only the restart is missing.
    EXPECT_EQ(1, mtdSetPauseAdvert(&idle.ctx, 0, 3, 1));
    EXPECT_EQ(0x0C00, idle.p().peek(7, 0x0010)) << "written before the restart failed";
    EXPECT_EQ(1, mtdRestartAutoNeg(&idle.ctx, 0));
}

TEST(MtdAn, LinkAndResolvedSpeed)
{
    struct Case {
        const char *name;
        PhyConfig cfg;
        uint16_t forced; // 0: auto-negotiation
        // Bits 15-14 give the speed, 13 full duplex, 11 resolved, 10 link, and 3-2 the multi-gig
        // speed when bits 15-14 are both set. For example, 0xAC00 is speed 2 (1000M), full duplex,
        // resolved, link up.
        uint16_t status; // 3.0x8008
        int result;
        uint16_t speed, link;
    };
    const Case cases[] = {
        {"forced 100M, running 10M", phy_config(0x3F0, 4), MTD_SPEED_FORCED_100M_HD, 0x0400, 1,
         MTD_SPEED_MISMATCH, 1},
        {"forced 100M, running 100M", phy_config(0x3F0, 4), MTD_SPEED_FORCED_100M_HD, 0x4400, 0,
         MTD_SPEED_FORCED_100M_HD, 1},
        {"1000M full", phy_config(0x3F0, 4), 0, 0xAC00, 0, MTD_SPEED_1G_FD, 1},
        {"100M half, link down", phy_config(0x3F0, 4), 0, 0x4800, 0, MTD_SPEED_100M_HD, 0},
        {"2.5G", phy_config(0x3F0, 4), 0, 0xEC04, 0, MTD_SPEED_2P5G, 1},
        {"5G", phy_config(0x3F0, 4), 0, 0xEC08, 0, MTD_SPEED_5G, 1},
        {"an unknown multi-gig speed", phy_config(0x3F0, 4), 0, 0xEC0C, 1, 0, 0},
        {"above 1000M on 0x180 is 10G", phy_config(0x180, 5), 0, 0xEC0C, 0, MTD_SPEED_10G, 1},
        {"not resolved", phy_config(0x3F0, 4), 0, 0xE400, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        AnBench b(c.cfg);
        // A forced port is judged without the resolved bit: 0x4400 has bit 11 clear and still
        // yields 100M. With auto-negotiation, 0xE400 yields speed 0 and link 0 although its link
        // bit is set.
        if (c.forced)
            ASSERT_EQ(0, mtdForceSpeed(&b.ctx, 0, c.forced, 0));
        else
            ASSERT_EQ(0, mtdEnableAutoNeg(&b.ctx, 0));
        b.p().set_status(3, 0x8008, c.status);
        uint16_t speed = 0xAAAA, link = 0xAAAA;
        // Both outputs are written even when the result is 1. A mismatch still reports link 1,
        // whereas an unknown speed reports 0 for both.
        EXPECT_EQ(c.result, mtdGetLinkSpeed(&b.ctx, 0, &speed, &link));
        EXPECT_EQ(c.speed, speed);
        EXPECT_EQ(c.link, link);
    }
}

TEST(MtdAn, MasterSlaveState)
{
    struct Case {
        const char *name;
        // ms10g feeds 7.0x0021 and ms1g feeds 7.0x8001. The two complete rows differ only in the
        // resolved speed, so the answers 1 and 0 prove that the speed chooses which register's bit
        // 14 is used.
        uint16_t status, an_status, ms10g, ms1g;
        uint8_t state;
    };
    const Case cases[] = {
        {"unresolved, no fault", 0, 0, 0, 0, 255},
        {"unresolved with a fault", 0, 0, 0x8000, 0, 2},
        {"resolved at 1000M, complete", 0xA800, 0x0020, 0, 0x4000, 1},
        {"resolved at 10G, complete", 0xE800, 0x0020, 0, 0x4000, 0},
        {"resolved, not complete", 0xA800, 0, 0, 0x4000, 255},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        AnBench b(phy_config(0x3F0, 4));
        b.p().set_status(3, 0x8008, c.status);
        b.p().set_status(7, 0x0001, c.an_status);
        b.p().set_status(7, 0x0021, c.ms10g);
        b.p().set_status(7, 0x8001, c.ms1g);
        // Starts at 0, which is itself a valid state; the rows that expect 1, 2 or 255 show that
        // the call writes it.
        uint8_t state = 0;
        EXPECT_EQ(0, mtdGetMasterSlaveState(&b.ctx, 0, &state));
        EXPECT_EQ(c.state, state);
    }
}

TEST(MtdAn, PartnerAbilitiesNeedCompleteAutoNegotiation)
{
    for (const PhyConfig &cfg : {phy_config(0x3F0, 4), phy_config(0x180, 5)}) {
        SCOPED_TRACE(cfg.family);
        AnBench b(cfg);
        // The partner offers everything: 0x0DE0 holds pause bits 10-11 and the four 10M/100M bits
        // 5-8, 0x0C00 both 1000M modes, and 0x0860 10G, 5G and 2.5G.
        b.p().set_status(7, 0x0013, 0x0DE0);
        b.p().set_status(7, 0x8001, 0x0C00);
        b.p().set_status(7, 0x0021, 0x0860);
        b.p().set_status(1, 0xC035, 0x4000);
        uint16_t mask = 0xAAAA, second = 0xAAAA, pause = 0xAAAA;
        EXPECT_EQ(1, mtdGetPartnerSpeeds(&b.ctx, 0, &mask, &second));
        EXPECT_EQ(1, mtdGetPartnerPause(&b.ctx, 0, &pause));
        // Failing calls must clear their outputs, so the 0xAAAA fill may not survive in any of
        // them.
        EXPECT_EQ(0, mask | second | pause);
        // Bit 5 reports auto-negotiation complete. Nothing else changes, so this bit alone turns
        // the refusals into answers.
        b.p().set_status(7, 0x0001, 0x0020);
        EXPECT_EQ(0, mtdGetPartnerSpeeds(&b.ctx, 0, &mask, &second));
        EXPECT_EQ(0, mtdGetPartnerPause(&b.ctx, 0, &pause));
        EXPECT_EQ(3, pause);
        if (cfg.family == 0x180) {
            EXPECT_EQ(0x007F, mask);
            // Family 0x180 ignores the multi-gig bits and 1.0xC035, although the model presents
            // the same values to both families.
            EXPECT_EQ(0, second);
        } else {
            EXPECT_EQ(0x187F, mask);
            EXPECT_EQ(MTD_SPEED_2P5G, second);
        }
    }
}

TEST(MtdAn, OptionsAndCopperModeByFamily)
{
    struct Case {
        const char *name;
        PhyConfig cfg;
        // Wraps calls with different setters and arguments in one signature. They pass 0 as the
        // last argument, since a restart would fail on these ports without firmware.
        std::function<int(mtd_context *)> call;
        int result;
        // Options 7, 8 and 10 are inverted, so flag 0 sets the bit of that number; option 2 sets
        // bit 2 for flag 1. Field 4 is shifted: 2 << 4 is 0x0020.
        uint16_t c000; // 1.0xC000 afterwards
    };
    const Case cases[] = {
        {"option 8 off sets its bit", phy_config(0x180, 5),
         [](mtd_context *c) { return mtdSetOption8(c, 0, 0, 0); }, 0, 0x0100},
        {"option 10 needs multi-gig", phy_config(0x180, 5),
         [](mtd_context *c) { return mtdSetOption10(c, 0, 0, 0); }, 1, 0},
        {"option 10 on 0x3F0", phy_config(0x3F0, 4),
         [](mtd_context *c) { return mtdSetOption10(c, 0, 0, 0); }, 0, 0x0400},
        {"option 2 not on 0x180", phy_config(0x180, 5),
         [](mtd_context *c) { return mtdSetOption2(c, 0, 1, 0); }, 1, 0},
        {"option 2 on 0x1B0", phy_config(0x1B0, 1),
         [](mtd_context *c) { return mtdSetOption2(c, 0, 1, 0); }, 0, 0x0004},
        {"field 4 not on 0x3C0 with bit 3", phy_config(0x3C0, 8),
         [](mtd_context *c) { return mtdSetOptionField4(c, 0, 2, 0); }, 1, 0},
        {"field 4 on 0x3C0", phy_config(0x3C0, 1),
         [](mtd_context *c) { return mtdSetOptionField4(c, 0, 2, 0); }, 0, 0x0020},
        {"option 7 not on 0x180", phy_config(0x180, 5),
         [](mtd_context *c) { return mtdSetOption7(c, 0, 0, 0); }, 1, 0},
        {"option 7 on 0x1A0", phy_config(0x1A0, 3),
         [](mtd_context *c) { return mtdSetOption7(c, 0, 0, 0); }, 0, 0x0080},
        {"copper mode 2", phy_config(0x3F0, 4),
         [](mtd_context *c) { return mtdSetCopperMode(c, 0, 2, 0); }, 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        AnBench b(c.cfg);
        EXPECT_EQ(c.result, c.call(&b.ctx));
        EXPECT_EQ(c.c000, b.p().peek(1, 0xC000));
        if (c.result)
            EXPECT_EQ(0u, b.writes());
    }

    AnBench b(phy_config(0x3F0, 4));
    // Reset 1 succeeds here without running firmware, unlike a restart of auto-negotiation.
    EXPECT_EQ(0, mtdSetCopperMode(&b.ctx, 0, 3, 1));
    uint16_t mode;
    EXPECT_EQ(0, mtdGetCopperMode(&b.ctx, 0, &mode));
    EXPECT_EQ(3, mode);
    // The 2.5G/5G option's flag 4 needs a non-zero field.
    EXPECT_EQ(0, mtdSetMultiGigOptions(&b.ctx, 0, 0, 1, 1, 0));
    // Flag 4 was requested with field 0 and is dropped without an error, leaving only bit 5.
    EXPECT_EQ(0x0020, b.p().peek(1, 0xC034));
    EXPECT_EQ(0, mtdSetMultiGigOptions(&b.ctx, 0, 5, 0, 1, 0));
    // With field 5, flag 4 is kept: 0x10 | 5 is 0x15. Bit 5 from the previous call is cleared, so
    // each call replaces the whole setting.
    EXPECT_EQ(0x0015, b.p().peek(1, 0xC034));
}
