/*
 * qelbsp.h - the platform library: the board's database and its hardware.
 *
 * Valid C and C++. Calls never print on standard output and never exit; the few messages
 * they have go to standard error, and the calls that print one say so below.
 *
 * The general rule, which the comments below only depart from:
 *  - an open call returns a new handle, or NULL with errno; the handle belongs to the caller
 *    and is released by the family's close call, which ignores NULL;
 *  - every other call returns 0 (or the value asked for), or -1 with errno;
 *  - the library never takes ownership of the caller's buffers and strings.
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
 * lock, fails at once while anyone else holds the file). The lock is held until close.
 * errno: EINVAL for other flags or a file that is not a sealed image (read-only), EWOULDBLOCK
 * for a file held by another handle (read-write), else that of open, flock, the growth write
 * or mmap. */
qel_plt_handle *qel_plt_open_name(const char *path, int flags);
/* qel_plt_open_name of QEL_PLT_DEFAULT_PATH. */
qel_plt_handle *qel_plt_open(int flags);
/* Opens a sealed image in the caller's buffer, which is neither copied nor written and stays
 * the caller's. The buffer must hold at least the image's used bytes (the field at offset 4,
 * up to 65,536): a caller with a fixed-size buffer, such as a 256-byte EEPROM image, checks
 * that field first. errno: EINVAL for a NULL image, a bad magic or a failed seal; EFBIG for
 * used outside 4 to 65,536. */
qel_plt_handle *qel_plt_open_pointer(const void *image);
/* A read-write handle's file is sealed and cut to its used length; a failed truncation prints
 * "qel_plt_close: ftruncate failed" and the close goes on. */
void qel_plt_close(qel_plt_handle *h);

/* value NULL or "" deletes the key; setting a key moves it to the end. Read-write handles only
 * (EINVAL otherwise). An entry that does not fit fails with errno untouched, and the key is
 * then absent. A failed growth fails with the errno of the write or mmap and leaves the handle
 * without an image: later calls on it fail, and qel_plt_close still releases it. key and value
 * may point into the image itself. */
int qel_plt_set(qel_plt_handle *h, const char *key, const char *value);
/* The value, pointing into the image: never freed by the caller, valid until close on a
 * read-only handle, until the next qel_plt_set on a read-write one, and as long as the
 * caller's buffer on an in-memory one. NULL with errno untouched when the key is absent
 * (EINVAL for a NULL handle or key). */
const char *qel_plt_get(qel_plt_handle *h, const char *key);
/* *cursor NULL starts at the first entry; returns the next key, pointing into the image like
 * qel_plt_get's values, and stores it in *cursor. NULL at the end, with errno untouched
 * (EINVAL for a NULL handle or cursor). */
const char *qel_plt_key_next(qel_plt_handle *h, const char **cursor);

/* CRC-32 of the cksum utility (polynomial 0x04C11DB7, MSB first, length appended). The CRC
 * calls cannot fail. */
uint32_t crc32_posix_add(uint32_t crc, const void *data, size_t len);
uint32_t crc32_posix_end(uint32_t crc, size_t len);
uint32_t crc32_posix(const void *data, size_t len);
/* Bit-reflected CRC-32 (0xEDB88320); no initial or final complement. */
uint32_t crc32_gb(uint32_t crc, const uint8_t *data, size_t len);

/* ------------------------------------------------------------------------------------------ */
/* Platform database: typed accessors, own-device prefix, phy index                           */
/* ------------------------------------------------------------------------------------------ */

/* The getters fail with errno untouched when the key is absent, so that a caller tells an
 * absent key from a malformed value by EINVAL; the setters write the canonical form and fail
 * as qel_plt_set. */

/* strtol base 0; the whole value must be the number. *out is set whenever the key exists, even
 * when the call fails; the call never sets errno (but EINVAL for a NULL handle). */
