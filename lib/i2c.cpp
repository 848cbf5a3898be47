// Virtual I2C buses 0 to 63: the Linux adapters, the switch's buses and the I2C masters built
// into the CPLDs, with one byte-register read and write for all of them.
//
// The CPLD masters of all CPLDs share one host-wide semaphore, taken for one whole transfer
// (named_sem.h: bounded wait, stop signals held off only while it is held, dead holders
// recovered).

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>

#include "bus_util.h"
#include "named_sem.h"
#include "plt_internal.h"

struct qel_i2c_handle {
    uint32_t bus;
    named_sem sem;
    int master;             // 0 to 15 on a CPLD master
    char cpld;              // 0 main CPLD, 'A' or 'B'
    qel_cpld_handle *cplds; // buses 16 to 63
    qel_eeprom_handle *dev; // buses 0 to 15
};

namespace
{

constexpr uint32_t LAST_DIRECT_BUS = 15;
constexpr uint32_t FIRST_MAIN_MASTER_BUS = 16;
constexpr uint32_t FIRST_A_MASTER_BUS = 32;
constexpr uint32_t FIRST_B_MASTER_BUS = 48;
constexpr uint32_t LAST_BUS = 63;

// Main CPLD master: command and status in register 48, data in 49.
constexpr uint8_t MAIN_CMD_REG = 48;
constexpr uint8_t MAIN_DATA_REG = 49;
constexpr uint32_t MAIN_BUSY = 3u << 26;
// CPLD A or B master: command high half in 30 (also the status), low half in 28, data in 29.
constexpr uint8_t MDIO_CMD_LO_REG = 28;
constexpr uint8_t MDIO_DATA_REG = 29;
constexpr uint8_t MDIO_CMD_HI_REG = 30;
constexpr uint32_t MDIO_BUSY = 3u << 10;

// A stuck master is given up only after both this time and this many busy polls.
constexpr uint64_t BUSY_TIMEOUT_US = 100000;
constexpr int BUSY_MIN_POLLS = 22;

constexpr int PROM_RANGE_END = 256;

int cpld_i2c_busy_wait(qel_i2c_handle *h)
{
    bool main = h->cpld == 0;
    uint8_t reg = main ? MAIN_CMD_REG : MDIO_CMD_HI_REG;
    uint32_t busy = main ? MAIN_BUSY : MDIO_BUSY;
    uint64_t start = qel_tickcount_us();
    int polls = 0;
    for (;;) {
        uint32_t status;
        int r = qel_cpld_read(h->cplds, h->cpld, reg, &status);
        if (r < 0)
            return r;
        if ((status & busy) != busy)
            return 0;
        polls++;
        if (qel_tickcount_us() - start > BUSY_TIMEOUT_US && polls >= BUSY_MIN_POLLS) {
            fprintf(stderr, "%s() timed out\n",
                    main ? "cpld_i2c_busy_wait_spi" : "cpld_i2c_busy_wait_mdio");
            return qel::fail_with(EBUSY);
        }
    }
}

int cpld_i2c_command(qel_i2c_handle *h, uint32_t cmd)
{
    if (h->cpld == 0)
        return qel_cpld_write(h->cplds, 0, MAIN_CMD_REG, cmd);
    int r = qel_cpld_write(h->cplds, h->cpld, MDIO_CMD_HI_REG, cmd >> 16);
    if (r < 0)
        return r;
    return qel_cpld_write(h->cplds, h->cpld, MDIO_CMD_LO_REG, cmd & 0xFFFF);
}

// One transfer on a CPLD master; value is written, or read into when out is set.
int cpld_i2c_transfer(qel_i2c_handle *h, uint8_t addr, uint8_t offset, uint8_t value, uint8_t *out)
{
    named_sem_hold lock(h->sem);
    if (!lock.held())
        return -1;
    uint8_t data_reg = h->cpld == 0 ? MAIN_DATA_REG : MDIO_DATA_REG;
    int r = cpld_i2c_busy_wait(h);
    if (r < 0)
        return r;
    if (!out && (r = qel_cpld_write(h->cplds, h->cpld, data_reg, value)) < 0)
        return r;
    uint32_t cmd = uint32_t(h->master) << 28 | uint32_t(addr) << 9 | (out ? 1u << 8 : 0u) | offset;
    if ((r = cpld_i2c_command(h, cmd)) < 0)
        return r;
    if ((r = cpld_i2c_busy_wait(h)) < 0)
        return r;
    if (out) {
        uint32_t v;
        if ((r = qel_cpld_read(h->cplds, h->cpld, data_reg, &v)) < 0)
            return r;
        *out = uint8_t(v);
    }
    return 0;
}

} // namespace

