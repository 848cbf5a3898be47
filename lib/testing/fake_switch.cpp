// A stand-in for the switch glue library, for the library's unit tests: MDIO buses with a
// register file, a plug-in CPLD with an I2C master on bus 1 phy 5 (clause 22), and the
// switch's I2C buses 10 to 15 with byte registers. Every operation is logged.
//
// Environment, read when the loader runs:
//   FAKE_SW_SLOTS=mdio   fill only the MDIO slots
//   FAKE_SW_BUSY=N       the master reads busy N times after a command (-1: for ever)
//   FAKE_SW_POLL_US=N    each status read takes N microseconds

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <unistd.h>

// The loader carries the name of the library's object that receives its address.
#define qel_mdio_ies_load_qel_pointer qel_mdio_ies_load_qel_pointer_object
#include "qelbsp.h"
#undef qel_mdio_ies_load_qel_pointer

namespace
{

struct sw_bus {
    uint32_t bus;
};

sw_bus mdio_buses[6] = {{0}, {1}, {2}, {3}, {4}, {5}};
sw_bus i2c_buses[16];

std::map<std::tuple<uint32_t, int, int, int>, uint16_t> mdio_regs; // bus, port, dev (-1: c22), reg
std::map<std::tuple<uint32_t, int, int>, uint8_t> i2c_regs;        // bus, addr, offset
std::map<std::tuple<int, int, int>, uint8_t> master_regs;          // master, addr, offset
std::string log_text;

constexpr uint32_t MASTER_BUS = 1;
constexpr int MASTER_PHY = 5;
int busy_after_command;
int busy_left;
unsigned poll_us;
uint16_t cmd_hi, data;

void logf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void logf(const char *fmt, ...)
{
    char line[128];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(line, sizeof(line), fmt, ap);
    va_end(ap);
    log_text += line;
    log_text += '\n';
}

uint8_t device_default(int addr, int offset)
{
    return uint8_t(addr ^ offset ^ 0xA5);
}

// The CPLD's I2C master: status/command high half in 30, low half in 28 (starts a transfer),
// data in 29.
bool master_access(uint32_t bus, int phy, int reg, bool write, uint16_t *v)
{
    if (bus != MASTER_BUS || phy != MASTER_PHY || reg < 28 || reg > 30)
        return false;
    if (!write) {
        if (reg == 30) {
            if (poll_us)
                usleep(poll_us);
            bool busy = busy_left != 0;
            if (busy_left > 0)
                busy_left--;
            *v = uint16_t(cmd_hi | (busy ? 0xC00 : 0));
        } else {
            *v = reg == 29 ? data : 0;
        }
        return true;
    }
    if (reg == 30)
        cmd_hi = *v;
    else if (reg == 29)
        data = *v;
    else {
        uint32_t cmd = uint32_t(cmd_hi) << 16 | *v;
        int master = int(cmd >> 28), addr = int(cmd >> 9) & 0x7F, off = int(cmd & 0xFF);
        auto key = std::make_tuple(master, addr, off);
        if (cmd & 0x100) {
            auto it = master_regs.find(key);
            data = it != master_regs.end() ? it->second : device_default(addr, off);
        } else {
            master_regs[key] = uint8_t(data);
        }
        busy_left = busy_after_command;
    }
    return true;
}

void sw_mdio_close(void *h)
{
    logf("mdio_close %u", static_cast<sw_bus *>(h)->bus);
}

void *sw_mdio_open(uint32_t bus)
{
    logf("mdio_open %u", bus);
    return bus < 6 ? &mdio_buses[bus] : nullptr;
}

int sw_read(uint32_t bus, int port, int dev, int reg, uint16_t *v)
{
    if (dev < 0 && master_access(bus, port, reg, false, v))
        return 0;
    auto it = mdio_regs.find({bus, port, dev, reg});
    *v = it != mdio_regs.end() ? it->second : 0;
    return 0;
}

int sw_read22(void *h, uint8_t phy, uint8_t reg, uint16_t *v)
{
    uint32_t bus = static_cast<sw_bus *>(h)->bus;
    sw_read(bus, phy, -1, reg, v);
    logf("read22 %u %u %u 0x%04x", bus, phy, reg, *v);
    return 0;
}

int sw_write22(void *h, uint8_t phy, uint8_t reg, uint16_t v)
{
    uint32_t bus = static_cast<sw_bus *>(h)->bus;
    logf("write22 %u %u %u 0x%04x", bus, phy, reg, v);
    if (!master_access(bus, phy, reg, true, &v))
        mdio_regs[{bus, phy, -1, reg}] = v;
    return 0;
}

int sw_read45(void *h, uint8_t port, uint8_t dev, uint16_t reg, uint16_t *v)
{
    uint32_t bus = static_cast<sw_bus *>(h)->bus;
    sw_read(bus, port, dev, reg, v);
    logf("read45 %u %u %u 0x%04x 0x%04x", bus, port, dev, reg, *v);
    return 0;
}

int sw_write45(void *h, uint8_t port, uint8_t dev, uint16_t reg, uint16_t v)
{
    uint32_t bus = static_cast<sw_bus *>(h)->bus;
    logf("write45 %u %u %u 0x%04x 0x%04x", bus, port, dev, reg, v);
    mdio_regs[{bus, port, dev, reg}] = v;
    return 0;
}

void sw_i2c_close(qel_ies_i2c_handle *h)
{
    logf("i2c_close %u", reinterpret_cast<sw_bus *>(h)->bus);
}

qel_ies_i2c_handle *sw_i2c_open(uint32_t bus)
{
    logf("i2c_open %u", bus);
    if (bus < 10 || bus > 15)
        return nullptr;
    i2c_buses[bus].bus = bus;
    return reinterpret_cast<qel_ies_i2c_handle *>(&i2c_buses[bus]);
}

int sw_i2c_read(qel_ies_i2c_handle *h, uint8_t addr, uint8_t off, uint8_t *v)
{
    uint32_t bus = reinterpret_cast<sw_bus *>(h)->bus;
    auto it = i2c_regs.find({bus, addr, off});
    *v = it != i2c_regs.end() ? it->second : device_default(addr, off);
    logf("i2c_read %u 0x%02x 0x%02x 0x%02x", bus, addr, off, *v);
    return 0;
}

int sw_i2c_write(qel_ies_i2c_handle *h, uint8_t addr, uint8_t off, uint8_t v)
{
    uint32_t bus = reinterpret_cast<sw_bus *>(h)->bus;
    logf("i2c_write %u 0x%02x 0x%02x 0x%02x", bus, addr, off, v);
    i2c_regs[{bus, addr, off}] = v;
    return 0;
}

int env_int(const char *name, int dflt)
{
    const char *v = getenv(name);
    return v ? atoi(v) : dflt;
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) int qel_mdio_ies_load_qel_pointer(qel_ies_ops **ops,
                                                                         uint32_t mode)
{
    logf("load mode=%u port=%s", mode, getenv("IES_SERVER_PORT_FILE") ?: "(unset)");
    busy_after_command = env_int("FAKE_SW_BUSY", 1);
    poll_us = unsigned(env_int("FAKE_SW_POLL_US", 0));
    qel_ies_ops *t = *ops;
    t->mdio_close = sw_mdio_close;
    t->mdio_open = sw_mdio_open;
    t->read22 = sw_read22;
    t->write22 = sw_write22;
    t->read45 = sw_read45;
    t->write45 = sw_write45;
    const char *slots = getenv("FAKE_SW_SLOTS");
    if (!slots || strcmp(slots, "mdio") != 0) {
        t->i2c_close = sw_i2c_close;
        t->i2c_open = sw_i2c_open;
        t->i2c_read = sw_i2c_read;
        t->i2c_write = sw_i2c_write;
    }
    return 0;
}

// The test reads what the library did, and clears it between steps.
__attribute__((visibility("default"))) const char *fake_switch_log(void)
{
    return log_text.c_str();
}

__attribute__((visibility("default"))) void fake_switch_log_clear(void)
{
    log_text.clear();
}

} // extern "C"