int qel_plt_get_int(qel_plt_handle *h, const char *key, int *out);
int qel_plt_set_int(qel_plt_handle *h, const char *key, int value);
/* "%i:%i"; EINVAL when the value is not two numbers. */
int qel_plt_get_port(qel_plt_handle *h, const char *key, int pair[2]);
int qel_plt_set_port(qel_plt_handle *h, const char *key, const int pair[2]);
/* Six hexadecimal numbers of 0 to 255 separated by colons; EINVAL, mac untouched, otherwise. */
int qel_plt_get_mac(qel_plt_handle *h, const char *key, uint8_t mac[6]);
int qel_plt_set_mac(qel_plt_handle *h, const char *key, const uint8_t mac[6]);

/* The own-device prefix, "npu0": a constant string, never freed. */
const char *qel_plt_get_me(qel_plt_handle *h);
/* qel_plt_get of "<prefix>.<key>", with its result and errno. */
const char *qel_plt_me_get(qel_plt_handle *h, const char *key);

/* Numbers the phys by their labels npu0.phyN.label, N from 0 up to the first missing one and
 * at most 128. The index points into the image: a writer rebuilds it after its sets. The
 * three calls below build it when the handle has none (ENOMEM when they cannot). */
int qel_create_phy_index(qel_plt_handle *h);
/* *phy is -1 on failure; a breakout suffix ("3b2") finds the phy of its port ("3"). errno:
 * EINVAL for a NULL argument, ENXIO when no phy has the label. */
int qel_plt_find_phy_from_label(qel_plt_handle *h, const char *label, int *phy);
/* The label, pointing into the image as qel_plt_get's values; EINVAL for a phy outside 0 to
 * the phy count - 1. */
const char *qel_plt_find_label_from_phy(qel_plt_handle *h, int phy);
/* The number of phys, or -1. */
int qel_plt_get_phy_count(qel_plt_handle *h);

/* ------------------------------------------------------------------------------------------ */
/* Breakout markers, sysfs look-ups and small utilities                                       */
/* ------------------------------------------------------------------------------------------ */

/* Directory of the breakout markers. */
#define QEL_PLT_BREAKOUT_DIR "/tmp/persistent/breakouts"

/* The marker calls fail with errno untouched for a NULL handle. */

/* Marks a QSFP or QSFP28 phy for a four-way split at the next database build. EINVAL for a phy
 * outside the phy count, of another type or none, or without a numeric phyN.eth; else the
 * errno of the marker's open or write (ENOENT while the marker directory does not exist). */
int qel_plt_set_breakout(qel_plt_handle *h, int phy);
/* The same for a two-way split of a QSFP28 phy without phyN.ratecap (EINVAL when it has one).
 * A phy of another type, or none, fails with errno untouched. */
int qel_plt_set_two_breakout(qel_plt_handle *h, int phy);
/* 0 also when there was no marker. EINVAL for a phy out of range, a type other than QSFP and
 * QSFP28 or a phyN.eth that is not a number; errno untouched for a missing type or eth. */
int qel_plt_clear_breakout(qel_plt_handle *h, int phy);
/* 0 also when the marker directory is missing; EINVAL when it cannot be read or an entry in it
 * cannot be removed (the others are removed all the same). */
int qel_plt_clear_all_breakouts(qel_plt_handle *h);

/* 0 when nic < 0 (any interface) or when netdev sits on PCI bus nic; -1 otherwise, with no
 * errno of its own. */
int qel_plt_check_nic_from_devname(const char *netdev, int nic);
/* Both return a newly allocated name that the caller frees with free(), or NULL when nothing
 * matches; errno is left as it was. mac is "xx:xx:xx:xx:xx:xx", compared ignoring case; an
 * interface name too long for its sysfs path ends the search after a message. */
char *qel_plt_find_devname_from_mac(const char *mac);
/* The PCI device (its name under /sys/bus/pci/devices) whose port_association reads index. */
char *qel_plt_find_pciei_from_index(int index);

