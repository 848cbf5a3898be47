/*
 * qelbsp.h - the platform library: the board's database and its hardware.
 *
 * Valid C and C++. Calls never print on standard output and never exit; failures are
 * reported as NULL or -1 with errno, unless a call says otherwise.
 *
 * The header is organised by family; each family keeps its own section.
 */
#ifndef QELBSP_H
#define QELBSP_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------------------------ */
/* Platform database: image and file                                                          */
/* ------------------------------------------------------------------------------------------ */

#define QEL_PLT_MAGIC 0x48490200u
#define QEL_PLT_UPDATING 0x00000001u

/* The default database file. */
#define QEL_PLT_DEFAULT_PATH "/tmp/tovrak_platform.bin"

/* Header at offset 0 of every image; all fields little-endian. */
typedef struct qel_plt_header {
    uint32_t magic;    /* QEL_PLT_MAGIC, bit 0 QEL_PLT_UPDATING while edited */
    uint32_t used;     /* bytes in use, CRC word included */
    uint32_t capacity; /* bytes a writer may fill */
    uint32_t reserved; /* 0 */
} qel_plt_header;

/* An open database: a file (read-only or read-write) or a caller-owned image. */
typedef struct qel_plt_handle qel_plt_handle;

/* flags: O_RDONLY (shared lock, waits; seal checked) or O_RDWR (created 0644, exclusive
 * lock, fails at once while anyone else holds the file). */
qel_plt_handle *qel_plt_open_name(const char *path, int flags);
qel_plt_handle *qel_plt_open(int flags);
/* Opens a sealed image in the caller's buffer, which is neither copied nor written. The buffer
 * must hold at least the image's used bytes (the field at offset 4, up to 65,536): a caller
 * with a fixed-size buffer, such as a 256-byte EEPROM image, checks that field first. */
qel_plt_handle *qel_plt_open_pointer(const void *image);
void qel_plt_close(qel_plt_handle *h);

/* value NULL or "" deletes the key. */
int qel_plt_set(qel_plt_handle *h, const char *key, const char *value);
/* Returned strings point into the image (see the handle's kind for how long they last). */
const char *qel_plt_get(qel_plt_handle *h, const char *key);
/* *cursor NULL starts at the first entry; returns the next key or NULL at the end. */
const char *qel_plt_key_next(qel_plt_handle *h, const char **cursor);

/* CRC-32 of the cksum utility (polynomial 0x04C11DB7, MSB first, length appended). */
uint32_t crc32_posix_add(uint32_t crc, const void *data, size_t len);
uint32_t crc32_posix_end(uint32_t crc, size_t len);
uint32_t crc32_posix(const void *data, size_t len);
/* Bit-reflected CRC-32 (0xEDB88320); no initial or final complement. */
uint32_t crc32_gb(uint32_t crc, const uint8_t *data, size_t len);

/* ------------------------------------------------------------------------------------------ */
/* Platform database: typed accessors, own-device prefix, phy index                           */
/* ------------------------------------------------------------------------------------------ */

int qel_plt_get_int(qel_plt_handle *h, const char *key, int *out);
int qel_plt_set_int(qel_plt_handle *h, const char *key, int value);
int qel_plt_get_port(qel_plt_handle *h, const char *key, int pair[2]);
int qel_plt_set_port(qel_plt_handle *h, const char *key, const int pair[2]);
int qel_plt_get_mac(qel_plt_handle *h, const char *key, uint8_t mac[6]);
int qel_plt_set_mac(qel_plt_handle *h, const char *key, const uint8_t mac[6]);

/* The own-device prefix, "npu0". */
const char *qel_plt_get_me(qel_plt_handle *h);
/* Looks up "<prefix>.<key>". */
const char *qel_plt_me_get(qel_plt_handle *h, const char *key);

int qel_create_phy_index(qel_plt_handle *h);
int qel_plt_find_phy_from_label(qel_plt_handle *h, const char *label, int *phy);
const char *qel_plt_find_label_from_phy(qel_plt_handle *h, int phy);
int qel_plt_get_phy_count(qel_plt_handle *h);

/* ------------------------------------------------------------------------------------------ */
/* Breakout markers, sysfs look-ups and small utilities                                       */
/* ------------------------------------------------------------------------------------------ */