extern "C" {

QEL_EXPORT qel_i2c_handle *qel_i2c_open(uint32_t bus)
{
    if (bus > LAST_BUS) {
        errno = EINVAL;
        return nullptr;
    }
    auto *h = static_cast<qel_i2c_handle *>(calloc(1, sizeof(qel_i2c_handle)));
    if (!h) {
        errno = ENOMEM;
        return nullptr;
    }
    h->bus = bus;
    h->sem = named_sem{};
    if (named_sem_open(&h->sem, QEL_I2C_CPLD_SEM) < 0)
        return release_failed(h, free);
    if (bus <= LAST_DIRECT_BUS) {
        h->dev = qel_eeprom_open(bus, 8, 0);
    } else {
        uint32_t first = bus >= FIRST_B_MASTER_BUS   ? FIRST_B_MASTER_BUS
                         : bus >= FIRST_A_MASTER_BUS ? FIRST_A_MASTER_BUS
                                                     : FIRST_MAIN_MASTER_BUS;
        h->master = int(bus - first);
        h->cpld = first == FIRST_MAIN_MASTER_BUS ? 0 : first == FIRST_A_MASTER_BUS ? 'A' : 'B';
        h->cplds = qel_cpld_open();
    }
    if (!h->dev && !h->cplds)
        return release_failed(h, qel_i2c_close);
    return h;
}

QEL_EXPORT void qel_i2c_close(qel_i2c_handle *h)
{
    if (!h)
        return;
    qel_eeprom_close(h->dev);
    qel_cpld_close(h->cplds);
    named_sem_close(&h->sem);
    free(h);
}

QEL_EXPORT int qel_i2c_read(qel_i2c_handle *h, uint8_t addr, uint8_t offset, uint8_t *value)
{
    if (!h || !value || (addr & 0x80))
        return qel::fail_with(EINVAL);
    if (h->dev) {
        if (qel_eeprom_smbus_set_busaddr(h->dev, addr) < 0)
            return -1;
        return qel_eeprom_smbus_read(h->dev, offset, value);
    }
    return cpld_i2c_transfer(h, addr, offset, 0, value);
}

QEL_EXPORT int qel_i2c_write(qel_i2c_handle *h, uint8_t addr, uint8_t offset, uint8_t value)
{
    if (!h || (addr & 0x80))
        return qel::fail_with(EINVAL);
    if (h->dev) {
        if (qel_eeprom_smbus_set_busaddr(h->dev, addr) < 0)
            return -1;
        return qel_eeprom_smbus_write(h->dev, offset, value);
    }
    return cpld_i2c_transfer(h, addr, offset, value, nullptr);
}

QEL_EXPORT int qel_i2c_prom_test(qel_i2c_handle *h, int passes, uint8_t addr, uint8_t start,
                                 int size)
{
    if (!h || (addr & 0x80) || size <= 0 || size > PROM_RANGE_END - start)
        return qel::fail_with(EINVAL);
    uint8_t first[PROM_RANGE_END];
    for (int i = 0; i < size; i++) {
        int r = qel_i2c_read(h, addr, uint8_t(start + i), &first[i]);
        if (r < 0)
            return r;
    }
    bool same = true;
    for (int i = 1; i < size && same; i++)
        same = first[i] == first[0];
    if (same) {
        fprintf(stderr, "Entire test range is same value of 0x%2.2x\n", first[0]);
        return -1;
    }
    for (int pass = 1; pass <= passes; pass++) {
        for (int i = 0; i < size; i++) {
            uint8_t v;
            int r = qel_i2c_read(h, addr, uint8_t(start + i), &v);
            if (r < 0)
                return r;
            if (v != first[i]) {
                fprintf(stderr, "Data mismatch. First read 0x%2.2x %d read 0x%2.2x\n", first[i],
                        pass, v);
                return -1;
            }
        }
    }
    return 0;
}

QEL_EXPORT int qel_i2c_scratch_test(qel_i2c_handle *h, int count, uint8_t addr, uint8_t reg,
                                    uint8_t mask)
{
    if (!h || (addr & 0x80))
        return qel::fail_with(EINVAL);
    for (int i = 0; i < count; i++) {
        uint8_t v;
        int r = qel_i2c_write(h, addr, reg, uint8_t(i));
        if (r >= 0)
            r = qel_i2c_read(h, addr, reg, &v);
        if (r < 0) {
            fprintf(stderr, "Error with qel_i2c_write %s\n", strerror(errno));
            return r;
        }
        if ((v & mask) != (uint8_t(i) & mask)) {
            fprintf(stderr, "Error data read 0x%2.2x doesn't match data written 0x%2.2x\n",
                    v & mask, uint8_t(i) & mask);
            return -1;
        }
    }
    return 0;
}

} // extern "C"
