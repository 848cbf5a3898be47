// The board's CPLDs: the main CPLD on the I3C bus, CPLDs A and B on the switch's MDIO buses,
// CPLDs C and D on I2C, and the composite handle that addresses any of them by identifier.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "bus_util.h"
#include "i3c-rdk.h"
#include "plt_internal.h"
#include "plt_keys.h"

// Opens board CPLDs at the locations named in the platform database and moves register values over
// the bus each one sits on. An open call looks up a location string and accepts only the bus kinds
// it can drive. The I3C path talks to the kernel by ioctl under a flock, while the MDIO and I2C
// paths work through handles that the structs here own. The composite handle is built from the
// same per-bus open calls, and its read, write and mode calls pick a member by identifier: 0 for
// the main CPLD, the letters 'A' to 'D' for the others.
struct qel_spi_cpld_handle {
    int fd;
    // Dynamic address on the I3C bus, held between 1 and I3C_RDK_BROADCAST - 1 by the open call.
    uint8_t target;
};

struct qel_mdio_cpld_handle {
    int bus;
    // Checked at open to lie between 0 and 31, so the later casts to a byte lose nothing.
    int addr;
    // 22 or 45, taken from the kind of location at open; it selects the MDIO frame format for each
    // access.
    int clause;
    qel_mdio_handle *mdio;
};

// Owns all its members. A null a, b, c or d means that the database has no location for that CPLD;
// main is set in every handle that the open call returns.
struct qel_cpld_handle {
    qel_spi_cpld_handle *main;
    qel_mdio_cpld_handle *a;
    qel_mdio_cpld_handle *b;
    qel_eeprom_handle *c;
    qel_eeprom_handle *d;
};

namespace
{

constexpr int I3C_FRAME = 5; // register, then the 32-bit value least significant byte first

// Sent with clause 45 accesses only; a clause 22 frame has no field for it.
constexpr int MDIO_CPLD_MMD = 8;
constexpr int MDIO_CPLD_MAX_ADDR = 31;
// "cpldA.location" takes 14 characters and a terminator.
constexpr int CPLD_LOC_KEY_LEN = 32;

// Runs one private transfer or one common command code through the driver, with errno left as the
// ioctl set it. A command without payload passes a null pointer and length 0.
int i3c_xfer(int fd, uint32_t kind, uint8_t addr, bool read, uint8_t ccc, uint8_t *data,
             uint16_t len)
{
    i3c_rdk_request req{};
    req.kind = kind;
    // The pointer travels as an integer, so the buffer has to stay alive until the ioctl returns.
    req.data = reinterpret_cast<uintptr_t>(data);
    req.len = len;
    req.addr = addr;
    req.read = read ? 1 : 0;
    req.ccc = ccc;
    return ioctl(fd, I3C_RDK_IOC_XFER, &req) < 0 ? -1 : 0;
}

// The configured target number is the CPLD's dynamic address; its static address is one below
// it. Resets every dynamic address on the bus and assigns the CPLD its own again.
int i3c_assign_address(int fd, uint8_t target)
{
    // The reset has to come first: SETDASA reaches a device by its static address and is meant for
    // one that holds no dynamic address yet.
    if (i3c_xfer(fd, I3C_RDK_KIND_CCC, I3C_RDK_BROADCAST, false, I3C_RDK_CCC_RSTDAA, nullptr, 0) <
        0)
        return -1;
    // The new address sits in the upper seven bits of the payload byte: target 0x51 is sent as
    // 0xA2 to static address 0x50.
    uint8_t dyn = uint8_t(target << 1);
    return i3c_xfer(fd, I3C_RDK_KIND_CCC, uint8_t(target - 1), false, I3C_RDK_CCC_SETDASA, &dyn, 1);
}

// Closes a database this module opened itself, keeping errno.
void close_own_db(qel_plt_handle *db, qel_plt_handle *given)
{
    if (db && db != given) {
        qel::errno_keeper keep;
        qel_plt_close(db);
    }
}

// CPLD C or D over I2C, with the slot's select line; NULL and errno on failure.
qel_eeprom_handle *i2c_cpld_open(int letter)
{
    // Stays open beyond the location lookup, because the select line is read from the same
    // database.
    qel_plt_handle *db = qel_plt_open(O_RDONLY);
    if (!db)
        return nullptr;
    char key[CPLD_LOC_KEY_LEN];
    snprintf(key, sizeof(key), "cpld%c.location", letter);
    plt_location loc;
    const char *v = qel_plt_me_get(db, key);
    qel_eeprom_handle *h = nullptr;
    if (!v) {
        errno = ENODEV;
    } else if (plt_parse_location(v, &loc) < 0 || loc.kind != PLT_LOC_I2C4 || loc.bus < 0) {
        // A location that does not parse, has another bus kind or a negative bus number is a
        // configuration error, unlike the absent key above.
        errno = EINVAL;
    } else if ((h = qel_eeprom_open(uint32_t(loc.bus), 8, loc.addr)) &&
               qel_eeprom_smbus_read_i2c_select(h, db, letter) < 0) {
        // The bus opened but the select line's text is malformed. errno is set after the close, so
        // the close cannot overwrite it.
        qel_eeprom_close(h);
        h = nullptr;
        errno = EINVAL;
    }
    close_own_db(db, nullptr);
    return h;
}

// Tests for presence only. A location that is present but malformed therefore makes the later open
// fail instead of being skipped.
bool cpld_key_exists(qel_plt_handle *db, int letter)
{
    char key[CPLD_LOC_KEY_LEN];
    snprintf(key, sizeof(key), "cpld%c.location", letter);
    return qel_plt_me_get(db, key) != nullptr;
}

} // namespace

