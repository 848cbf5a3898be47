// Core operations of the PHY control layer: reset, boot state, firmware version, power state
// and the per-package control unit (MMD 31, 0xF000-0xF008).
#include "mtd_api.h"
#include "mtd_internal.h"
#include "mtd_regs.h"

using namespace mtd;

namespace
{

// Leaves *field untouched when the read fails.
int boot_status_field(mtd_context *ctx, uint16_t port, uint8_t start, uint8_t length,
                      uint16_t *field)
{
    // Reading into a local is what lets mtdGetBootBit0 and mtdGetBootCode preset their output and
    // keep that value on failure.
    uint16_t v;
    if (read_field(ctx, port, reg::kBootStatus, start, length, &v))
        return 1;
    *field = v;
    return 0;
}

// These two families share one layout of the unit registers, which is why mtdSetUnitConfig and
// mtdGetUnitConfig accept no others.
bool is_old_family(uint32_t w)
{
    return is_family(w, MTD_FAMILY_180) || is_family(w, MTD_FAMILY_1A0);
}

// Types for which mtdSoftResetControlUnit demands a set bit in kUnitRate. Types 9, 10 and 11 are
// not raw register values; mtdGetHostInterfaceMode derives them from 1 and 2.
bool is_type_needing_f007(uint16_t type)
{
    return type == 1 || type == 2 || type == 3 || type == 9 || type == 10 || type == 11;
}

// Power-down of one side's two PCS blocks, keeping their other settings.
int set_side_power_down(mtd_context *ctx, uint16_t port, uint16_t mmd, uint16_t power_down)
{
    uint16_t lb, speed, an, pd, hs_lb, hs_pd;
    // Both blocks are read before either is written, so a failed read changes nothing. The values
    // read are handed back below because the setters take the complete settings.
    if (mtdGetGigPcsControl(ctx, port, mmd, &lb, &speed, &an, &pd) ||
        mtdGetHighSpeedPcsControl(ctx, port, mmd, &hs_lb, &hs_pd))
        return 1;
    if (mtdSetGigPcsControl(ctx, port, mmd, lb, speed, an, power_down, 0, 0) ||
        mtdSetHighSpeedPcsControl(ctx, port, mmd, hs_lb, power_down, 0))
        return 1;
    return 0;
}

// Side 4 is handled on all devices, side 3 only on the old families without MTD_CAP_C. The context
// is dereferenced at once, so callers must rule out null first.
int set_power_down_all_sides(mtd_context *ctx, uint16_t port, uint16_t power_down)
{
    const uint32_t w = ctx->device_word;
    if (is_old_family(w) && !(w & MTD_CAP_C)) {
        if (set_side_power_down(ctx, port, 3, power_down))
            return 1;
    }
    return set_side_power_down(ctx, port, 4, power_down);
}

} // namespace