/* 0 when partno reads "VNKA" + 4 digits + "-" + 4 digits, else -1; never sets errno. */
int qel_plt_check_partno(const char *partno);
/* Microseconds of CLOCK_MONOTONIC_RAW; 0 after printing a message. */
uint64_t qel_tickcount_us(void);
/* Sleeps for less than one second, resumed after signals; EINVAL for 1,000,000 or more. */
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

/* The switch operations' results (0 or negative, errno as the switch library left it) are
 * passed through unchanged by the MDIO and switch-I2C calls; they fail with -1 and EOPNOTSUPP
 * when the loaded table lacks the operation, as every later call does after a failed load. */

/* Sets IES_SERVER_PORT_FILE from the first line of qel-gr-ispf.sh; -1 when it prints no line. */
int qel_mdio_load_ies_rpc_port(void);
/* Loads the switch libraries; runs at most once per process, failed or not, and prints a
 * message when a library or its loader cannot be found. The opens load it when needed. */
int qel_mdio_load_ies_library(uint32_t mode);

/* bus 0 to 5 (EINVAL otherwise); a failed switch open leaves the switch library's errno. */
qel_mdio_handle *qel_mdio_open(uint32_t bus);
void qel_mdio_close(qel_mdio_handle *h);
/* phy (port) and reg (dev) up to 31, EINVAL otherwise. */
int qel_mdio_read22(qel_mdio_handle *h, uint8_t phy, uint8_t reg, uint16_t *value);
int qel_mdio_write22(qel_mdio_handle *h, uint8_t phy, uint8_t reg, uint16_t value);
int qel_mdio_read45(qel_mdio_handle *h, uint8_t port, uint8_t dev, uint16_t reg, uint16_t *value);
int qel_mdio_write45(qel_mdio_handle *h, uint8_t port, uint8_t dev, uint16_t reg, uint16_t value);
/* Paged access: the page goes to register 22 of the phy first; a failed page write ends the
 * call with its result. */
int qel_mdio_read22_1543(qel_mdio_handle *h, uint8_t phy, uint16_t page, uint8_t reg,
                         uint16_t *value);
int qel_mdio_write22_1543(qel_mdio_handle *h, uint8_t phy, uint16_t page, uint8_t reg,
                          uint16_t value);
/* Both always 0: the switch's buses have no mode and need no wait. */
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

/* The handle is the switch library's; qel_ies_i2c_close returns 0 once it is handed back. */
qel_ies_i2c_handle *qel_ies_i2c_open(uint32_t bus);
int qel_ies_i2c_close(qel_ies_i2c_handle *h);
int qel_ies_i2c_read(qel_ies_i2c_handle *h, uint8_t addr, uint8_t offset, uint8_t *value);
int qel_ies_i2c_write(qel_ies_i2c_handle *h, uint8_t addr, uint8_t offset, uint8_t value);

/* ------------------------------------------------------------------------------------------ */
/* EEPROM and SMBus devices                                                                   */
/* ------------------------------------------------------------------------------------------ */

/* Buses 0 to 9 are the Linux adapters /dev/i2c-N, 10 to 15 the switch's I2C buses, which
 * carry only the byte reads and writes (qel_eeprom_smbus_read and _write, and the 32-bit
 * registers built on them); the other transfers fail there. */
typedef struct qel_eeprom_handle qel_eeprom_handle;

/* offset_bits 8 or 16 and bus up to 15, EINVAL otherwise; 16-bit offsets on a switch bus fail
 * with errno untouched. */
qel_eeprom_handle *qel_eeprom_open(uint32_t bus, int offset_bits, int address);
void qel_eeprom_close(qel_eeprom_handle *h);
/* At most 256 bytes at offsets up to 0xFFFF (EINVAL otherwise); plain I2C returns size (write:
 * size plus the offset bytes), the byte-wise SMBus fallback returns 0; EOPNOTSUPP when the
 * adapter has neither. Writes are not split into pages and do not wait for the write cycle. */