extern "C" {

// Works on the caller's database, which stays open, or on one of its own when plt is null. The
// handle is allocated last, after the CPLD has accepted its address.
QEL_EXPORT qel_spi_cpld_handle *qel_spi_cpld_open_wipi(qel_plt_handle *plt)
{
    qel_plt_handle *db = plt ? plt : qel_plt_open(O_RDONLY);
    if (!db)
        return nullptr;
    const char *v = qel_plt_me_get(db, "cpld.location");
    plt_location loc;
    int err = 0;
    if (!v)
        err = ENODEV;
    // Static address target - 1 and the broadcast address must both stay valid.
    else if (plt_parse_location(v, &loc) < 0 || loc.kind != PLT_LOC_I3C || loc.bus < 1 ||
             loc.bus >= I3C_RDK_BROADCAST)
        err = EINVAL;
    // Taken before the database is closed. After an error loc may hold nothing usable, hence the
    // 0.
    uint8_t target = err ? 0 : uint8_t(loc.bus);
    close_own_db(db, plt);
    if (err) {
        errno = err;
        return nullptr;
    }

    qel::unique_fd fd{open(QEL_CPLD_I3C_DEV, O_RDWR | O_CLOEXEC)};
    if (!fd)
        return nullptr;
    {
        // Reset and assignment share one lock, so no other holder can start a transfer while the
        // CPLD is without its dynamic address.
        flock_guard lock(fd.get());
        if (!lock.held() || i3c_assign_address(fd.get(), target) < 0)
            return nullptr;
    }
    auto *h = static_cast<qel_spi_cpld_handle *>(calloc(1, sizeof(qel_spi_cpld_handle)));
    if (!h) {
        errno = ENOMEM;
        return nullptr;
    }
    // From here on the handle owns the descriptor, and qel_spi_cpld_close closes it.
    h->fd = fd.release();
    h->target = target;
    return h;
}

QEL_EXPORT qel_spi_cpld_handle *qel_spi_cpld_open(void)
{
    return qel_spi_cpld_open_wipi(nullptr);
}

QEL_EXPORT void qel_spi_cpld_close(qel_spi_cpld_handle *h)
{
    if (!h)
        return;
    close(h->fd);
    free(h);
}

// A read takes two transfers, a one-byte write naming the register and then a five-byte read. One
// lock spans both, so another process cannot select a different register in between. *value
// changes only on success.
QEL_EXPORT int qel_spi_cpld_read(qel_spi_cpld_handle *h, uint8_t reg, uint32_t *value)
{
    if (!h || !value)
        return qel::fail_with(EINVAL);
    flock_guard lock(h->fd);
    if (!lock.held())
        return -1;
    uint8_t frame[I3C_FRAME] = {reg};
    if (i3c_xfer(h->fd, I3C_RDK_KIND_XFER, h->target, false, 0, frame, 1) < 0)
        return -1;
    // Without this, the echo check could pass on the register byte left over from the request.
    memset(frame, 0, sizeof(frame));
    // For register 0x10, the reply 10 78 56 34 12 yields 0x12345678.
    if (i3c_xfer(h->fd, I3C_RDK_KIND_XFER, h->target, true, 0, frame, I3C_FRAME) < 0)
        return -1;
    // The CPLD echoes the register it answers for.
    if (frame[0] != reg)
        return -1;
    *value = uint32_t(frame[1]) | uint32_t(frame[2]) << 8 | uint32_t(frame[3]) << 16 |
             uint32_t(frame[4]) << 24;
    return 0;
}

QEL_EXPORT int qel_spi_cpld_write(qel_spi_cpld_handle *h, uint8_t reg, uint32_t value)
{
    if (!h)
        return qel::fail_with(EINVAL);
    // A write is a single transfer, but it still needs the lock to stay out of another process's
    // two-step read.
    flock_guard lock(h->fd);
    if (!lock.held())
        return -1;
    uint8_t frame[I3C_FRAME] = {reg, uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16),
                                uint8_t(value >> 24)};
    return i3c_xfer(h->fd, I3C_RDK_KIND_XFER, h->target, false, 0, frame, I3C_FRAME);
}