extern "C" {

// Fixed numbers of this layer; no context or register is involved, so it can be called before a
// load.
void mtdGetLayerVersion(uint8_t *major, uint8_t *minor, uint8_t *build)
{
    *major = 4;
    *minor = 2;
    *build = 0;
}

// Each register holds two version bytes: 0x0102 and 0x0304 give 1.2.3.4.
int mtdGetFirmwareVersion(mtd_context *ctx, uint16_t port, uint8_t *major, uint8_t *minor,
                          uint8_t *inc, uint8_t *test)
{
    uint16_t hi, lo;
    if (read_reg(ctx, port, reg::kFirmwareVersionHigh, &hi) ||
        read_reg(ctx, port, reg::kFirmwareVersionLow, &lo))
        return 1;
    *major = static_cast<uint8_t>(hi >> 8);
    *minor = static_cast<uint8_t>(hi);
    *inc = static_cast<uint8_t>(lo >> 8);
    *test = static_cast<uint8_t>(lo);
    // A version of all zeros is reported as a failure, although the outputs have been written by
    // then.
    return fail_if(hi == 0 && lo == 0);
}

// The boot state sits in bits 1-2, so a masked register value of 0x0002 means state 1. On a failed
// read the flag keeps its old value.
int mtdInDownloadMode(mtd_context *ctx, uint16_t port, uint16_t *flag)
{
    uint16_t state;
    if (boot_status_field(ctx, port, 1, 2, &state))
        return 1;
    *flag = state == 1;
    return 0;
}

int mtdFirmwareStarted(mtd_context *ctx, uint16_t port, uint16_t *flag)
{
    return boot_status_field(ctx, port, 4, 1, flag);
}

// Looks at the same two bits as mtdInDownloadMode, so one register value can never satisfy both.
int mtdBootStateIs3(mtd_context *ctx, uint16_t port, uint16_t *flag)
{
    uint16_t state;
    if (boot_status_field(ctx, port, 1, 2, &state))
        return 1;
    *flag = state == 3;
    return 0;
}

// These two report a set bit and code 3 when the register cannot be read.
int mtdGetBootBit0(mtd_context *ctx, uint16_t port, uint16_t *flag)
{
    *flag = 1;
    return boot_status_field(ctx, port, 0, 1, flag);
}

int mtdGetBootCode(mtd_context *ctx, uint16_t port, uint16_t *code)
{
    *code = 3;
    // Code 3 is also a value this two-bit field can really hold, so only the return value tells a
    // failed read apart.
    return boot_status_field(ctx, port, 8, 2, code);
}

// The reset bit reads 1 while the reset is in progress and drops to 0 when it has ended.
int mtdResetDone(mtd_context *ctx, uint16_t port, uint16_t *flag)
{
    uint16_t bit;
    if (read_field(ctx, port, reg::kPmaControl, 15, 1, &bit))
        return 1;
    *flag = bit == 0;
    return 0;
}

int mtdSoftResetPort(mtd_context *ctx, uint16_t port, uint16_t timeout_ms)
{
    if (write_field(ctx, port, reg::kPmaControl, 15, 1, 1))
        return 1;
    // With timeout 0 the reset is only started, and the caller must wait on its own, for example
    // with mtdResetDone.
    if (timeout_ms == 0)
        return 0;
    return poll_field(ctx, port, reg::kPmaControl, 15, 1, 0, timeout_ms);
}

// The state is bits 8-11 and the detail the low byte: 0x0235 gives state 2 and detail 0x35. Bits
// 12-15 are dropped.
int mtdGetFirmwareState(mtd_context *ctx, uint16_t port, uint16_t *state, uint16_t *detail)
{
    uint16_t v;
    if (read_reg(ctx, port, reg::kFirmwareState, &v))
        return 1;
    *state = (v >> 8) & 0xF;
    *detail = v & 0xFF;
    return 0;
}

int mtdFirmwareInState2(mtd_context *ctx, uint16_t port, uint16_t *flag)
{
    uint16_t state, detail;
    if (mtdGetFirmwareState(ctx, port, &state, &detail))
        return 1;
    *flag = state == 2;
    return 0;
}

// Starts from ready and lets each check withdraw it. When a read fails the call returns 1 with
// *ready possibly still 1, so the return value must be tested first.
int mtdPortReady(mtd_context *ctx, uint16_t port, uint16_t *ready)
{
    *ready = 1;
    uint16_t done;
    if (mtdResetDone(ctx, port, &done))
        return 1;
    // While the reset bit is set, none of the firmware registers is read.
    if (!done) {
        *ready = 0;
        return 0;
    }
    uint16_t state, detail;
    if (mtdGetFirmwareState(ctx, port, &state, &detail))
        return 1;
    // State 2 is the one mtdEnterLowPower waits for. Leaving here also avoids the version check,
    // which could turn a plain "not ready" into an error.
    if (state == 2) {
        *ready = 0;
        return 0;
    }
    uint8_t major, minor, inc, test;
    uint16_t s;
    // An all-zero firmware version ends here as an error, not as "not ready".
    if (mtdGetFirmwareVersion(ctx, port, &major, &minor, &inc, &test) ||
        mtdReadFirmwareStatus(ctx, port, &s))
        return 1;
    // The bits in 0xAB3C block readiness for all firmware, those in 0x0041 only when the test
    // number is nonzero. Status 0x0001 therefore passes with test 0 but not with test 2.
    if ((test != 0 && (s & 0x0041)) || (s & 0xAB3C)) {
        *ready = 0;
        return 0;
    }
    if (state == 3 || state == 8)
        *ready = 0;
    return 0;
}

int mtdSetPmaLowPower(mtd_context *ctx, uint16_t port)
{
    return write_field(ctx, port, reg::kPmaControl, 11, 1, 1);
}

// Clears the PCS bit too, which mtdSetPmaLowPower does not set, so that a PCS power-down made
// elsewhere does not outlast this call.
int mtdClearLowPower(mtd_context *ctx, uint16_t port)
{
    if (write_field(ctx, port, reg::kPmaControl, 11, 1, 0))
        return 1;
    return write_field(ctx, port, reg::kPcsControl, 11, 1, 0);
}

// Powers down the PCS sides, then the PMA, waits for the firmware to follow, and finally pulses
// two control registers. The null test must come first because the helper reads the device word.
int mtdEnterLowPower(mtd_context *ctx, uint16_t port)
{
    if (!ctx || set_power_down_all_sides(ctx, port, 1))
        return 1;
    if (mtdSetPmaLowPower(ctx, port))
        return 1;
    // Waits for state 2 in the field that mtdGetFirmwareState decodes. If it does not appear in
    // time the call fails with the power-down bits still set and the pulse below not sent.
    if (poll_field(ctx, port, reg::kFirmwareState, 8, 4, 2, 500))
        return 1;
    uint16_t c6, c3, v;
    if (read_reg(ctx, port, reg::kLowPowerCtlB, &c6) ||
        read_reg(ctx, port, reg::kLowPowerCtlA, &c3))
        return 1;
    // Sets bit 15 and forces bits 12-13 to 01, whatever they were: both 0x0000 and 0x3000 become
    // 0x9000. The saved c6 stays unmodified for the restore.
    mtdPutBitsInWord(static_cast<uint16_t>(c6 | 0x8000), 1, 12, 2, &v);
    if (write_reg(ctx, port, reg::kLowPowerCtlB, v) ||
        write_reg(ctx, port, reg::kLowPowerCtlA, static_cast<uint16_t>(c3 | 0x9000)))
        return 1;
    // Writing the saved values back ends the pulse and leaves both registers as they were found.
    if (write_reg(ctx, port, reg::kLowPowerCtlB, c6) ||
        write_reg(ctx, port, reg::kLowPowerCtlA, c3))
        return 1;
    return 0;
}

// Undoes the power-down in the order in which it was made, sides first and then PMA and PCS. It
// does not wait for the firmware to leave its low-power state.
int mtdLeaveLowPower(mtd_context *ctx, uint16_t port)
{
    if (!ctx || set_power_down_all_sides(ctx, port, 0))
        return 1;
    return mtdClearLowPower(ctx, port);
}

int mtdRestartControlUnit(mtd_context *ctx, uint16_t port)
{
    if (!ctx)
        return 1;
    // The even port of each pair owns the pair's control unit.
    if ((port & 1) && is_pair_package(ctx))
        return 1;
    return write_field(ctx, port, reg::kUnitControl, 12, 1, 1);
}

// The boot bit is written before the restart, so that it is in place when the unit boots again.
// The call does not wait for the result; mtdInDownloadMode can be used to check it.
int mtdEnterDownloadMode(mtd_context *ctx, uint16_t port)
{
    if (write_field(ctx, port, reg::kUnitBoot, 5, 1, 1))
        return 1;
    return mtdRestartControlUnit(ctx, port);
}

int mtdLeaveDownloadMode(mtd_context *ctx, uint16_t port)
{
    if (write_field(ctx, port, reg::kUnitBoot, 5, 1, 0))
        return 1;
    return mtdRestartControlUnit(ctx, port);
}

// The reset bit depends on the device: family 1B0 has it in the host type register, the others in
// kUnitControl. Grouped packages must first pass a check of the host interface type.
int mtdSoftResetControlUnit(mtd_context *ctx, uint16_t port)
{
    if (!ctx)
        return 1;
    const uint32_t w = ctx->device_word;
    if (is_family(w, MTD_FAMILY_1B0)) {
        uint16_t v;
        if (read_reg(ctx, port, reg::kHostType1B0, &v))
            return 1;
        uint16_t mode = v & 7;
        // Types 1 and 2 need a package of 4 or 8 ports and use bit 4, so 0x0002 is written back as
        // 0x0012. Other types use bit 15. ORing into the value read preserves the type in the low
        // bits.
        if (mode == 1 || mode == 2) {
            if (ctx->port_count != 4 && ctx->port_count != 8)
                return 1;
            v |= 0x0010;
        } else {
            v |= 0x8000;
        }
        return write_reg(ctx, port, reg::kHostType1B0, v);
    }
    if (is_grouped_package(ctx)) {
        uint16_t type, flag, field_b, rate;
        if (mtdGetHostInterfaceMode(ctx, port, &type, &flag, &field_b, &rate))
            return 1;
        if (is_type_needing_f007(type)) {
            uint16_t bit;
            // A failed read and a cleared bit both refuse the reset; the order matters because the
            // bit is valid only after a successful read.
            if (read_field(ctx, port, reg::kUnitRate, 6, 1, &bit) || bit != 1)
                return 1;
        }
    }
    return write_field(ctx, port, reg::kUnitControl, 15, 1, 1);
}

// Which port receives the reset depends on the family and port count, so a caller may pass any
// port of the package.
int mtdResetWholeChip(mtd_context *ctx, uint16_t port)
{
    if (!ctx)
        return 1;
    const uint32_t w = ctx->device_word;
    const unsigned n = ctx->port_count;
    if (is_family(w, MTD_FAMILY_1A0)) {
        // Guards the division in the next statement.
        if (n == 0)
            return 1;
        // Picks the last port of the package that holds this port: with n = 4 and port 5 it is 4 *
        // (1 + 1) - 1 = 7.
        uint16_t last = static_cast<uint16_t>(n * (port / n + 1) - 1);
        return write_field(ctx, last, reg::kUnitControl, 14, 1, 1);
    }
    // The upper half is reset before the lower, with a pause after each: for port 13 the base is
    // 8, so port 12 comes first and port 8 follows after 225 ms. The whole register is written
    // without a read, so its other bits become 0.
    if (is_3c0_plain(w) && n == 8) {
        uint16_t base = static_cast<uint16_t>((port / 8) * 8);
        if (write_reg(ctx, static_cast<uint16_t>(base + 4), reg::kUnitControl, 0x4000) ||
            mtdDelayMs(ctx, 225) || write_reg(ctx, base, reg::kUnitControl, 0x4000) ||
            mtdDelayMs(ctx, 10))
            return 1;
        return 0;
    }
    return write_field(ctx, port, reg::kUnitControl, 14, 1, 1);
}

int mtdSetUnitMode(mtd_context *ctx, uint16_t port, uint16_t mode, uint16_t kind)
{
    if (mode < 1 || mode > 3)
        return 1;
    if (write_field(ctx, port, reg::kUnitConfig, 12, 2, mode))
        return 1;
    if (kind > 3)
        return 1;
    // The two bits of kind are stored apart, the low one in bit 14 and the high one in bit 11.
    // Kind 3 sets both and kind 2 only bit 11.
    if (write_field(ctx, port, reg::kUnitConfig, 14, 1, (kind == 1 || kind == 3) ? 1 : 0))
        return 1;
    return write_field(ctx, port, reg::kUnitConfig, 11, 1, (kind == 2 || kind == 3) ? 1 : 0);
}

// Joins the scattered kind bits again: 0x6800 gives mode 2 and kind 3. Mode can read as 0, which
// mtdSetUnitMode would refuse.
int mtdGetUnitMode(mtd_context *ctx, uint16_t port, uint16_t *mode, uint16_t *kind)
{
    uint16_t v;
    if (read_reg(ctx, port, reg::kUnitConfig, &v))
        return 1;
    *mode = (v >> 12) & 3;
    *kind = static_cast<uint16_t>(((v >> 14) & 1) | (((v >> 11) & 1) << 1));
    return 0;
}

// Only the value 1 sets the bit; other values, 2 included, clear it. Families 3C0 and 3F0 are
// refused before any access, as in mtdGetControlFlag.
int mtdSetControlFlag(mtd_context *ctx, uint16_t port, uint16_t value)
{
    if (!ctx || is_family(ctx->device_word, MTD_FAMILY_3C0) ||
        is_family(ctx->device_word, MTD_FAMILY_3F0))
        return 1;
    return write_field(ctx, port, reg::kUnitControl, 11, 1, value == 1 ? 1 : 0);
}

int mtdGetControlFlag(mtd_context *ctx, uint16_t port, uint16_t *flag)
{
    if (!ctx || is_family(ctx->device_word, MTD_FAMILY_3C0) ||
        is_family(ctx->device_word, MTD_FAMILY_3F0))
        return 1;
    return read_field(ctx, port, reg::kUnitControl, 11, 1, flag);
}

int mtdSetUnitConfig(mtd_context *ctx, uint16_t port, uint16_t p, uint16_t q, uint16_t r,
                     uint16_t s, uint16_t t, uint16_t restart, uint16_t last)
{
    if (!ctx || !is_old_family(ctx->device_word))
        return 1;
    const uint32_t w = ctx->device_word;
    // All arguments are checked before the first write, so a rejected call leaves the registers
    // alone. For q the accepted values are 0-4 and 7.
    if (p > 3 || q == 5 || q == 6 || q > 7)
        return 1;
    // On this variant r may be 0 or 8 and is stored as 0. mtdGetUnitConfig reports 8 there, so
    // what it returns can be passed back in.
    if (is_family(w, MTD_FAMILY_1A0) && (w & MTD_CAP_C)) {
        if (r != 0 && r != 8)
            return 1;
        r = 0;
    } else if (is_family(w, MTD_FAMILY_180)) {
        // Family 180 takes r from 0 to 3, while the remaining 1A0 devices take 0-4 and 7. Whatever
        // passes fits the three-bit field written below.
        if (r > 3)
            return 1;
    } else if (r > 4 && r != 7) {
        return 1;
    }
    uint16_t f000, f001;
    if (read_reg(ctx, port, reg::kUnitConfig, &f000))
        return 1;
    // Both fields are changed in one copy and written once, which keeps the other bits: with f000
    // = 0, p = 2 and q = 1 the result is 0x0021.
    mtdPutBitsInWord(f000, p, 4, 2, &f000);
    mtdPutBitsInWord(f000, q, 0, 3, &f000);
    if (write_reg(ctx, port, reg::kUnitConfig, f000) ||
        read_reg(ctx, port, reg::kUnitControl, &f001))
        return 1;
    // For s and t any nonzero value counts as 1. Starting from 0, s = 1, t = 0 and r = 3 give
    // 0x0418.
    mtdPutBitsInWord(f001, s ? 1 : 0, 10, 1, &f001);
    mtdPutBitsInWord(f001, t ? 1 : 0, 9, 1, &f001);
    mtdPutBitsInWord(f001, r, 3, 3, &f001);
    if (write_reg(ctx, port, reg::kUnitControl, f001))
        return 1;

    // Without a restart the settings are only stored, and the last argument is ignored.
    if (!restart)
        return 0;
    if (mtdSoftResetControlUnit(ctx, port))
        return 1;
    // Setting 1 also involves the port itself. If the reset bit and status bit 7 are both 0, the
    // port is reset; if both are 1, nothing more is done; if they differ, the call fails.
    if (q == 1) {
        uint16_t reset_bit, ready_bit;
        if (read_field(ctx, port, reg::kPmaControl, 15, 1, &reset_bit) ||
            read_field(ctx, port, reg::kFirmwareStatus, 7, 1, &ready_bit))
            return 1;
        if (reset_bit != ready_bit)
            return 1;
        if (reset_bit == 0) {
            // The reset is started with timeout 0 because completion is judged by status bit 7,
            // polled with a limit of 500, and not by the reset bit.
            if (mtdDelayMs(ctx, 10) || mtdSoftResetPort(ctx, port, 0) || mtdDelayMs(ctx, 10) ||
                poll_field(ctx, port, reg::kFirmwareStatus, 7, 1, 1, 500))
                return 1;
        }
    }
    return last == 1 ? 1 : 0;
}

int mtdGetUnitConfig(mtd_context *ctx, uint16_t port, uint16_t *p, uint16_t *q, uint16_t *r,
                     uint16_t *s, uint16_t *t)
{
    if (!ctx || !is_old_family(ctx->device_word))
        return 1;
    uint16_t f000, f001;
    if (read_reg(ctx, port, reg::kUnitConfig, &f000) ||
        read_reg(ctx, port, reg::kUnitControl, &f001))
        return 1;
    *p = (f000 >> 4) & 3;
    *q = f000 & 7;
    *s = (f001 >> 10) & 1;
    *t = (f001 >> 9) & 1;
    *r = (f001 >> 3) & 7;
    // Replaces the decoded bits with fixed values on this variant, whatever the register holds.
    if (is_family(ctx->device_word, MTD_FAMILY_1A0) && (ctx->device_word & MTD_CAP_C)) {
        *r = 8;
        *s = 0;
        *t = 0;
    }
    return 0;
}

// Reads the words in order and stops at the first failure, so earlier entries may already be
// filled when 1 is returned.
int mtdReadStatusWords(mtd_context *ctx, uint16_t port, uint16_t words[3])
{
    if (read_reg(ctx, port, reg::kStatusWord0, &words[0]) ||
        read_reg(ctx, port, reg::kStatusWord1, &words[1]) ||
        read_reg(ctx, port, reg::kStatusWord2, &words[2]))
        return 1;
    return 0;
}

// Decodes the old families itself and passes the rest to mtdGetHostInterfaceMode, with field_a and
// flag_b set to 0 because that call does not supply them.
int mtdGetHostInterfaceConfig(mtd_context *ctx, uint16_t port, uint16_t *type, uint16_t *flag,
                              uint16_t *field_a, uint16_t *flag_b, uint16_t *field_b,
                              uint16_t *rate)
{
    if (!ctx)
        return 1;
    const uint32_t w = ctx->device_word;
    if (is_old_family(w)) {
        uint16_t f000, f001;
        if (read_reg(ctx, port, reg::kUnitControl, &f001) ||
            read_reg(ctx, port, reg::kUnitConfig, &f000))
            return 1;
        *type = f001 & 7;
        *flag = (f000 >> 3) & 1;
        *field_a = (f000 >> 8) & 3;
        *flag_b = (f000 >> 10) & 1;
        *field_b = (f000 >> 6) & 3;
        // Family 1A0 has a two-bit rate to read. Family 180 gets 4, a value such a field cannot
        // hold, so it stands apart from a rate that was read.
        if (is_family(w, MTD_FAMILY_1A0))
            return read_field(ctx, port, reg::kUnitRateOld, 0, 2, rate);
        *rate = 4;
        return 0;
    }
    *field_a = 0;
    *flag_b = 0;
    return mtdGetHostInterfaceMode(ctx, port, type, flag, field_b, rate);
}

int mtdGetHostInterfaceMode(mtd_context *ctx, uint16_t port, uint16_t *type, uint16_t *flag,
                            uint16_t *field_b, uint16_t *rate)
{
    if (!ctx)
        return 1;
    const uint32_t w = ctx->device_word;
    const unsigned n = ctx->port_count;
    uint16_t f000, f001, f007;
    // The two functions call each other, but this cannot loop: mtdGetHostInterfaceConfig handles
    // family 1A0 without coming back here.
    if (is_family(w, MTD_FAMILY_1A0) && (w & MTD_CAP_C)) {
        uint16_t field_a, flag_b;
        return mtdGetHostInterfaceConfig(ctx, port, type, flag, &field_a, &flag_b, field_b, rate);
    }
    if (is_family(w, MTD_FAMILY_1B0)) {
        uint16_t c04a;
        if (read_reg(ctx, port, reg::kHostType1B0, &c04a) ||
            read_reg(ctx, port, reg::kUnitConfig, &f000))
            return 1;
        *type = c04a & 7;
        *flag = (f000 >> 3) & 1;
        *field_b = (f000 >> 6) & 3;
        // On this family the type decides where the rate comes from: bits 4-5 of kUnitRate for
        // type 6, bits 2-3 for type 0, and kUnitRateOld otherwise.
        if (*type == 6)
            return read_field(ctx, port, reg::kUnitRate, 4, 2, rate);
        if (*type == 0) {
            uint16_t r;
            if (read_field(ctx, port, reg::kUnitRate, 2, 2, &r))
                return 1;
            // For type 0 the raw field is translated: 0 stays 0, 1 becomes 2, and 2 or 3 is an
            // error.
            if (r == 0)
                *rate = 0;
            else if (r == 1)
                *rate = 2;
            else
                return 1;
            return 0;
        }
        return read_field(ctx, port, reg::kUnitRateOld, 0, 2, rate);
    }
    const bool plain_grouped = is_3c0_plain(w) && (n == 8 || n == 4);
    const bool f3f0_single = is_family(w, MTD_FAMILY_3F0) && n == 1;
    const bool f3f0_octet = is_family(w, MTD_FAMILY_3F0) && n == 8;
    // A device that fits none of these layouts is refused before any register is read.
    if (!(plain_grouped || f3f0_single || f3f0_octet || is_3c0_b3(w)))
        return 1;
    if (read_reg(ctx, port, reg::kUnitConfig, &f000) ||
        read_reg(ctx, port, reg::kUnitControl, &f001) || read_reg(ctx, port, reg::kUnitRate, &f007))
        return 1;
    // Raw fields for the branches below. With f001 = 2 and f007 = 0x08, t is 2 and r is 2, which a
    // grouped package reports as type 10.
    const uint16_t t = f001 & 7;
    const uint16_t r = (f007 >> 2) & 3;
    const bool v = (f007 >> 7) & 1;
    *flag = (f000 >> 3) & 1;
    *field_b = 4;
    if (plain_grouped) {
        *rate = r;
        *type = t;
        // The raw type is refined by the rate and by bit 7 of kUnitRate. The test for r == 2 must
        // precede the plain t == 2 branch, or type 10 would never be reported.
        if (t == 1 && r == 2) {
            *type = 9;
        } else if (t == 2 && r == 2) {
            *type = 10;
        } else if (t == 2) {
            // Only this case needs another register, whose bit 13 separates type 11 from plain
            // type 2.
            uint16_t bit;
            if (read_field(ctx, port, reg::kHostGroupFlag, 13, 1, &bit))
                return 1;
            if (bit)
                *type = 11;
        } else if (t == 6 && v) {
            *type = 14;
        }
    } else if (f3f0_single) {
        *type = t;
        *rate = t ? 4 : r;
    } else if (f3f0_octet) {
        *rate = (t || v) ? 4 : r;
        *type = t;
        // The same refinement without type 11. It uses the raw r, because *rate has already been
        // set to 4 for nonzero types.
        if (t == 1 && r == 2)
            *type = 9;
        else if (t == 2 && r == 2)
            *type = 10;
        else if (t == 6 && v)
            *type = 14;
    } else {
        *type = t;
        *rate = 4;
    }
    return 0;
}

} // extern "C"
