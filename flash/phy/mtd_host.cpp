// Loopbacks of the copper side, the temperature sensor, and the host interface: the interface
// type by which the host side meets the MAC, with its port groups and rate fields in the
// control unit.
#include "mtd_api.h"
#include "mtd_internal.h"
#include "mtd_regs.h"

#include <initializer_list>

using namespace mtd;

namespace
{

// The fields this stands in for are two bits wide, so 0 to 3 are real settings and 4 is the first
// value outside them.
constexpr uint16_t kKeep = 4;     // a field or rate argument that leaves the setting alone
// The type field in the register has three bits, so 8 is free as a marker. Types above 8 are
// variants that share a register value with a lower type.
constexpr uint16_t kKeepType = 8; // a type argument that leaves the type alone
// Goes into bits 8 to 15 of a sensor register. Its top two bits are 01, which reads back from bits
// 14 and 15 as state 1, the state mtdEnableTemperatureSensor takes as running.
constexpr uint16_t kSensorOn = 0x45;

bool is_old_family(uint32_t w)
{
    return is_family(w, MTD_FAMILY_180) || is_family(w, MTD_FAMILY_1A0);
}

bool is_one_of(uint16_t v, std::initializer_list<uint16_t> values)
{
    for (uint16_t x : values) {
        if (v == x)
            return true;
    }
    return false;
}

// Callers hand over uint16_t flags that convert to bool here, so a flag of 2 sets the bit just as
// 1 does.
int put_bit(mtd_context *ctx, uint16_t port, MmdReg r, uint8_t bit, bool on)
{
    return write_field(ctx, port, r, bit, 1, on ? 1 : 0);
}

// One port of an interface change: type into 31.0xF001 with the apply bit, the rate field word
// into 31.0xF007, the change flag, and a port reset that must complete.
int change_port_interface(mtd_context *ctx, uint16_t p, uint16_t type, uint16_t unit_rate)
{
    uint16_t f001;
    if (read_reg(ctx, p, reg::kUnitControl, &f001))
        return 1;
    // Three bits of the type are kept: 9 is written as 1, 10 as 2, 14 as 6 and 16 as 0. The rate
    // word carries the difference, so both registers must be written together.
    mtdPutBitsInWord(f001, type & 7, 0, 3, &f001);
    f001 |= 0x8000;
    // The rate word goes in before the control word, so it is in place when the apply bit is
    // written. The first failure ends the chain and leaves the earlier writes standing.
    if (write_reg(ctx, p, reg::kUnitRate, unit_rate) ||
        write_reg(ctx, p, reg::kUnitControl, f001) ||
        put_bit(ctx, p, reg::kAnInterfaceChange, 14, true) || mtdSoftResetPort(ctx, p, 1000))
        return 1;
    return 0;
}

// Changes a group of ports from the last one down to the given one.
int change_group(mtd_context *ctx, uint16_t port, unsigned group, uint16_t type, uint16_t w)
{
    // Testing before the decrement lets an unsigned index reach 0 safely. A group of 4 at port 8
    // runs 11, 10, 9, 8. If one port fails, the higher ports have already been changed.
    for (unsigned i = group; i-- > 0;) {
        if (change_port_interface(ctx, static_cast<uint16_t>(port + i), type, w))
            return 1;
    }
    return 0;
}

// The rate word (31.0xF007) and the current interface type; a type of 8 becomes the current one.
int read_current_mode(mtd_context *ctx, uint16_t port, uint16_t *w, uint16_t *current,
                      uint16_t *type)
{
    uint16_t flag, field, rate;
    if (read_reg(ctx, port, reg::kUnitRate, w) ||
        mtdGetHostInterfaceMode(ctx, port, current, &flag, &field, &rate))
        return 1;
    // Resolved before the callers check the type, so a kept type must pass the same rules as one
    // that is asked for.
    if (*type == kKeepType)
        *type = *current;
    return 0;
}

// Type 5 has its own bits in 7.0x1000 and the rate word, set on entering it, cleared on leaving.
int switch_type5(mtd_context *ctx, uint16_t port, uint16_t current, uint16_t type, uint16_t *w)
{
    // Bit 12 of the register is written here at once, but the rate word changes in memory only and
    // reaches the port through the caller's later write. Callers must therefore run this before
    // change_port_interface or change_group.
    if (current == 5 && type != 5) {
        if (put_bit(ctx, port, reg::kAnHostMode, 12, false))
            return 1;
        *w &= static_cast<uint16_t>(~0x0800u);
    }
    if (type == 5) {
        if (put_bit(ctx, port, reg::kAnHostMode, 12, true))
            return 1;
        *w |= 0x0800;
    }
    return 0;
}

int set_mode_1b0(mtd_context *ctx, uint16_t port, uint16_t type, uint16_t flag, uint16_t field_b,
                 uint16_t rate)
{
    // The checks down to the type test come before the first write, so a refused request leaves
    // the registers untouched. Types 1 and 2 cannot be requested, though a port may be in one of
    // them and be moved out.
    if (type == 1 || type == 2 || field_b > 4 || rate > 4 || rate == 1)
        return 1;
    uint16_t c04a;
    if (read_reg(ctx, port, reg::kHostType1B0, &c04a))
        return 1;
    const uint16_t current = c04a & 7;
    if (type == kKeepType)
        type = current;
    // A kept type has become 0 to 7 by now, so what is left above 8 is a variant that this family
    // does not take.
    if (type > kKeepType)
        return 1;
    // Values 0 to 2 need type 4 or 5. Value 3 and the keep value 4 pass with the other types too.
    if (field_b <= 2 && type != 4 && type != 5)
        return 1;
    if (type == 0 && (!flag || !is_one_of(rate, {0, 2, 4})))
        return 1;
    if (!is_one_of(type, {0, 4, 5, 6}) || !is_one_of(current, {0, 1, 2, 4, 5, 6}))
        return 1; // one-port packages accept the same four types
    mtdPutBitsInWord(c04a, type, 0, 3, &c04a);
    c04a |= 0x8000;
    if (field_b <= 3 && write_field(ctx, port, reg::kUnitConfig, 6, 2, field_b))
        return 1;
    if (write_reg(ctx, port, reg::kHostType1B0, c04a))
        return 1;
    // The lane bit belongs to the types being left, so it is cleared only when the port was in 1
    // or 2.
    if ((current == 1 || current == 2) && put_bit(ctx, port, reg::kHostLaneControl, 1, false))
        return 1;
    // The rate has a different place for each type: bits 4 and 5 for type 6, bits 2 and 3 for type
    // 0, and the older register for 4 and 5. Type 0 stores a yes or no, so rate 2 is written as 1
    // and rate 0 as 0.
    if (rate <= 3) {
        int r;
        if (type == 6)
            r = write_field(ctx, port, reg::kUnitRate, 4, 2, rate);
        else if (type == 0)
            r = write_field(ctx, port, reg::kUnitRate, 2, 2, rate != 0);
        else
            r = write_field(ctx, port, reg::kUnitRateOld, 0, 2, rate);
        if (r)
            return 1;
    }
    if (put_bit(ctx, port, reg::kUnitConfig, 3, flag))
        return 1;
    // The unit reset comes last, after the type, rate and flag are in their registers.
    return mtdSoftResetControlUnit(ctx, port);
}

int set_mode_3c0_plain(mtd_context *ctx, uint16_t port, uint16_t type, uint16_t flag,
                       uint16_t field_b, uint16_t rate)
{
    uint16_t w, current;
    if (read_current_mode(ctx, port, &w, &current, &type))
        return 1;
    // Types 0 to 7 pass here, with 8 already replaced by the current type. The variants 9, 10, 11
    // and 14 are named one by one.
    if (type > kKeepType && !is_one_of(type, {9, 10, 11, 14}))
        return 1;
    if (field_b != kKeep || rate != kKeep)
        return 1;
    if (is_one_of(type, {0, 1, 9, 2, 10, 3, 11}) && !flag)
        return 1;
    // Types 1 and 9 span two ports and must start on an even one. Types 2, 10, 3 and 11 span four
    // and must start on a multiple of 4.
    if (is_one_of(type, {1, 9}) && (port & 1))
        return 1;
    if (is_one_of(type, {2, 10, 3, 11}) && (port & 3))
        return 1;
    // A port that leaves type 11 need not be the first of its four, so the start is worked out:
    // port 6 gives 4, and the flag is cleared on ports 4 to 7.
    const uint16_t quad = static_cast<uint16_t>(port & ~3u);
    if (current == 11 && type != 11) {
        for (uint16_t i = 0; i < 4; i++) {
            if (put_bit(ctx, static_cast<uint16_t>(quad + i), reg::kHostGroupFlag, 13, false))
                return 1;
        }
    }
    if (type == 11) {
        for (uint16_t i = 0; i < 4; i++) {
            if (put_bit(ctx, static_cast<uint16_t>(quad + i), reg::kHostGroupFlag, 13, true))
                return 1;
        }
        // From here on type 11 is handled as type 2, with the group flags set above as the
        // difference: four ports and a rate field of 0.
        type = 2;
    }
    if (switch_type5(ctx, port, current, type, &w))
        return 1;
    // Bit 7 of the rate word tells type 14 from type 6, since both are written as 6 in the type
    // field.
    if (current == 14 && type != 14)
        w &= static_cast<uint16_t>(~0x0080u);
    if (type == 14)
        w |= 0x0080;
    if (put_bit(ctx, port, reg::kUnitConfig, 3, flag))
        return 1;
    const unsigned group = is_one_of(type, {1, 9}) ? 2 : is_one_of(type, {2, 10, 3}) ? 4 : 1;
    // The value 2 in bits 2 and 3 marks types 9, 10 and 3. Type 9 at port 2, for example, writes
    // type 1 with field 2 to port 3 and then to port 2.
    mtdPutBitsInWord(w, is_one_of(type, {9, 10, 3}) ? 2 : 0, 2, 2, &w);
    return change_group(ctx, port, group, type, w);
}

int set_mode_3f0_single(mtd_context *ctx, uint16_t port, uint16_t type, uint16_t flag,
                        uint16_t field_b, uint16_t rate)
{
    uint16_t w, current;
    if (read_current_mode(ctx, port, &w, &current, &type))
        return 1;
    if (!is_one_of(type, {0, 4, 5, 6}) || field_b != kKeep)
        return 1;
    if (type != 0 && rate != kKeep)
        return 1;
    // Type 0 needs an explicit rate here; the keep value is refused. This also holds when type 0
    // comes from keeping the current type.
    if (type == 0 && (!flag || !is_one_of(rate, {0, 1, 3})))
        return 1;
    if (switch_type5(ctx, port, current, type, &w))
        return 1;
    if (put_bit(ctx, port, reg::kUnitConfig, 3, flag))
        return 1;
    // The keep value does not keep anything at this point: types 4, 5 and 6 arrive with it and get
    // their rate field cleared to 0.
    mtdPutBitsInWord(w, rate == kKeep ? 0 : rate, 2, 2, &w);
    return change_port_interface(ctx, port, type, w);
}

int set_mode_3f0_octet(mtd_context *ctx, uint16_t port, uint16_t type, uint16_t flag,
                       uint16_t field_b, uint16_t rate)
{
    uint16_t w, current;
    if (read_current_mode(ctx, port, &w, &current, &type))
        return 1;
    if (type > kKeepType && !is_one_of(type, {9, 10, 14, 16}))
        return 1;
    if (field_b != kKeep)
        return 1;
    if (type != 0 && rate != kKeep)
        return 1;
    if (type == 0 && !is_one_of(rate, {0, 1, 3}))
        return 1;
    if (is_one_of(type, {0, 3, 1, 9, 2, 10}) && !flag)
        return 1;
    // A group must start on a multiple of its size: 8 ports for type 3, 2 for types 1 and 9, 4 for
    // types 2 and 10.
    if ((type == 3 && (port & 7)) || (is_one_of(type, {1, 9}) && (port & 1)) ||
        (is_one_of(type, {2, 10}) && (port & 3)))
        return 1;
    if (switch_type5(ctx, port, current, type, &w))
        return 1;
    // Bit 7 separates 14 from 6 and 16 from 0, whose type fields are the same. Writing it in both
    // directions also clears it when such a type is left.
    mtdPutBitsInWord(w, is_one_of(type, {14, 16}) ? 1 : 0, 7, 1, &w);
    if (put_bit(ctx, port, reg::kUnitConfig, 3, flag))
        return 1;
    const unsigned group = is_one_of(type, {1, 9})    ? 2
                           : is_one_of(type, {2, 10}) ? 4
                           : type == 3                ? 8
                                                      : 1;
    // Field 2 marks the variants 9 and 10 and type 3, which is why type 0 may not use 2 as its
    // rate. Type 0 with rate 3 puts 0x000C into the rate word.
    uint16_t field = 0;
    if (is_one_of(type, {9, 10, 3}))
        field = 2;
    else if (type == 0)
        field = rate == kKeep ? 0 : rate;
    mtdPutBitsInWord(w, field, 2, 2, &w);
    return change_group(ctx, port, group, type, w);
}

int set_mode_3c0_b3(mtd_context *ctx, uint16_t port, uint16_t type, uint16_t flag, uint16_t field_b,
                    uint16_t rate)
{
    uint16_t w, current;
    if (read_current_mode(ctx, port, &w, &current, &type))
        return 1;
    if (rate != kKeep)
        return 1;
    unsigned group;
    uint16_t field;
    // Two types are possible, and the port must be the first of its group. A kept type therefore
    // works only where the port is already in type 2 or 3.
    if (type == 2 && !(port & 3)) {
        group = 4;
        field = 0;
    } else if (type == 3 && !(port & 7)) {
        group = 8;
        field = 2;
    } else {
        return 1;
    }
    // The flag is required but not written to a register in this variant.
    if (field_b != kKeep || !flag)
        return 1;
    mtdPutBitsInWord(w, field, 2, 2, &w);
    return change_group(ctx, port, group, type, w);
}

} // namespace