/* Directory of the breakout markers. */
#define QEL_PLT_BREAKOUT_DIR "/tmp/persistent/breakouts"

int qel_plt_set_breakout(qel_plt_handle *h, int phy);
int qel_plt_set_two_breakout(qel_plt_handle *h, int phy);
int qel_plt_clear_breakout(qel_plt_handle *h, int phy);
int qel_plt_clear_all_breakouts(qel_plt_handle *h);

/* nic < 0 matches any interface. */
int qel_plt_check_nic_from_devname(const char *netdev, int nic);
/* Both return a string the caller frees, or NULL. */
char *qel_plt_find_devname_from_mac(const char *mac);
char *qel_plt_find_pciei_from_index(int index);

/* 0 when partno reads "VNKA" + 4 digits + "-" + 4 digits. */
int qel_plt_check_partno(const char *partno);
/* Microseconds of CLOCK_MONOTONIC_RAW; 0 after printing a message. */
uint64_t qel_tickcount_us(void);
/* Sleeps for less than one second; EINVAL for 1,000,000 or more. */
int qel_usleep(uint32_t usec);

/* ------------------------------------------------------------------------------------------ */
/* MDIO buses and switch-API operations                                                       */
/* ------------------------------------------------------------------------------------------ */

/* An I2C bus of the switch, owned by the switch library. */
typedef struct qel_ies_i2c_handle qel_ies_i2c_handle;

/* The switch operations, filled once per process by the glue library's loader. A NULL slot
 * makes the matching call fail with EOPNOTSUPP. */
typedef struct qel_ies_ops {
    void (*mdio_close)(void *sw);
    void *(*mdio_open)(uint32_t bus);
    int (*read22)(void *sw, uint8_t phy, uint8_t reg, uint16_t *value);
    int (*write22)(void *sw, uint8_t phy, uint8_t reg, uint16_t value);
    int (*read45)(void *sw, uint8_t port, uint8_t dev, uint16_t reg, uint16_t *value);
    int (*write45)(void *sw, uint8_t port, uint8_t dev, uint16_t reg, uint16_t value);
    void (*i2c_close)(qel_ies_i2c_handle *h);
    qel_ies_i2c_handle *(*i2c_open)(uint32_t bus);
    int (*i2c_read)(qel_ies_i2c_handle *h, uint8_t addr, uint8_t offset, uint8_t *value);
    int (*i2c_write)(qel_ies_i2c_handle *h, uint8_t addr, uint8_t offset, uint8_t value);
} qel_ies_ops;

/* The glue library exports its loader under the name of the object below. It fills *ops (or
 * points it at a filled table of the same layout); mode 0 is client mode. */
typedef int (*qel_mdio_ies_loader)(qel_ies_ops **ops, uint32_t mode);
extern qel_mdio_ies_loader qel_mdio_ies_load_qel_pointer;

typedef struct qel_mdio_handle qel_mdio_handle;

/* Sets IES_SERVER_PORT_FILE from the first line of qel-gr-ispf.sh. */
int qel_mdio_load_ies_rpc_port(void);
/* Loads the switch libraries; runs at most once per process, failed or not. */
int qel_mdio_load_ies_library(uint32_t mode);

qel_mdio_handle *qel_mdio_open(uint32_t bus);
void qel_mdio_close(qel_mdio_handle *h);
int qel_mdio_read22(qel_mdio_handle *h, uint8_t phy, uint8_t reg, uint16_t *value);
int qel_mdio_write22(qel_mdio_handle *h, uint8_t phy, uint8_t reg, uint16_t value);
int qel_mdio_read45(qel_mdio_handle *h, uint8_t port, uint8_t dev, uint16_t reg, uint16_t *value);
int qel_mdio_write45(qel_mdio_handle *h, uint8_t port, uint8_t dev, uint16_t reg, uint16_t value);
/* Paged access: the page goes to register 22 of the phy first. */
int qel_mdio_read22_1543(qel_mdio_handle *h, uint8_t phy, uint16_t page, uint8_t reg,
                         uint16_t *value);
int qel_mdio_write22_1543(qel_mdio_handle *h, uint8_t phy, uint16_t page, uint8_t reg,
                          uint16_t value);
int qel_mdio_set_mode(qel_mdio_handle *h, uint8_t mode);
int qel_mdio_wait_for_switch_bus_ready(int timeout);