QEL_EXPORT qel_mdio_cpld_handle *qel_mdio_cpld_open(int letter)
{
    if (letter < 'A' || letter > 'Z') {
        errno = EINVAL;
        return nullptr;
    }
    qel_plt_handle *db = qel_plt_open(O_RDONLY);
    if (!db)
        return nullptr;
    char key[CPLD_LOC_KEY_LEN];
    snprintf(key, sizeof(key), "cpld%c.location", letter);
    const char *v = qel_plt_me_get(db, key);
    plt_location loc;
    // Stays 0 for an absent key, unreadable text or a kind other than MDIO, so the database can be
    // closed before the outcome is judged.
    int clause = 0;
    if (v && plt_parse_location(v, &loc) == 0 && loc.kind == PLT_LOC_MDIO22)
        clause = 22;
    else if (v && plt_parse_location(v, &loc) == 0 && loc.kind == PLT_LOC_MDIO45)
        clause = 45;
    qel_plt_close(db);
    if (!v)
        return nullptr; // no such CPLD; errno stays
    // An address beyond the 5-bit MDIO field would reach another device once cut to a byte.
    if (!clause || loc.bus < 0 || loc.addr < 0 || loc.addr > MDIO_CPLD_MAX_ADDR) {
        errno = EINVAL;
        return nullptr;
    }
    qel_mdio_handle *mdio = qel_mdio_open(uint32_t(loc.bus));
    if (!mdio)
        return nullptr;
    auto *h = static_cast<qel_mdio_cpld_handle *>(calloc(1, sizeof(qel_mdio_cpld_handle)));
    if (!h) {
        // No handle owns the bus yet, so it is closed here, and errno is set afterwards.
        qel_mdio_close(mdio);
        errno = ENOMEM;
        return nullptr;
    }
    *h = {loc.bus, loc.addr, clause, mdio};
    return h;
}

QEL_EXPORT void qel_mdio_cpld_close(qel_mdio_cpld_handle *h)
{
    if (!h)
        return;
    qel_mdio_close(h->mdio);
    free(h);
}

QEL_EXPORT int qel_mdio_cpld_read(qel_mdio_cpld_handle *h, uint8_t reg, uint16_t *value)
{
    if (!h)
        return qel::fail_with(EINVAL);
    int r = h->clause == 22 ? qel_mdio_read22(h->mdio, uint8_t(h->addr), reg, value)
                            : qel_mdio_read45(h->mdio, uint8_t(h->addr), MDIO_CPLD_MMD, reg, value);
    return r < 0 ? -1 : 0;
}

QEL_EXPORT int qel_mdio_cpld_write(qel_mdio_cpld_handle *h, uint8_t reg, uint16_t value)
{
    if (!h)
        return qel::fail_with(EINVAL);
    int r = h->clause == 22
                ? qel_mdio_write22(h->mdio, uint8_t(h->addr), reg, value)
                : qel_mdio_write45(h->mdio, uint8_t(h->addr), MDIO_CPLD_MMD, reg, value);
    return r < 0 ? -1 : 0;
}

QEL_EXPORT int qel_mdio_cpld_set_mode(qel_mdio_cpld_handle *h, uint8_t)
{
    // The switch's MDIO buses have no mode to set.
    return h ? 0 : qel::fail_with(EINVAL);
}

