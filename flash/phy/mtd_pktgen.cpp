// Traffic test blocks: the copper packet generator and checker (a bank for 2.5 Gbit/s and
// above, one for 1000 Mbit/s and below), the SerDes-side packet generators and the SerDes-side
// test-pattern generators, with their payloads and counters.
#include "mtd_api.h"
#include "mtd_internal.h"
#include "mtd_regs.h"

#include <initializer_list>

using namespace mtd;

namespace
{

// A custom payload is filled up to this size, so the data itself can be at most 256 bytes long.
constexpr unsigned kPayloadWords = 128;

// Picks the register bank. A speed that is not one of these three and is not refused goes to the
// low-speed bank, so a new high speed has to be added here.
bool is_high_speed(uint16_t speed)
{
    return speed == MTD_SPEED_10G || speed == MTD_SPEED_2P5G || speed == MTD_SPEED_5G;
}

// Callers test this before choosing a bank, because is_high_speed would send both values to the
// low-speed bank.
bool speed_refused(uint16_t speed)
{
    return speed == 0 || speed == MTD_SPEED_MISMATCH;
}

// The pattern goes into a four-bit field, of which 0 and 2 to 11 are accepted.
bool pattern_refused(uint16_t pattern)
{
    return pattern > 11 || pattern == 1;
}

// Other values pass, even those above 7, and are written to the length register as they are.
bool length_type_refused(uint16_t type)
{
    return type == 6 || type == 7;
}

// Families whose copper and host-side generators take a custom payload.
bool has_payload_memory(const mtd_context *ctx)
{
    // The port count matters for the 0x3F0 family but not for the is_3c0_b3 kind. The context is
    // dereferenced here, so callers check it for null first.
    const uint32_t w = ctx->device_word;
    return (is_family(w, MTD_FAMILY_3F0) && (ctx->port_count == 8 || ctx->port_count == 1)) ||
           is_3c0_b3(w);
}

// Families with the newer low-speed copper bank.
bool has_newer_low_bank(const mtd_context *ctx)
{
    // Takes the same devices as has_payload_memory and adds the plain 0x3C0 kind with 8 or 4
    // ports. The answer matters at 10 Mbit/s, where this bank needs other steps to clear and read
    // its counters.
    const uint32_t w = ctx->device_word;
    return (is_family(w, MTD_FAMILY_3F0) && (ctx->port_count == 8 || ctx->port_count == 1)) ||
           (is_3c0_plain(w) && (ctx->port_count == 8 || ctx->port_count == 4)) || is_3c0_b3(w);
}

// Wider than has_newer_low_bank: the 0x3F0 family counts here with any port count, so the two
// tests can't replace each other.
bool uses_new_pattern_mode(const mtd_context *ctx)
{
    const uint32_t w = ctx->device_word;
    return (is_3c0_plain(w) && (ctx->port_count == 8 || ctx->port_count == 4)) ||
           is_family(w, MTD_FAMILY_3F0) || is_3c0_b3(w);
}

// Address of register n in the side's generator block. The block starts at a different place per
// device: the tests find it at 0xF010 on 0x1B0 and at 0xF910 on 0x3F0, where n = 7 gives 0xF917.
// Callers check the side, or use a fixed one, before they build an address.
MmdReg side_gen(mtd_context *ctx, uint16_t port, uint16_t side, uint16_t n = 0)
{
    uint16_t offset;
    mtdGetBlockOffset(ctx, port, &offset);
    return on_side(side, static_cast<uint16_t>(reg::kSidePktGen + offset + n));
}

// Any nonzero value counts as 1. Without that a caller's 2 would have its low bit, 0, as the value
// for a one-bit field.
int put_bit(mtd_context *ctx, uint16_t port, MmdReg r, uint8_t bit, uint16_t on)
{
    return write_field(ctx, port, r, bit, 1, on ? 1 : 0);
}

// A 48-bit counter from three registers, or a 32-bit one from two, lowest first.
int read_counter(mtd_context *ctx, uint16_t port, MmdReg first, unsigned words, uint64_t *value)
{
    // The sum is built in a local variable, so a failed read leaves the caller's value as it was.
    uint64_t v = 0;
    for (unsigned i = 0; i < words; i++) {
        uint16_t r;
        if (read_reg(ctx, port, first + static_cast<uint16_t>(i), &r))
            return 1;
        // The cast comes before the shift because the third word moves up by 32 bits, too far for
        // an int. Words 1, 2, 3 give 0x000300020001.
        v |= uint64_t(r) << (16 * i);
    }
    *value = v;
    return 0;
}

// Counter sets: two counters in sets 0 and 1, one in set 2.
int read_counter_set(mtd_context *ctx, uint16_t port, MmdReg set0, MmdReg set1, MmdReg set2,
                     unsigned words, uint16_t set, uint64_t *first, uint64_t *second)
{
    // The second counter of a set follows the first directly, so its address is the first one plus
    // the word count. If the first counter can't be read, the second is not tried.
    const uint16_t w = static_cast<uint16_t>(words);
    if (set == 0)
        return read_counter(ctx, port, set0, words, first) ||
               read_counter(ctx, port, set0 + w, words, second);
    if (set == 1)
        return read_counter(ctx, port, set1, words, first) ||
               read_counter(ctx, port, set1 + w, words, second);
    // Set 2 leaves the second value untouched, which is why callers zero it beforehand. Larger set
    // numbers would end up here too, so callers refuse them.
    return read_counter(ctx, port, set2, words, first);
}

// Fill 4, the ascending sequence, has no fixed word and gives 0 here; write_payload works out its
// bytes itself.
uint16_t fill_word(uint16_t fill)
{
    static const uint16_t words[] = {0x0000, 0xFFFF, 0xAAAA, 0x5555};
    return fill < 4 ? words[fill] : 0;
}

// Payload words: the data in pairs (even byte low), an odd last byte completed from the fill,
// then fill words (or an ascending byte sequence) up to 128 words. write_word(i, word).
template <typename WriteWord>
int write_payload(const uint8_t *bytes, uint16_t length, uint16_t fill, WriteWord write_word)
{
    // i counts words across all three stages and seq is the next byte of the ascending fill. The
    // first failed write ends the transfer.
    unsigned i = 0;
    uint8_t seq = 0;
    // The test on b + 1 leaves an odd last byte for the next step: with 3 bytes this loop writes
    // one word, from bytes 0 and 1.
    for (unsigned b = 0; b + 1 < length; b += 2, i++) {
        if (write_word(i, static_cast<uint16_t>(bytes[b] | (bytes[b + 1] << 8))))
            return 1;
    }
    // The last byte becomes the low half. With fill 2 a byte 0x03 gives 0xAA03; with fill 4 it
    // takes the first sequence byte, 0, and gives 0x0003, so the next fill word starts at 1.
    if (length & 1) {
        uint8_t high = static_cast<uint8_t>(fill_word(fill));
        if (fill == 4)
            high = seq++;
        if (write_word(i++, static_cast<uint16_t>(bytes[length - 1] | (high << 8))))
            return 1;
    }
    // With fill 4 each word takes two sequence bytes, lower one first. After 4 data bytes the
    // words are 0x0100, 0x0302 and so on, and the last of the 126 is 0xFBFA. A full 256 bytes of
    // data leave nothing to fill.
    for (; i < kPayloadWords; i++) {
        uint16_t word = fill_word(fill);
        if (fill == 4) {
            word = static_cast<uint16_t>(seq | (uint8_t(seq + 1) << 8));
            seq = static_cast<uint8_t>(seq + 2);
        }
        if (write_word(i, word))
            return 1;
    }
    return 0;
}

// Returns 1 to refuse. A capacity below 8 is refused however short the data is, and fill 4 is the
// highest mode write_payload knows.
int check_payload_args(uint16_t length, uint16_t capacity, uint16_t fill)
{
    // The capacity is in words and the length in bytes; they are compared as they stand.
    if (length > 2 * kPayloadWords || capacity < 8 || capacity < length || fill > 4)
        return 1;
    return 0;
}

} // namespace

