// Register access, driver load and identification of the PHY control layer.
#include "mtd_api.h"
#include "mtd_internal.h"
#include "mtd_regs.h"

#include <cstring>

using namespace mtd;

namespace
{

// Builds the mask for bits start to start+length-1: start 4, length 3 gives 0x7F & ~0xF = 0x70. A
// start above 15 or a zero length gives 0, which the callers treat as an empty field.
uint16_t field_mask(uint8_t start, uint8_t length)
{
    if (start > 15 || length == 0)
        return 0;
    // Unsigned arithmetic keeps the shift below in range: start 12, length 8 gives end 20, cut to
    // 16, and the mask is 0xF000.
    unsigned end = start + length; // a field running past bit 15 is cut there
    if (end > 16)
        end = 16;
    return static_cast<uint16_t>(((1u << end) - 1) & ~((1u << start) - 1));
}

// Ports 4-7 of an 8-port 0x1B0 package sit at indexes 2-5, ports 2-3 at 6-7.
uint8_t remap_1b0_index(uint8_t index)
{
    if (index >= 4 && index <= 7)
        return static_cast<uint8_t>(index - 2);
    if (index == 2 || index == 3)
        return static_cast<uint8_t>(index + 4);
    return index;
}

bool has_bit(uint32_t v, unsigned bit)
{
    return (v >> bit) & 1u;
}

} // namespace

