// EEPROMs and SMBus devices on the Linux I2C adapters (buses 0 to 9) and on the switch's I2C
// buses (10 to 15).
//
// Every access to a Linux adapter holds an exclusive flock on the handle's descriptor from
// before I2C_SLAVE to the end of the transaction, so processes sharing a bus never interleave.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "bus_util.h"
#include "gpio_line.h"
#include "plt_internal.h"
#include "plt_keys.h"

// Moves bytes to and from I2C devices through either a Linux adapter's descriptor or a switch bus
// handle; an open handle has just one of them. Block reads and writes work on Linux adapters only,
// byte and four-byte register calls on both, and the remaining SMBus transfers on Linux only.
// SMBus calls on an adapter share one helper that locks, drives the select line and sets the
// address, while block calls lock and set the address themselves and leave the select line alone.
// Changing the address or loading a select line only alters the handle, and counts from the next
// transaction.
struct qel_eeprom_handle {
    int fd;           // /dev/i2c-N, -1 on the switch buses
    int offset_bytes; // 1 or 2
    // Given to the kernel before each Linux transaction, and passed along with each access on a
    // switch bus.
    uint8_t addr;
    int sel_chip; // -1: no select line
    int sel_line;
    int sel_level;
    // What the adapter can do, asked once at open. The block calls choose their transfer method
    // from it; it stays 0 on a switch bus.
    unsigned long funcs;
    int bus;
    // Owned by the handle, and null on a Linux adapter.
    qel_ies_i2c_handle *sw;
};

namespace
{

constexpr uint32_t EEPROM_MAX_BUS = 15;
constexpr uint32_t FIRST_SWITCH_BUS = 10;
// Limits the data alone; the offset bytes come on top.
constexpr uint32_t BLOCK_MAX = 256;
constexpr int OFFSET_MAX = 0xFFFF;
constexpr int SMBUS_BLOCK_MAX_LEN = 32;
// Register 63 uses commands 252 to 255, the last ones that fit in a byte.
constexpr uint32_t REG4_MAX = 63;

// Repeated for each transaction, because the handle's address may have changed since the last one.
// The kernel refuses with EBUSY an address that one of its drivers has claimed.
int set_slave(const qel_eeprom_handle *h)
{
    return ioctl(h->fd, I2C_SLAVE, static_cast<unsigned long>(h->addr)) < 0 ? -1 : 0;
}

int smbus_xfer(int fd, uint8_t rw, uint8_t cmd, uint32_t size, i2c_smbus_data *data)
{
    i2c_smbus_ioctl_data req{};
    req.read_write = rw;
    req.command = cmd;
    req.size = size;
    req.data = data;
    return ioctl(fd, I2C_SMBUS, &req) < 0 ? -1 : 0;
}

int smbus_read_byte_data(int fd, uint8_t cmd, uint8_t *value)
{
    i2c_smbus_data d{};
    if (smbus_xfer(fd, I2C_SMBUS_READ, cmd, I2C_SMBUS_BYTE_DATA, &d) < 0)
        return -1;
    *value = d.byte;
    return 0;
}

int smbus_write_byte_data(int fd, uint8_t cmd, uint8_t value)
{
    i2c_smbus_data d{};
    d.byte = value;
    return smbus_xfer(fd, I2C_SMBUS_WRITE, cmd, I2C_SMBUS_BYTE_DATA, &d);
}

// Drives the handle's select line, if any. The level is expected to stay after the release.
int drive_select_line(const qel_eeprom_handle *h)
{
    if (h->sel_chip < 0)
        return 0;
    return gpio_drive_line(h->sel_chip, h->sel_line, h->sel_level);
}

// Reliable for any handle the open call returned, since a Linux adapter that fails to open never
// yields a handle.
bool is_switch_bus(const qel_eeprom_handle *h)
{
    return h->fd < 0;
}

// The part of an SMBus call on a Linux adapter that runs under the bus lock: the select line,
// I2C_SLAVE, then the transaction itself.
template <typename F> int smbus_call(qel_eeprom_handle *h, F xfer)
{
    // Taken before the select line is driven: another process may want a different level, so line,
    // address and transfer have to stay together. This is also why the line is driven again on
    // each call.
    flock_guard lock(h->fd);
    if (!lock.held())
        return -1;
    int r = drive_select_line(h);
    if (r < 0)
        return r;
    if (set_slave(h) < 0)
        return -1;
    return xfer(h->fd);
}

// Checks common to the SMBus calls; the switch buses carry only byte-data transfers.
int smbus_check(const qel_eeprom_handle *h, bool switch_ok)
{
    // An SMBus command is a single byte, so handles opened with 16-bit offsets are refused.
    if (!h || h->offset_bytes != 1)
        return qel::fail_with(EINVAL);
    if (is_switch_bus(h) && !switch_ok)
        return qel::fail_with(EOPNOTSUPP);
    return 0;
}

// The same for the calls that store a result.
int smbus_check(const qel_eeprom_handle *h, const void *out, bool switch_ok)
{
    return out ? smbus_check(h, switch_ok) : qel::fail_with(EINVAL);
}

// A size of 0 passes; the upper limit matches the message buffer in qel_eeprom_write.
int block_check(const qel_eeprom_handle *h, const void *buf, int offset, uint32_t size)
{
    if (!h || !buf || size > BLOCK_MAX || offset < 0 || offset > OFFSET_MAX)
        return qel::fail_with(EINVAL);
    if (is_switch_bus(h))
        return qel::fail_with(EOPNOTSUPP);
    return 0;
}

// The offset as it travels before the data: one byte, or two high byte first.
int offset_bytes(const qel_eeprom_handle *h, int offset, uint8_t *out)
{
    // Offset 0x1234 is stored as 12 34. The return value is the number of bytes used, so out needs
    // room for two.
    if (h->offset_bytes == 2) {
        out[0] = uint8_t(offset >> 8);
        out[1] = uint8_t(offset);
        return 2;
    }
    out[0] = uint8_t(offset);
    return 1;
}

} // namespace