int qel_eeprom_read(qel_eeprom_handle *h, uint8_t *buf, int offset, uint32_t size);
int qel_eeprom_write(qel_eeprom_handle *h, const uint8_t *data, int offset, uint32_t size);
/* The SMBus calls fail with EINVAL on a 16-bit handle. On buses 0 to 9 they drive the slot's
 * select line first, when the handle has one (qel_eeprom_smbus_read_i2c_select). */
int qel_eeprom_smbus_read(qel_eeprom_handle *h, uint8_t command, uint8_t *value);
int qel_eeprom_smbus_write(qel_eeprom_handle *h, uint8_t command, uint8_t value);
int qel_eeprom_smbus_send(qel_eeprom_handle *h, uint8_t value);
int qel_eeprom_smbus_read_word(qel_eeprom_handle *h, uint8_t command, uint16_t *value);
/* length 1 to 32 */
int qel_eeprom_smbus_read_block(qel_eeprom_handle *h, uint8_t command, uint8_t *buf, int length);
/* A 7-bit address, EINVAL otherwise. */
int qel_eeprom_smbus_set_busaddr(qel_eeprom_handle *h, int address);
/* Takes the select line of slot letter (0: none) from "slot<letter>.i2c_select"; 0 when the
 * key is absent, -1 with errno untouched when it is not "gpio:CHIP:LINE:VALUE". */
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

/* plt NULL: the default database is opened read-only for the look-up (a caller holding it
 * for writing passes its handle, or the open would wait for its own lock). ENODEV without
 * cpld.location, EINVAL when it is not "i3c:N". Every open assigns the CPLD its dynamic
 * address afresh. */
qel_spi_cpld_handle *qel_spi_cpld_open_wipi(qel_plt_handle *plt);
qel_spi_cpld_handle *qel_spi_cpld_open(void);
void qel_spi_cpld_close(qel_spi_cpld_handle *h);
/* A reply that echoes another register fails with errno untouched, *value unwritten. */
int qel_spi_cpld_read(qel_spi_cpld_handle *h, uint8_t reg, uint32_t *value);
int qel_spi_cpld_write(qel_spi_cpld_handle *h, uint8_t reg, uint32_t value);

/* letter 'A' to 'Z' (EINVAL otherwise); a missing cpld<letter>.location fails with errno
 * untouched, a value that is neither "mdio22:BUS:ADDR" nor "mdio45:BUS:ADDR" with EINVAL. */
qel_mdio_cpld_handle *qel_mdio_cpld_open(int letter);
void qel_mdio_cpld_close(qel_mdio_cpld_handle *h);
int qel_mdio_cpld_read(qel_mdio_cpld_handle *h, uint8_t reg, uint16_t *value);
int qel_mdio_cpld_write(qel_mdio_cpld_handle *h, uint8_t reg, uint16_t value);
/* Always 0 (but EINVAL for a NULL handle): the switch's buses have no mode. */
int qel_mdio_cpld_set_mode(qel_mdio_cpld_handle *h, uint8_t mode);

/* Opens the main CPLD and every CPLD the database names; the handle owns them. errno of the
 * first member that fails to open. */
qel_cpld_handle *qel_cpld_open(void);
void qel_cpld_close(qel_cpld_handle *h);
/* ENODEV for an id outside the five or a CPLD the board lacks; a member's errno otherwise.
 * CPLDs A and B read 16 bits, zero-extended. */
int qel_cpld_read(qel_cpld_handle *h, qel_cpld_id id, uint8_t reg, uint32_t *value);
/* CPLDs A and B take the low 16 bits. */
int qel_cpld_write(qel_cpld_handle *h, qel_cpld_id id, uint8_t reg, uint32_t value);
/* 0 without any access for the main CPLD and CPLDs C and D; ENODEV as qel_cpld_read. */
int qel_cpld_set_mode(qel_cpld_handle *h, qel_cpld_id id, int mode);