extern "C" {

// Sets or clears bit 14 of the PCS control register, after choosing a test speed on families other
// than 180. An enable value other than 1 switches the loopback off, and then the speed is ignored
// and the selection goes back to 0.
int mtdSetCopperPcsLoopback(mtd_context *ctx, uint16_t port, uint16_t speed, uint16_t enable)
{
    if (!ctx)
        return 1;
    const bool on = enable == 1;
    if (is_family(ctx->device_word, MTD_FAMILY_180))
        return put_bit(ctx, port, reg::kPcsControl, 14, on);
    uint16_t selection = 0;
    if (on) {
        // 10G uses selection 0 but must be among the supported speeds. 5G and 2.5G write 7 and 6
        // into bits 2 to 5. Other speeds set the loopback bit and leave the selection as it was.
        if (speed == MTD_SPEED_10G) {
            uint16_t supported;
            if (mtdGetSupportedSpeeds(ctx, port, &supported) || !(supported & MTD_SPEED_10G))
                return 1;
        } else if (speed == MTD_SPEED_5G) {
            selection = 7;
        } else if (speed == MTD_SPEED_2P5G) {
            selection = 6;
        } else {
            return put_bit(ctx, port, reg::kPcsControl, 14, on);
        }
    }
    if (write_field(ctx, port, reg::kPmaControl, 2, 4, selection))
        return 1;
    return put_bit(ctx, port, reg::kPcsControl, 14, on);
}

int mtdSetCopperLinkLoopback(mtd_context *ctx, uint16_t port, uint16_t speed_class, uint16_t enable)
{
    uint16_t speed, link;
    // The speed of the present link, not speed_class, picks the register, so the call needs a link
    // that is up.
    if (mtdGetLinkSpeed(ctx, port, &speed, &link) || !link)
        return 1;
    if (speed == MTD_SPEED_10G || speed == MTD_SPEED_2P5G || speed == MTD_SPEED_5G) {
        if (put_bit(ctx, port, reg::kOptions, 11, enable))
            return 1;
        return fail_if(speed_class != 1);
    }
    if (put_bit(ctx, port, reg::kGigLinkLoopback, 5, enable))
        return 1;
    return fail_if(speed_class == 1);
}

int mtdGetLoopbackStates(mtd_context *ctx, uint16_t port, uint16_t flags[9])
{
    // Cleared first, so that entries which are not read, such as the line side's last three, come
    // back as 0. The array must hold nine entries.
    for (unsigned i = 0; i < 9; i++)
        flags[i] = 0;
    if (!ctx)
        return 1;
    uint16_t pcs, options, gig, host_lb, host_hs;
    if (read_reg(ctx, port, reg::kPcsControl, &pcs) ||
        read_reg(ctx, port, reg::kOptions, &options) ||
        read_reg(ctx, port, reg::kGigLinkLoopback, &gig) ||
        read_reg(ctx, port, on_side(reg::kMmdHost, reg::kSideLoopback), &host_lb) ||
        read_reg(ctx, port, on_side(reg::kMmdHost, reg::kHsPcsControl), &host_hs))
        return 1;
    flags[0] = (pcs >> 14) & 1;
    flags[1] = (options >> 11) & 1;
    flags[2] = (gig >> 5) & 1;
    flags[3] = (host_lb >> 12) & 1;
    flags[4] = (host_hs >> 14) & 1;
    // This bit is inverted: the flag is 1 when bit 6 is clear. The line side does the same in
    // flags[7].
    flags[5] = !((host_lb >> 6) & 1);
    if (side_allowed(ctx, reg::kMmdPcs)) {
        uint16_t line_hs, line_lb;
        if (read_reg(ctx, port, on_side(reg::kMmdPcs, reg::kHsPcsControl), &line_hs) ||
            read_reg(ctx, port, on_side(reg::kMmdPcs, reg::kSideLoopback), &line_lb))
            return 1;
        flags[6] = (line_hs >> 14) & 1;
        flags[7] = !((line_lb >> 6) & 1);
        flags[8] = (line_lb >> 12) & 1;
    }
    return 0;
}

int mtdGetSensorPort(mtd_context *ctx, uint16_t port, uint16_t *sensor)
{
    // The port count is a divisor below, so 0 must be refused here.
    if (!ctx || ctx->port_count == 0)
        return 1;
    const uint32_t w = ctx->device_word;
    const unsigned n = ctx->port_count;
    // First port of the package that holds this port: with 8 ports per package, port 13 gives 8.
    const uint16_t base = static_cast<uint16_t>(n * (port / n));
    // In an 8-port package, the middle ports 2 to 5 use the sensor at offset 3 and the outer ones
    // that at offset 1. Port 12 has offset 4 and so reads from port 11.
    if (is_family(w, MTD_FAMILY_1B0)) {
        if (n == 1)
            *sensor = base;
        else if (n == 4)
            *sensor = static_cast<uint16_t>(base + 1);
        else if (n == 8)
            *sensor = static_cast<uint16_t>(base + ((port % n >= 2 && port % n <= 5) ? 3 : 1));
        else
            return 1;
    } else if (is_family(w, MTD_FAMILY_180)) {
        *sensor = static_cast<uint16_t>(base + (n == 2 ? 1 : 3));
    } else if (is_family(w, MTD_FAMILY_1A0) || is_family(w, MTD_FAMILY_3C0)) {
        *sensor = port;
    } else if (is_family(w, MTD_FAMILY_3F0)) {
        *sensor = n == 8 ? base : port;
    } else {
        return 1;
    }
    return 0;
}

int mtdEnableTemperatureSensor(mtd_context *ctx, uint16_t port)
{
    uint16_t s;
    // Also refuses a null context and unknown families, so the code below may read the device word
    // and treat what is left over as 3F0.
    if (mtdGetSensorPort(ctx, port, &s))
        return 1;
    const uint32_t w = ctx->device_word;
    if (is_family(w, MTD_FAMILY_1B0) || is_family(w, MTD_FAMILY_3C0)) {
        uint16_t state;
        if (read_field(ctx, s, reg::kTempSensor, 14, 2, &state))
            return 1;
        if (state == 1)
            return 0; // already running
        return write_field(ctx, s, reg::kTempSensor, 8, 8, kSensorOn);
    }
    if (is_old_family(w))
        return write_field(ctx, s, reg::kTempSensorOld, 8, 8, kSensorOn);
    // On 3F0 nothing is switched on; the call checks that the state field already reads 3.
    uint16_t state;
    if (read_field(ctx, s, reg::kTempState3F0, 0, 2, &state))
        return 1;
    return fail_if(state != 3);
}

int mtdReadTemperature(mtd_context *ctx, uint16_t port, int16_t *degrees)
{
    uint16_t s, v;
    if (mtdGetSensorPort(ctx, port, &s))
        return 1;
    const uint32_t w = ctx->device_word;
    // The low byte holds degrees with an offset of 75, so a raw 100 is 25 degrees and a raw 0 is
    // -75.
    if (is_family(w, MTD_FAMILY_1B0) || is_family(w, MTD_FAMILY_3C0) || is_old_family(w)) {
        const MmdReg r = is_old_family(w) ? reg::kTempSensorOld : reg::kTempSensor;
        if (read_reg(ctx, s, r, &v))
            return 1;
        *degrees = static_cast<int16_t>((v & 0xFF) - 75);
        return 0;
    }
    if (read_field(ctx, s, reg::kTempReading3F0, 0, 12, &v))
        return 1;
    // Extends the sign of a 12-bit reading: 0xC18 is 3096, less 4096 gives -1000. The scaling then
    // makes 217000 / 10000, which is 21 because the division drops the fraction. The product needs
    // 32 bits, as it can pass 1.8 million.
    const int32_t d = (v & 0x800) ? int32_t(v) - 0x1000 : int32_t(v);
    *degrees = static_cast<int16_t>((d * 905 + 1122000) / 10000);
    return 0;
}

int mtdPulseUnitSetting(mtd_context *ctx, uint16_t port)
{
    // 31 and 15 differ in bit 4 alone, so that bit is held high across the unit reset and the 100
    // ms wait. If a step fails, the setting stays at 31.
    if (write_field(ctx, port, reg::kUnitSetting, 0, 5, 31) || mtdSoftResetControlUnit(ctx, port) ||
        mtdDelayMs(ctx, 100))
        return 1;
    return write_field(ctx, port, reg::kUnitSetting, 0, 5, 15);
}

int mtdSetHostInterfaceConfig(mtd_context *ctx, uint16_t port, uint16_t type, uint16_t flag,
                              uint16_t field_a, uint16_t flag_b, uint16_t field_b, uint16_t rate,
                              uint16_t reset, uint16_t last)
{
    if (!ctx)
        return 1;
    const uint32_t w = ctx->device_word;
    // The newer families take five of these arguments; field_a, flag_b, reset and last have no
    // effect there. The two functions call each other, but for different families, so they do not
    // loop.
    if (is_family(w, MTD_FAMILY_1B0) || is_family(w, MTD_FAMILY_3C0) ||
        is_family(w, MTD_FAMILY_3F0))
        return mtdSetHostInterfaceMode(ctx, port, type, flag, field_b, rate);
    if (!is_old_family(w))
        return 1;
    // Everything is checked and both registers are read before the first write. Type 7 exists on
    // 1A0 alone, and 1 is refused for field_a and rate.
    if (type >= 9 || (type == 7 && !is_family(w, MTD_FAMILY_1A0)) || field_a > 4 || field_a == 1 ||
        flag_b > 1 || field_b > 4 || !is_one_of(rate, {0, 2, 3, 4}))
        return 1;
    uint16_t f001, f000;
    if (read_reg(ctx, port, reg::kUnitControl, &f001) ||
        read_reg(ctx, port, reg::kUnitConfig, &f000))
        return 1;
    if (type != kKeepType)
        mtdPutBitsInWord(f001, type, 0, 3, &f001);
    mtdPutBitsInWord(f000, flag ? 1 : 0, 3, 1, &f000);
    if (field_a != kKeep)
        mtdPutBitsInWord(f000, field_a, 8, 2, &f000);
    mtdPutBitsInWord(f000, flag_b, 10, 1, &f000);
    if (field_b != kKeep)
        mtdPutBitsInWord(f000, field_b, 6, 2, &f000);
    if (write_reg(ctx, port, reg::kUnitControl, f001) ||
        write_reg(ctx, port, reg::kUnitConfig, f000))
        return 1;
    // Family 180 accepts a rate but does not write it.
    if (is_family(w, MTD_FAMILY_1A0) && rate != kKeep &&
        write_field(ctx, port, reg::kUnitRateOld, 0, 2, rate))
        return 1;
    // Without the reset the registers are written and the call ends here, before last is looked
    // at.
    if (reset != 1)
        return 0;
    // A new field_b takes a second unit reset.
    if (mtdSoftResetControlUnit(ctx, port) ||
        (field_b != kKeep && mtdSoftResetControlUnit(ctx, port)))
        return 1;
    uint16_t q;
    if (read_field(ctx, port, reg::kUnitConfig, 0, 3, &q))
        return 1;
    if (q == 1) {
        uint16_t reset_bit, ready_bit;
        // The two bits must agree. If both are 1, nothing more is done; if both are 0, the port is
        // reset and the ready bit must become 1 in time.
        if (read_field(ctx, port, reg::kPmaControl, 15, 1, &reset_bit) ||
            read_field(ctx, port, reg::kFirmwareStatus, 7, 1, &ready_bit) || reset_bit != ready_bit)
            return 1;
        if (reset_bit == 0 &&
            (mtdDelayMs(ctx, 10) || mtdSoftResetPort(ctx, port, 0) || mtdDelayMs(ctx, 10) ||
             poll_field(ctx, port, reg::kFirmwareStatus, 7, 1, 1, 500)))
            return 1;
    }
    return last == 1 ? 1 : 0;
}

// A completed change answers 0 on every family (also where the change runs through
// mtdSetHostInterfaceConfig), so callers can tell it from a refused one.
int mtdSetHostInterfaceMode(mtd_context *ctx, uint16_t port, uint16_t type, uint16_t flag,
                            uint16_t field_b, uint16_t rate)
{
    if (!ctx)
        return 1;
    const uint32_t w = ctx->device_word;
    const unsigned n = ctx->port_count;
    // The zeros for field_a and flag_b are real values, not keep values, so they clear bits 8 to
    // 10 of the configuration word. The last two arguments ask for the reset and for 0 on success.
    if (is_family(w, MTD_FAMILY_1A0) && (w & MTD_CAP_C))
        return mtdSetHostInterfaceConfig(ctx, port, type, flag, 0, 0, field_b, rate, 1, 0);
    if (is_family(w, MTD_FAMILY_1B0))
        return set_mode_1b0(ctx, port, type, flag, field_b, rate);
    // The rules depend on the package size as well as the family. A combination without a branch
    // falls through to the failure at the end.
    if (is_3c0_plain(w) && (n == 8 || n == 4))
        return set_mode_3c0_plain(ctx, port, type, flag, field_b, rate);
    if (is_family(w, MTD_FAMILY_3F0) && n == 1)
        return set_mode_3f0_single(ctx, port, type, flag, field_b, rate);
    if (is_family(w, MTD_FAMILY_3F0) && n == 8)
        return set_mode_3f0_octet(ctx, port, type, flag, field_b, rate);
    if (is_3c0_b3(w))
        return set_mode_3c0_b3(ctx, port, type, flag, field_b, rate);
    return 1;
}

int mtdSetUnitRate(mtd_context *ctx, uint16_t port, uint16_t value)
{
    // Writing is limited to 1B0, while mtdGetUnitRate reads the same two bits on 3C0 and 3F0 too.
    // They are the bits that set_mode_1b0 fills for type 6.
    if (!ctx || !is_family(ctx->device_word, MTD_FAMILY_1B0))
        return 1;
    if (write_field(ctx, port, reg::kUnitRate, 4, 2, value))
        return 1;
    return mtdSoftResetControlUnit(ctx, port);
}

int mtdGetUnitRate(mtd_context *ctx, uint16_t port, uint16_t *value)
{
    if (!ctx || !(is_family(ctx->device_word, MTD_FAMILY_1B0) ||
                  is_family(ctx->device_word, MTD_FAMILY_3C0) ||
                  is_family(ctx->device_word, MTD_FAMILY_3F0)))
        return 1;
    return read_field(ctx, port, reg::kUnitRate, 4, 2, value);
}

int mtdGetUnitStatusFields(mtd_context *ctx, uint16_t port, uint16_t *value, uint16_t *flag)
{
    // One-port packages are refused even when the family matches.
    if (!ctx || ctx->port_count == 1 ||
        !(is_family(ctx->device_word, MTD_FAMILY_1B0) ||
          is_family(ctx->device_word, MTD_FAMILY_3C0) ||
          is_family(ctx->device_word, MTD_FAMILY_3F0)))
        return 1;
    uint16_t v;
    if (read_reg(ctx, port, reg::kUnitRate, &v))
        return 1;
    *value = v & 3;
    *flag = (v >> 6) & 1;
    return 0;
}

int mtdGetHostAdvertFields(mtd_context *ctx, uint16_t port, uint16_t fields[8])
{
    uint16_t v;
    if (read_reg(ctx, port, reg::kHostAdvert, &v))
        return 1;
    // The bits are unpacked from the top down, and fields[2] is the one entry of two bits. A value
    // of 0x8C00 gives 1 in fields[0], 3 in fields[2] and 0 elsewhere. Bits 13, 14 and 0 to 4 are
    // not reported.
    fields[0] = (v >> 15) & 1;
    fields[1] = (v >> 12) & 1;
    fields[2] = (v >> 10) & 3;
    fields[3] = (v >> 9) & 1;
    fields[4] = (v >> 8) & 1;
    fields[5] = (v >> 7) & 1;
    fields[6] = (v >> 6) & 1;
    fields[7] = (v >> 5) & 1;
    return 0;
}

} // extern "C"
