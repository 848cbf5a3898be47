// Copper test modes and diagnostics: transmitter test modes, signal-to-noise margins, the cable
// diagnostics the firmware runs, and the line measurement taken with the transmitter off.
#include "mtd_api.h"
#include "mtd_internal.h"
#include "mtd_regs.h"

using namespace mtd;

namespace
{

constexpr uint16_t kMultiGig = MTD_SPEED_2P5G | MTD_SPEED_5G;
// Has to match the words[20] arrays of the public calls, which are filled up to this count.
constexpr unsigned kLineMeasurementWords = 20;
constexpr uint32_t kMeasurePollMs = 500;
// The firmware finishes a measurement in a few seconds; give up after 20 s of waiting.
constexpr unsigned kMeasurePolls = 40;

// Expects a single speed bit; a mask that combines several speeds compares unequal to each of them
// and gives false.
bool is_high_speed(uint16_t speed)
{
    return speed == MTD_SPEED_10G || speed == MTD_SPEED_2P5G || speed == MTD_SPEED_5G;
}

// Speed selection of 1.0x0000 bits 2-5 for the speeds above 1000 Mbit/s.
uint16_t speed_selection(uint16_t speed)
{
    // 10G shares the value 0 with everything that is not 2.5G or 5G, so callers must check the
    // speed first.
    return speed == MTD_SPEED_2P5G ? 6 : speed == MTD_SPEED_5G ? 7 : 0;
}

// Reads four consecutive registers whose values are offset by 0x8000, so 0x8010 becomes 16 and
// 0x7FF0 becomes -16. Stops at the first failed read, with the earlier entries already stored.
int read_margins(mtd_context *ctx, uint16_t port, MmdReg first, int16_t margins[4])
{
    for (uint16_t i = 0; i < 4; i++) {
        uint16_t v;
        if (read_reg(ctx, port, first + i, &v))
            return 1;
        margins[i] = static_cast<int16_t>(static_cast<uint16_t>(v - 0x8000u));
    }
    return 0;
}

} // namespace