/* ------------------------------------------------------------------------------------------ */
/* Virtual I2C buses                                                                          */
/* ------------------------------------------------------------------------------------------ */

/* 0-9 Linux adapters, 10-15 switch buses, 16-31 main-CPLD masters, 32-47 CPLD A's, 48-63
 * CPLD B's. CPLD master transfers are serialised host-wide by this semaphore. */
#define QEL_I2C_CPLD_SEM "/cpld.i2c"

typedef struct qel_i2c_handle qel_i2c_handle;

/* bus 0 to 63, EINVAL otherwise. */
qel_i2c_handle *qel_i2c_open(uint32_t bus);
void qel_i2c_close(qel_i2c_handle *h);
/* addr 7-bit (EINVAL otherwise). 0, or the failing step's negative result (the EEPROM or CPLD
 * call's, or -1); EBUSY, after a message, when a CPLD master stays busy for more than 100 ms. */
int qel_i2c_read(qel_i2c_handle *h, uint8_t addr, uint8_t offset, uint8_t *value);
int qel_i2c_write(qel_i2c_handle *h, uint8_t addr, uint8_t offset, uint8_t value);
/* Reads start to start + size - 1 (at most up to 255) passes + 1 times; a range that holds one
 * value throughout, or that reads differently, fails after a message with errno untouched. */
int qel_i2c_prom_test(qel_i2c_handle *h, int passes, uint8_t addr, uint8_t start, int size);
/* Writes 0 to count - 1 to reg and reads each back under mask; a difference fails after a
 * message with errno untouched, a failed transfer prints one and returns its result. */
int qel_i2c_scratch_test(qel_i2c_handle *h, int count, uint8_t addr, uint8_t reg, uint8_t mask);

/* ------------------------------------------------------------------------------------------ */
/* SFP/QSFP cages                                                                             */
/* ------------------------------------------------------------------------------------------ */

/* Kinds of a control or status line. */
#define QEL_PIN_UNSET 0
#define QEL_PIN_GPIO 1
#define QEL_PIN_CPLD 2

/* One control or status line of a cage, parsed from "[-]cpld:REG.BIT", "[-]cpldX:REG.BIT" or
 * "[-]gpio:CHIP:LINE". Its logical value is the level XOR invert, both ways. An unset line
 * (key absent) fails every call with EOPNOTSUPP. */
typedef struct qel_pin_spec {
    int kind;   /* QEL_PIN_UNSET, QEL_PIN_GPIO or QEL_PIN_CPLD */
    int invert; /* 1 for a leading "-" */
    int cpld;   /* qel_cpld_id: 0 for "cpld:", else the letter */
    int reg;    /* CPLD register (a byte) */
    int bit;    /* CPLD bit */
    int chip;   /* GPIO chip number */
    int line;   /* GPIO line */
} qel_pin_spec;

/* All cages of the board. */
typedef struct qel_sff_handle qel_sff_handle;
/* One selected cage with its module's identification. */
typedef struct qel_sff_select_handle qel_sff_select_handle;

/* ENOENT: a cage without "phyN.pin.present"; EINVAL: a present value that is no pin spec. */
qel_sff_handle *qel_sff_open(void);
void qel_sff_close(qel_sff_handle *h);
/* Reads the present line and, with a module, its EEPROM into the cage's cache (QSFP buses
 * shared by several cages: the modsel lines select this one first). EAGAIN: identifier 255. */
qel_sff_select_handle *qel_sff_select(qel_sff_handle *h, int phy);
/* A selection over the current cache, without any I/O. */
qel_sff_select_handle *qel_sff_select_open(qel_sff_handle *h, int phy);
void qel_sff_select_close(qel_sff_select_handle *s);
/* 1 when both check codes match, 0 otherwise, -1 (EINVAL) for an identifier other than 3,
 * 12, 13 or 17. */
