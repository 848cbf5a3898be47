// The one-unit board's management MCU at I2C address 0x60 on bus 0 or 1: temperatures, fan
// speeds, fan and reset flags and power-supply status in byte registers, one SMBus byte-data
// access each. Multi-register values are read in a fixed order and the first failure ends the
// call with its result.

#include <algorithm>
#include <cerrno>

#include "bus_util.h"
#include "plt_internal.h"

namespace
{

constexpr int MCU_ADDR = 0x60;
constexpr uint32_t MCU_BLOCK = 0xB002;
// The one bit in which the two accepted block IDs differ: 0xB002 | 0x80 = 0xB082.
constexpr uint32_t MCU_BLOCK_VARIANT_BIT = 0x80;
// The variant that clears its reset flags by writing 1.
constexpr uint32_t MCU_BLOCK_80 = 0xB082;

// Registers 7, 8, 11 and 12 appear twice because their layout depends on the block ID. The order
// of whole and eighths also changes: eighths come first for the CPU, whole degrees first for the
// NPU and the inlet.
enum : uint8_t {
    REG_VERSION_HI = 0,
    REG_VERSION_MID = 1,
    REG_VERSION_LO = 2,
    REG_BLOCK_LO = 3,
    REG_BLOCK_HI = 4,
    REG_CPU_EIGHTHS = 7,
    REG_CPU_WHOLE = 8,
    REG_NPU_WHOLE = 9,
    REG_NPU_EIGHTHS = 10,
    REG_INLET_WHOLE = 11,
    REG_INLET_EIGHTHS = 12,
    REG_FAN0 = 13,
    REG_FAN1 = 14,
    REG_RESET0 = 17,
    REG_RESET1 = 18,
    REG_PSU_GOOD = 19,
    REG_FAN0_UNDER = 20,
    REG_FAN1_UNDER = 21,
    REG_FAN_MIN = 22,
    // Block 0xB082: two signed 11-bit readings in the temperature registers.
    REG_80_FIRST_LOW = 11,
    REG_80_FIRST_HIGH = 12,
    REG_80_SECOND_LOW = 7,
    REG_80_SECOND_HIGH = 8,
};

constexpr int RPM_PER_COUNT = 300;
// An odd count, so the middle of the sorted samples is a value that was really read.
constexpr int FAN_SAMPLES = 5;
constexpr float DEGREES_PER_EIGHTH = 0.125f;

// Reads registers in the order given; the first failure ends the reads with its result.
template <size_t N> int read_regs(qel_eeprom_handle *h, const uint8_t (&regs)[N], uint8_t (&v)[N])
{
    // N ties the register list to the result array. After a failure the remaining entries of v are
    // unset, so callers must return before using them.
    for (size_t i = 0; i < N; i++) {
        int r = qel_eeprom_smbus_read(h, regs[i], &v[i]);
        if (r < 0)
            return r;
    }
    return 0;
}

// Eighths of a degree in one register, whole degrees in another, read in that order.
int read_temperature(qel_eeprom_handle *h, uint8_t eighths, uint8_t whole, float *celsius)
{
    if (!h || !celsius)
        return qel::fail_with(EINVAL);
    *celsius = 0;
    // The output is already 0 at this point and stays so when a read fails. Register values 3
    // (eighths) and 45 (whole) give 3 * 0.125 + 45 = 45.375.
    uint8_t v[2];
    int r = read_regs(h, {eighths, whole}, v);
    if (r < 0)
        return r;
    *celsius = v[0] * DEGREES_PER_EIGHTH + v[1];
    return 0;
}

// Signed 11-bit eighths of a degree: high << 3 | low >> 5.
float eighths11(uint8_t low, uint8_t high)
{
    // The low register carries its three bits at the top, and its lower five are dropped. High
    // 0xFF with low 0xE0 gives 0x7F8 | 7 = 0x7FF; bit 10 is the sign, so 0x7FF - 0x800 = -1, or
    // -0.125 degrees.
    int raw = (high << 3) | (low >> 5);
    if (raw & 0x400)
        raw -= 0x800;
    return raw * DEGREES_PER_EIGHTH;
}

// Takes the median of five reads, so up to two stray samples do not shift the result: 10, 255, 11,
// 0, 10 sort to 0, 10, 10, 11, 255, and 10 * 300 gives 3000 rpm. One failed read fails the call
// and leaves *rpm at 0.
int read_fan_speed(qel_eeprom_handle *h, uint8_t reg, int *rpm)
{
    if (!h || !rpm)
        return qel::fail_with(EINVAL);
    *rpm = 0;
    uint8_t samples[FAN_SAMPLES];
    for (uint8_t &s : samples) {
        int r = qel_eeprom_smbus_read(h, reg, &s);
        if (r < 0)
            return r;
    }
    std::sort(samples, samples + FAN_SAMPLES);
    *rpm = samples[FAN_SAMPLES / 2] * RPM_PER_COUNT;
    return 0;
}

// Only bit 0 counts; the other bits of the register are ignored. *flag is 0 after a failed read,
// so the return value must be checked to tell that from a clear flag.
int read_flag(qel_eeprom_handle *h, uint8_t reg, int *flag)
{
    if (!h || !flag)
        return qel::fail_with(EINVAL);
    *flag = 0;
    uint8_t v;
    int r = qel_eeprom_smbus_read(h, reg, &v);
    if (r < 0)
        return r;
    *flag = v & 1;
    return 0;
}

int write_reg(qel_eeprom_handle *h, uint8_t reg, uint8_t value)
{
    if (!h)
        return qel::fail_with(EINVAL);
    int r = qel_eeprom_smbus_write(h, reg, value);
    // Any non-negative result of the write is reported as 0, so callers can compare with 0.
    return r < 0 ? r : 0;
}

// Reads the high byte first: 0xB0 and 0x82 give 0xB082. *id is untouched on failure, and neither
// pointer is checked, which is left to the callers.
int read_block_id(qel_eeprom_handle *h, uint32_t *id)
{
    uint8_t v[2];
    int r = read_regs(h, {REG_BLOCK_HI, REG_BLOCK_LO}, v);
    if (r < 0)
        return r;
    *id = uint32_t(v[0]) << 8 | v[1];
    return 0;
}

// The value that clears a reset flag depends on the block ID, which is read anew on each call. If
// that read fails the MCU is treated as the plain block and 0 is written.
int clear_reset_flag(qel_eeprom_handle *h, uint8_t reg)
{
    if (!h)
        return qel::fail_with(EINVAL);
    uint32_t id = 0;
    bool variant = read_block_id(h, &id) == 0 && id == MCU_BLOCK_80;
    return write_reg(h, reg, variant ? 1 : 0);
}

} // namespace