extern "C" {

// On a Linux adapter no transfer to the device takes place here, so an absent device shows up only
// at the first access.
QEL_EXPORT qel_eeprom_handle *qel_eeprom_open(uint32_t bus, int offset_bits, int address)
{
    if (bus > EEPROM_MAX_BUS || (offset_bits != 8 && offset_bits != 16)) {
        errno = EINVAL;
        return nullptr;
    }
    // The switch buses address their devices with one offset byte only.
    if (bus >= FIRST_SWITCH_BUS && offset_bits == 16)
        return nullptr;
    auto *h = static_cast<qel_eeprom_handle *>(calloc(1, sizeof(qel_eeprom_handle)));
    if (!h)
        return nullptr;
    // Must come before any failure path that calls qel_eeprom_close: calloc left 0 here, which
    // would be closed as a real descriptor.
    h->fd = -1;
    h->offset_bytes = offset_bits / 8;
    h->addr = uint8_t(address);
    h->sel_chip = -1;
    h->bus = int(bus);
    if (bus >= FIRST_SWITCH_BUS) {
        h->sw = qel_ies_i2c_open(bus);
        // Plain free is enough, as the handle owns nothing yet.
        if (!h->sw)
            return release_failed(h, free);
        return h;
    }
    char path[32];
    snprintf(path, sizeof(path), "/dev/i2c-%u", bus);
    h->fd = open(path, O_RDWR | O_CLOEXEC);
    // The close call fits both failures: it skips a descriptor of -1 and closes one that opened
    // but could not report its functions.
    if (h->fd < 0 || ioctl(h->fd, I2C_FUNCS, &h->funcs) < 0)
        return release_failed(h, qel_eeprom_close);
    return h;
}

QEL_EXPORT void qel_eeprom_close(qel_eeprom_handle *h)
{
    if (!h)
        return;
    if (h->sw)
        qel_ies_i2c_close(h->sw);
    if (h->fd >= 0)
        close(h->fd);
    free(h);
}

// Returns the size on the plain I2C path but 0 on the byte-by-byte path, so success is any result
// that is not negative.
QEL_EXPORT int qel_eeprom_read(qel_eeprom_handle *h, uint8_t *buf, int offset, uint32_t size)
{
    if (block_check(h, buf, offset, size) < 0)
        return -1;
    uint8_t off[2];
    int n = offset_bytes(h, offset, off);
    flock_guard lock(h->fd);
    if (!lock.held() || set_slave(h) < 0)
        return -1;
    if (h->funcs & I2C_FUNC_I2C) {
        // The offset goes out as a message of its own and sets the position from which the
        // following read starts. The lock keeps other processes from moving that position in
        // between.
        ssize_t w = write(h->fd, off, size_t(n));
        if (w < 0)
            return -1;
        if (w != n)
            return qel::fail_with(EIO);
        ssize_t r = read(h->fd, buf, size);
        if (r < 0)
            return -1;
        // A short transfer sets no errno by itself, so EIO is supplied.
        if (size_t(r) != size)
            return qel::fail_with(EIO);
        return int(size);
    }
    if (h->funcs & I2C_FUNC_SMBUS_READ_BYTE) {
        for (uint32_t i = 0; i < size; i++) {
            // With a one-byte offset of 0x10, the byte at i = 3 is read with command 0x13. A
            // failure part-way leaves the earlier bytes in buf.
            if (smbus_read_byte_data(h->fd, uint8_t(off[n - 1] + i), &buf[i]) < 0)
                return -1;
        }
        return 0;
    }
    return qel::fail_with(EOPNOTSUPP);
}

// The plain I2C path counts the offset bytes in its result: 16 data bytes behind a two-byte offset
// return 18. The byte-by-byte path returns 0.
QEL_EXPORT int qel_eeprom_write(qel_eeprom_handle *h, const uint8_t *data, int offset,
                                uint32_t size)
{
    if (block_check(h, data, offset, size) < 0)
        return -1;
    uint8_t msg[2 + BLOCK_MAX];
    int n = offset_bytes(h, offset, msg);
    flock_guard lock(h->fd);
    if (!lock.held() || set_slave(h) < 0)
        return -1;
    if (h->funcs & I2C_FUNC_I2C) {
        // Offset and data have to form one message, since the device takes the leading bytes as
        // the position and stores what follows.
        memcpy(msg + n, data, size);
        size_t total = size_t(n) + size;
        ssize_t w = write(h->fd, msg, total);
        if (w < 0)
            return -1;
        if (size_t(w) != total)
            return qel::fail_with(EIO);
        return int(total);
    }
    if (h->funcs & I2C_FUNC_SMBUS_WRITE_BYTE) {
        // Each byte is a transaction of its own, so a failure part-way leaves the earlier bytes
        // written.
        for (uint32_t i = 0; i < size; i++) {
            if (smbus_write_byte_data(h->fd, uint8_t(msg[n - 1] + i), data[i]) < 0)
                return -1;
        }
        return 0;
    }
    return qel::fail_with(EOPNOTSUPP);
}

QEL_EXPORT int qel_eeprom_smbus_read(qel_eeprom_handle *h, uint8_t command, uint8_t *value)
{
    if (smbus_check(h, value, true) < 0)
        return -1;
    // The switch path uses neither the flock nor the select line.
    if (is_switch_bus(h))
        return qel_ies_i2c_read(h->sw, h->addr, command, value) < 0 ? -1 : 0;
    return smbus_call(h, [&](int fd) { return smbus_read_byte_data(fd, command, value); });
}

QEL_EXPORT int qel_eeprom_smbus_write(qel_eeprom_handle *h, uint8_t command, uint8_t value)
{
    if (smbus_check(h, true) < 0)
        return -1;
    if (is_switch_bus(h))
        return qel_ies_i2c_write(h->sw, h->addr, command, value) < 0 ? -1 : 0;
    return smbus_call(h, [&](int fd) { return smbus_write_byte_data(fd, command, value); });
}

QEL_EXPORT int qel_eeprom_smbus_send(qel_eeprom_handle *h, uint8_t value)
{
    if (smbus_check(h, false) < 0)
        return -1;
    // A send-byte transfer has no data phase: the value travels in the command field, hence the
    // null pointer.
    return smbus_call(
        h, [&](int fd) { return smbus_xfer(fd, I2C_SMBUS_WRITE, value, I2C_SMBUS_BYTE, nullptr); });
}

QEL_EXPORT int qel_eeprom_smbus_read_word(qel_eeprom_handle *h, uint8_t command, uint16_t *value)
{
    if (smbus_check(h, value, false) < 0)
        return -1;
    return smbus_call(h, [&](int fd) {
        // SMBus words arrive low byte first, so the bytes 34 12 give 0x1234.
        i2c_smbus_data d{};
        if (smbus_xfer(fd, I2C_SMBUS_READ, command, I2C_SMBUS_WORD_DATA, &d) < 0)
            return -1;
        *value = d.word;
        return 0;
    });
}

QEL_EXPORT int qel_eeprom_smbus_read_block(qel_eeprom_handle *h, uint8_t command, uint8_t *buf,
                                           int length)
{
    // This is the number of bytes copied to buf, whatever count the device reports in front of its
    // data.
    if (length < 1 || length > SMBUS_BLOCK_MAX_LEN)
        return qel::fail_with(EINVAL);
    if (smbus_check(h, buf, false) < 0)
        return -1;
    return smbus_call(h, [&](int fd) {
        i2c_smbus_data d{};
        if (smbus_xfer(fd, I2C_SMBUS_READ, command, I2C_SMBUS_BLOCK_DATA, &d) < 0)
            return -1;
        // d.block holds the count and at most 32 bytes: the copy stays inside both buffers.
        memcpy(buf, d.block + 1, size_t(length));
        return 0;
    });
}

QEL_EXPORT int qel_eeprom_smbus_set_busaddr(qel_eeprom_handle *h, int address)
{
    // The mask rejects negative numbers as well as those above 127: both -1 and 0x80 fail.
    if (!h || (address & ~0x7F))
        return qel::fail_with(EINVAL);
    h->addr = uint8_t(address);
    return 0;
}

// slot is a character that becomes part of the key, so 'C' looks up "slotC.i2c_select". Slot 0, a
// null handle or an absent key counts as success and changes nothing.
QEL_EXPORT int qel_eeprom_smbus_read_i2c_select(qel_eeprom_handle *h, qel_plt_handle *plt, int slot)
{
    if (slot == 0 || !h)
        return 0;
    char key[32];
    snprintf(key, sizeof(key), "slot%c.i2c_select", slot);
    const char *v = qel_plt_me_get(plt, key);
    if (!v)
        return 0;
    // Parsed into a local, so malformed text leaves the handle's current select line as it was.
    plt_select_line sel;
    if (plt_parse_select_line(v, &sel) < 0)
        return -1;
    h->sel_chip = sel.chip;
    h->sel_line = sel.line;
    h->sel_level = sel.value;
    return 0;
}

// Register reg occupies four consecutive commands from reg * 4, least significant byte first.
// Register 5 uses commands 20 to 23, and the bytes 78 56 34 12 give 0x12345678.
QEL_EXPORT int qel_eeprom_smbus_read4(qel_eeprom_handle *h, uint32_t reg, uint32_t *value)
{
    if (smbus_check(h, value, true) < 0)
        return -1;
    if (reg > REG4_MAX)
        return qel::fail_with(EINVAL);
    // Shared by both transports, which supply only the byte read. *value is stored once all four
    // bytes have arrived.
    auto read4 = [&](auto read_byte) {
        uint32_t v = 0;
        for (uint32_t i = 0; i < 4; i++) {
            uint8_t b;
            if (read_byte(uint8_t(reg * 4 + i), &b) < 0)
                return -1;
            v |= uint32_t(b) << (8 * i);
        }
        *value = v;
        return 0;
    };
    if (is_switch_bus(h))
        return read4(
            [&](uint8_t cmd, uint8_t *b) { return qel_ies_i2c_read(h->sw, h->addr, cmd, b); });
    // One lock spans all four reads, so a write by another process through this lock cannot mix
    // old and new bytes.
    return smbus_call(h, [&](int fd) {
        return read4([&](uint8_t cmd, uint8_t *b) { return smbus_read_byte_data(fd, cmd, b); });
    });
}

QEL_EXPORT int qel_eeprom_smbus_write4(qel_eeprom_handle *h, uint32_t reg, uint32_t value)
{
    if (smbus_check(h, true) < 0)
        return -1;
    if (reg > REG4_MAX)
        return qel::fail_with(EINVAL);
    auto write4 = [&](auto write_byte) {
        for (uint32_t i = 0; i < 4; i++) {
            // Writing 0x12345678 to register 5 sends 0x78 to command 20 and ends with 0x12 to
            // command 23. The first failure stops the loop, with the lower bytes already changed.
            if (write_byte(uint8_t(reg * 4 + i), uint8_t(value >> (8 * i))) < 0)
                return -1;
        }
        return 0;
    };
    if (is_switch_bus(h))
        return write4(
            [&](uint8_t cmd, uint8_t b) { return qel_ies_i2c_write(h->sw, h->addr, cmd, b); });
    return smbus_call(h, [&](int fd) {
        return write4([&](uint8_t cmd, uint8_t b) { return smbus_write_byte_data(fd, cmd, b); });
    });
}

} // extern "C"
