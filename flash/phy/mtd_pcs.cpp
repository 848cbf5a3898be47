// SerDes side PCS control: the gigabit and high-speed PCS control registers of the host side
// (MMD 4) and, on families that have one, the line side (MMD 3).
#include "mtd_api.h"
#include "mtd_internal.h"
#include "mtd_regs.h"

using namespace mtd;

namespace
{

// Only 0x180 and 0x1A0 without capability C have a line-side SerDes.
bool side_allowed(const mtd_context *ctx, uint16_t mmd)
{
    if (!ctx)
        return false;
    if (mmd == 4)
        return true;
    if (mmd != 3)
        return false;
    const uint32_t w = ctx->device_word;
    return (is_family(w, MTD_FAMILY_180) || is_family(w, MTD_FAMILY_1A0)) && !(w & MTD_CAP_C);
}

uint16_t put_bit(uint16_t v, unsigned bit, uint16_t on)
{
    return on ? static_cast<uint16_t>(v | (1u << bit)) : static_cast<uint16_t>(v & ~(1u << bit));
}

} // namespace

extern "C" {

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

} // extern "C"