int qel_sff_verify_checkcode(qel_sff_select_handle *s);
/* *present negative on entry: read the line again first. */
int qel_sff_present(qel_sff_select_handle *s, int *present);
int qel_sff_tx_fault(qel_sff_select_handle *s, uint32_t *value);
int qel_sff_rx_los(qel_sff_select_handle *s, uint32_t *value);
int qel_sff_irq(qel_sff_select_handle *s, uint32_t *value);
/* Bit 0 of value is driven. */
int qel_sff_tx_disable(qel_sff_select_handle *s, int value);
int qel_sff_rate_select_0(qel_sff_select_handle *s, int value);
int qel_sff_rate_select_1(qel_sff_select_handle *s, int value);
int qel_sff_lp_mode(qel_sff_select_handle *s, int value);
int qel_sff_reset(qel_sff_select_handle *s, int value);
/* Strings of at most 16 characters inside the selection (NULL for NULL). */
const char *qel_sff_get_vendor_name(qel_sff_select_handle *s);
const char *qel_sff_get_vendor_pn(qel_sff_select_handle *s);
const char *qel_sff_get_vendor_sn(qel_sff_select_handle *s);
/* Pointers into the handle, valid until it is closed; the cache is NULL for a phy that is no
 * cage. */
int qel_sff_get_present_p(qel_sff_handle *h, int phy, int **present);
int qel_sff_get_cache_p(qel_sff_handle *h, int phy, uint8_t **cache);
/* Type code of "phyN.type": SFP 1, SFP+ 2, SFP28 3, QSFP 4, QSFP28 5, else 0. */
int qel_sff_db_type(qel_sff_select_handle *s, int *type);
/* Brings the cage's lines up for a speed in Mb/s; lines the database does not name are
 * skipped. */
int qel_sff_init_pins(qel_sff_handle *h, int phy, int speed);
/* SFF-8472 soft rate select: bit 3 of bytes 110 and 118 at address 0x51. */
int sff_i2c_rs(qel_sff_select_handle *s, int on);
/* Reads a GPIO line: *value is its level XOR invert. */
int pin_get_gpio(const qel_pin_spec *pin, uint32_t *value);

/* ------------------------------------------------------------------------------------------ */
/* SFP/QSFP module events and cache files                                                     */
/* ------------------------------------------------------------------------------------------ */

/* Held with an exclusive lock by the one event monitor of the host. */
#define QEL_SFF_EVENT_LOCK "/tmp/lock.sffevent"
/* Cache file of phy N: "/tmp/sff/N", one present byte then the module's 256 EEPROM bytes. */
#define QEL_SFF_CACHE_DIR "/tmp/sff"

typedef struct qel_sff_event_handle qel_sff_event_handle;

/* EWOULDBLOCK while another monitor runs. */
qel_sff_event_handle *qel_sff_start_event_monitoring(void);
void qel_sff_stop_event_monitoring(qel_sff_event_handle *h);
/* group 0 (sff.event), 1 (sff.eventA) or 2 (sff.eventB): bit i of *changed and *present
 * belongs to (*phys)[i], i below *count; entries of -1 carry no phy. *phys points into the
 * handle. */
int qel_sff_read_events(qel_sff_event_handle *h, int group, uint32_t *changed, uint32_t *present,
                        int *count, int **phys);
int qel_sff_event_next(qel_sff_handle *h, int phy);
int qel_sff_event_end(qel_sff_handle *h);
int qel_sff_write_cache_file(int phy, int present, const uint8_t eeprom[256]);
int qel_sff_read_cache_file(int phy, int *present, uint8_t eeprom[256]);
/* A 25G port's default auto-negotiation and FEC for its module, as a line of text in a static
 * buffer that the next call overwrites. */
const char *qel_sff_25g_defaults(int phy, const char *label, int present,
                                 const uint8_t eeprom[256]);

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