// The main CPLD is required. An absent location for A to D just leaves that member null, while one
// that is present but cannot be opened fails the whole call.
QEL_EXPORT qel_cpld_handle *qel_cpld_open(void)
{
    qel_plt_handle *db = qel_plt_open(O_RDONLY);
    if (!db)
        return nullptr;
    bool has[4];
    for (int i = 0; i < 4; i++)
        has[i] = cpld_key_exists(db, 'A' + i);
    qel_plt_close(db);

    auto *h = static_cast<qel_cpld_handle *>(calloc(1, sizeof(qel_cpld_handle)));
    if (!h) {
        errno = ENOMEM;
        return nullptr;
    }
    // The first failure turns ok false and stops the later opens, so errno still belongs to the
    // step that failed.
    bool ok = (h->main = qel_spi_cpld_open()) != nullptr;
    if (ok && has[0])
        ok = (h->a = qel_mdio_cpld_open('A')) != nullptr;
    if (ok && has[1])
        ok = (h->b = qel_mdio_cpld_open('B')) != nullptr;
    if (ok && has[2])
        ok = (h->c = i2c_cpld_open('C')) != nullptr;
    if (ok && has[3])
        ok = (h->d = i2c_cpld_open('D')) != nullptr;
    // A partly built handle can go to qel_cpld_close: members not reached are null from calloc,
    // and each close call used there accepts null.
    if (!ok)
        return release_failed(h, qel_cpld_close);
    return h;
}

QEL_EXPORT void qel_cpld_close(qel_cpld_handle *h)
{
    if (!h)
        return;
    qel_spi_cpld_close(h->main);
    qel_mdio_cpld_close(h->a);
    qel_mdio_cpld_close(h->b);
    qel_eeprom_close(h->c);
    qel_eeprom_close(h->d);
    free(h);
}

QEL_EXPORT int qel_cpld_read(qel_cpld_handle *h, qel_cpld_id id, uint8_t reg, uint32_t *value)
{
    if (!h || !value)
        return qel::fail_with(EINVAL);
    switch (id) {
    case 0:
        return qel_spi_cpld_read(h->main, reg, value);
    case 'A':
    case 'B': {
        qel_mdio_cpld_handle *m = id == 'A' ? h->a : h->b;
        if (!m)
            return qel::fail_with(ENODEV);
        // Registers of A and B are 16 bits wide, so the caller's upper half becomes 0.
        uint16_t v;
        if (qel_mdio_cpld_read(m, reg, &v) < 0)
            return -1;
        *value = v;
        return 0;
    }
    case 'C':
    case 'D': {
        qel_eeprom_handle *e = id == 'C' ? h->c : h->d;
        if (!e)
            return qel::fail_with(ENODEV);
        // Registers of C and D stop at 63; a higher number fails there with EINVAL.
        return qel_eeprom_smbus_read4(e, reg, value);
    }
    default:
        return qel::fail_with(ENODEV);
    }
}

QEL_EXPORT int qel_cpld_write(qel_cpld_handle *h, qel_cpld_id id, uint8_t reg, uint32_t value)
{
    if (!h)
        return qel::fail_with(EINVAL);
    switch (id) {
    case 0:
        return qel_spi_cpld_write(h->main, reg, value);
    case 'A':
    case 'B': {
        qel_mdio_cpld_handle *m = id == 'A' ? h->a : h->b;
        // Only the low half reaches A or B: 0x12345678 is written as 0x5678.
        return m ? qel_mdio_cpld_write(m, reg, uint16_t(value)) : qel::fail_with(ENODEV);
    }
    case 'C':
    case 'D': {
        qel_eeprom_handle *e = id == 'C' ? h->c : h->d;
        return e ? qel_eeprom_smbus_write4(e, reg, value) : qel::fail_with(ENODEV);
    }
    default:
        return qel::fail_with(ENODEV);
    }
}

// For 0, 'C' and 'D' this succeeds without touching hardware or looking at the member, so success
// does not show that C or D is present.
QEL_EXPORT int qel_cpld_set_mode(qel_cpld_handle *h, qel_cpld_id id, int mode)
{
    if (!h)
        return qel::fail_with(EINVAL);
    switch (id) {
    case 0:
    case 'C':
    case 'D':
        return 0;
    case 'A':
    case 'B': {
        qel_mdio_cpld_handle *m = id == 'A' ? h->a : h->b;
        return m ? qel_mdio_cpld_set_mode(m, uint8_t(mode)) : qel::fail_with(ENODEV);
    }
    default:
        return qel::fail_with(ENODEV);
    }
}

} // extern "C"
