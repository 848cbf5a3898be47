// SerDes side PCS: the gigabit and high-speed PCS control and status registers of the host
// side (MMD 4) and, on families that have one, the line side (MMD 3), the two side loopbacks
// and the host option.
#include "mtd_api.h"
#include "mtd_internal.h"
#include "mtd_regs.h"

using namespace mtd;

namespace
{

// Any nonzero on sets the bit, so callers can pass flags or comparisons as they are. The cast
// drops the upper half that integer promotion adds.
uint16_t put_bit(uint16_t v, unsigned bit, uint16_t on)
{
    return on ? static_cast<uint16_t>(v | (1u << bit)) : static_cast<uint16_t>(v & ~(1u << bit));
}

} // namespace

extern "C" {

// Reads the register, replaces the listed bits and writes it back once, so the new settings take
// effect together and the remaining bits keep their values. Apart from speed 3, no argument means
// "leave as is": a 0 clears its bit.
int mtdSetGigPcsControl(mtd_context *ctx, uint16_t port, uint16_t mmd, uint16_t loopback,
                        uint16_t speed, uint16_t an_enable, uint16_t power_down,
                        uint16_t restart_an, uint16_t reset)
{
    if (!side_allowed(ctx, mmd) || speed > 3)
        return 1;
    uint16_t v;
    if (mtdReadMmdReg(ctx, port, mmd, reg::kGigPcsControl, &v))
        return 1;
    v = put_bit(v, 14, loopback);
    // The speed is split over two bits: 0 clears both, 1 sets bit 13, 2 sets bit 6. With 3 both
    // keep what was read.
    if (speed != 3) {
        v = put_bit(v, 6, speed == 2);
        v = put_bit(v, 13, speed == 1);
    }
    v = put_bit(v, 12, an_enable);
    v = put_bit(v, 11, power_down);
    v = put_bit(v, 9, restart_an);
    v = put_bit(v, 15, reset);
    return mtdWriteMmdReg(ctx, port, mmd, reg::kGigPcsControl, v);
}

// Speed is put together from bit 6 (worth 2) and bit 13 (worth 1): 0x2000 gives 1, 0x0040 gives 2.
// Both bits set give 3, which mtdSetGigPcsControl takes as "unchanged", so a value read here can
// be passed back. The outputs are written only after a successful read.
int mtdGetGigPcsControl(mtd_context *ctx, uint16_t port, uint16_t mmd, uint16_t *loopback,
                        uint16_t *speed, uint16_t *an_enable, uint16_t *power_down)
{
    if (!side_allowed(ctx, mmd))
        return 1;
    uint16_t v;
    if (mtdReadMmdReg(ctx, port, mmd, reg::kGigPcsControl, &v))
        return 1;
    *loopback = (v >> 14) & 1;
    *speed = static_cast<uint16_t>(2 * ((v >> 6) & 1) + ((v >> 13) & 1));
    *an_enable = (v >> 12) & 1;
    *power_down = (v >> 11) & 1;
    return 0;
}

// Overwrites loopback, power-down and reset together, so a caller who wants to change one must
// pass the present values of the others, as mtdSetHostOption does.
int mtdSetHighSpeedPcsControl(mtd_context *ctx, uint16_t port, uint16_t mmd, uint16_t loopback,
                              uint16_t power_down, uint16_t reset)
{
    if (!side_allowed(ctx, mmd))
        return 1;
    uint16_t v;
    if (mtdReadMmdReg(ctx, port, mmd, reg::kHsPcsControl, &v))
        return 1;
    v = put_bit(v, 14, loopback);
    v = put_bit(v, 11, power_down);
    v = put_bit(v, 15, reset);
    if (mtdWriteMmdReg(ctx, port, mmd, reg::kHsPcsControl, v))
        return 1;
    // This family also has a three-bit field at bit 13 that must follow the loopback bit: 5
    // (0xA000) with loopback, 1 (0x2000) without. If this second write fails, the control register
    // has already changed.
    if (is_family(ctx->device_word, MTD_FAMILY_1B0))
        return write_field(ctx, port, reg::kHostLoopbackField1B0, 13, 3, loopback ? 5 : 1);
    return 0;
}

int mtdGetHighSpeedPcsControl(mtd_context *ctx, uint16_t port, uint16_t mmd, uint16_t *loopback,
                              uint16_t *power_down)
{
    if (!side_allowed(ctx, mmd))
        return 1;
    uint16_t v;
    if (mtdReadMmdReg(ctx, port, mmd, reg::kHsPcsControl, &v))
        return 1;
    *loopback = (v >> 14) & 1;
    *power_down = (v >> 11) & 1;
    return 0;
}

int mtdGetGigPcsStatus(mtd_context *ctx, uint16_t port, uint16_t mmd, uint16_t *complete,
                       uint16_t *remote_fault, uint16_t *link_first, uint16_t *link_second)
{
    if (!side_allowed(ctx, mmd))
        return 1;
    // The link bit latches a drop until it is read: the first read reports it, the second the
    // state now.
    uint16_t v, again;
    // The order of the two reads matters, and || keeps it. They also use up the latched drop, so a
    // later call no longer sees it. link_first 0 with link_second 1 means the link was lost since
    // the last read and is back.
    if (mtdReadMmdReg(ctx, port, mmd, reg::kGigPcsStatus, &v) ||
        mtdReadMmdReg(ctx, port, mmd, reg::kGigPcsStatus, &again))
        return 1;
    *complete = (v >> 5) & 1;
    *remote_fault = (v >> 4) & 1;
    *link_first = (v >> 2) & 1;
    *link_second = (again >> 2) & 1;
    return 0;
}

// A mode above 1 leaves the option alone. Reset is honoured only on the two older families, and
// only when it is exactly 1; there it can be asked for without a change of mode.
int mtdSetHostOption(mtd_context *ctx, uint16_t port, uint16_t mode, uint16_t reset)
{
    if (!ctx)
        return 1;
    const uint32_t w = ctx->device_word;
    if (is_family(w, MTD_FAMILY_1A0) || is_family(w, MTD_FAMILY_1B0)) {
        // The old one-bit option is inverted: mode 0 writes 1 and mode 1 writes 0.
        if (mode <= 1 && write_field(ctx, port, reg::kHostOptionOld, 0, 1, mode == 0 ? 1 : 0))
            return 1;
        if (reset != 1)
            return 0;
        // The setter rewrites loopback and power-down along with the reset bit, so their present
        // values are read first; otherwise the reset would also switch them off.
        uint16_t loopback, power_down;
        if (mtdGetHighSpeedPcsControl(ctx, port, reg::kMmdHost, &loopback, &power_down))
            return 1;
        return mtdSetHighSpeedPcsControl(ctx, port, reg::kMmdHost, loopback, power_down, 1);
    }
    if (mode > 1)
        return 0;
    // Here the option is two bits wide at bit 2: mode 0 writes 2 (0x8 in the register) and mode 1
    // writes 3 (0xC).
    return write_field(ctx, port, reg::kHostOptionNew, 2, 2, mode == 0 ? 2 : 3);
}

// Reads the register twice and mixes the results: flags 0, 1 and 5 come from the first read, 2, 3,
// 4 and 6 from the second. Flags 5 and 6 are the same bit 2 at both reads. For example, 0x0800
// followed by 0x0004 gives {1, 0, 0, 0, 0, 0, 1}.
int mtdGetHighSpeedPcsStatus(mtd_context *ctx, uint16_t port, uint16_t mmd, uint16_t flags[7])
{
    if (!side_allowed(ctx, mmd))
        return 1;
    uint16_t first, second;
    if (mtdReadMmdReg(ctx, port, mmd, reg::kHsPcsStatus1, &first) ||
        mtdReadMmdReg(ctx, port, mmd, reg::kHsPcsStatus1, &second))
        return 1;
    flags[0] = (first >> 11) & 1;
    flags[1] = (first >> 10) & 1;
    flags[2] = (second >> 9) & 1;
    flags[3] = (second >> 8) & 1;
    flags[4] = (second >> 7) & 1;
    flags[5] = (first >> 2) & 1;
    flags[6] = (second >> 2) & 1;
    return 0;
}

// The first pair of flags holds bits 11 and 10 of the first read, the second pair the same bits of
// the second. 0x0800 followed by 0 gives {1, 0, 0, 0}: reported once, then gone.
int mtdGetHighSpeedPcsFaults(mtd_context *ctx, uint16_t port, uint16_t mmd, uint16_t flags[4])
{
    if (!side_allowed(ctx, mmd))
        return 1;
    uint16_t first, second;
    if (mtdReadMmdReg(ctx, port, mmd, reg::kHsPcsStatus2, &first) ||
        mtdReadMmdReg(ctx, port, mmd, reg::kHsPcsStatus2, &second))
        return 1;
    flags[0] = (first >> 11) & 1;
    flags[1] = (first >> 10) & 1;
    flags[2] = (second >> 11) & 1;
    flags[3] = (second >> 10) & 1;
    return 0;
}

// One read supplies all three flags: 0x1001 gives {1, 0, 1}.
int mtdGetBaseRStatus(mtd_context *ctx, uint16_t port, uint16_t mmd, uint16_t flags[3])
{
    if (!side_allowed(ctx, mmd))
        return 1;
    uint16_t v;
    if (mtdReadMmdReg(ctx, port, mmd, reg::kBaseRStatus1, &v))
        return 1;
    flags[0] = (v >> 12) & 1;
    flags[1] = (v >> 1) & 1;
    flags[2] = v & 1;
    return 0;
}

// All four values come from one read and so belong together. The 0x3F mask keeps the two flag bits
// out of the count: 0xC503 gives lock 1, high_ber 1, ber_count 5 and errored_blocks 3. The counts
// can reach 63 and 255.
int mtdGetBaseRStatus2(mtd_context *ctx, uint16_t port, uint16_t mmd, uint16_t *block_lock,
                       uint16_t *high_ber, uint8_t *ber_count, uint8_t *errored_blocks)
{
    if (!side_allowed(ctx, mmd))
        return 1;
    uint16_t v;
    if (mtdReadMmdReg(ctx, port, mmd, reg::kBaseRStatus2, &v))
        return 1;
    *block_lock = (v >> 15) & 1;
    *high_ber = (v >> 14) & 1;
    *ber_count = (v >> 8) & 0x3F;
    *errored_blocks = static_cast<uint8_t>(v);
    return 0;
}

int mtdSetLoopbackA(mtd_context *ctx, uint16_t port, uint16_t mmd, uint16_t side_flag,
                    uint16_t enable)
{
    // On the host side only bit 12 is switched, and side_flag has no effect.
    if (mmd == reg::kMmdHost)
        return write_field(ctx, port, on_side(mmd, reg::kSideLoopback), 12, 1, enable ? 1 : 0);
    if (mmd != reg::kMmdPcs || !side_allowed(ctx, mmd))
        return 1;
    if (write_field(ctx, port, on_side(mmd, reg::kHsPcsControl), 14, 1, enable ? 1 : 0))
        return 1;
    // Bit 6 is the inverse of side_flag and is written when the loopback is switched off too, so
    // side_flag matters in both directions.
    return write_field(ctx, port, on_side(mmd, reg::kSideLoopback), 6, 1, side_flag ? 0 : 1);
}

// The mirror image of mtdSetLoopbackA: the bit 12 loopback is here on the line side, and the one
// through control bit 14 and bit 6 on the host side.
int mtdSetLoopbackB(mtd_context *ctx, uint16_t port, uint16_t mmd, uint16_t side_flag,
                    uint16_t enable)
{
    if (mmd == reg::kMmdPcs) {
        if (!side_allowed(ctx, mmd))
            return 1;
        return write_field(ctx, port, on_side(mmd, reg::kSideLoopback), 12, 1, enable ? 1 : 0);
    }
    // The host path does not go through side_allowed, so ctx is tested here, before device_word is
    // read below.
    if (mmd != reg::kMmdHost || !ctx)
        return 1;
    if (write_field(ctx, port, on_side(mmd, reg::kHsPcsControl), 14, 1, enable ? 1 : 0))
        return 1;
    const uint32_t w = ctx->device_word;
    if (is_family(w, MTD_FAMILY_3C0) &&
        write_field(ctx, port, reg::kHostLoopbackField3C0, 0, 2, enable == 1 ? 3 : 0))
        return 1;
    // Same field and values as in mtdSetHighSpeedPcsControl; the two have to stay in step.
    if (is_family(w, MTD_FAMILY_1B0) &&
        write_field(ctx, port, reg::kHostLoopbackField1B0, 13, 3, enable ? 5 : 1))
        return 1;
    return write_field(ctx, port, on_side(mmd, reg::kSideLoopback), 6, 1, side_flag ? 0 : 1);
}

// The change of interface settings that precedes the loopback is asked for with last = 0, so a
// completed change lets the loopback bit be written.
int mtdSetHostLoopbackAtSpeed(mtd_context *ctx, uint16_t port, uint16_t speed, uint16_t enable)
{
    if (!ctx)
        return 1;
    const MmdReg loopback = on_side(reg::kMmdHost, reg::kSideLoopback);
    const uint32_t w = ctx->device_word;
    // On these devices speed is not looked at: the loopback bit is switched with the host
    // interface left as configured, unless its type is one of those refused below.
    if ((is_3c0_plain(w) && (ctx->port_count == 8 || ctx->port_count == 4)) ||
        (is_family(w, MTD_FAMILY_3F0) && (ctx->port_count == 8 || ctx->port_count == 1)) ||
        is_3c0_b3(w)) {
        uint16_t type, flag, field_b, rate;
        if (mtdGetHostInterfaceMode(ctx, port, &type, &flag, &field_b, &rate))
            return 1;
        if (type == 1 || type == 2 || type == 3 || type == 9 || type == 10 || type == 11)
            return 1;
        return write_field(ctx, port, loopback, 12, 1, enable ? 1 : 0);
    }
    // The present configuration is read so that type, flag, field_a and flag_b can be handed back
    // unchanged; only field_b and the rate are replaced for the requested speed.
    uint16_t supported, type, flag, field_a, flag_b, field_b, rate;
    if (mtdGetSupportedSpeeds(ctx, port, &supported) ||
        mtdGetHostInterfaceConfig(ctx, port, &type, &flag, &field_a, &flag_b, &field_b, &rate))
        return 1;
    uint16_t new_field, new_rate;
    switch (speed) {
    case MTD_SPEED_10M_HD:
    case MTD_SPEED_10M_FD:
        new_field = 0;
        new_rate = 4;
        break;
    case MTD_SPEED_100M_HD:
    case MTD_SPEED_100M_FD:
        new_field = 1;
        new_rate = 4;
        break;
    case MTD_SPEED_1G_HD:
    case MTD_SPEED_1G_FD:
        new_field = 2;
        new_rate = 4;
        break;
    case MTD_SPEED_10G:
    case MTD_SPEED_2P5G:
    case MTD_SPEED_5G:
        // The speed constants double as bits of the supported mask. Only these three speeds are
        // checked against it, before anything is written.
        if (!(supported & speed))
            return 1;
        new_field = 3;
        new_rate = speed == MTD_SPEED_10G ? 0 : speed == MTD_SPEED_2P5G ? 3 : 2;
        break;
    // Speed has to equal one of the constants; a mask of several speeds ends here.
    default:
        return 1;
    }
    // On this family the rate is 4 at every speed, so 10G is set as field 3 with rate 4, not 0.
    if (is_family(w, MTD_FAMILY_180))
        new_rate = 4;
    if (mtdSetHostInterfaceConfig(ctx, port, type, flag, field_a, flag_b, new_field, new_rate, 1,
                                  0))
        return 1;
    // Also reached with enable 0, so switching the loopback off needs a valid speed too and passes
    // through the same change of settings.
    return write_field(ctx, port, loopback, 12, 1, enable ? 1 : 0);
}

} // extern "C"