extern "C" {

// Sets up the generator without starting it; mtdEnableCopperPktGen does that. The arguments are
// checked before the first register access, so a refused call leaves the port unchanged. If an
// access fails part way, the registers written so far keep their new values.
int mtdConfigCopperPktGen(mtd_context *ctx, uint16_t port, uint16_t speed, uint16_t option,
                          uint16_t pattern, uint16_t flag, uint32_t count, uint16_t length_type,
                          uint16_t word_f, uint16_t flag2, uint16_t value, uint16_t initialise)
{
    if (pattern_refused(pattern) || length_type_refused(length_type) || speed_refused(speed))
        return 1;
    MmdReg pattern_reg, count_low, length_reg, word_reg, value_reg;
    if (is_high_speed(speed)) {
        if (initialise) {
            if (write_reg(ctx, port, reg::kCopperGenWord, 0))
                return 1;
            // Turns the generator on, raises bits 5 and 6 while it runs (0x63), lowers them and
            // turns it off. These are the bits mtdClearCopperPktCounters pulses to clear the
            // counters. The word register was set to 0 first.
            for (uint16_t v : {3, 0x63, 3, 0}) {
                if (write_field(ctx, port, reg::kCopperGenControl, 0, 8, v))
                    return 1;
            }
            // The same sequence for the checker, where 11 is the two enable bits plus bit 3, its
            // clear bit.
            for (uint16_t v : {3, 11, 3, 0}) {
                if (write_field(ctx, port, reg::kCopperCheckControl, 0, 4, v))
                    return 1;
            }
        }
        // The fields written during initialisation include the option bits, so the options are set
        // after it. Both blocks are stopped first. The high-speed branch of mtdEnableCopperPktGen
        // doesn't write the test select, so it relies on the value 2 put there now.
        if (write_field(ctx, port, reg::kTestSelect, 3, 3, 2) ||
            write_field(ctx, port, reg::kCopperGenControl, 0, 2, 0) ||
            write_field(ctx, port, reg::kCopperCheckControl, 0, 2, 0) ||
            put_bit(ctx, port, reg::kCopperGenControl, 4, option) ||
            put_bit(ctx, port, reg::kCopperCheckControl, 2, option))
            return 1;
        pattern_reg = reg::kCopperGenPattern;
        count_low = reg::kCopperGenCountLow;
        length_reg = reg::kCopperGenLength;
        word_reg = reg::kCopperGenWord;
        value_reg = reg::kCopperGenValue;
    } else {
        // In this bank one register holds the clear bit (0), the checker (1) and the generator
        // (2). Both are turned on, bit 0 is written, then both are turned off. The option argument
        // has no effect at these speeds, and the test select waits until the enable call.
        if (initialise) {
            if (write_reg(ctx, port, reg::kCopperLowWord, 0) ||
                write_field(ctx, port, reg::kCopperGenLow, 1, 2, 3) ||
                write_field(ctx, port, reg::kCopperGenLow, 0, 1, 1) ||
                write_field(ctx, port, reg::kCopperGenLow, 1, 2, 0))
                return 1;
        }
        // Here the pattern shares its register with the control bits, so the common code below
        // must read it and change just the pattern and flag bits.
        pattern_reg = reg::kCopperGenLow;
        count_low = reg::kCopperLowCountLow;
        length_reg = reg::kCopperLowLength;
        word_reg = reg::kCopperLowWord;
        value_reg = reg::kCopperLowValue;
    }
    uint16_t v;
    if (read_reg(ctx, port, pattern_reg, &v))
        return 1;
    // Pattern 11 with the flag set gives 0xB8: 11 in bits 4 to 7 and the flag in bit 3.
    mtdPutBitsInWord(v, pattern, 4, 4, &v);
    mtdPutBitsInWord(v, flag ? 1 : 0, 3, 1, &v);
    // The 32-bit count is split over two registers, low half first: 0x00020001 is written as 1 and
    // then 2. The value is cut to 15 bits so that it can't disturb flag2 in bit 15.
    if (write_reg(ctx, port, pattern_reg, v) ||
        write_reg(ctx, port, count_low, static_cast<uint16_t>(count)) ||
        write_reg(ctx, port, count_low + 1, static_cast<uint16_t>(count >> 16)) ||
        write_reg(ctx, port, length_reg, length_type) || write_reg(ctx, port, word_reg, word_f) ||
        write_reg(ctx, port, value_reg,
                  static_cast<uint16_t>((flag2 ? 0x8000 : 0) | (value & 0x7FFF))))
        return 1;
    return 0;
}

// The capacity that 3.0xDC94 reports is in words while the length is in bytes; the two are
// compared as they stand, so a payload longer than the capacity in words is refused.
int mtdLoadCopperPktPayload(mtd_context *ctx, uint16_t port, uint16_t speed, const uint8_t *bytes,
                            uint16_t length, uint16_t fill)
{
    // The null test must come first, since has_payload_memory reads the context.
    if (!ctx || !has_payload_memory(ctx) || !is_high_speed(speed))
        return 1;
    // Length 0 turns the custom payload off by clearing bit 15. The data pointer, the fill and the
    // capacity play no part then, so null is accepted.
    if (length == 0)
        return write_field(ctx, port, reg::kCopperGenControl, 15, 1, 0);
    uint16_t capacity;
    // The length and pointer are checked before the capacity is read. That register takes the
    // length type when written, but what it reads back is used here as the capacity. No register
    // is written until all checks have passed.
    if (length > 2 * kPayloadWords || !bytes ||
        read_reg(ctx, port, reg::kCopperGenLength, &capacity) ||
        check_payload_args(length, capacity, fill))
        return 1;
    uint16_t guard;
    // Turns the custom payload on and sets the payload address to 0. The guard bit is saved and
    // then cleared for the transfer.
    if (write_field(ctx, port, reg::kCopperGenControl, 15, 1, 1) ||
        write_reg(ctx, port, reg::kCopperGenPayloadAddr, 0) ||
        read_field(ctx, port, reg::kPayloadGuard, 2, 1, &guard) ||
        write_field(ctx, port, reg::kPayloadGuard, 2, 1, 0))
        return 1;
    // The words all go to one data register, so their position depends on the address set above
    // and on their order; the index is not needed.
    if (write_payload(bytes, length, fill, [&](unsigned, uint16_t word) {
            return write_reg(ctx, port, reg::kCopperGenPayloadData, word);
        }))
        return 1;
    // Puts back the guard bit as it was found, which may have been 0 already.
    return write_field(ctx, port, reg::kPayloadGuard, 2, 1, guard);
}

// The two arguments are merged into one three-bit field. Configuring at high speed or enabling at
// low speed sets the same field to 2, so a selection made here lasts until then.
int mtdSetCopperTestSelect(mtd_context *ctx, uint16_t port, uint16_t a, uint16_t b)
{
    return write_field(ctx, port, reg::kTestSelect, 3, 3, a | b);
}

// At high speed the generator and the checker have separate registers, each with 3 for on and 0
// for off. At low speed they share one: generator on and checker off gives 2 in the field, which
// is bit 2 of the register.
int mtdEnableCopperPktGen(mtd_context *ctx, uint16_t port, uint16_t speed, uint16_t generator,
                          uint16_t checker)
{
    if (speed_refused(speed))
        return 1;
    if (is_high_speed(speed))
        return write_field(ctx, port, reg::kCopperGenControl, 0, 2, generator ? 3 : 0) ||
               write_field(ctx, port, reg::kCopperCheckControl, 0, 2, checker ? 3 : 0);
    return write_field(ctx, port, reg::kTestSelect, 3, 3, 2) ||
           write_field(ctx, port, reg::kCopperGenLow, 1, 2,
                       static_cast<uint16_t>((checker ? 1 : 0) + 2 * (generator ? 1 : 0)));
}

// Replaces the word that mtdConfigCopperPktGen wrote and leaves the pattern, count and length
// alone.
int mtdSetCopperPktWord(mtd_context *ctx, uint16_t port, uint16_t speed, uint16_t value)
{
    if (speed_refused(speed))
        return 1;
    return write_reg(ctx, port, is_high_speed(speed) ? reg::kCopperGenWord : reg::kCopperLowWord,
                     value);
}

int mtdClearCopperPktCounters(mtd_context *ctx, uint16_t port, uint16_t speed)
{
    if (!ctx || speed_refused(speed))
        return 1;
    if (is_high_speed(speed)) {
        // Both option bits lie inside the fields pulsed below and would be lost, so they are saved
        // first. For the generator, 6 in bits 4 to 6 is 0x60, then comes 0, then the saved option.
        // For the checker, 2 in bits 2 and 3 is 0x08.
        uint16_t gen_option, check_option;
        if (read_field(ctx, port, reg::kCopperGenControl, 4, 1, &gen_option) ||
            read_field(ctx, port, reg::kCopperCheckControl, 2, 1, &check_option) ||
            write_field(ctx, port, reg::kCopperGenControl, 4, 3, 6) ||
            write_field(ctx, port, reg::kCopperGenControl, 4, 3, 0) ||
            write_field(ctx, port, reg::kCopperCheckControl, 2, 2, 2) ||
            write_field(ctx, port, reg::kCopperCheckControl, 2, 2, 0) ||
            write_field(ctx, port, reg::kCopperGenControl, 4, 1, gen_option) ||
            write_field(ctx, port, reg::kCopperCheckControl, 2, 1, check_option))
            return 1;
        return 0;
    }
    // At 10 Mbit/s this bank is cleared with the checker bit off: bit 0 is written with bit 1 low,
    // then once more, and bit 1 gets its old value back. Starting from 2, the writes are 1, 1 and
    // 3. The generator bit keeps its value.
    if (has_newer_low_bank(ctx) && (speed == MTD_SPEED_10M_HD || speed == MTD_SPEED_10M_FD)) {
        uint16_t v;
        if (read_reg(ctx, port, reg::kCopperGenLow, &v) ||
            write_reg(ctx, port, reg::kCopperGenLow, static_cast<uint16_t>((v & ~2u) | 1u)) ||
            write_field(ctx, port, reg::kCopperGenLow, 0, 1, 1) ||
            write_field(ctx, port, reg::kCopperGenLow, 1, 1, (v >> 1) & 1))
            return 1;
        return 0;
    }
    return write_field(ctx, port, reg::kCopperGenLow, 0, 1, 1);
}

int mtdReadCopperPktCounters(mtd_context *ctx, uint16_t port, uint16_t speed, uint16_t set,
                             uint64_t *first, uint64_t *second)
{
    *first = 0;
    *second = 0;
    // Both results are already 0 at this point, so a refused call hands back zeros. Both pointers
    // must be valid even for set 2, which has one counter.
    if (!ctx || speed_refused(speed) || set > 2)
        return 1;
    // The high-speed counters have three words each, those of the low-speed bank two.
    if (is_high_speed(speed))
        return read_counter_set(ctx, port, reg::kCopperGenCounters, reg::kCopperCheckCounters,
                                reg::kCopperCheckCounters2, 3, set, first, second);
    const MmdReg set0 = reg::kCopperLowCounters0;
    const MmdReg set1 = reg::kCopperLowCounters1;
    const MmdReg set2 = reg::kCopperLowCounters2;
    // The newer bank latches its 10 Mbit/s counters on a read; the second reading counts.
    if (has_newer_low_bank(ctx) && (speed == MTD_SPEED_10M_HD || speed == MTD_SPEED_10M_FD) &&
        read_counter_set(ctx, port, set0, set1, set2, 2, set, first, second))
        return 1;
    return read_counter_set(ctx, port, set0, set1, set2, 2, set, first, second);
}

// The three mode bits change in a single write. With read_flag set, the count is then read once
// and dropped; without it, bit 3 is pulsed, as mtdReadEventCounter does to clear the count.
int mtdSetEventCounter(mtd_context *ctx, uint16_t port, uint16_t read_flag, uint16_t flag1,
                       uint16_t flag0)
{
    uint16_t v;
    if (read_reg(ctx, port, reg::kEventControl, &v))
        return 1;
    mtdPutBitsInWord(v, read_flag ? 1 : 0, 2, 1, &v);
    mtdPutBitsInWord(v, flag1 ? 1 : 0, 1, 1, &v);
    mtdPutBitsInWord(v, flag0 ? 1 : 0, 0, 1, &v);
    if (write_reg(ctx, port, reg::kEventControl, v))
        return 1;
    if (read_flag) {
        uint16_t dropped;
        return read_reg(ctx, port, reg::kEventCount, &dropped);
    }
    return write_field(ctx, port, reg::kEventControl, 3, 1, 1) ||
           write_field(ctx, port, reg::kEventControl, 3, 1, 0);
}

int mtdReadEventCounter(mtd_context *ctx, uint16_t port, uint16_t clear, uint16_t *count)
{
    if (read_reg(ctx, port, reg::kEventCount, count))
        return 1;
    // The pulse follows the read because the opposite order would return the count after clearing.
    if (clear)
        return write_field(ctx, port, reg::kEventControl, 3, 1, 1) ||
               write_field(ctx, port, reg::kEventControl, 3, 1, 0);
    return 0;
}

// Changes bits 15 and 2 of the control register and keeps the others, so the enable bits 0 and 1
// stay as they are. There is no reset sequence as in the copper version. The registers for
// pattern, count and value are packed the same way as there.
int mtdConfigSidePktGen(mtd_context *ctx, uint16_t port, uint16_t side, uint16_t flag_c,
                        uint16_t flag_d, uint16_t pattern, uint16_t flag, uint32_t count,
                        uint16_t length_type, uint16_t word_h, uint16_t flag2, uint16_t value)
{
    if (!side_allowed(ctx, side) || pattern_refused(pattern) || length_type_refused(length_type))
        return 1;
    uint16_t v0, v1;
    if (read_reg(ctx, port, side_gen(ctx, port, side), &v0))
        return 1;
    mtdPutBitsInWord(v0, flag_c ? 1 : 0, 15, 1, &v0);
    mtdPutBitsInWord(v0, flag_d ? 1 : 0, 2, 1, &v0);
    if (write_reg(ctx, port, side_gen(ctx, port, side), v0) ||
        read_reg(ctx, port, side_gen(ctx, port, side, reg::kSideGenPattern), &v1))
        return 1;
    mtdPutBitsInWord(v1, pattern, 4, 4, &v1);
    mtdPutBitsInWord(v1, flag ? 1 : 0, 3, 1, &v1);
    if (write_reg(ctx, port, side_gen(ctx, port, side, reg::kSideGenPattern), v1) ||
        write_reg(ctx, port, side_gen(ctx, port, side, reg::kSideGenCountLow),
                  static_cast<uint16_t>(count)) ||
        write_reg(ctx, port, side_gen(ctx, port, side, reg::kSideGenCountLow + 1),
                  static_cast<uint16_t>(count >> 16)) ||
        write_reg(ctx, port, side_gen(ctx, port, side, reg::kSideGenLength), length_type) ||
        write_reg(ctx, port, side_gen(ctx, port, side, reg::kSideGenWord), word_h) ||
        write_reg(ctx, port, side_gen(ctx, port, side, reg::kSideGenValue),
                  static_cast<uint16_t>((flag2 ? 0x8000 : 0) | (value & 0x7FFF))))
        return 1;
    return 0;
}

// Undoes the packing of mtdConfigSidePktGen: 0x9234 in the last register becomes flag2 = 1 and
// value = 0x1234. The length type and word are read straight into the caller's variables, so they
// can change even when a later read fails; the other results are stored after all reads have
// succeeded.
int mtdGetSidePktGen(mtd_context *ctx, uint16_t port, uint16_t side, uint16_t *flag_c,
                     uint16_t *flag_d, uint16_t *pattern, uint16_t *flag, uint32_t *count,
                     uint16_t *length_type, uint16_t *word_h, uint16_t *flag2, uint16_t *value)
{
    if (!side_allowed(ctx, side))
        return 1;
    uint16_t v0, v1, lo, hi, v8;
    if (read_reg(ctx, port, side_gen(ctx, port, side), &v0) ||
        read_reg(ctx, port, side_gen(ctx, port, side, reg::kSideGenPattern), &v1) ||
        read_reg(ctx, port, side_gen(ctx, port, side, reg::kSideGenCountLow), &lo) ||
        read_reg(ctx, port, side_gen(ctx, port, side, reg::kSideGenCountLow + 1), &hi) ||
        read_reg(ctx, port, side_gen(ctx, port, side, reg::kSideGenLength), length_type) ||
        read_reg(ctx, port, side_gen(ctx, port, side, reg::kSideGenWord), word_h) ||
        read_reg(ctx, port, side_gen(ctx, port, side, reg::kSideGenValue), &v8))
        return 1;
    *flag_c = (v0 >> 15) & 1;
    *flag_d = (v0 >> 2) & 1;
    *pattern = (v1 >> 4) & 0xF;
    *flag = (v1 >> 3) & 1;
    *count = (uint32_t(hi) << 16) | lo;
    *flag2 = (v8 >> 15) & 1;
    *value = v8 & 0x7FFF;
    return 0;
}

// The capacity that B+6 reports is in words while the length is in bytes; the two are compared
// as they stand.
int mtdLoadSidePktPayload(mtd_context *ctx, uint16_t port, const uint8_t *bytes, uint16_t length,
                          uint16_t fill)
{
    // The payload exists for the host side, so the caller doesn't choose a side.
    const uint16_t side = reg::kMmdHost;
    if (!ctx || !has_payload_memory(ctx))
        return 1;
    if (length == 0)
        return write_field(ctx, port, side_gen(ctx, port, side), 3, 1, 0);
    uint16_t capacity;
    if (length > 2 * kPayloadWords || !bytes ||
        read_reg(ctx, port, side_gen(ctx, port, side, reg::kSideGenLength), &capacity) ||
        check_payload_args(length, capacity, fill))
        return 1;
    // Bit 3 switches the custom payload on, and the length 0 case above switches it off.
    if (write_field(ctx, port, side_gen(ctx, port, side), 3, 1, 1))
        return 1;
    // Unlike the copper payload, each word has its own register, so the index matters here. With
    // the block at 0xF910 the words fill 0xF93C to 0xF9BB.
    return write_payload(bytes, length, fill, [&](unsigned i, uint16_t word) {
        return write_reg(ctx, port,
                         side_gen(ctx, port, side, static_cast<uint16_t>(reg::kSideGenPayload + i)),
                         word);
    });
}

int mtdEnableSidePktGen(mtd_context *ctx, uint16_t port, uint16_t side, uint16_t generator,
                        uint16_t checker)
{
    if (!side_allowed(ctx, side))
        return 1;
    uint16_t v0, word_h = 0;
    if (read_reg(ctx, port, side_gen(ctx, port, side), &v0))
        return 1;
    const uint16_t gen = generator ? 1 : 0;
    // The generator changes state with word h at 0.
    const bool changes = gen != ((v0 >> 1) & 1);
    // The word is saved and set to 0 when the generator is about to start or stop. Switching just
    // the checker leaves it alone.
    if (changes && (read_reg(ctx, port, side_gen(ctx, port, side, reg::kSideGenWord), &word_h) ||
                    write_reg(ctx, port, side_gen(ctx, port, side, reg::kSideGenWord), 0)))
        return 1;
    // Bit 0 is the checker and bit 1 the generator, one place lower than in the low-speed copper
    // register.
    mtdPutBitsInWord(v0, static_cast<uint16_t>((checker ? 1 : 0) + 2 * gen), 0, 2, &v0);
    if (write_reg(ctx, port, side_gen(ctx, port, side), v0))
        return 1;
    // The old word returns after the new state is in place. With 0x1234 in the register, it is
    // written as 0 and then 0x1234 again.
    if (changes)
        return write_reg(ctx, port, side_gen(ctx, port, side, reg::kSideGenWord), word_h);
    return 0;
}

int mtdSetSidePktWord(mtd_context *ctx, uint16_t port, uint16_t side, uint16_t value)
{
    if (!side_allowed(ctx, side))
        return 1;
    return write_reg(ctx, port, side_gen(ctx, port, side, reg::kSideGenWord), value);
}

// Bit 6 is raised and lowered again, and the enable bits are not changed.
int mtdClearSidePktCounters(mtd_context *ctx, uint16_t port, uint16_t side)
{
    if (!side_allowed(ctx, side))
        return 1;
    return write_field(ctx, port, side_gen(ctx, port, side), 6, 1, 1) ||
           write_field(ctx, port, side_gen(ctx, port, side), 6, 1, 0);
}

int mtdReadSidePktCounters(mtd_context *ctx, uint16_t port, uint16_t side, uint16_t set,
                           uint64_t *first, uint64_t *second)
{
    *first = 0;
    *second = 0;
    if (!side_allowed(ctx, side) || set > 2)
        return 1;
    // Each counter takes three registers. The tests find set 0 at B+0x0B and B+0x0E, and the
    // single counter of set 2 at B+0x17.
    return read_counter_set(ctx, port, side_gen(ctx, port, side, reg::kSideGenCounters0),
                            side_gen(ctx, port, side, reg::kSideGenCounters1),
                            side_gen(ctx, port, side, reg::kSideGenCounters2), 3, set, first,
                            second);
}

int mtdReadSidePktStatus(mtd_context *ctx, uint16_t port, uint16_t side, uint16_t *value)
{
    if (!side_allowed(ctx, side))
        return 1;
    return read_reg(ctx, port, side_gen(ctx, port, side, reg::kSideGenStatus), value);
}

// The test-pattern functions share one control register: type in bits 0 to 3, checker setup in 4
// and 5, clear in 6, enable in 7, status in 8, and bit 13. They therefore change single fields and
// keep the rest.
int mtdSetPatternType(mtd_context *ctx, uint16_t port, uint16_t side, uint16_t pattern)
{
    if (!side_allowed(ctx, side))
        return 1;
    return write_field(ctx, port, on_side(side, reg::kPatternControl), 0, 4, pattern);
}

int mtdConfigPatternChecker(mtd_context *ctx, uint16_t port, uint16_t side, uint16_t option5,
                            uint16_t mode)
{
    if (!side_allowed(ctx, side))
        return 1;
    const bool newer = uses_new_pattern_mode(ctx);
    const MmdReg mode_reg = on_side(side, newer ? reg::kPatternModeNew : reg::kPatternModeOld);
    uint16_t v;
    if (read_reg(ctx, port, mode_reg, &v))
        return 1;
    // The newer register has a two-bit field, 2 for mode 1 and 1 for other modes. The older one
    // has a single bit with the opposite sense, 0 for mode 1, and its bit 12 is kept.
    if (newer)
        mtdPutBitsInWord(v, mode == 1 ? 2 : 1, 12, 2, &v);
    else
        mtdPutBitsInWord(v, mode == 1 ? 0 : 1, 13, 1, &v);
    uint16_t c;
    if (write_reg(ctx, port, mode_reg, v) ||
        read_reg(ctx, port, on_side(side, reg::kPatternControl), &c))
        return 1;
    mtdPutBitsInWord(c, option5 ? 1 : 0, 5, 1, &c);
    // Bit 4 is set for any nonzero mode, so a mode of 2 sets it while the mode register gets the
    // same value as for mode 0.
    mtdPutBitsInWord(c, mode ? 1 : 0, 4, 1, &c);
    return write_reg(ctx, port, on_side(side, reg::kPatternControl), c);
}

int mtdClearPatternCounters(mtd_context *ctx, uint16_t port, uint16_t side)
{
    if (!side_allowed(ctx, side))
        return 1;
    // The clear bit is set and not lowered here, unlike the packet counters, which get a pulse.
    return write_field(ctx, port, on_side(side, reg::kPatternControl), 6, 1, 1);
}

int mtdSetPatternEnable(mtd_context *ctx, uint16_t port, uint16_t side, uint16_t value)
{
    if (!side_allowed(ctx, side))
        return 1;
    return put_bit(ctx, port, on_side(side, reg::kPatternControl), 7, value);
}

int mtdGetPatternEnable(mtd_context *ctx, uint16_t port, uint16_t side, uint16_t *value)
{
    if (!side_allowed(ctx, side))
        return 1;
    return read_field(ctx, port, on_side(side, reg::kPatternControl), 7, 1, value);
}

int mtdSetPatternBit13(mtd_context *ctx, uint16_t port, uint16_t side, uint16_t value)
{
    if (!side_allowed(ctx, side))
        return 1;
    return put_bit(ctx, port, on_side(side, reg::kPatternControl), 13, value);
}

int mtdGetPatternBit13(mtd_context *ctx, uint16_t port, uint16_t side, uint16_t *value)
{
    if (!side_allowed(ctx, side))
        return 1;
    return read_field(ctx, port, on_side(side, reg::kPatternControl), 13, 1, value);
}

int mtdGetPatternStatus(mtd_context *ctx, uint16_t port, uint16_t side, uint16_t *flag)
{
    if (!side_allowed(ctx, side))
        return 1;
    return read_field(ctx, port, on_side(side, reg::kPatternControl), 8, 1, flag);
}

int mtdReadPatternCounters(mtd_context *ctx, uint16_t port, uint16_t side, uint64_t counters[3])
{
    // The results are zeroed before the side check. If a read fails, the counters before it hold
    // their values and the rest stay 0.
    counters[0] = counters[1] = counters[2] = 0;
    if (!side_allowed(ctx, side))
        return 1;
    // Three counters of three words follow one another, so with the first at 0xF031 the others
    // start at 0xF034 and 0xF037.
    for (uint16_t i = 0; i < 3; i++) {
        if (read_counter(ctx, port,
                         on_side(side, static_cast<uint16_t>(reg::kPatternCounters + 3 * i)), 3,
                         &counters[i]))
            return 1;
    }
    return 0;
}

} // extern "C"