extern "C" {

// Tries bus 0, then bus 1, and returns the first handle whose block ID matches; the caller closes
// it.
QEL_EXPORT qel_eeprom_handle *qel_tarn_sensor_open(void)
{
    for (uint32_t bus : {0u, 1u}) {
        qel_eeprom_handle *h = qel_eeprom_open(bus, 8, MCU_ADDR);
        if (!h)
            continue;
        uint32_t id;
        // Masking the variant bit lets 0xB002 and 0xB082 both pass. An address that answers with
        // another ID is closed and the search goes on.
        if (read_block_id(h, &id) == 0 && (id & ~MCU_BLOCK_VARIANT_BIT) == MCU_BLOCK)
            return h;
        qel_eeprom_close(h);
    }
    // Set last, so that it replaces whatever the failed attempts left in errno.
    errno = ENODEV;
    return nullptr;
}

// Bits 15 to 8 of the result stay zero: registers 1, 2 and 3 give 0x01020003.
QEL_EXPORT int qel_tarn_sensor_read_version(qel_eeprom_handle *h, uint32_t *version)
{
    if (!h || !version)
        return qel::fail_with(EINVAL);
    *version = 0;
    uint8_t v[3];
    int r = read_regs(h, {REG_VERSION_HI, REG_VERSION_MID, REG_VERSION_LO}, v);
    if (r < 0)
        return r;
    *version = uint32_t(v[0]) << 24 | uint32_t(v[1]) << 16 | v[2];
    return 0;
}

QEL_EXPORT int qel_tarn_sensor_read_block_id(qel_eeprom_handle *h, uint32_t *id)
{
    if (!h || !id)
        return qel::fail_with(EINVAL);
    *id = 0;
    return read_block_id(h, id);
}

QEL_EXPORT int qel_tarn_sensor_read_cpu_temperature(qel_eeprom_handle *h, float *celsius)
{
    return read_temperature(h, REG_CPU_EIGHTHS, REG_CPU_WHOLE, celsius);
}

QEL_EXPORT int qel_tarn_sensor_read_npu_temperature(qel_eeprom_handle *h, float *celsius)
{
    return read_temperature(h, REG_NPU_EIGHTHS, REG_NPU_WHOLE, celsius);
}

QEL_EXPORT int qel_tarn_sensor_read_inlet_temperature(qel_eeprom_handle *h, float *celsius)
{
    int r = read_temperature(h, REG_INLET_EIGHTHS, REG_INLET_WHOLE, celsius);
    // The inlet sensor reports below-zero readings offset by 255.
    if (r == 0 && *celsius > 128)
        *celsius -= 255;
    return r;
}

// Meant for block 0xB082, which is not checked here: on the other block the same registers hold
// separate whole and eighths values. Both outputs are written only after all four reads succeed,
// and they are not zeroed on failure.
QEL_EXPORT int qel_tarn_80_sensor_read_temperature(qel_eeprom_handle *h, float *first,
                                                   float *second)
{
    if (!h || !first || !second)
        return qel::fail_with(EINVAL);
    uint8_t v[4];
    int r = read_regs(
        h, {REG_80_FIRST_LOW, REG_80_FIRST_HIGH, REG_80_SECOND_LOW, REG_80_SECOND_HIGH}, v);
    if (r < 0)
        return r;
    *first = eighths11(v[0], v[1]);
    *second = eighths11(v[2], v[3]);
    return 0;
}

// A single read without the median used for the two fan speeds.
QEL_EXPORT int qel_tarn_sensor_read_minimum_fan_speed(qel_eeprom_handle *h, int *rpm)
{
    if (!h || !rpm)
        return qel::fail_with(EINVAL);
    *rpm = 0;
    uint8_t v;
    int r = qel_eeprom_smbus_read(h, REG_FAN_MIN, &v);
    if (r < 0)
        return r;
    *rpm = v * RPM_PER_COUNT;
    return 0;
}

QEL_EXPORT int qel_tarn_sensor_read_fan0_speed(qel_eeprom_handle *h, int *rpm)
{
    return read_fan_speed(h, REG_FAN0, rpm);
}

QEL_EXPORT int qel_tarn_sensor_read_fan1_speed(qel_eeprom_handle *h, int *rpm)
{
    return read_fan_speed(h, REG_FAN1, rpm);
}

QEL_EXPORT int qel_tarn_sensor_read_fan0_under_flag(qel_eeprom_handle *h, int *flag)
{
    return read_flag(h, REG_FAN0_UNDER, flag);
}

QEL_EXPORT int qel_tarn_sensor_read_fan1_under_flag(qel_eeprom_handle *h, int *flag)
{
    return read_flag(h, REG_FAN1_UNDER, flag);
}

// The under flags are cleared by writing 1 whatever the block ID, unlike the reset flags.
QEL_EXPORT int qel_tarn_sensor_clear_fan0_under_flag(qel_eeprom_handle *h)
{
    return write_reg(h, REG_FAN0_UNDER, 1);
}

QEL_EXPORT int qel_tarn_sensor_clear_fan1_under_flag(qel_eeprom_handle *h)
{
    return write_reg(h, REG_FAN1_UNDER, 1);
}

QEL_EXPORT int qel_tarn_sensor_read_reset_flag0(qel_eeprom_handle *h, int *flag)
{
    return read_flag(h, REG_RESET0, flag);
}

QEL_EXPORT int qel_tarn_sensor_read_reset_flag1(qel_eeprom_handle *h, int *flag)
{
    return read_flag(h, REG_RESET1, flag);
}

QEL_EXPORT int qel_tarn_sensor_clear_reset_flag0(qel_eeprom_handle *h)
{
    return clear_reset_flag(h, REG_RESET0);
}

QEL_EXPORT int qel_tarn_sensor_clear_reset_flag1(qel_eeprom_handle *h)
{
    return clear_reset_flag(h, REG_RESET1);
}

QEL_EXPORT int qel_tarn_sensor_read_power_supplies_good(qel_eeprom_handle *h, int *psu0, int *psu1)
{
    if (!h || !psu0 || !psu1)
        return qel::fail_with(EINVAL);
    *psu0 = 0;
    *psu1 = 0;
    // Both states come from one read, so they belong to the same moment. A value of 2 means supply
    // 0 is not good and supply 1 is.
    uint8_t v;
    int r = qel_eeprom_smbus_read(h, REG_PSU_GOOD, &v);
    if (r < 0)
        return r;
    *psu0 = v & 1;
    *psu1 = (v >> 1) & 1;
    return 0;
}

} // extern "C"
