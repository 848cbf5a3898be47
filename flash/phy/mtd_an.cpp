// Copper auto-negotiation: advertised and forced speeds, pause, master/slave preference, the
// link partner's abilities, the resolved speed and the PHY's own option bits.
#include "mtd_api.h"
#include "mtd_internal.h"
#include "mtd_regs.h"

#include <initializer_list>

using namespace mtd;

namespace
{

// Bits 7 to 10 of a speed mask. They cannot be advertised and appear in no mask from
// mtdGetSupportedSpeeds.
constexpr uint16_t kForcedMask = 0x0780;
constexpr uint16_t kMultiGig = MTD_SPEED_2P5G | MTD_SPEED_5G;

// Turns auto-negotiation on before restarting it, since mtdRestartAutoNeg sets only the restart
// bit. This is also what brings a port back to negotiating after mtdForceSpeed has cleared bit 12.
int restart_an(mtd_context *ctx, uint16_t port)
{
    if (write_field(ctx, port, reg::kAnControl, 12, 1, 1))
        return 1;
    return mtdRestartAutoNeg(ctx, port);
}

// The last step of the setters that take a restart argument. With 0 the registers are changed but
// no negotiation is started, so several settings can be made and the last one can restart for them
// all.
int restart_if(mtd_context *ctx, uint16_t port, uint16_t restart)
{
    return restart ? restart_an(ctx, port) : 0;
}

// Also covers a null ctx for its callers, because mtdGetSupportedSpeeds fails on it. After a
// failure *yes is not set.
int supports_multigig(mtd_context *ctx, uint16_t port, bool *yes)
{
    uint16_t supported;
    if (mtdGetSupportedSpeeds(ctx, port, &supported))
        return 1;
    *yes = (supported & kMultiGig) != 0;
    return 0;
}

bool is_family_of(mtd_context *ctx, std::initializer_list<uint32_t> families)
{
    for (uint32_t f : families) {
        if (is_family(ctx->device_word, f))
            return true;
    }
    return false;
}

// An option bit of 1.0xC000; inverted when the bit disables what the flag enables.
int set_option_bit(mtd_context *ctx, uint16_t port, uint8_t bit, bool on, uint16_t restart)
{
    // on is the raw value of the bit. The inversion is done by the callers, which pass !flag where
    // needed.
    if (write_field(ctx, port, reg::kOptions, bit, 1, on ? 1 : 0))
        return 1;
    return restart_if(ctx, port, restart);
}

// Master/slave bits of 7.0x0020: the bits of mask take the values of bits.
int set_master_slave(mtd_context *ctx, uint16_t port, uint16_t mask, uint16_t bits,
                     uint16_t restart)
{
    // bits must lie within mask, as anything outside it would be set too. With mask 0xA000 and
    // bits 0x2000, a register of 0xC181 becomes 0x4181 and then 0x6181, so bit 14 survives.
    uint16_t v;
    if (read_reg(ctx, port, reg::kAnMultiGigControl, &v) ||
        write_reg(ctx, port, reg::kAnMultiGigControl, static_cast<uint16_t>((v & ~mask) | bits)))
        return 1;
    return restart_if(ctx, port, restart);
}

// A speed mask from the 10/100 abilities (bits 0-3), the two 1000M bits (bits 4-5), and the
// 10G, 2.5G and 5G bits of the multi-gig register at the given positions; 0x180 has no 2.5G/5G.
uint16_t speed_mask(const mtd_context *ctx, uint16_t low, uint16_t gig, uint16_t multi,
                    unsigned bit_10g, unsigned bit_2p5g, unsigned bit_5g)
{
    // The callers shift both values down first. A partner word of 0x01E1 shifted by 5 gives 0xF,
    // and a gigabit value of 2 adds 0x20, for 0x2F together.
    uint16_t m = static_cast<uint16_t>((low & 0xF) | ((gig & 3) << 4));
    if ((multi >> bit_10g) & 1)
        m |= MTD_SPEED_10G;
    // On this family the two bits are ignored even if they read as 1.
    if (!is_family(ctx->device_word, MTD_FAMILY_180)) {
        if ((multi >> bit_2p5g) & 1)
            m |= MTD_SPEED_2P5G;
        if ((multi >> bit_5g) & 1)
            m |= MTD_SPEED_5G;
    }
    return m;
}

int read_bit(mtd_context *ctx, uint16_t port, MmdReg r, uint8_t bit, uint16_t *flag)
{
    return read_field(ctx, port, r, bit, 1, flag);
}

} // namespace

