/*
 * Runs the packet generator and test-pattern calls on simulated PHYs and checks the exact register
 * values and write sequences they produce. Each test builds a bench for a family, plants registers
 * with set_status, makes the call, and then looks at final contents through peek or at the order
 * of writes through written. The trace grows with every access, so it is cleared before a step
 * whose accesses are counted alone. Refused calls must return 1 without writing a register.
 */
#include "mtd_api.h"
#include "mtd_test_bench.h"

#include <gtest/gtest.h>

#include <functional>

using physim::PhyConfig;

namespace
{

using GenBench = PortBench;

// The main device of these tests: it accepts custom payloads, has the newer low-speed bank and
// uses the new pattern mode register.
PhyConfig f3f0()
{
    return phy_config(0x3F0, 4);
}

} // namespace

TEST(MtdPktGen, SideRuleAndBlockOffset)
{
    // For refused sides the base is 0 and is not used.
    struct Case {
        const char *name;
        PhyConfig cfg;
        uint16_t side;
        int result;
        uint16_t base;
    };
    const Case cases[] = {
        {"line side of 0x1B0", phy_config(0x1B0, 1), 3, 1, 0},
        {"host side of 0x1B0", phy_config(0x1B0, 1), 4, 0, 0xF010},
        {"line side of 0x180", phy_config(0x180, 5), 3, 0, 0xF010},
        {"host side of 0x3F0", f3f0(), 4, 0, 0xF910},
        {"host side of 0x3C0 with bit 3", phy_config(0x3C0, 8), 4, 0, 0xF910},
        {"side 1", f3f0(), 1, 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        GenBench b(c.cfg);
        EXPECT_EQ(c.result, mtdConfigSidePktGen(&b.ctx, 0, c.side, 1, 1, 5, 1, 0x12345678, 3,
                                                0xBEEF, 1, 0x1234));
        if (c.result) {
            EXPECT_TRUE(b.trace.empty()) << "refused without access";
            continue;
        }
        auto &p = b.p();
        // Bit 15 comes from the first flag and bit 2 from the second. The next register is pattern
        // 5 in bits 4 to 7 plus the flag in bit 3, 0x58.
        EXPECT_EQ(0x8004, p.peek(c.side, c.base));
        EXPECT_EQ(0x0058, p.peek(c.side, c.base + 1));
        EXPECT_EQ(0x5678, p.peek(c.side, c.base + 2));
        EXPECT_EQ(0x1234, p.peek(c.side, c.base + 3));
        EXPECT_EQ(0xBEEF, p.peek(c.side, c.base + 7));
        // The second flag adds 0x8000 to the value 0x1234.
        EXPECT_EQ(0x9234, p.peek(c.side, c.base + 8));
        uint16_t fc, fd, pattern, flag, length, word, flag2, value;
        uint32_t count;
        p.set_status(c.side, c.base + 6, 3); // length type as written
        EXPECT_EQ(0, mtdGetSidePktGen(&b.ctx, 0, c.side, &fc, &fd, &pattern, &flag, &count, &length,
                                      &word, &flag2, &value));
        // The length is read back but left out of this comparison.
        EXPECT_EQ((std::vector<uint32_t>{1, 1, 5, 1, 0x12345678, 0xBEEF, 1, 0x1234}),
                  (std::vector<uint32_t>{fc, fd, pattern, flag, count, word, flag2, value}));
    }
    GenBench b(f3f0());
    // Each of these two calls has one bad argument and is otherwise acceptable, so the refusal can
    // be put down to that argument.
    EXPECT_EQ(1, mtdConfigSidePktGen(&b.ctx, 0, 4, 0, 0, 1, 0, 0, 0, 0, 0, 0)); // pattern 1
    EXPECT_EQ(1, mtdConfigSidePktGen(&b.ctx, 0, 4, 0, 0, 0, 0, 0, 6, 0, 0, 0)); // length type 6
    EXPECT_EQ(0u, b.writes());
}

TEST(MtdPktGen, CopperPayload)
{
    const uint8_t data[] = {0x01, 0x02, 0x03, 0x04};
    struct Case {
        const char *name;
        uint16_t length, fill;
        std::vector<uint16_t> head; // first words written
        uint16_t tail;              // the last of the 128 words
    };
    // With fill 4 the tail follows from where the sequence starts. After 3 bytes it has used 0 for
    // the odd byte, so the 126 fill words begin at 1 and the last begins at 1 + 2 * 125 = 251,
    // giving 0xFCFB. After 4 bytes it begins at 0 and ends with 0xFBFA.
    const Case cases[] = {
        {"3 bytes, fill 2", 3, 2, {0x0201, 0xAA03, 0xAAAA}, 0xAAAA},
        {"3 bytes, fill 4", 3, 4, {0x0201, 0x0003, 0x0201, 0x0403}, 0xFCFB},
        {"4 bytes, fill 4", 4, 4, {0x0201, 0x0403, 0x0100, 0x0302}, 0xFBFA},
        {"1 byte, fill 1", 1, 1, {0xFF01, 0xFFFF}, 0xFFFF},
        {"4 bytes, fill 3", 4, 3, {0x0201, 0x0403, 0x5555}, 0x5555},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        GenBench b(f3f0());
        // The guard bit is set in advance; otherwise restoring it couldn't be told from leaving it
        // cleared.
        b.p().set_status(3, 0xD100, 0x0004);
        ASSERT_EQ(0, mtdLoadCopperPktPayload(&b.ctx, 0, MTD_SPEED_10G, data, c.length, c.fill));
        const auto &payload = b.p().copper_payload();
        // The size is the same for all lengths, since the fill completes the payload.
        ASSERT_EQ(128u, payload.size());
        EXPECT_EQ(c.head, std::vector<uint16_t>(payload.begin(), payload.begin() + c.head.size()));
        EXPECT_EQ(c.tail, payload.back());
        EXPECT_EQ(0x8000, b.p().peek(3, 0xDC90) & 0x8000);
        EXPECT_EQ((std::vector<uint16_t>{0, 4}), b.written(3, 0xD100)) << "cleared, then restored";
    }
}

TEST(MtdPktGen, CopperPayloadRefusals)
{
    const std::vector<uint8_t> data(300, 0x11);
    struct Case {
        const char *name;
        PhyConfig cfg;
        uint16_t capacity, speed, length, fill;
    };
    // Each case spoils one condition. The 257-byte case has a capacity of 300, so the 256-byte
    // limit must be what refuses it; the 130-byte case is under that limit and fails on the
    // capacity.
    const Case cases[] = {
        {"257 bytes", f3f0(), 300, MTD_SPEED_10G, 257, 0},
        {"more bytes than the capacity in words", f3f0(), 128, MTD_SPEED_10G, 130, 0},
        {"a capacity under 8", f3f0(), 7, MTD_SPEED_10G, 2, 0},
        {"fill 5", f3f0(), 128, MTD_SPEED_10G, 2, 5},
        {"a low speed", f3f0(), 128, MTD_SPEED_1G_FD, 2, 0},
        {"family 0x3C0 without bit 3", phy_config(0x3C0, 1), 128, MTD_SPEED_10G, 2, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PhyConfig cfg = c.cfg;
        cfg.payload_capacity = c.capacity;
        GenBench b(cfg);
        EXPECT_EQ(1, mtdLoadCopperPktPayload(&b.ctx, 0, c.speed, data.data(), c.length, c.fill));
        // The capacity may have been read by then, so the test looks at writes and not at the
        // whole trace.
        EXPECT_EQ(0u, b.writes());
    }
    GenBench b(f3f0());
    b.p().set_status(3, 0xDC90, 0x8003);
    // Length 0 needs no data. Bit 15 is cleared and the two low bits keep their values.
    EXPECT_EQ(0, mtdLoadCopperPktPayload(&b.ctx, 0, MTD_SPEED_5G, nullptr, 0, 0));
    EXPECT_EQ(0x0003, b.p().peek(3, 0xDC90));

    // The host side's payload goes to consecutive registers from B+0x2C.
    GenBench side(f3f0());
    // Three bytes of 0x11 give one full word and one word completed with 0xAA; the remaining words
    // are fill up to index 127.
    EXPECT_EQ(0, mtdLoadSidePktPayload(&side.ctx, 0, data.data(), 3, 2));
    EXPECT_EQ(0x1111, side.p().peek(4, 0xF910 + 0x2C));
    EXPECT_EQ(0xAA11, side.p().peek(4, 0xF910 + 0x2D));
    EXPECT_EQ(0xAAAA, side.p().peek(4, 0xF910 + 0x2C + 127));
    EXPECT_EQ(0x0008, side.p().peek(4, 0xF910) & 0x0008);
}

TEST(MtdPktGen, Counters)
{
    GenBench b(f3f0());
    auto &p = b.p();
    // The nine registers hold 1, 2, 3 three times over, so each counter must come out as
    // 0x000300020001.
    for (uint16_t i = 0; i < 9; i++)
        p.set_status(4, uint16_t(0xF031 + i), uint16_t(i % 3 + 1));
    uint64_t three[3];
    EXPECT_EQ(0, mtdReadPatternCounters(&b.ctx, 0, 4, three));
    EXPECT_EQ(0x000300020001u, three[0]);
    EXPECT_EQ(0x000300020001u, three[2]);

    const uint16_t base = 0xF910;
    // Each register holds its own offset, so a result shows which registers it was built from and
    // in what order.
    for (uint16_t i = 0x0B; i <= 0x19; i++)
        p.set_status(4, uint16_t(base + i), i);
    uint64_t first, second;
    EXPECT_EQ(0, mtdReadSidePktCounters(&b.ctx, 0, 4, 2, &first, &second));
    // The shift drops the low 16 bits and leaves 0x001900180017, the registers at offsets 0x17 to
    // 0x19.
    EXPECT_EQ(0x0019001800170000u >> 16, first);
    EXPECT_EQ(0u, second);
    EXPECT_EQ(0, mtdReadSidePktCounters(&b.ctx, 0, 4, 0, &first, &second));
    EXPECT_EQ(0x000D000C000Bu, first);
    EXPECT_EQ(0x0010000F000Eu, second);
    EXPECT_EQ(1, mtdReadSidePktCounters(&b.ctx, 0, 4, 3, &first, &second));
    EXPECT_EQ(0, mtdClearSidePktCounters(&b.ctx, 0, 4));
    EXPECT_EQ(0, p.peek(4, base + 0x0B));
    EXPECT_EQ((std::vector<uint16_t>{0x0040, 0}), b.written(4, base));

    // Copper bank counters: 48-bit above 1000M, 32-bit below.
    p.set_status(3, 0xDCA7, 7);
    p.set_status(3, 0xDCA9, 9);
    // The middle register 0xDCA8 was not set and reads as 0, so 7 and 9 land in the lowest and
    // highest words.
    EXPECT_EQ(0, mtdReadCopperPktCounters(&b.ctx, 0, MTD_SPEED_5G, 2, &first, &second));
    EXPECT_EQ(0x000900000007u, first);
    p.set_status(3, 0x803A, 0x0001);
    p.set_status(3, 0x803B, 0x0002);
    p.set_status(3, 0x803D, 0x0003);
    // Two words per counter: 0x803A and 0x803B make the first, and the second has 3 in its upper
    // word.
    EXPECT_EQ(0, mtdReadCopperPktCounters(&b.ctx, 0, MTD_SPEED_1G_FD, 1, &first, &second));
    EXPECT_EQ(0x00020001u, first);
    EXPECT_EQ(0x00030000u, second);
    EXPECT_EQ(1, mtdReadCopperPktCounters(&b.ctx, 0, 0, 1, &first, &second));
    // The newer bank at 10M: read twice, the second reading counts.
    b.trace.clear();
    EXPECT_EQ(0, mtdReadCopperPktCounters(&b.ctx, 0, MTD_SPEED_10M_FD, 1, &first, &second));
    EXPECT_EQ(2u, b.count('r', 3, 0x803A));
}

TEST(MtdPktGen, GeneratorEnableAndClear)
{
    GenBench b(f3f0());
    auto &p = b.p();
    const uint16_t base = 0xF910;
    // A word other than 0 is needed to see that it is written back after the generator starts.
    p.set_status(4, base + 7, 0x1234);
    EXPECT_EQ(0, mtdEnableSidePktGen(&b.ctx, 0, 4, 0, 1)); // only the checker changes
    EXPECT_EQ(0u, b.count('r', 4, base + 7) + b.count('w', 4, base + 7));
    EXPECT_EQ(0x0001, p.peek(4, base) & 3);
    EXPECT_EQ(0, mtdEnableSidePktGen(&b.ctx, 0, 4, 1, 1));
    // The generator goes from off to on here, so the word is set to 0 and then restored.
    EXPECT_EQ((std::vector<uint16_t>{0, 0x1234}), b.written(4, base + 7));
    EXPECT_EQ(0x0003, p.peek(4, base) & 3);

    // Counter clear above 1000M pulses both clear fields and keeps the option bits.
    p.set_status(3, 0xDC90, 0x0010);
    p.set_status(3, 0xDCA0, 0x0004);
    // A leftover count, so that the check below shows the pulse really cleared it.
    p.set_status(3, 0xDC97, 0x5555);
    b.trace.clear();
    EXPECT_EQ(0, mtdClearCopperPktCounters(&b.ctx, 0, MTD_SPEED_10G));
    // The option bit is missing from the first two writes and returns with the third.
    EXPECT_EQ((std::vector<uint16_t>{0x0060, 0x0000, 0x0010}), b.written(3, 0xDC90));
    EXPECT_EQ((std::vector<uint16_t>{0x0008, 0x0000, 0x0004}), b.written(3, 0xDCA0));
    EXPECT_EQ(0, p.peek(3, 0xDC97));

    // The newer low-speed bank at 10M: bit 1 saved, cleared with bit 0 set, then restored.
    p.set_status(3, 0x8030, 0x0002);
    b.trace.clear();
    EXPECT_EQ(0, mtdClearCopperPktCounters(&b.ctx, 0, MTD_SPEED_10M_HD));
    EXPECT_EQ((std::vector<uint16_t>{0x0001, 0x0001, 0x0003}), b.written(3, 0x8030));
    GenBench old(phy_config(0x180, 5));
    EXPECT_EQ(0, mtdClearCopperPktCounters(&old.ctx, 0, MTD_SPEED_10M_HD));
    // The older bank takes the plain path at the same speed, with a single write of bit 0.
    EXPECT_EQ((std::vector<uint16_t>{0x0001}), old.written(3, 0x8030));
}

TEST(MtdPktGen, CopperGeneratorConfiguration)
{
    GenBench b(f3f0());
    // The initialise flag is set in all the refused calls, so a check made too late would show up
    // as writes.
    for (uint16_t speed : {uint16_t(0), uint16_t(MTD_SPEED_MISMATCH)})
        EXPECT_EQ(1, mtdConfigCopperPktGen(&b.ctx, 0, speed, 0, 0, 0, 0, 0, 0, 0, 0, 1));
    EXPECT_EQ(1, mtdConfigCopperPktGen(&b.ctx, 0, MTD_SPEED_10G, 0, 12, 0, 0, 0, 0, 0, 0, 1));
    EXPECT_EQ(1, mtdConfigCopperPktGen(&b.ctx, 0, MTD_SPEED_10G, 0, 0, 0, 0, 7, 0, 0, 0, 1));
    EXPECT_EQ(0u, b.writes());

    ASSERT_EQ(0, mtdConfigCopperPktGen(&b.ctx, 0, MTD_SPEED_10G, 1, 11, 1, 0x00020001, 5, 0x77, 1,
                                       0x7FFF, 1));
    // The first four writes are the initialisation, the fifth stops the generator and the sixth
    // sets the option bit. The checker below follows the same order.
    EXPECT_EQ((std::vector<uint16_t>{3, 0x63, 3, 0, 0, 0x10}), b.written(3, 0xDC90));
    EXPECT_EQ((std::vector<uint16_t>{3, 11, 3, 0, 0, 0x04}), b.written(3, 0xDCA0));
    auto &p = b.p();
    // Test select 2, placed at bit 3.
    EXPECT_EQ(0x10, p.peek(1, 0xC00B));
    EXPECT_EQ(0xB8, p.peek(3, 0xDC91));
    EXPECT_EQ(0x0001, p.peek(3, 0xDC92));
    EXPECT_EQ(0x0002, p.peek(3, 0xDC93));
    EXPECT_EQ(0x77, p.peek(3, 0xDC95));
    // The value fills all 15 bits and flag2 adds the top one.
    EXPECT_EQ(0xFFFF, p.peek(3, 0xDC96));

    GenBench low(f3f0());
    ASSERT_EQ(0, mtdConfigCopperPktGen(&low.ctx, 0, MTD_SPEED_1G_FD, 0, 2, 0, 9, 1, 0x66, 0, 5, 1));
    // The word register is zeroed by the initialisation before it gets its final value.
    EXPECT_EQ((std::vector<uint16_t>{0, 0x66}), low.written(3, 0x8034));
    // Pattern 2 gives 0x20, and bit 0 is left over from the initialisation. Enabling the generator
    // then adds bit 2 and makes it 0x25.
    EXPECT_EQ(0x0021, low.p().peek(3, 0x8030));
    EXPECT_EQ(9, low.p().peek(3, 0x8031));
    EXPECT_EQ(0, mtdEnableCopperPktGen(&low.ctx, 0, MTD_SPEED_1G_FD, 1, 0));
    EXPECT_EQ(0x0025, low.p().peek(3, 0x8030));
}

TEST(MtdPktGen, PatternCheckerModeRegisterByFamily)
{
    struct Case {
        const char *name;
        PhyConfig cfg;
        uint16_t mode;
        uint16_t reg, value;
    };
    const Case cases[] = {
        {"0x3F0, mode 1", f3f0(), 1, 0xF097, 0x2000},
        {"0x3F0, mode 0", f3f0(), 0, 0xF097, 0x1000},
        {"0x1B0, mode 1", phy_config(0x1B0, 1), 1, 0xF074, 0x1000},
        {"0x1B0, mode 0", phy_config(0x1B0, 1), 0, 0xF074, 0x3000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        GenBench b(c.cfg);
        // Both bits start as 1, so the result shows which ones the call changes: the newer
        // register has its whole field replaced, while the older one keeps bit 12 and changes bit
        // 13.
        b.p().set_status(4, c.reg, 0x3000);
        EXPECT_EQ(0, mtdConfigPatternChecker(&b.ctx, 0, 4, 1, c.mode));
        EXPECT_EQ(c.value, b.p().peek(4, c.reg));
        // 0x20 is the option, and mode 1 adds 0x10.
        EXPECT_EQ(c.mode ? 0x0030 : 0x0020, b.p().peek(4, 0xF030));
    }
}