/* Register-level switch access is not offered: these always fail with EOPNOTSUPP. */
int qel_mdio_write22_read22_uio(qel_mdio_handle *h, uint8_t phy, uint8_t reg, uint16_t value,
                                uint16_t *result);
int qel_mdio_read_switch(qel_mdio_handle *h, uint8_t port, uint8_t dev, uint16_t reg,
                         uint16_t *value);
int qel_mdio_write_switch(qel_mdio_handle *h, uint8_t port, uint8_t dev, uint16_t reg,
                          uint16_t value);
int qel_mdio_read_switch_led(qel_mdio_handle *h, uint8_t port, uint8_t dev, uint16_t reg,
                             uint16_t *value);
int qel_mdio_write_switch_led(qel_mdio_handle *h, uint8_t port, uint8_t dev, uint16_t reg,
                              uint16_t value);
int qel_mdio_read_switch_queue(qel_mdio_handle *h, uint8_t port, uint8_t dev, uint16_t reg,
                               uint16_t *value);
int qel_mdio_write_switch_queue(qel_mdio_handle *h, uint8_t port, uint8_t dev, uint16_t reg,
                                uint16_t value);
int qel_mdio_read_switch_queue_counters(qel_mdio_handle *h, uint8_t port, uint8_t dev, uint16_t reg,
                                        uint16_t *value);
int qel_mdio_write_switch_queue_counters(qel_mdio_handle *h, uint8_t port, uint8_t dev,
                                         uint16_t reg, uint16_t value);
int qel_mdio_read_switch_fc(qel_mdio_handle *h, uint8_t port, uint8_t dev, uint16_t reg,
                            uint16_t *value);
int qel_mdio_write_switch_fc(qel_mdio_handle *h, uint8_t port, uint8_t dev, uint16_t reg,
                             uint16_t value);
int qel_mdio_read_switch_dev(qel_mdio_handle *h, uint8_t addr, uint8_t port, uint8_t dev,
                             uint16_t reg, uint16_t *value);
int qel_mdio_write_switch_dev(qel_mdio_handle *h, uint8_t addr, uint8_t port, uint8_t dev,
                              uint16_t reg, uint16_t value);
int qel_mdio_read_switch_phy(qel_mdio_handle *h, uint8_t addr, uint8_t port, uint16_t page,
                             uint8_t reg, uint16_t *value);
int qel_mdio_write_switch_phy(qel_mdio_handle *h, uint8_t addr, uint8_t port, uint16_t page,
                              uint8_t reg, uint16_t value);

qel_ies_i2c_handle *qel_ies_i2c_open(uint32_t bus);
int qel_ies_i2c_close(qel_ies_i2c_handle *h);
int qel_ies_i2c_read(qel_ies_i2c_handle *h, uint8_t addr, uint8_t offset, uint8_t *value);
int qel_ies_i2c_write(qel_ies_i2c_handle *h, uint8_t addr, uint8_t offset, uint8_t value);

/* ------------------------------------------------------------------------------------------ */
/* EEPROM and SMBus devices                                                                   */
/* ------------------------------------------------------------------------------------------ */

/* Buses 0 to 9 are the Linux adapters /dev/i2c-N, 10 to 15 the switch's I2C buses. */
typedef struct qel_eeprom_handle qel_eeprom_handle;

qel_eeprom_handle *qel_eeprom_open(uint32_t bus, int offset_bits, int address);
void qel_eeprom_close(qel_eeprom_handle *h);
/* At most 256 bytes; plain I2C returns size (write: size plus the offset bytes), the byte-wise
 * SMBus fallback returns 0. */