extern "C" {

// The write goes through the host's callback. Only a callback result of exactly 1 counts as
// failure; any other value passes as success.
int mtdWriteMmdReg(mtd_context *ctx, uint16_t port, uint16_t mmd, uint16_t reg, uint16_t value)
{
    if (!ctx || !ctx->write)
        return 1;
    return fail_if(ctx->write(ctx, port, mmd, reg, value) == 1);
}

int mtdReadMmdReg(mtd_context *ctx, uint16_t port, uint16_t mmd, uint16_t reg, uint16_t *value)
{
    if (!ctx || !ctx->read || !value)
        return 1;
    return fail_if(ctx->read(ctx, port, mmd, reg, value) == 1);
}

// Fails without a wait callback, so a polling loop built on it stops instead of spinning without a
// delay.
int mtdDelayMs(mtd_context *ctx, uint32_t ms)
{
    if (!ctx || !ctx->wait)
        return 1;
    return fail_if(ctx->wait(ctx, ms) == 1);
}

// Returns the field shifted down to bit 0: word 0x1234, start 4, length 8 gives (0x1234 & 0x0FF0)
// >> 4 = 0x23. An empty field reads as 0, and the result is 0 in every case.
int mtdGetBitsOfWord(uint16_t word, uint8_t start, uint8_t length, uint16_t *field)
{
    uint16_t mask = field_mask(start, length);
    *field = mask ? static_cast<uint16_t>((word & mask) >> start) : 0;
    return 0;
}

// Replaces one field and keeps the other bits. Field bits that don't fit are dropped: word 0xFFFF,
// field 0x12, start 4, length 4 gives 0xFF2F. An empty field leaves the word unchanged.
int mtdPutBitsInWord(uint16_t word, uint16_t field, uint8_t start, uint8_t length, uint16_t *out)
{
    uint16_t mask = field_mask(start, length);
    uint16_t shifted = mask ? static_cast<uint16_t>(field << start) : 0;
    *out = static_cast<uint16_t>((word & ~mask) | (shifted & mask));
    return 0;
}

// On a failed register read, *field is left untouched, so callers must test the result before
// using it.
int mtdReadMmdField(mtd_context *ctx, uint16_t port, uint16_t mmd, uint16_t reg, uint8_t start,
                    uint8_t length, uint16_t *field)
{
    uint16_t v;
    if (mtdReadMmdReg(ctx, port, mmd, reg, &v))
        return 1;
    return mtdGetBitsOfWord(v, start, length, field);
}

// Read-modify-write: the neighbouring bits go back as they were read. If the read fails nothing is
// written, since the other bits would be unknown.
int mtdWriteMmdField(mtd_context *ctx, uint16_t port, uint16_t mmd, uint16_t reg, uint8_t start,
                     uint8_t length, uint16_t field)
{
    uint16_t v;
    if (mtdReadMmdReg(ctx, port, mmd, reg, &v))
        return 1;
    // The word is passed by value, so using v as both input and output is fine.
    mtdPutBitsInWord(v, field, start, length, &v);
    return mtdWriteMmdReg(ctx, port, mmd, reg, v);
}

// Waits until the field equals expected, which is given right-aligned, not shifted into place. The
// timeout counts 1 ms waits, so there are up to timeout + 1 reads, and a timeout of 0 means a
// single check.
int mtdPollMmdField(mtd_context *ctx, uint16_t port, uint16_t mmd, uint16_t reg, uint8_t start,
                    uint8_t length, uint16_t expected, uint32_t timeout)
{
    uint16_t field;
    if (mtdReadMmdField(ctx, port, mmd, reg, start, length, &field))
        return 1;
    for (uint32_t retry = 0; field != expected && retry < timeout; retry++) {
        // A failed wait or read ends the poll at once instead of using up the remaining retries.
        if (mtdDelayMs(ctx, 1) || mtdReadMmdField(ctx, port, mmd, reg, start, length, &field))
            return 1;
    }
    return fail_if(field != expected);
}

// Clears the callbacks and the loaded mark so that mtdLoadDriver accepts the context again. The
// identification fields keep their values, and a null context counts as already released.
int mtdReleaseDriver(mtd_context *ctx)
{
    if (!ctx)
        return 0;
    ctx->read = nullptr;
    ctx->write = nullptr;
    ctx->wait = nullptr;
    ctx->loaded = 0;
    return 0;
}

// Binds the host callbacks to the context, probes the port and identifies the device. The loaded
// mark is read before anything is set, so a new context must arrive with it at zero. The reason
// for a failure goes to err, which may be null.
int mtdLoadDriver(mtd_read_fn read, mtd_write_fn write, mtd_wait_fn wait, uint16_t port,
                  int tolerant, mtd_context *ctx, uint16_t *err)
{
    uint16_t dummy;
    if (!err)
        err = &dummy;
    *err = MTD_LOAD_OK;
    if (!ctx) {
        *err = MTD_LOAD_NO_CONTEXT;
        return 1;
    }
    if (ctx->loaded) {
        *err = MTD_LOAD_ALREADY_LOADED;
        return 1;
    }
    // The callbacks must be stored before the probe, because the register helpers reach the bus
    // through the context.
    ctx->read = read;
    ctx->write = write;
    ctx->wait = wait;
    if (!wait) {
        *err = MTD_LOAD_NO_WAIT;
        return 1;
    }

    uint16_t id;
    // A register that reads all zeros or all ones is taken as no device answering at this address.
    if (read_reg(ctx, port, reg::kPcsControl, &id) || id == 0 || id == 0xFFFF) {
        mtdReleaseDriver(ctx);
        *err = MTD_LOAD_NO_DEVICE;
        return 1;
    }

    if (mtdIdentifyDevice(ctx, port, &ctx->device_word, &ctx->port_count, &ctx->port_index)) {
        // mtdIdentifyDevice stores the word before its final check. In tolerant mode a known
        // family with an unlisted revision or capability pattern therefore still loads, while an
        // unknown family is refused.
        if (!tolerant || mtdCheckFamily(ctx->device_word)) {
            mtdReleaseDriver(ctx);
            *err = MTD_LOAD_UNKNOWN_DEVICE;
            return 1;
        }
    }
    ctx->loaded = 1;
    return 0;
}

// Halves 32 bits to 16: output bit i is set when either bit 2i or bit 2i+1 is set. For example
// 0xC02 has bits 1, 10 and 11, so pairs 0 and 5 give 0x0021.
uint16_t mtdCollapseBitPairs(uint32_t value)
{
    uint16_t out = 0;
    for (unsigned i = 0; i < 16; i++) {
        if ((value >> (2 * i)) & 3u)
            out = static_cast<uint16_t>(out | (1u << i));
    }
    return out;
}

// Reads one 32-bit fuse word by running a fixed command and address sequence, then fetching two
// 16-bit halves. Fuse access must already be open through kFuseControl, as mtdDetectCapabilities
// does. On failure *value is set to 1 as well as the result.
int mtdReadFuseWord(mtd_context *ctx, uint16_t port, uint8_t index, uint32_t *value)
{
    // Fuse words start at address 16, so index 0 is written as 0x0010, then as 0x0410 with the
    // extra bit, then as 0x0010 again.
    const uint16_t w = static_cast<uint16_t>(index + 16);
    const struct {
        MmdReg reg;
        uint16_t val;
    } seq[] = {
        {reg::kFuseCommand, 0x00A0},
        {reg::kFuseAddress, w},
        {reg::kFuseCommand, 0x00E0},
        {reg::kFuseCommand, 0x00A0},
        {reg::kFuseAddress, static_cast<uint16_t>(w | 0x0400)},
        {reg::kFuseAddress, w},
        {reg::kFuseCommand, 0},
        {reg::kFuseAddress, 0},
    };
    // The order of the entries is the protocol: the same registers are written several times, so
    // entries can't be merged or sorted. The last two return command and address to zero before
    // the data is fetched.
    for (const auto &s : seq) {
        if (write_reg(ctx, port, s.reg, s.val)) {
            *value = 1;
            return 1;
        }
    }
    uint16_t lo, hi;
    if (read_reg(ctx, port, reg::kFuseDataHigh, &hi) ||
        read_reg(ctx, port, reg::kFuseDataLow, &lo)) {
        *value = 1;
        return 1;
    }
    *value = (static_cast<uint32_t>(hi) << 16) | lo;
    return 0;
}

// Fuse read through the bit-serial interface of MMD 31, used by the older families.
static int detect_caps_serial(mtd_context *ctx, uint16_t port, uint8_t *caps)
{
    // These two registers are borrowed for the fuse access, so their contents are kept and written
    // back at the end.
    uint16_t saved_f0f0, saved_f0f5;
    if (read_reg(ctx, port, reg::kSerialFuseSelect, &saved_f0f0) ||
        read_reg(ctx, port, reg::kSerialFuseData, &saved_f0f5))
        return 1;
    // The interface needs 1 ms after each write; a failed wait only costs accuracy.
    auto wr = [&](MmdReg r, uint16_t val) {
        if (write_reg(ctx, port, r, val))
            return 1;
        mtdDelayMs(ctx, 1);
        return 0;
    };
    if (wr(reg::kSerialFuseMode, 0x0300) || wr(reg::kSerialFuseSelect, 0x0102) ||
        wr(reg::kSerialFuseData, 0x06D3) || wr(reg::kSerialFuseData, 0x0593) ||
        wr(reg::kSerialFuseData, 0x0513))
        return 1;
    uint16_t r[8] = {};
    // Each round takes bit 8 of the data register low and then high (0x0413, 0x0513) and reads one
    // sample. The first 16 samples are discarded and the last 8 kept, so round 16 fills r[0] and
    // round 23 fills r[7].
    for (unsigned round = 0; round < 24; round++) {
        uint16_t v;
        if (wr(reg::kSerialFuseData, 0x0413) || wr(reg::kSerialFuseData, 0x0513) ||
            read_reg(ctx, port, reg::kSerialFuseData, &v))
            return 1;
        mtdDelayMs(ctx, 1);
        if (round >= 16)
            r[round - 16] = v;
    }
    // Each capability looks at bit 11 of two neighbouring samples, and either one is enough. Only
    // changes are written here: the starting values A = B = 1 and C = 0 come from
    // mtdDetectCapabilities.
    if (((r[0] | r[1]) >> 11) & 1)
        caps[0] = 0; // A
    if (((r[4] | r[5]) >> 11) & 1)
        caps[1] = 0; // B
    if (((r[6] | r[7]) >> 11) & 1)
        caps[2] = 1; // C
    if (wr(reg::kSerialFuseData, 0x0413) || wr(reg::kSerialFuseData, 0x0493) ||
        wr(reg::kSerialFuseData, 0x0413) || wr(reg::kSerialFuseData, 0x0513))
        return 1;
    // Mode gets a fixed value, not a saved one; select and data get back what they held on entry.
    if (write_reg(ctx, port, reg::kSerialFuseMode, 0x5440) ||
        write_reg(ctx, port, reg::kSerialFuseSelect, saved_f0f0) ||
        write_reg(ctx, port, reg::kSerialFuseData, saved_f0f5))
        return 1;
    return 0;
}

// caps: A, B, C, D, E, F.
int mtdDetectCapabilities(mtd_context *ctx, uint16_t port, uint32_t family, int fw_status_flag,
                          uint8_t caps[6])
{
    enum { A, B, C, D, E, F };
    caps[A] = 1;
    caps[B] = 1;
    caps[C] = caps[D] = caps[E] = caps[F] = 0;

    uint8_t ver[4];
    // A failed version query is not an error; it only selects the fuse path.
    bool have_version = mtdGetFirmwareVersion(ctx, port, &ver[0], &ver[1], &ver[2], &ver[3]) == 0;
    bool forced = false;
    uint16_t v;
    const uint32_t fam = family & MTD_FAMILY_MASK;
    if (fam == MTD_FAMILY_3F0) {
        if (read_reg(ctx, port, reg::kDeviceId, &v))
            return 1;
        // On 0x3F0 a clear bit 3 in the device ID sends detection to the fuses even when firmware
        // is running.
        forced = !(v & 8);
    }

    if (have_version && !fw_status_flag && !forced) {
        if (read_reg(ctx, port, reg::kFirmwareState, &v))
            return 1;
        if (has_bit(v, 12))
            caps[A] = 0;
        if (has_bit(v, 13))
            caps[B] = 0;
        // 0x1B0 takes C and D from the PMA speed abilities, with bit 14 winning over bit 13, so at
        // most one is set. Other families use bit 14 of the firmware state for C.
        if (fam == MTD_FAMILY_1B0) {
            uint16_t pma;
            if (read_reg(ctx, port, reg::kPmaSpeedAbility, &pma))
                return 1;
            if (has_bit(pma, 14))
                caps[C] = 1;
            else if (has_bit(pma, 13))
                caps[D] = 1;
        } else if (has_bit(v, 14)) {
            caps[C] = 1;
        }
        if (fam == MTD_FAMILY_3C0) {
            if (read_reg(ctx, port, reg::kFirmwareIdentity, &v))
                return 1;
            // F needs a reported port count of 0 together with revision 7. 0x0387 qualifies,
            // because its bits 4-6 are 0 and its low nibble is 7.
            if (((v >> 4) & 7) == 0 && (v & 0xF) == 7)
                caps[F] = 1;
        }
        return 0;
    }

    if (fam == MTD_FAMILY_1B0) {
        caps[A] = 0;
        uint16_t lo, hi;
        if (read_reg(ctx, port, reg::kFuseLow, &lo) || read_reg(ctx, port, reg::kFuseControl, &hi))
            return 1;
        // On 0x1B0 the two registers already hold the fuse halves, so no read sequence is needed.
        // D is granted only if collapsed bits 9, 11 and 15 are all set.
        uint16_t c = mtdCollapseBitPairs((static_cast<uint32_t>(hi) << 16) | lo);
        if (has_bit(c, 15) && has_bit(c, 11) && has_bit(c, 9))
            caps[D] = 1;
        return 0;
    }

    if (fam == MTD_FAMILY_3C0 || fam == MTD_FAMILY_3F0) {
        caps[A] = 0;
        // Opens fuse access and waits for bit 1 to confirm it. Every exit after a successful open
        // writes 0 to close it again.
        if (write_reg(ctx, port, reg::kFuseControl, 0xFFFF))
            return 1;
        if (poll_field(ctx, port, reg::kFuseControl, 1, 1, 1, 100)) {
            write_reg(ctx, port, reg::kFuseControl, 0);
            return 1;
        }
        uint16_t collapsed[4];
        for (uint8_t i = 0; i < 4; i++) {
            uint32_t raw;
            mtdReadFuseWord(ctx, port, i, &raw); // a failed read yields 1, as the fuse would
            collapsed[i] = mtdCollapseBitPairs(raw);
        }
        if (write_reg(ctx, port, reg::kFuseControl, 0))
            return 1;
        // Bit 0 decides whether the option bits in this word count. A failed read gives raw 1,
        // which collapses to 0x0001: the word counts, but no option bit is set.
        const uint16_t w = collapsed[0];
        if (read_reg(ctx, port, reg::kDeviceId, &v))
            return 1;
        if (fam == MTD_FAMILY_3C0) {
            if (!has_bit(w, 0)) {
                caps[C] = 0;
                caps[F] = 0;
            } else {
                caps[F] = has_bit(w, 1) && (v & 0xF) == 7;
                caps[C] = has_bit(w, 5);
            }
        } else {
            // In this variant A and E start granted and fuse bits 9 and 4 take them away, the
            // reverse of C and D below.
            if (!(v & 8)) {
                caps[A] = 1;
                caps[E] = 1;
                if (has_bit(w, 0)) {
                    if (has_bit(w, 4))
                        caps[E] = 0;
                    if (has_bit(w, 9))
                        caps[A] = 0;
                }
            }
            if (has_bit(w, 0)) {
                if (has_bit(w, 5))
                    caps[C] = 1;
                if (has_bit(w, 6))
                    caps[D] = 1;
            }
        }
        return 0;
    }

    return detect_caps_serial(ctx, port, caps);
}

int mtdReadFirmwareStatus(mtd_context *ctx, uint16_t port, uint16_t *value)
{
    return read_reg(ctx, port, reg::kFirmwareStatus, value);
}

// Builds the device word, port count and port index from the device ID, checked against what the
// firmware reports when it is running. The outputs are zeroed first, so an early return leaves 0.
// If only the final table check fails, they stay filled although the result is 1.
int mtdIdentifyDevice(mtd_context *ctx, uint16_t port, uint32_t *word, uint8_t *count,
                      uint8_t *index)
{
    enum { A, B, C, D, E, F };
    auto clear = [&]() {
        *word = 0;
        *count = 0;
        *index = 0;
        return 1;
    };
    clear();

    uint16_t v;
    if (read_reg(ctx, port, reg::kDeviceId, &v))
        return 1;
    // Splits the ID into family (bits 10-15), count minus one (7-9), index (4-6) and revision
    // (0-3). For example 0x6DA1 gives family 0x1B0, 4 ports, index 2, revision 1.
    uint32_t fam = (v >> 6) & 0x3F0u;
    uint8_t rev = v & 0xF;
    uint8_t cnt = static_cast<uint8_t>(((v >> 7) & 7) + 1);
    uint8_t idx = (v >> 4) & 7;

    if (fam == MTD_FAMILY_3F0) {
        uint16_t again, ext;
        if (read_reg(ctx, port, reg::kDeviceId, &again) == 0) {
            // With ID bit 3 set, the extended ID is read from the first port of the group of
            // eight, so port 13 reads port 8. A nonzero high byte lands in bits 16-23, which
            // mtdCheckDeviceWord rejects. Failed reads here are ignored and leave those bits 0.
            uint16_t p = (again & 8) ? static_cast<uint16_t>(port & ~7u) : port;
            if (read_reg(ctx, p, reg::kExtendedId, &ext) == 0)
                fam |= static_cast<uint32_t>(ext >> 8) << 16;
        }
    }

    uint16_t fw_status;
    if (mtdReadFirmwareStatus(ctx, port, &fw_status))
        return 1;
    // Status values 0 to 3 leave the flag clear; any higher bit, such as 0x0004, sets it and makes
    // the code ignore what the firmware reports.
    const bool fw_flag = (fw_status & ~3u) != 0;

    uint8_t caps[6];
    // These revisions have a fixed capability set, so detection is skipped. Adding the revision to
    // fam makes the exact comparison with 0x3C0 false from here on, which separates the two
    // variants.
    if (fam == MTD_FAMILY_3C0 && rev >= 8) {
        caps[A] = 0;
        caps[B] = 1;
        caps[C] = 0;
        caps[D] = 1;
        caps[E] = 0;
        caps[F] = 0;
        fam |= rev;
    } else if (mtdDetectCapabilities(ctx, port, fam, fw_flag, caps)) {
        return 1;
    }
    // C and D exclude each other. The outputs are still zero from the clear above.
    if (caps[C] && caps[D])
        return 1;

    // fam keeps the revision nibble only for the bit-3 variant of 0x3C0.
    const bool plain_3c0 = fam == MTD_FAMILY_3C0;
    const bool b3_3c0 = (fam & MTD_FAMILY_MASK) == MTD_FAMILY_3C0 && (fam & 8);

    uint16_t reported;
    if (read_reg(ctx, port, reg::kFirmwareIdentity, &reported))
        return 1;
    uint8_t ver[4] = {};
    bool version =
        mtdGetFirmwareVersion(ctx, port, &ver[0], &ver[1], &ver[2], &ver[3]) == 0 && reported != 0;

    if (version && !fw_flag) {
        // The firmware puts count in bits 4-6 and index in bits 7-9, the reverse of the device ID,
        // and stores the count directly, with 0 standing for 8. The ID 0x6DA1 above matches a
        // report of 0x0141.
        uint8_t rep_rev = reported & 0xF;
        uint8_t rep_cnt = (reported >> 4) & 7;
        uint8_t rep_idx = (reported >> 7) & 7;
        rev = rep_rev;
        if (fam == MTD_FAMILY_1B0 && rep_cnt == 0) {
            rep_cnt = 8;
            // The remap must come before the comparison below, since the firmware's index is
            // compared with the remapped one.
            idx = remap_1b0_index(idx);
        }
        if ((b3_3c0 || fam == MTD_FAMILY_3F0) && rep_cnt == 0)
            rep_cnt = 8;
        // For these 8-port parts the firmware's index replaces the one from the device ID, with no
        // comparison. Everywhere else count and index must agree, or identification fails.
        if (plain_3c0 && rep_cnt == 0 && (rep_rev == 3 || (rep_rev == 7 && caps[F]))) {
            cnt = 8;
            idx = rep_idx;
        } else if (rep_cnt != cnt || rep_idx != idx) {
            return clear();
        }
    } else {
        // Revision 1 of this family may really be revision 2, and a scratch register tells them
        // apart. It has to be enabled first and gets up to ten 1 ms waits to become ready.
        if (fam == MTD_FAMILY_180 && rev == 1) {
            if (write_field(ctx, port, reg::kScratchEnable, 5, 1, 1))
                return clear();
            bool ready = false;
            for (int i = 0; i < 10 && !ready; i++) {
                uint16_t bit;
                if (mtdDelayMs(ctx, 1) || read_field(ctx, port, reg::kScratchReady, 6, 1, &bit))
                    return clear();
                ready = bit != 0;
            }
            if (!ready)
                return clear();
            uint16_t before, after;
            if (read_reg(ctx, port, reg::kRevisionScratch, &before) ||
                write_reg(ctx, port, reg::kRevisionScratch, 0xA5A5) ||
                read_reg(ctx, port, reg::kRevisionScratch, &after) ||
                write_field(ctx, port, reg::kScratchEnable, 5, 1, 0))
                return clear();
            // Revision 2 is assumed only if the register read 0 at first and then kept the test
            // pattern.
            if (before == 0 && after == 0xA5A5)
                rev = 2;
        } else if (!(fam == MTD_FAMILY_180 || fam == MTD_FAMILY_1A0 || fam == MTD_FAMILY_1B0 ||
                     plain_3c0 || b3_3c0 || fam == MTD_FAMILY_3F0)) {
            return clear();
        }
        // Without a firmware report, bit 2 of the port address selects the upper half: port 6 with
        // ID index 2 becomes index 6.
        if (plain_3c0 && (rev == 3 || (rev == 7 && caps[F]))) {
            cnt = 8;
            if (port & 4)
                idx = static_cast<uint8_t>(idx + 4);
        }
        if (fam == MTD_FAMILY_1B0 && cnt == 8)
            idx = remap_1b0_index(idx);
    }

    // The firmware branch can get here with an unknown family whose count and index happen to
    // match, so the family is tested again for both branches.
    const uint32_t masked = fam & MTD_FAMILY_MASK;
    if (!(masked == MTD_FAMILY_180 || masked == MTD_FAMILY_1A0 || masked == MTD_FAMILY_1B0 ||
          masked == MTD_FAMILY_3C0 || masked == MTD_FAMILY_3F0))
        return clear();
    uint32_t w = fam;
    // E is recorded only together with A. Further down, C and D are dropped for families that
    // don't use them, so a detected capability doesn't always reach the word.
    if (caps[A]) {
        w |= MTD_CAP_A;
        if (caps[E])
            w |= MTD_CAP_E;
    }
    if (caps[F])
        w |= MTD_CAP_F;
    if (caps[B])
        w |= MTD_CAP_B;
    if (caps[C] && (masked == MTD_FAMILY_1A0 || plain_3c0 || masked == MTD_FAMILY_3F0))
        w |= MTD_CAP_C;
    if (caps[D] && (masked == MTD_FAMILY_1B0 || b3_3c0))
        w |= MTD_CAP_D;
    w |= rev & 0xF;

    // Revisions 1 and 8 share their ID with 2 and 9; the probe register separates them, and only
    // the low nibble changes.
    if (masked == MTD_FAMILY_3F0 && ((w & 0xF) == 1 || (w & 0xF) == 8)) {
        uint16_t id;
        if (read_reg(ctx, port, reg::kRevisionProbe, &id))
            return clear();
        if (id == 0x1213)
            w = (w & ~0xFu) | ((w & 0xF) == 1 ? 2u : 9u);
    }

    *word = w;
    *count = cnt;
    *index = idx;
    return mtdCheckDeviceWord(w);
}

// Returns 0 when the table lists this combination of capability bits, family and revision. Word
// 0x5B4 uses row 0x0400 and mask 0x313, where bit 4 is set, so it passes; 0x5B2 fails because bit
// 2 is clear.
int mtdCheckDeviceWord(uint32_t word)
{
    // Accepted revision nibbles as bit masks, per capability pattern (bits 10-15) and family.
    constexpr uint16_t r1_5 = 0x3E, r2_7_10_15 = 0xFCFC, r2_3_12_13 = 0x300C;
    constexpr uint16_t r3c0 = 0x8B, r3f0_all = 0x1317, r3f0 = 0x17;
    static const struct {
        uint16_t high;
        uint16_t f180, f1a0, f1b0, f3c0, f3f0;
    } table[] = {
        {0x0000, 1u << 5, r2_3_12_13, 0, 0, 0},
        {0x0400, r1_5, r2_7_10_15, 0x313, r3c0, r3f0_all},
        {0x0800, 1u << 5, r2_3_12_13, 0, 0, 0},
        {0x0C00, r1_5, r2_7_10_15, 0, 0, r3f0},
        {0x1400, 0, r2_7_10_15, 0, r3c0, r3f0_all},
        {0x1C00, 0, r2_7_10_15, 0, 0, r3f0},
        {0x2400, 0, 0, 0x202, 1u << 8, 0},
        {0x4C00, 0, 0, 0, 0, r3f0},
        {0x5C00, 0, 0, 0, 0, r3f0},
        {0x8400, 0, 0, 0, 1u << 7, 0},
        {0x9400, 0, 0, 0, 1u << 7, 0},
    };
    if (word & 0xFF0000u)
        return 1;
    const uint16_t high = word & 0xFC00u;
    const uint32_t fam = word & 0x3F0u;
    const unsigned nibble = word & 0xF;
    // Each pattern has one row, so the first match decides. A 0 in a family's column rejects all
    // its revisions, and a pattern without a row is rejected too.
    for (const auto &row : table) {
        if (row.high != high)
            continue;
        uint16_t mask = fam == MTD_FAMILY_180   ? row.f180
                        : fam == MTD_FAMILY_1A0 ? row.f1a0
                        : fam == MTD_FAMILY_1B0 ? row.f1b0
                        : fam == MTD_FAMILY_3C0 ? row.f3c0
                        : fam == MTD_FAMILY_3F0 ? row.f3f0
                                                : 0;
        return fail_if(!((mask >> nibble) & 1));
    }
    return 1;
}

// The sense follows the other calls: 0 means the family is known, 1 means it isn't.
int mtdCheckFamily(uint32_t word)
{
    return fail_if(!is_known_family(word));
}

// The offset depends on the device word stored by mtdLoadDriver, so load first. A null context is
// handled as device word 0.
int mtdGetBlockOffset(mtd_context *ctx, uint16_t port, uint16_t *offset)
{
    uint32_t w = ctx ? ctx->device_word : 0;
    *offset = (is_family(w, MTD_FAMILY_3F0) || is_3c0_b3(w)) ? 0x900 : 0;
    return 0;
}

void mtdFillBytes(void *dst, uint8_t value, uint32_t n)
{
    std::memset(dst, value, n);
}

// memmove lets source and destination overlap.
void mtdCopyBytes(void *dst, const void *src, uint32_t n)
{
    std::memmove(dst, src, n);
}

// The sign comes from the first differing pair, compared as unsigned bytes: 0x80 against 0x7F
// gives 1. Zero bytes compare as equal.
int mtdCompareBytes(const void *a, const void *b, uint32_t n)
{
    const auto *pa = static_cast<const uint8_t *>(a);
    const auto *pb = static_cast<const uint8_t *>(b);
    for (uint32_t i = 0; i < n; i++) {
        if (pa[i] != pb[i])
            return pa[i] - pb[i];
    }
    return 0;
}

uint32_t mtdTextLength(const char *text)
{
    return static_cast<uint32_t>(std::strlen(text));
}

// An empty range counts as all zero and returns 1.
int mtdAllZero(const void *bytes, uint16_t n)
{
    const auto *p = static_cast<const uint8_t *>(bytes);
    for (uint16_t i = 0; i < n; i++) {
        if (p[i])
            return 0;
    }
    return 1;
}

} // extern "C"
