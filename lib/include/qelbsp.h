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

#ifdef __cplusplus
}
#endif

#endif /* QELBSP_H */