int qel_eeprom_read(qel_eeprom_handle *h, uint8_t *buf, int offset, uint32_t size);
int qel_eeprom_write(qel_eeprom_handle *h, const uint8_t *data, int offset, uint32_t size);
int qel_eeprom_smbus_read(qel_eeprom_handle *h, uint8_t command, uint8_t *value);
int qel_eeprom_smbus_write(qel_eeprom_handle *h, uint8_t command, uint8_t value);
int qel_eeprom_smbus_send(qel_eeprom_handle *h, uint8_t value);
int qel_eeprom_smbus_read_word(qel_eeprom_handle *h, uint8_t command, uint16_t *value);
/* length 1 to 32 */
int qel_eeprom_smbus_read_block(qel_eeprom_handle *h, uint8_t command, uint8_t *buf, int length);
int qel_eeprom_smbus_set_busaddr(qel_eeprom_handle *h, int address);
/* Takes the select line of slot letter (0: none) from "slot<letter>.i2c_select". */
int qel_eeprom_smbus_read_i2c_select(qel_eeprom_handle *h, qel_plt_handle *plt, int slot);
/* 32-bit register R: byte registers 4R to 4R + 3, least significant first (R 0 to 63). */
int qel_eeprom_smbus_read4(qel_eeprom_handle *h, uint32_t reg, uint32_t *value);
int qel_eeprom_smbus_write4(qel_eeprom_handle *h, uint32_t reg, uint32_t value);

/* ------------------------------------------------------------------------------------------ */
/* CPLD access                                                                                */
/* ------------------------------------------------------------------------------------------ */

/* 0 the main CPLD, 'A'/'B' the MDIO CPLDs, 'C'/'D' the I2C CPLDs. */
typedef int qel_cpld_id;

#define QEL_CPLD_I3C_DEV "/dev/i3c-rdk"

typedef struct qel_spi_cpld_handle qel_spi_cpld_handle;
typedef struct qel_mdio_cpld_handle qel_mdio_cpld_handle;
typedef struct qel_cpld_handle qel_cpld_handle;

/* plt NULL: the default database is opened read-only for the look-up. */
qel_spi_cpld_handle *qel_spi_cpld_open_wipi(qel_plt_handle *plt);
qel_spi_cpld_handle *qel_spi_cpld_open(void);
void qel_spi_cpld_close(qel_spi_cpld_handle *h);
int qel_spi_cpld_read(qel_spi_cpld_handle *h, uint8_t reg, uint32_t *value);
int qel_spi_cpld_write(qel_spi_cpld_handle *h, uint8_t reg, uint32_t value);

qel_mdio_cpld_handle *qel_mdio_cpld_open(int letter);
void qel_mdio_cpld_close(qel_mdio_cpld_handle *h);
int qel_mdio_cpld_read(qel_mdio_cpld_handle *h, uint8_t reg, uint16_t *value);
int qel_mdio_cpld_write(qel_mdio_cpld_handle *h, uint8_t reg, uint16_t value);
int qel_mdio_cpld_set_mode(qel_mdio_cpld_handle *h, uint8_t mode);

qel_cpld_handle *qel_cpld_open(void);
void qel_cpld_close(qel_cpld_handle *h);
int qel_cpld_read(qel_cpld_handle *h, qel_cpld_id id, uint8_t reg, uint32_t *value);
/* CPLDs A and B take the low 16 bits. */
int qel_cpld_write(qel_cpld_handle *h, qel_cpld_id id, uint8_t reg, uint32_t value);
int qel_cpld_set_mode(qel_cpld_handle *h, qel_cpld_id id, int mode);

/* ------------------------------------------------------------------------------------------ */
/* Virtual I2C buses                                                                          */
/* ------------------------------------------------------------------------------------------ */

/* 0-9 Linux adapters, 10-15 switch buses, 16-31 main-CPLD masters, 32-47 CPLD A's, 48-63
 * CPLD B's. CPLD master transfers are serialised host-wide by this semaphore. */
#define QEL_I2C_CPLD_SEM "/cpld.i2c"

typedef struct qel_i2c_handle qel_i2c_handle;

qel_i2c_handle *qel_i2c_open(uint32_t bus);
void qel_i2c_close(qel_i2c_handle *h);
int qel_i2c_read(qel_i2c_handle *h, uint8_t addr, uint8_t offset, uint8_t *value);
int qel_i2c_write(qel_i2c_handle *h, uint8_t addr, uint8_t offset, uint8_t value);
int qel_i2c_prom_test(qel_i2c_handle *h, int passes, uint8_t addr, uint8_t start, int size);
int qel_i2c_scratch_test(qel_i2c_handle *h, int count, uint8_t addr, uint8_t reg, uint8_t mask);

/* ------------------------------------------------------------------------------------------ */
/* Embedded controller and super-I/O chip (port I/O)                                          */
/* ------------------------------------------------------------------------------------------ */