extern "C" {

// Bits 13-15 of mode hold the test mode number. Speeds above 1000 Mbit/s go through the test mode
// register plus the speed selection, 1000 Mbit/s goes through the gigabit control register, and
// other speeds are refused.
int mtdSetTestMode(mtd_context *ctx, uint16_t port, uint16_t speed, uint16_t mode,
                   uint16_t frequency)
{
    if (!ctx)
        return 1;
    uint16_t forced, forced_bit;
    // A port with a forced speed is refused before anything is written, and so is one whose speed
    // setting cannot be read.
    if (mtdGetForcedSpeed(ctx, port, &forced, &forced_bit) || forced)
        return 1;
    if ((speed == MTD_SPEED_2P5G || speed == MTD_SPEED_5G) &&
        is_family(ctx->device_word, MTD_FAMILY_180))
        return 1;
    if (is_high_speed(speed)) {
        // Ending the test with mode 0 also puts the speed selection back to 0. The checks on mode
        // itself follow this write.
        if (write_field(ctx, port, reg::kPmaControl, 2, 4, mode ? speed_selection(speed) : 0))
            return 1;
        // The low 13 bits must be clear, because the frequency is merged into bits 10-12 below.
        if (mode & 0x1FFF)
            return 1;
        if (mode == 0x8000) {
            // Only mode 4 (0x8000) takes a frequency, from bits 10-12 of the argument: 0x0800
            // gives code 2 and a register value of 0x8800. For other modes the argument is
            // ignored.
            const uint16_t f = (frequency >> 10) & 7;
            if (f == 0 || f == 3 || f == 7)
                return 1;
            mode = static_cast<uint16_t>(mode | (f << 10));
        }
        return write_reg(ctx, port, reg::kTestMode, mode);
    }
    if (speed == MTD_SPEED_1G_HD || speed == MTD_SPEED_1G_FD) {
        // Modes 0 to 4 exist at 1000 Mbit/s: 0x8000 gives 4 and passes, 0xA000 gives 5 and is
        // refused. The shift drops the lower bits unchecked.
        const uint16_t n = mode >> 13;
        if (n >= 5)
            return 1;
        return write_field(ctx, port, reg::kAnGigControl, 13, 3, n);
    }
    return 1;
}

// Looks in the high-speed test register first and in the gigabit one only if that shows no mode.
// With no test active it returns 0 and all three outputs are 0.
int mtdGetTestMode(mtd_context *ctx, uint16_t port, uint16_t *speed, uint16_t *mode,
                   uint16_t *frequency)
{
    uint16_t v;
    if (read_reg(ctx, port, reg::kTestMode, &v))
        return 1;
    *mode = v & 0xE000;
    *frequency = v & 0x1C00;
    *speed = 0;
    if (*mode == 0) {
        uint16_t gig;
        if (read_field(ctx, port, reg::kAnGigControl, 13, 3, &gig))
            return 1;
        // Half and full duplex share this field, so a mode set for either one is reported as full
        // duplex.
        if (gig) {
            *mode = static_cast<uint16_t>(gig << 13);
            *speed = MTD_SPEED_1G_FD;
            *frequency = 0;
        }
        return 0;
    }
    uint16_t supported;
    if (mtdGetSupportedSpeeds(ctx, port, &supported))
        return 1;
    // Without 2.5G or 5G support the speed can only be 10G, so the selection bits are not
    // consulted.
    if (!(supported & kMultiGig)) {
        *speed = MTD_SPEED_10G;
        return 0;
    }
    uint16_t sel;
    if (read_field(ctx, port, reg::kPmaControl, 2, 4, &sel))
        return 1;
    switch (sel) {
    case 0:
        *speed = MTD_SPEED_10G;
        return 0;
    case 6:
        *speed = MTD_SPEED_2P5G;
        return 0;
    case 7:
        *speed = MTD_SPEED_5G;
        return 0;
    default:
        // The mode and frequency outputs are already filled at this point; the speed stays 0.
        return 1;
    }
}

int mtdGetSnrMargins(mtd_context *ctx, uint16_t port, int16_t margins[4])
{
    return read_margins(ctx, port, reg::kSnrMarginA, margins);
}

int mtdGetMinimumMargins(mtd_context *ctx, uint16_t port, int16_t margins[4])
{
    return read_margins(ctx, port, reg::kMinMarginA, margins);
}

int mtdStartCableDiag(mtd_context *ctx, uint16_t port, uint16_t option12, uint16_t option13)
{
    uint16_t v;
    if (read_reg(ctx, port, reg::kCableDiagControl, &v))
        return 1;
    // Bit 15 is the start request and bit 11 shows a run in progress; only both together block a
    // new start.
    if ((v & 0x8800) == 0x8800)
        return 1; // a run is under way
    // The register is written whole, so options left over from an earlier run are cleared. With
    // option12 alone the value is 0x9000.
    uint16_t start = 0x8000;
    if (option13)
        start |= 0x2000;
    if (option12)
        start |= 0x1000;
    return write_reg(ctx, port, reg::kCableDiagControl, start);
}

// Looks at the busy bit only, so it also reports done when no run was ever started.
int mtdCableDiagDone(mtd_context *ctx, uint16_t port, uint16_t *flag)
{
    uint16_t busy;
    if (read_field(ctx, port, reg::kCableDiagControl, 11, 1, &busy))
        return 1;
    *flag = !busy;
    return 0;
}

int mtdReadCableDiag(mtd_context *ctx, uint16_t port, uint8_t codes[4], uint8_t values[4])
{
    uint16_t control, results, ab, cd;
    if (read_reg(ctx, port, reg::kCableDiagControl, &control) || (control & 0x0800))
        return 1;
    if (read_reg(ctx, port, reg::kCableDiagResults, &results) ||
        read_reg(ctx, port, reg::kCableDiagValuesAB, &ab) ||
        read_reg(ctx, port, reg::kCableDiagValuesCD, &cd))
        return 1;
    // The lowest four bits belong to the first pair: 0x4321 gives the codes 1, 2, 3, 4.
    for (unsigned i = 0; i < 4; i++)
        codes[i] = (results >> (4 * i)) & 0xF;
    values[0] = static_cast<uint8_t>(ab);
    values[1] = static_cast<uint8_t>(ab >> 8);
    values[2] = static_cast<uint8_t>(cd);
    values[3] = static_cast<uint8_t>(cd >> 8);
    // Clears the control register once the results are out. If this write fails the call returns 1
    // although both arrays are filled.
    return write_reg(ctx, port, reg::kCableDiagControl, 0);
}

int mtdStartLineMeasurementAt(mtd_context *ctx, uint16_t port, uint16_t speed)
{
    uint16_t supported;
    // The order matters: the context is tested before it is used, and the support mask is valid
    // only after its call succeeded.
    if (!ctx || !is_high_speed(speed) || mtdGetSupportedSpeeds(ctx, port, &supported) ||
        !(supported & speed))
        return 1;
    const uint32_t w = ctx->device_word;
    // 2.5G and 5G need the speed selection on each family. For 10G it is set to 0 only on the
    // families listed here and left untouched on the others.
    if (speed != MTD_SPEED_10G || is_family(w, MTD_FAMILY_1A0) || is_3c0_plain(w) ||
        is_family(w, MTD_FAMILY_3F0)) {
        if (write_field(ctx, port, reg::kPmaControl, 2, 4, speed_selection(speed)))
            return 1;
    }
    uint16_t request, status;
    if (read_reg(ctx, port, reg::kTestSelect, &request) ||
        read_reg(ctx, port, reg::kFirmwareStatus, &status))
        return 1;
    // A request without the done bit means the firmware is still busy. A finished measurement that
    // was not fetched does not block a new start.
    if ((request & 0x0004) && !(status & 0x4000))
        return 1; // a measurement is running
    return write_field(ctx, port, reg::kTestSelect, 2, 1, 1);
}

int mtdStartLineMeasurement(mtd_context *ctx, uint16_t port)
{
    return mtdStartLineMeasurementAt(ctx, port, MTD_SPEED_10G);
}

// Fails when no measurement is requested, so a done value is delivered only while a request is
// standing.
int mtdLineMeasurementState(mtd_context *ctx, uint16_t port, uint16_t *done)
{
    uint16_t requested;
    if (read_field(ctx, port, reg::kTestSelect, 2, 1, &requested) || !requested)
        return 1;
    return read_field(ctx, port, reg::kFirmwareStatus, 14, 1, done);
}

int mtdLineMeasurementDone(mtd_context *ctx, uint16_t port, uint16_t *done)
{
    return mtdLineMeasurementState(ctx, port, done);
}

// Works once per measurement: the request bit is cleared at the end, after which the state query
// fails until a new start.
int mtdFetchLineMeasurement(mtd_context *ctx, uint16_t port, uint16_t words[20])
{
    uint16_t done;
    if (mtdLineMeasurementState(ctx, port, &done) || !done)
        return 1;
    for (uint16_t i = 0; i < kLineMeasurementWords; i++) {
        if (read_reg(ctx, port, reg::kLineMeasurement + i, &words[i]))
            return 1;
    }
    uint16_t supported;
    if (mtdGetSupportedSpeeds(ctx, port, &supported))
        return 1;
    // Puts the speed selection back to 10G where the port supports it; 0x180 is skipped.
    if ((supported & MTD_SPEED_10G) && !is_family(ctx->device_word, MTD_FAMILY_180) &&
        write_field(ctx, port, reg::kPmaControl, 2, 4, 0))
        return 1;
    return write_field(ctx, port, reg::kTestSelect, 2, 1, 0);
}

int mtdReadLineMeasurement(mtd_context *ctx, uint16_t port, uint16_t words[20])
{
    return mtdFetchLineMeasurement(ctx, port, words);
}

int mtdMeasureLine(mtd_context *ctx, uint16_t port, uint16_t words[4])
{
    if (write_field(ctx, port, reg::kPmaTxDisable, 0, 1, 1))
        return 1;
    uint16_t supported;
    if (mtdGetSupportedSpeeds(ctx, port, &supported))
        return 1;
    // Takes the fastest supported speed; a port with none of the three is refused below.
    const uint16_t speed = (supported & MTD_SPEED_10G)    ? MTD_SPEED_10G
                           : (supported & MTD_SPEED_5G)   ? MTD_SPEED_5G
                           : (supported & MTD_SPEED_2P5G) ? MTD_SPEED_2P5G
                                                          : 0;
    if (!speed || mtdStartLineMeasurementAt(ctx, port, speed))
        return 1;
    // The state is read before the first delay and again after the last, so 40 delays of 500 ms
    // allow 41 checks.
    for (unsigned poll = 0;; poll++) {
        uint16_t done;
        if (mtdLineMeasurementDone(ctx, port, &done))
            return 1;
        if (done)
            break;
        if (poll == kMeasurePolls) {
            // Given up: the port must not stay silent.
            write_field(ctx, port, reg::kPmaTxDisable, 0, 1, 0);
            return 1;
        }
        if (mtdDelayMs(ctx, kMeasurePollMs))
            return 1;
    }
    // All 20 words are fetched because that call also ends the request; the caller gets the first
    // four.
    uint16_t all[kLineMeasurementWords];
    if (mtdFetchLineMeasurement(ctx, port, all))
        return 1;
    for (unsigned i = 0; i < 4; i++)
        words[i] = all[i];
    return write_field(ctx, port, reg::kPmaTxDisable, 0, 1, 0);
}

int mtdGetBerCounter(mtd_context *ctx, uint16_t port, uint16_t *value)
{
    // Six bits, so the count lies between 0 and 63.
    return read_field(ctx, port, reg::kBerCounter, 8, 6, value);
}

int mtdPartnerInfoValid(mtd_context *ctx, uint16_t port, uint16_t *flag)
{
    return read_field(ctx, port, reg::kPartnerInfo, 0, 1, flag);
}

int mtdGetTxPowerBackoff(mtd_context *ctx, uint16_t port, uint16_t *value)
{
    // The own value sits in bits 10-12 and the partner's in bits 13-15 of the same register.
    return read_field(ctx, port, reg::kTxPowerBackoff, 10, 3, value);
}

int mtdGetPartnerTxPowerBackoff(mtd_context *ctx, uint16_t port, uint16_t *value)
{
    return read_field(ctx, port, reg::kTxPowerBackoff, 13, 3, value);
}

} // extern "C"
