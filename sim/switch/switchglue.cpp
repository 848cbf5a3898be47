// Stand-in for the switch glue library: its loader fills the platform library's table of
// ten switch operations with calls into the simulated board's MDIO buses 0 to 5 and the
// switch's I2C buses 10 to 15. Every call is traced; a board can have only the MDIO slots
// filled, and faults armed with `boardsim ctl` make the Nth call fail or raise SIGINT.
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <string>

#include "board.h"
#include "ies_ops.h"

using namespace boardsim;

namespace
{

struct SwitchMdio {
    int bus;
};
struct SwitchI2c {
    int bus;
};

Board *g_board;

Board *board()
{
    g_board = board_from_env();
    return g_board;
}

std::string hex4(unsigned v)
{
    char b[16];
    snprintf(b, sizeof b, "0x%04x", v & 0xffff);
    return b;
}

// An armed fault of this MDIO device: -errno, or raises SIGINT; 0 when none fires.
int mdio_fault(int bus, int addr)
{
    char key[32];
    snprintf(key, sizeof key, "mdio-%d 0x%02x", bus, addr);
    int e = g_board->fault(key);
    if (e == kFaultSigint) {
        raise(SIGINT);
        return 0;
    }
    return -e;
}

int mdio_access(void *h, uint8_t port, const char *op, uint8_t mmd, uint16_t reg, uint16_t *value,
                bool write)
{
    auto *m = static_cast<SwitchMdio *>(h);
    if (!m || port > 31)
        return -EINVAL;
    BoardLock hold(*g_board);
    char p[64];
    bool c45 = strstr(op, "45") != nullptr;
    if (c45)
        snprintf(p, sizeof p, "mdio-%d 0x%02x %s mmd=%u reg=0x%04x", m->bus, port, op, mmd, reg);
    else
        snprintf(p, sizeof p, "mdio-%d 0x%02x %s reg=0x%02x", m->bus, port, op, reg);
    std::string rec = p;
    int r = mdio_fault(m->bus, port);
    MdioDevice *d = g_board->mdio(m->bus, port);
    if (r == 0) {
        if (!d) {
            if (!write)
                *value = 0xffff; // nothing drives the data line
        } else if (c45) {
            r = write ? d->write45(mmd, reg, *value) : d->read45(mmd, reg, value);
        } else {
            r = write ? d->write22(static_cast<uint8_t>(reg), *value)
                      : d->read22(static_cast<uint8_t>(reg), value);
        }
    }
    if (r < 0)
        rec += std::string(" error=") + errno_name(-r);
    else
        rec += " data=" + hex4(*value);
    g_board->trace(rec);
    if (r < 0)
        errno = -r;
    return r;
}

void mdio_close(void *h)
{
    delete static_cast<SwitchMdio *>(h);
}

void *mdio_open(int bus)
{
    if (!board() || bus < 0 || bus >= kMdioBuses) {
        errno = ENODEV;
        return nullptr;
    }
    return new SwitchMdio{bus};
}

int read22(void *h, uint8_t phy, uint8_t reg, uint16_t *value)
{
    return mdio_access(h, phy, "read22", 0, reg, value, false);
}

int write22(void *h, uint8_t phy, uint8_t reg, uint16_t value)
{
    return mdio_access(h, phy, "write22", 0, reg, &value, true);
}

int read45(void *h, uint8_t port, uint8_t mmd, uint16_t reg, uint16_t *value)
{
    return mdio_access(h, port, "read45", mmd, reg, value, false);
}

int write45(void *h, uint8_t port, uint8_t mmd, uint16_t reg, uint16_t value)
{
    return mdio_access(h, port, "write45", mmd, reg, &value, true);
}

void i2c_close(void *h)
{
    delete static_cast<SwitchI2c *>(h);
}

void *i2c_open(int bus)
{
    if (!board() || !g_board->adapter(bus).present || bus < kAdapters) {
        errno = ENODEV;
        return nullptr;
    }
    return new SwitchI2c{bus};
}

int i2c_xfer(void *h, uint8_t addr, uint8_t offset, uint8_t *value, bool write)
{
    auto *s = static_cast<SwitchI2c *>(h);
    if (!s || addr > 0x7f)
        return -EINVAL;
    BoardLock hold(*g_board);
    uint8_t data[34] = {*value};
    std::string desc;
    int r = smbus_xfer(g_board->target(s->bus, addr), write ? 0 : 1, offset, 2, data,
                       monotonic_ns(), &desc);
    char p[32];
    snprintf(p, sizeof p, "i2c-%d 0x%02x ", s->bus, addr);
    g_board->trace(p + desc);
    if (r < 0) {
        errno = -r;
        return r;
    }
    *value = data[0];
    return 0;
}

int i2c_read(void *h, uint8_t addr, uint8_t offset, uint8_t *value)
{
    return i2c_xfer(h, addr, offset, value, false);
}

int i2c_write(void *h, uint8_t addr, uint8_t offset, uint8_t value)
{
    return i2c_xfer(h, addr, offset, &value, true);
}

IesOps g_ops;

void fill(IesOps **table)
{
    if (!table)
        return;
    IesOps *ops = *table ? *table : &g_ops;
    *table = ops;
    ops->mdio_close = mdio_close;
    ops->mdio_open = mdio_open;
    ops->read22 = read22;
    ops->write22 = write22;
    ops->read45 = read45;
    ops->write45 = write45;
    if (board() && g_board->switch_i2c_slots()) {
        ops->i2c_close = i2c_close;
        ops->i2c_open = i2c_open;
        ops->i2c_read = i2c_read;
        ops->i2c_write = i2c_write;
    }
}

} // namespace

#ifndef SWITCHGLUE_WITHOUT_LOADER
extern "C" __attribute__((visibility("default"))) void qel_mdio_ies_load_qel_pointer(IesOps **table,
                                                                                     uint32_t mode)
{
    (void)mode;
    fill(table);
}
#else
// The variant without the loader symbol still carries the code under another name, as a
// mismatched build of the glue library would.
extern "C" __attribute__((visibility("default"))) void switchglue_load(IesOps **table)
{
    fill(table);
}
#endif