/* Host-wide semaphores of the two chips' port sequences. */
#define QEL_IOP_EC_SEM "/qel-iop-ec"
#define QEL_NCT_GPIO_SEM "/qel-nct-gpio"

/* Holds I/O permission for ports 0xA04 to 0xA09 from open to close. */
typedef struct qel_iop_handle qel_iop_handle;
/* Holds I/O permission for ports 0xA00 to 0xA07 and 0x2E to 0x2F from open to close. */
typedef struct qel_nct_handle qel_nct_handle;

qel_iop_handle *qel_iop_open(void);
void qel_iop_close(qel_iop_handle *h);
int qel_iop_ec_read(qel_iop_handle *h, uint8_t reg, uint8_t *value);
/* Takes at least 10 ms; writing 0xF2 first clears 0xF3 and the other way round (20 ms). */
int qel_iop_ec_write(qel_iop_handle *h, uint8_t reg, uint8_t value);

qel_nct_handle *qel_nct_open(void);
void qel_nct_close(qel_nct_handle *h);
/* A configuration register of logical device ldn. */
int qel_nct_ia_readb(qel_nct_handle *h, uint8_t ldn, uint8_t reg, uint8_t *value);
int qel_nct_ia_writeb(qel_nct_handle *h, uint8_t ldn, uint8_t reg, uint8_t value);
/* Pins 0 to 7 of the pin block; value non-zero sets the pin. */
int qel_nct_pin_set(qel_nct_handle *h, uint8_t pin, int value);
int qel_nct_pin_get(qel_nct_handle *h, uint8_t pin, int *value);

/* ------------------------------------------------------------------------------------------ */
/* Board sensor MCU (I2C address 0x60 on bus 0 or 1; handle closed with qel_eeprom_close)     */
/* ------------------------------------------------------------------------------------------ */

qel_eeprom_handle *qel_tarn_sensor_open(void);
int qel_tarn_sensor_read_version(qel_eeprom_handle *h, uint32_t *version);
int qel_tarn_sensor_read_block_id(qel_eeprom_handle *h, uint32_t *id);
int qel_tarn_sensor_read_cpu_temperature(qel_eeprom_handle *h, float *celsius);
int qel_tarn_sensor_read_npu_temperature(qel_eeprom_handle *h, float *celsius);
int qel_tarn_sensor_read_inlet_temperature(qel_eeprom_handle *h, float *celsius);
/* Block 0xB082: registers 11/12 into first, 7/8 into second. */
int qel_tarn_80_sensor_read_temperature(qel_eeprom_handle *h, float *first, float *second);
int qel_tarn_sensor_read_minimum_fan_speed(qel_eeprom_handle *h, int *rpm);
int qel_tarn_sensor_read_fan0_speed(qel_eeprom_handle *h, int *rpm);
int qel_tarn_sensor_read_fan1_speed(qel_eeprom_handle *h, int *rpm);
int qel_tarn_sensor_read_fan0_under_flag(qel_eeprom_handle *h, int *flag);
int qel_tarn_sensor_read_fan1_under_flag(qel_eeprom_handle *h, int *flag);
int qel_tarn_sensor_clear_fan0_under_flag(qel_eeprom_handle *h);
int qel_tarn_sensor_clear_fan1_under_flag(qel_eeprom_handle *h);
int qel_tarn_sensor_read_reset_flag0(qel_eeprom_handle *h, int *flag);
int qel_tarn_sensor_read_reset_flag1(qel_eeprom_handle *h, int *flag);
int qel_tarn_sensor_clear_reset_flag0(qel_eeprom_handle *h);
int qel_tarn_sensor_clear_reset_flag1(qel_eeprom_handle *h);
int qel_tarn_sensor_read_power_supplies_good(qel_eeprom_handle *h, int *psu0, int *psu1);

/* ------------------------------------------------------------------------------------------ */
/* Fail-to-wire pairs and watchdog                                                            */
/* ------------------------------------------------------------------------------------------ */

/* Host-wide semaphore of every pair-register change and watchdog write. */
#define QEL_FTW_SEM "/ftw"

/* Watchdog states. */
#define QEL_FTW_WDT_ARMED 0
#define QEL_FTW_WDT_DISABLED 1
#define QEL_FTW_WDT_EXPIRED 2

