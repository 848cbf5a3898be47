/*
 * Checks test modes, margins, cable diagnostics and line measurement against a simulated PHY. The
 * table tests build a new bench for each row, so no register value carries over from one row to
 * the next. Setters are judged by the raw registers they leave, getters by what they make of
 * preset ones. Time is simulated: the cable test advances the clock itself, while mtdMeasureLine
 * moves it through its own delays.
 */
#include "mtd_api.h"
#include "mtd_test_bench.h"

#include <gtest/gtest.h>

using physim::PhyConfig;

namespace
{

using DiagBench = PortBench;

// A port that takes 2.5G and 5G besides 10G, unlike the 0x180 port used for contrast.
PhyConfig f3f0()
{
    return phy_config(0x3F0, 4);
}

} // namespace

TEST(MtdDiag, TestModes)
{
    struct Case {
        const char *name;
        PhyConfig cfg;
        uint16_t speed, mode, frequency;
        int result;
        uint16_t r0084, an8000, pma; // 1.0x0084, 7.0x8000 bits 13-15, 1.0x0000 bits 2-5
    };
    // Rows that expect a refusal also expect all three registers at 0, so a mode that was rejected
    // but still written would be caught.
    const Case cases[] = {
        {"mode 4 at 10G with frequency 2", f3f0(), MTD_SPEED_10G, 0x8000, 0x0800, 0, 0x8800, 0, 0},
        {"mode 4 with frequency 3", f3f0(), MTD_SPEED_10G, 0x8000, 0x0C00, 1, 0, 0, 0},
        {"mode 4 with frequency 0", f3f0(), MTD_SPEED_10G, 0x8000, 0, 1, 0, 0, 0},
        {"bits below 13", f3f0(), MTD_SPEED_10G, 0x2001, 0, 1, 0, 0, 0},
        {"mode 1 at 2.5G selects the speed", f3f0(), MTD_SPEED_2P5G, 0x2000, 0, 0, 0x2000, 0, 6},
        {"mode 0 at 5G clears the selection", f3f0(), MTD_SPEED_5G, 0, 0, 0, 0, 0, 0},
        {"5G on 0x180", phy_config(0x180, 5), MTD_SPEED_5G, 0x2000, 0, 1, 0, 0, 0},
        {"1000M mode 4", f3f0(), MTD_SPEED_1G_FD, 0x8000, 0, 0, 0, 4, 0},
        {"1000M mode 5", f3f0(), MTD_SPEED_1G_FD, 0xA000, 0, 1, 0, 0, 0},
        {"100M", f3f0(), MTD_SPEED_100M_FD, 0x2000, 0, 1, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DiagBench b(c.cfg);
        // Without bit 12 of 7.0x0000 the port would count as forced and each row would be refused,
        // as the bench after the loop shows.
        b.p().set_status(7, 0x0000, 0x1000); // auto-negotiation on: no forced speed
        EXPECT_EQ(c.result, mtdSetTestMode(&b.ctx, 0, c.speed, c.mode, c.frequency));
        EXPECT_EQ(c.r0084, b.p().peek(1, 0x0084));
        EXPECT_EQ(c.an8000, b.p().peek(7, 0x8000) >> 13);
        EXPECT_EQ(c.pma, (b.p().peek(1, 0x0000) >> 2) & 0xF);
    }

    DiagBench forced(f3f0()); // auto-negotiation off, 1.0x0000 bits 13 and 6 clear: forced 10M
    EXPECT_EQ(1, mtdSetTestMode(&forced.ctx, 0, MTD_SPEED_10G, 0x2000, 0));
    // The forced-speed check has to come before the speed selection is written.
    EXPECT_EQ(0u, forced.writes());
}

TEST(MtdDiag, ReadingTheTestModeBack)
{
    struct Case {
        const char *name;
        PhyConfig cfg;
        uint16_t r0084, an8000, pma;
        int result;
        uint16_t speed, mode, frequency;
    };
    // Selection 3 appears twice on purpose. A port with 2.5G and 5G cannot interpret it and fails
    // with the mode already reported, while 0x180 ignores the selection and answers 10G.
    const Case cases[] = {
        {"1000M mode 2", f3f0(), 0, 0x4000, 0, 0, MTD_SPEED_1G_FD, 0x4000, 0},
        {"nothing", f3f0(), 0, 0, 0, 0, 0, 0, 0},
        {"mode 4 at 5G", f3f0(), 0x8800, 0, 7 << 2, 0, MTD_SPEED_5G, 0x8000, 0x0800},
        {"an odd speed selection", f3f0(), 0x2000, 0, 3 << 2, 1, 0, 0x2000, 0},
        {"0x180 is always 10G", phy_config(0x180, 5), 0x2000, 0, 3 << 2, 0, MTD_SPEED_10G, 0x2000,
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DiagBench b(c.cfg);
        b.p().set_status(1, 0x0084, c.r0084);
        b.p().set_status(7, 0x8000, c.an8000);
        b.p().set_status(1, 0x0000, c.pma);
        // The 0xAAAA fill shows whether each output was really written, including in the row that
        // fails.
        uint16_t speed = 0xAAAA, mode = 0xAAAA, frequency = 0xAAAA;
        EXPECT_EQ(c.result, mtdGetTestMode(&b.ctx, 0, &speed, &mode, &frequency));
        EXPECT_EQ(c.speed, speed);
        EXPECT_EQ(c.mode, mode);
        EXPECT_EQ(c.frequency, frequency);
    }
}

TEST(MtdDiag, MarginsAndStatusFields)
{
    DiagBench b(f3f0());
    const uint16_t raw[] = {0x8010, 0x7FF0, 0x8000, 0xFFFF};
    for (uint16_t i = 0; i < 4; i++) {
        b.p().set_status(1, uint16_t(0x0085 + i), raw[i]);
        // The second block holds the same values in reverse order, so reading the wrong block
        // would show: entry 3 is 16 here but 0x7FFF in the first.
        b.p().set_status(1, uint16_t(0x0089 + i), raw[3 - i]);
    }
    int16_t m[4];
    EXPECT_EQ(0, mtdGetSnrMargins(&b.ctx, 0, m));
    // Zero lies at 0x8000, so the largest raw value, 0xFFFF, becomes 0x7FFF.
    EXPECT_EQ((std::vector<int16_t>{16, -16, 0, 0x7FFF}), std::vector<int16_t>(m, m + 4));
    EXPECT_EQ(0, mtdGetMinimumMargins(&b.ctx, 0, m));
    EXPECT_EQ(16, m[3]);

    // 0xB400 has 101 in binary in bits 13-15 and again in bits 10-12.
    b.p().set_status(1, 0x0083, 0xB400); // partner 5, own 5
    b.p().set_status(3, 0x0021, 0x3F00);
    uint16_t v;
    EXPECT_EQ(0, mtdGetTxPowerBackoff(&b.ctx, 0, &v));
    EXPECT_EQ(5, v);
    EXPECT_EQ(0, mtdGetPartnerTxPowerBackoff(&b.ctx, 0, &v));
    EXPECT_EQ(5, v);
    EXPECT_EQ(0, mtdGetBerCounter(&b.ctx, 0, &v));
    EXPECT_EQ(0x3F, v);
}

TEST(MtdDiag, CableDiagnosticsRun)
{
    PhyConfig cfg = f3f0();
    // The first word holds four codes of four bits each; the other two hold two values each, low
    // byte first.
    cfg.cable_results[0] = 0x4321;
    cfg.cable_results[1] = 0x2211;
    cfg.cable_results[2] = 0x4433;
    DiagBench b(cfg);
    uint8_t codes[4], values[4];
    uint16_t done;
    ASSERT_EQ(0, mtdStartCableDiag(&b.ctx, 0, 1, 0));
    // The last access is the start write: 0x8000 for the start plus 0x1000 for option12.
    EXPECT_EQ(0x9000, b.trace.back().value);
    EXPECT_EQ(1, mtdStartCableDiag(&b.ctx, 0, 0, 0)) << "a run is under way";
    EXPECT_EQ(0, mtdCableDiagDone(&b.ctx, 0, &done));
    EXPECT_EQ(0, done);
    EXPECT_EQ(1, mtdReadCableDiag(&b.ctx, 0, codes, values)) << "not before it finished";
    // Moves the clock by exactly the configured run time, after which the run must count as
    // finished.
    b.clock.advance(cfg.cable_diag_ms);
    EXPECT_EQ(0, mtdCableDiagDone(&b.ctx, 0, &done));
    EXPECT_EQ(1, done);
    EXPECT_EQ(0, mtdReadCableDiag(&b.ctx, 0, codes, values));
    EXPECT_EQ((std::vector<uint8_t>{1, 2, 3, 4}), std::vector<uint8_t>(codes, codes + 4));
    EXPECT_EQ((std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44}),
              std::vector<uint8_t>(values, values + 4));
    // Reading the results also clears the control register.
    EXPECT_EQ(0, b.p().peek(1, 0xC00D));
}

TEST(MtdDiag, LineMeasurement)
{
    PhyConfig cfg = f3f0();
    for (uint16_t i = 0; i < 20; i++)
        cfg.line_words[i] = uint16_t(0x100 + i);
    DiagBench b(cfg);
    uint16_t words[4] = {};
    EXPECT_EQ(0, mtdMeasureLine(&b.ctx, 0, words));
    EXPECT_EQ((std::vector<uint16_t>{0x100, 0x101, 0x102, 0x103}),
              std::vector<uint16_t>(words, words + 4));
    // The state is checked at 0, 500 and 1000 ms, and the third check finds the measurement done.
    EXPECT_EQ(1000u, b.clock.now_ms); // polled every 500 ms until done
    EXPECT_EQ(0, b.p().peek(1, 0x0009) & 1) << "transmitter back on";
    EXPECT_EQ(0, b.p().peek(1, 0xC00B) & 4) << "request cleared";
    size_t results = 0;
    // The range 0xC013 to 0xC026 covers 20 registers, and a total of 20 reads means that all words
    // are fetched although only four are returned.
    for (uint16_t r = 0xC013; r <= 0xC026; r++)
        results += b.count('r', 1, r);
    EXPECT_EQ(20u, results);

    // A measurement that never ends: the wait gives up after 20 s, transmitter on again.
    PhyConfig stuck = cfg;
    // A negative duration makes the simulated measurement run for ever.
    stuck.line_measure_ms = -1;
    DiagBench s(stuck);
    EXPECT_EQ(1, mtdMeasureLine(&s.ctx, 0, words));
    // 40 delays of 500 ms.
    EXPECT_EQ(20000u, s.clock.now_ms);
    EXPECT_EQ(0, s.p().peek(1, 0x0009) & 1);
    // Giving up leaves the request bit set with no done bit, which is what blocks a new start.
    EXPECT_EQ(1, mtdStartLineMeasurement(&s.ctx, 0)) << "still running";

    // Only supported speeds; on 0x180 (10G only) the speed selection is left alone.
    DiagBench old(phy_config(0x180, 5));
    EXPECT_EQ(1, mtdStartLineMeasurementAt(&old.ctx, 0, MTD_SPEED_2P5G));
    EXPECT_EQ(0, mtdStartLineMeasurementAt(&old.ctx, 0, MTD_SPEED_10G));
    EXPECT_EQ(0u, old.count('w', 1, 0x0000));
    uint16_t all[20];
    EXPECT_EQ(1, mtdFetchLineMeasurement(&old.ctx, 0, all)) << "not done yet";
}