extern "C" {

// Picks a fixed mask from the device word without reading the port. Bits 0-3 stand for 10/100, 4-5
// for 1000M, 6 for 10G, 11 for 2.5G and 12 for 5G, so 0x183F lacks 10G and 0x083F lacks 5G as
// well. An unknown device fails with the mask at 0.
int mtdGetSupportedSpeeds(mtd_context *ctx, uint16_t port, uint16_t *mask)
{
    (void)port;
    *mask = 0;
    if (!ctx)
        return 1;
    const uint32_t w = ctx->device_word;
    // Tested before the families, so this bit overrides whatever the family would give.
    if (w & MTD_CAP_C)
        *mask = 0x183F;
    else if (is_family(w, MTD_FAMILY_180))
        *mask = 0x007F;
    else if (is_family(w, MTD_FAMILY_1A0))
        *mask = 0x187F;
    else if (is_family(w, MTD_FAMILY_1B0))
        *mask = (w & MTD_CAP_D) ? 0x083F : 0x183F;
    else if (is_3c0_plain(w) || is_family(w, MTD_FAMILY_3F0))
        *mask = 0x187F;
    else if (is_3c0_b3(w))
        *mask = 0x083F;
    else
        return 1;
    return 0;
}

// Checks the request, takes the port out of a forced speed, then spreads the mask over three
// advertisement registers. A mask with an unsupported speed is refused whole, not trimmed, and
// before the port's registers are written.
int mtdSetAdvertisedSpeeds(mtd_context *ctx, uint16_t port, uint16_t mask, uint16_t restart)
{
    if (!ctx)
        return 1;
    const uint32_t w = ctx->device_word;
    const unsigned rev = w & 0xF;
    // The low four bits of the device word decide here; for these values the function fails before
    // it reads or writes a register.
    if (is_family(w, MTD_FAMILY_1A0) &&
        (rev == 0 || rev == 1 || rev == 4 || rev == 5 || rev == 8 || rev == 9))
        return 1;
    uint16_t supported;
    if (mtdGetSupportedSpeeds(ctx, port, &supported))
        return 1;
    // The special value has to be replaced before the checks below, which would otherwise see its
    // bits as speeds.
    if (mask == MTD_SPEED_ALL)
        mask = supported;
    else if (mask & kForcedMask)
        return 1;
    if (mask & ~supported)
        return 1;
    const bool multigig = (supported & kMultiGig) != 0;

    uint16_t forced, forced_bit;
    // Leaving a forced speed resets the port, so it is done before the new values are written. The
    // 0 passed on defers the restart to the end, where it happens at most once.
    if (mtdGetForcedSpeed(ctx, port, &forced, &forced_bit))
        return 1;
    if (forced && mtdLeaveForcedSpeed(ctx, port, 0))
        return 1;

    if (mask) {
        uint16_t v;
        // For mask 0x1823 the 10/100 field gets 3 and the gigabit field 2. Below, bit 12 becomes 0
        // and bits 7 and 8 become 1.
        if (write_field(ctx, port, reg::kAnAdvert, 5, 4, mask & 0xF) ||
            write_field(ctx, port, reg::kAnGigControl, 8, 2, (mask >> 4) & 3) ||
            read_reg(ctx, port, reg::kAnMultiGigControl, &v))
            return 1;
        mtdPutBitsInWord(v, (mask >> 6) & 1, 12, 1, &v);
        // On a device without 2.5G and 5G, bits 7 and 8 keep what was read.
        if (multigig) {
            mtdPutBitsInWord(v, (mask >> 11) & 1, 7, 1, &v);
            mtdPutBitsInWord(v, (mask >> 12) & 1, 8, 1, &v);
        }
        if (write_reg(ctx, port, reg::kAnMultiGigControl, v))
            return 1;
        // Set whenever a speed above 1000M is offered. For lower speeds the bit is left as it is.
        if ((mask & (MTD_SPEED_10G | kMultiGig)) &&
            write_field(ctx, port, reg::kAnControl, 13, 1, 1))
            return 1;
    } else {
        // An empty mask is valid and withdraws every speed. The restart at the end still follows
        // if asked for.
        if (write_field(ctx, port, reg::kAnAdvert, 5, 4, 0) ||
            write_field(ctx, port, reg::kAnGigControl, 8, 2, 0) ||
            write_field(ctx, port, reg::kAnMultiGigControl, 12, 1, 0))
            return 1;
        // One two-bit field at 7 covers both the 2.5G and the 5G bit.
        if (multigig && write_field(ctx, port, reg::kAnMultiGigControl, 7, 2, 0))
            return 1;
    }
    return restart_if(ctx, port, restart);
}

// Always restarts negotiation, unlike mtdSetAdvertisedSpeeds, where the caller chooses.
int mtdAdvertiseAllSpeeds(mtd_context *ctx, uint16_t port)
{
    uint16_t supported;
    if (mtdGetSupportedSpeeds(ctx, port, &supported))
        return 1;
    return mtdSetAdvertisedSpeeds(ctx, port, supported, 1);
}

int mtdGetAdvertisedSpeeds(mtd_context *ctx, uint16_t port, uint16_t *mask)
{
    *mask = 0;
    // Reads back the fields that mtdSetAdvertisedSpeeds writes, so the same positions apply: 5 for
    // 10/100, 8 for 1000M, and 12, 7 and 8 for 10G, 2.5G and 5G.
    uint16_t advert, gig, multi;
    if (!ctx || read_reg(ctx, port, reg::kAnAdvert, &advert) ||
        read_reg(ctx, port, reg::kAnGigControl, &gig) ||
        read_reg(ctx, port, reg::kAnMultiGigControl, &multi))
        return 1;
    *mask = speed_mask(ctx, advert >> 5, gig >> 8, multi, 12, 7, 8);
    return 0;
}

// Accepts exactly one of the four forced values and turns auto-negotiation off. With reset 0 the
// registers are written but the port is not reset.
int mtdForceSpeed(mtd_context *ctx, uint16_t port, uint16_t forced_bit, uint16_t reset)
{
    if (forced_bit != MTD_SPEED_FORCED_10M_HD && forced_bit != MTD_SPEED_FORCED_10M_FD &&
        forced_bit != MTD_SPEED_FORCED_100M_HD && forced_bit != MTD_SPEED_FORCED_100M_FD)
        return 1;
    // Relies on the numeric order of the constants: both 100M values must be no smaller than the
    // 100M half-duplex one, and both 10M values below it.
    const bool is_100 = forced_bit >= MTD_SPEED_FORCED_100M_HD;
    const bool full =
        forced_bit == MTD_SPEED_FORCED_10M_FD || forced_bit == MTD_SPEED_FORCED_100M_FD;
    uint16_t v;
    if (read_reg(ctx, port, reg::kPmaControl, &v))
        return 1;
    // Bits 13 and 6 select the speed together: 0 and 0 for 10M, 1 and 0 for 100M. 100M full duplex
    // thus gives 1, 0 and a duplex bit of 1, which mtdGetForcedSpeed turns back into the same
    // value.
    mtdPutBitsInWord(v, is_100, 13, 1, &v);
    mtdPutBitsInWord(v, 0, 6, 1, &v);
    if (write_reg(ctx, port, reg::kPmaControl, v) ||
        write_field(ctx, port, reg::kAnGigControl, 4, 1, full) ||
        write_field(ctx, port, reg::kAnControl, 12, 1, 0))
        return 1;
    return reset ? mtdSoftResetPort(ctx, port, 1000) : 0;
}

int mtdForceSpeedAndReset(mtd_context *ctx, uint16_t port, uint16_t forced_bit)
{
    return mtdForceSpeed(ctx, port, forced_bit, 1);
}

int mtdLeaveForcedSpeed(mtd_context *ctx, uint16_t port, uint16_t restart)
{
    uint16_t v;
    // 0x2040 sets bits 13 and 6 together, a pair that mtdGetForcedSpeed does not count as forced.
    // Bit 12 is set again only through the restart, so with restart 0 this function does not
    // itself turn negotiation back on.
    if (read_reg(ctx, port, reg::kPmaControl, &v) ||
        write_reg(ctx, port, reg::kPmaControl, static_cast<uint16_t>(v | 0x2040)) ||
        mtdSoftResetPort(ctx, port, 1000))
        return 1;
    return restart_if(ctx, port, restart);
}

// A speed is forced only when negotiation is off and bit 6 is clear. Otherwise both results are 0
// and the call still succeeds, so the return value alone does not tell.
int mtdGetForcedSpeed(mtd_context *ctx, uint16_t port, uint16_t *forced, uint16_t *forced_bit)
{
    *forced = 0;
    *forced_bit = 0;
    uint16_t an, pma, full;
    if (read_bit(ctx, port, reg::kAnControl, 12, &an))
        return 1;
    if (an)
        return 0;
    if (read_reg(ctx, port, reg::kPmaControl, &pma) ||
        read_bit(ctx, port, reg::kAnGigControl, 4, &full))
        return 1;
    const bool b13 = (pma >> 13) & 1, b6 = (pma >> 6) & 1;
    if (b6)
        return 0;
    *forced = 1;
    if (!b13)
        *forced_bit = full ? MTD_SPEED_FORCED_10M_FD : MTD_SPEED_FORCED_10M_HD;
    else
        *forced_bit = full ? MTD_SPEED_FORCED_100M_FD : MTD_SPEED_FORCED_100M_HD;
    return 0;
}

// Replaces two bits of the advertisement register and leaves the speed bits beside them alone.
int mtdSetPauseAdvert(mtd_context *ctx, uint16_t port, uint16_t value, uint16_t restart)
{
    if (write_field(ctx, port, reg::kAnAdvert, 10, 2, value))
        return 1;
    return restart_if(ctx, port, restart);
}

int mtdGetPauseAdvert(mtd_context *ctx, uint16_t port, uint16_t *value)
{
    return read_field(ctx, port, reg::kAnAdvert, 10, 2, value);
}

// Fails with both masks at 0 until negotiation is complete, because the partner's words mean
// nothing before that. second comes from a separate status register and can hold only 2.5G and 5G.
int mtdGetPartnerSpeeds(mtd_context *ctx, uint16_t port, uint16_t *mask, uint16_t *second)
{
    *mask = 0;
    *second = 0;
    uint16_t complete;
    if (mtdAutoNegComplete(ctx, port, &complete) || !complete)
        return 1;
    uint16_t partner, gig, multi, status = 0;
    if (read_reg(ctx, port, reg::kAnPartner, &partner) ||
        read_reg(ctx, port, reg::kAnGigStatus, &gig) ||
        read_reg(ctx, port, reg::kAnMultiGigStatus, &multi))
        return 1;
    // Not read on this family, where status stays 0 and so does *second.
    if (!is_family(ctx->device_word, MTD_FAMILY_180) &&
        read_reg(ctx, port, reg::kMultiGigStatus, &status))
        return 1;
    *mask = speed_mask(ctx, partner >> 5, gig >> 10, multi, 11, 5, 6);
    *second = static_cast<uint16_t>(((status & 0x4000) ? MTD_SPEED_2P5G : 0) |
                                    ((status & 0x8000) ? MTD_SPEED_5G : 0));
    return 0;
}

int mtdGetPartnerPause(mtd_context *ctx, uint16_t port, uint16_t *value)
{
    *value = 0;
    uint16_t complete;
    if (mtdAutoNegComplete(ctx, port, &complete) || !complete)
        return 1;
    return read_field(ctx, port, reg::kAnPartner, 10, 2, value);
}

// The two flags count only once bit 11 is set. They are 0 before that, so a caller must look at
// *resolved to tell a real 0 from no answer.
int mtdGetResolutionFlags(mtd_context *ctx, uint16_t port, uint16_t *resolved, uint16_t *flag9,
                          uint16_t *flag8)
{
    *resolved = 0;
    *flag9 = 0;
    *flag8 = 0;
    uint16_t status;
    if (read_reg(ctx, port, reg::kCopperStatus, &status))
        return 1;
    *resolved = (status >> 11) & 1;
    if (*resolved) {
        *flag9 = (status >> 9) & 1;
        *flag8 = (status >> 8) & 1;
    }
    return 0;
}

// A port that is not ready is a failure and gets no write. Bit 12 is not touched, so negotiation
// must already be enabled.
int mtdRestartAutoNeg(mtd_context *ctx, uint16_t port)
{
    uint16_t ready;
    if (mtdPortReady(ctx, port, &ready) || !ready)
        return 1;
    return write_field(ctx, port, reg::kAnControl, 9, 1, 1);
}

int mtdDisableAutoNeg(mtd_context *ctx, uint16_t port)
{
    return write_field(ctx, port, reg::kAnControl, 12, 1, 0);
}

int mtdEnableAutoNeg(mtd_context *ctx, uint16_t port)
{
    return write_field(ctx, port, reg::kAnControl, 12, 1, 1);
}

// Bit 15 makes the choice manual and bit 14 says which side, so this sets both; the slave variant
// sets bit 15 alone and the automatic one clears the pair.
int mtdPreferMasterManual(mtd_context *ctx, uint16_t port, uint16_t restart)
{
    return set_master_slave(ctx, port, 0xC000, 0xC000, restart);
}

int mtdPreferSlaveManual(mtd_context *ctx, uint16_t port, uint16_t restart)
{
    return set_master_slave(ctx, port, 0xC000, 0x8000, restart);
}

int mtdMasterSlaveAuto(mtd_context *ctx, uint16_t port, uint16_t restart)
{
    return set_master_slave(ctx, port, 0xC000, 0, restart);
}

// Mask 0xA000 clears the manual bit 15 and sets the preference in bit 13. Bit 14 keeps its value.
int mtdMasterSlaveAutoMultiPort(mtd_context *ctx, uint16_t port, uint16_t restart)
{
    return set_master_slave(ctx, port, 0xA000, 0x2000, restart);
}

int mtdMasterSlaveAutoSinglePort(mtd_context *ctx, uint16_t port, uint16_t restart)
{
    return set_master_slave(ctx, port, 0xA000, 0, restart);
}

// The state is the resolution bit, 0 or 1, once known; 2 means a fault and 255 that nothing is
// known yet. 255 also comes with a successful return, so callers have to test for it.
int mtdGetMasterSlaveState(mtd_context *ctx, uint16_t port, uint8_t *state)
{
    *state = 255;
    uint16_t resolved;
    if (mtdIsResolved(ctx, port, &resolved))
        return 1;
    if (resolved) {
        uint16_t complete, resolution;
        if (mtdAutoNegComplete(ctx, port, &complete))
            return 1;
        if (!complete)
            return 0;
        // Fails when the link has resolved to 10M or 100M, since there is no resolution bit for
        // those; *state is then still 255.
        if (mtdGetMasterSlaveResolution(ctx, port, &resolution))
            return 1;
        *state = static_cast<uint8_t>(resolution);
        return 0;
    }
    uint16_t fault;
    // Looked at only while the speed is unresolved, when a fault may be the reason.
    if (mtdGetMasterSlaveFault(ctx, port, &fault))
        return 1;
    if (fault)
        *state = 2;
    return 0;
}

// Decodes the copper status word. A speed of 0 with a successful return means that negotiation is
// off or has not resolved.
int mtdGetResolvedSpeed(mtd_context *ctx, uint16_t port, uint16_t *speed)
{
    *speed = 0;
    uint16_t an, status;
    if (read_bit(ctx, port, reg::kAnControl, 12, &an) ||
        read_reg(ctx, port, reg::kCopperStatus, &status))
        return 1;
    if (!an || !((status >> 11) & 1))
        return 0;
    static const uint16_t half[] = {MTD_SPEED_10M_HD, MTD_SPEED_100M_HD, MTD_SPEED_1G_HD};
    static const uint16_t full[] = {MTD_SPEED_10M_FD, MTD_SPEED_100M_FD, MTD_SPEED_1G_FD};
    static const uint16_t above[] = {MTD_SPEED_10G, MTD_SPEED_2P5G, MTD_SPEED_5G};
    // 0, 1 and 2 stand for 10M, 100M and 1000M, and 3 for anything above. Status 0xA800 has field
    // 2 with bits 13 and 11 set, which gives 1000M full duplex.
    const unsigned field = (status >> 14) & 3;
    if (field < 3) {
        *speed = ((status >> 13) & 1) ? full[field] : half[field];
        return 0;
    }
    if (is_family(ctx->device_word, MTD_FAMILY_180)) {
        *speed = MTD_SPEED_10G;
        return 0;
    }
    // Tells the speeds of field 3 apart: 0xE804 has selection 1, so 2.5G. Value 3 has no entry in
    // the table and fails with *speed at 0.
    const unsigned selection = (status >> 2) & 3;
    if (selection == 3)
        return 1;
    *speed = above[selection];
    return 0;
}

// Takes the forced speed or the negotiated one and adds the link bit. For a forced port the status
// must show the same speed class, or the result is MTD_SPEED_MISMATCH. Duplex is not compared.
int mtdGetLinkSpeed(mtd_context *ctx, uint16_t port, uint16_t *speed, uint16_t *link)
{
    *speed = 0;
    *link = 0;
    uint16_t forced, forced_bit, status;
    if (mtdGetForcedSpeed(ctx, port, &forced, &forced_bit))
        return 1;
    if (forced) {
        if (read_reg(ctx, port, reg::kCopperStatus, &status))
            return 1;
        const uint16_t cls = forced_bit >= MTD_SPEED_FORCED_100M_HD ? 1 : 0;
        *speed = ((status >> 14) & 3) == cls ? forced_bit : MTD_SPEED_MISMATCH;
    } else {
        if (mtdGetResolvedSpeed(ctx, port, speed))
            return 1;
        // Nothing has been resolved, so the link is reported as down without a further read, and
        // the call succeeds.
        if (*speed == 0)
            return 0;
        if (read_reg(ctx, port, reg::kCopperStatus, &status))
            return 1;
        // The one-bit values of a speed mask, without the forced ones. Anything else is a failure
        // and leaves *link at 0.
        static const uint16_t single[] = {0x1, 0x2, 0x4, 0x8, 0x10, 0x20, 0x40, 0x800, 0x1000};
        bool ok = false;
        for (uint16_t s : single)
            ok = ok || *speed == s;
        if (!ok)
            return 1;
    }
    *link = (status >> 10) & 1;
    // A mismatch is reported only after both results are filled in, so the caller can still see
    // the link bit.
    return fail_if(*speed == MTD_SPEED_MISMATCH);
}

// Accepts 0, 1 and 3; other values are refused before the register is touched.
int mtdSetCopperMode(mtd_context *ctx, uint16_t port, uint16_t mode, uint16_t reset)
{
    if (mode == 2 || mode > 3)
        return 1;
    if (write_field(ctx, port, reg::kCopperMode, 5, 2, mode))
        return 1;
    return reset ? mtdSoftResetPort(ctx, port, 1000) : 0;
}

int mtdGetCopperMode(mtd_context *ctx, uint16_t port, uint16_t *mode)
{
    return read_field(ctx, port, reg::kCopperMode, 5, 2, mode);
}

// 2 means not resolved yet. Only after that does bit 6 give a usable 0 or 1.
int mtdGetCopperModeStatus(mtd_context *ctx, uint16_t port, uint8_t *state)
{
    uint16_t status;
    if (read_reg(ctx, port, reg::kCopperStatus, &status))
        return 1;
    *state = ((status >> 11) & 1) ? static_cast<uint8_t>((status >> 6) & 1) : 2;
    return 0;
}

// Bit 10 is written inverted, so a nonzero flag clears it. Devices without 2.5G or 5G are refused.
int mtdSetOption10(mtd_context *ctx, uint16_t port, uint16_t flag, uint16_t restart)
{
    bool multigig;
    if (supports_multigig(ctx, port, &multigig) || !multigig)
        return 1;
    return set_option_bit(ctx, port, 10, !flag, restart);
}

// Inverted as well, but with no check of the device's family.
int mtdSetOption8(mtd_context *ctx, uint16_t port, uint16_t flag, uint16_t restart)
{
    return set_option_bit(ctx, port, 8, !flag, restart);
}

// Written as given, not inverted. Every variant of family 3C0 is accepted here, while the next two
// setters take only those that pass is_3c0_plain.
int mtdSetOption2(mtd_context *ctx, uint16_t port, uint16_t flag, uint16_t restart)
{
    if (!ctx ||
        !is_family_of(ctx, {MTD_FAMILY_1A0, MTD_FAMILY_1B0, MTD_FAMILY_3C0, MTD_FAMILY_3F0}))
        return 1;
    return set_option_bit(ctx, port, 2, flag != 0, restart);
}

int mtdSetOptionField4(mtd_context *ctx, uint16_t port, uint16_t value, uint16_t restart)
{
    if (!ctx ||
        !(is_family_of(ctx, {MTD_FAMILY_1A0, MTD_FAMILY_3F0}) || is_3c0_plain(ctx->device_word)))
        return 1;
    if (write_field(ctx, port, reg::kOptions, 4, 2, value))
        return 1;
    return restart_if(ctx, port, restart);
}

int mtdSetOption7(mtd_context *ctx, uint16_t port, uint16_t flag, uint16_t restart)
{
    if (!ctx || !(is_family_of(ctx, {MTD_FAMILY_1A0, MTD_FAMILY_1B0, MTD_FAMILY_3F0}) ||
                  is_3c0_plain(ctx->device_word)))
        return 1;
    return set_option_bit(ctx, port, 7, !flag, restart);
}

// Changes bits 0 to 5 in one write and keeps the rest of the register.
int mtdSetMultiGigOptions(mtd_context *ctx, uint16_t port, uint16_t field, uint16_t flag5,
                          uint16_t flag4, uint16_t restart)
{
    bool multigig;
    if (supports_multigig(ctx, port, &multigig) || !multigig)
        return 1;
    uint16_t v;
    if (read_reg(ctx, port, reg::kMultiGigOptions, &v))
        return 1;
    // flag4 takes effect only with a nonzero field. Field 3 with both flags gives 0x33 in the low
    // bits, while field 0 with both flags gives 0x20, so mtdGetMultiGigOptions may return a flag4
    // of 0 after a call that passed 1.
    mtdPutBitsInWord(v, (field & 0xF) && flag4 ? 1 : 0, 4, 1, &v);
    mtdPutBitsInWord(v, flag5 ? 1 : 0, 5, 1, &v);
    mtdPutBitsInWord(v, field, 0, 4, &v);
    if (write_reg(ctx, port, reg::kMultiGigOptions, v))
        return 1;
    return restart_if(ctx, port, restart);
}

int mtdGetMultiGigOptions(mtd_context *ctx, uint16_t port, uint16_t *field, uint16_t *flag5,
                          uint16_t *flag4)
{
    bool multigig;
    uint16_t v;
    if (supports_multigig(ctx, port, &multigig) || !multigig ||
        read_reg(ctx, port, reg::kMultiGigOptions, &v))
        return 1;
    *field = v & 0xF;
    *flag5 = (v >> 5) & 1;
    *flag4 = (v >> 4) & 1;
    return 0;
}

// The flags are the lowest four bits, and field holds bits 9 to 12. Nothing is stored in the
// results if the device lacks 2.5G and 5G or the read fails.
int mtdGetMultiGigStatus(mtd_context *ctx, uint16_t port, uint16_t *flag3, uint16_t *flag2,
                         uint16_t *flag1, uint16_t *flag0, uint16_t *field)
{
    bool multigig;
    uint16_t v;
    if (supports_multigig(ctx, port, &multigig) || !multigig ||
        read_reg(ctx, port, reg::kMultiGigStatus, &v))
        return 1;
    *flag3 = (v >> 3) & 1;
    *flag2 = (v >> 2) & 1;
    *flag1 = (v >> 1) & 1;
    *flag0 = v & 1;
    *field = (v >> 9) & 0xF;
    return 0;
}

int mtdIsResolved(mtd_context *ctx, uint16_t port, uint16_t *flag)
{
    *flag = 0;
    return read_bit(ctx, port, reg::kCopperStatus, 11, flag);
}

// Tells whether the exchange itself has finished, which is a different bit from the one in
// mtdIsResolved. mtdGetMasterSlaveState needs both.
int mtdAutoNegComplete(mtd_context *ctx, uint16_t port, uint16_t *flag)
{
    *flag = 0;
    return read_bit(ctx, port, reg::kAnStatus, 5, flag);
}

// The speed decides which register holds the answer: field 3 means the multi-gig status, field 2
// the gigabit one. Lower speeds fail, and *flag is then left unset.
int mtdGetMasterSlaveResolution(mtd_context *ctx, uint16_t port, uint16_t *flag)
{
    uint16_t speed;
    if (read_field(ctx, port, reg::kCopperStatus, 14, 2, &speed))
        return 1;
    if (speed == 3)
        return read_bit(ctx, port, reg::kAnMultiGigStatus, 14, flag);
    if (speed == 2)
        return read_bit(ctx, port, reg::kAnGigStatus, 14, flag);
    return 1;
}

// Combines both registers, because with no resolved speed there is no telling which one applies.
int mtdGetMasterSlaveFault(mtd_context *ctx, uint16_t port, uint16_t *flag)
{
    uint16_t a, b;
    if (read_bit(ctx, port, reg::kAnMultiGigStatus, 15, &a) ||
        read_bit(ctx, port, reg::kAnGigStatus, 15, &b))
        return 1;
    *flag = a | b;
    return 0;
}

} // extern "C"