/* Pair bypass status. */
#define QEL_FTW_BYPASS_DISABLED 0
#define QEL_FTW_BYPASS_ENABLED 1
#define QEL_FTW_BYPASS_UNKNOWN 2
#define QEL_FTW_NOT_A_PAIR 3

typedef struct qel_ftw_handle qel_ftw_handle;

/* Keeps the default database open read-only (and with it its shared lock) until close. */
qel_ftw_handle *qel_ftw_open(void);
void qel_ftw_close(qel_ftw_handle *h);
/* The handle's database; the caller must not close it. */
qel_plt_handle *qel_ftw_get_platform_handle(qel_ftw_handle *h);
/* seconds 1 to 31 */
int qel_ftw_arm_watchdog_timer(qel_ftw_handle *h, uint32_t seconds);
int qel_ftw_disable_watchdog_timer(qel_ftw_handle *h);
int qel_ftw_tickle_watchdog_timer(qel_ftw_handle *h);
/* failure NULL: the failure-type register is not read. */
int qel_ftw_watchdog_timer_status(qel_ftw_handle *h, int *state, uint32_t *failure);
/* unarm 0 arms the pair of the port labelled label, 1 unarms it. */
int qel_ftw_arm(qel_ftw_handle *h, const char *label, int unarm);
/* active 1 engages the bypass, 0 releases it. */
int qel_ftw_mode(qel_ftw_handle *h, const char *label, int active);
/* *pair_label: the other port's label (NULL for a port in no pair); disarmed and status may
 * be NULL. */
int qel_ftw_get_status(qel_ftw_handle *h, const char *label, const char **pair_label,
                       int *disarmed, int *status);
/* Main-CPLD registers of ftw.wdt and ftw.trigger. */
int get_watchdog_reg(qel_plt_handle *h, uint32_t *reg);
int get_failure_type_reg(qel_plt_handle *h, uint32_t *reg);
/* Bit bit of word; 0 for bit 32 or above. */
uint32_t getbit(uint32_t word, uint32_t bit);

/* ------------------------------------------------------------------------------------------ */
/* Physical register access                                                                   */
/* ------------------------------------------------------------------------------------------ */

/* The descriptor of "/dev/mem", -1 while closed. */
extern int devmem;

/* 0 when "/dev/mem" is open (now or earlier), 1 when it cannot be opened. */
int qel_reg_init(void);
int qel_reg_close(void);
/* Maps the page holding the address; returns the address inside it (MAP_FAILED on failure)
 * and the mapping in *page, for unmap_va. */
void *map_reg_pa_to_va(uint64_t paddr, void **page);
int unmap_va(void *page);
/* One access of the width; the address must be aligned to it (EINVAL otherwise). */
int tx_csr_read8_by_paddr(uint64_t paddr, uint64_t *value);
int tx_csr_read4_by_paddr(uint64_t paddr, uint32_t *value);
int tx_csr_read2_by_paddr(uint64_t paddr, uint16_t *value);
int tx_csr_write8_by_paddr(uint64_t paddr, uint64_t value);
int tx_csr_write4_by_paddr(uint64_t paddr, uint32_t value);
int tx_csr_write2_by_paddr(uint64_t paddr, uint16_t value);

/* ------------------------------------------------------------------------------------------ */
/* SGPIO: not present on these boards; every call reports so                                 */
/* ------------------------------------------------------------------------------------------ */

typedef struct qel_sgpio_handle qel_sgpio_handle;

/* Always NULL. */
qel_sgpio_handle *qel_sgpio_open(int unit);
void qel_sgpio_close(qel_sgpio_handle *h);
/* Always -1 with EOPNOTSUPP. */
int qel_sgpio_read_pin(qel_sgpio_handle *h, int pin, int *value);
int qel_sgpio_write_pin(qel_sgpio_handle *h, int pin, int value);
int qel_sgpio_write_pins(qel_sgpio_handle *h, uint32_t mask, uint32_t values);

/* ------------------------------------------------------------------------------------------ */
/* PHY temperatures                                                                           */
/* ------------------------------------------------------------------------------------------ */

/* Die temperature of phy's PHY in millidegrees Celsius; 0 for models without a sensor.
 * *second is always 0. */
int qel_tmp_read_phy(qel_plt_handle *h, int phy, int *millicelsius, int *second);

#ifdef __cplusplus
}
#endif

#endif /* QELBSP_H */
