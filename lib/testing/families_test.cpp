// The switch-facing families, the CPLDs and the virtual I2C buses against small models:
// the stand-in switch libraries (fake_switch.cpp) and, through ioctl(), the main CPLD on
// /dev/i3c-rdk and SMBus devices on /dev/i2c-N.
//
// Each case runs in a forked child inside a private mount namespace with its own /tmp and /dev,
// so the loader's once-per-process state starts fresh and no real device or database is touched.

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <map>
#include <sched.h>
#include <semaphore.h>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "i3c-rdk.h"
#include "qelbsp.h"

namespace
{

// ---- models behind ioctl() ------------------------------------------------------------------

struct main_cpld_model {
    std::vector<std::string> trace;
    uint32_t regs[256] = {};
    bool assigned = false;
    uint8_t pointer = 0;
    bool bad_echo = false;
    int busy_after_command = 1; // -1: for ever
    int busy_left = 0;
    std::function<void()> on_status_read;
    std::map<std::pair<int, int>, uint8_t> devices; // (addr, offset) behind the master
} cpld;

std::map<std::pair<int, int>, uint8_t> smbus_regs; // (bus*256 + addr, command)
std::vector<std::string> smbus_trace;
std::map<int, int> smbus_slave;

std::string hex(const uint8_t *p, size_t n)
{
    std::string s;
    char b[4];
    for (size_t i = 0; i < n; i++) {
        snprintf(b, sizeof(b), "%02x", p[i]);
        s += b;
    }
    return s;
}

std::string fmt(const char *f, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char *f, ...)
{
    char b[256];
    va_list ap;
    va_start(ap, f);
    vsnprintf(b, sizeof(b), f, ap);
    va_end(ap);
    return b;
}

void cpld_reg_write(uint8_t reg, uint32_t v)
{
    cpld.regs[reg] = v;
    if (reg != 48)
        return;
    int addr = int(v >> 9) & 0x7F, off = int(v & 0xFF);
    if (v & 0x100) {
        auto it = cpld.devices.find({addr, off});
        cpld.regs[49] = it != cpld.devices.end() ? it->second : uint8_t(addr + off);
    } else {
        cpld.devices[{addr, off}] = uint8_t(cpld.regs[49]);
    }
    cpld.busy_left = cpld.busy_after_command;
}

uint32_t cpld_reg_read(uint8_t reg)
{
    if (reg != 48)
        return cpld.regs[reg];
    if (cpld.on_status_read)
        cpld.on_status_read();
    bool busy = cpld.busy_left != 0;
    if (cpld.busy_left > 0)
        cpld.busy_left--;
    return (cpld.regs[48] & ~(3u << 26)) | (busy ? 3u << 26 : 0);
}

int fake_i3c(i3c_rdk_request *r)
{
    auto *data = reinterpret_cast<uint8_t *>(uintptr_t(r->data));
    if (r->kind == I3C_RDK_KIND_CCC) {
        cpld.trace.push_back(
            fmt("ccc addr=0x%02x ccc=0x%02x data=%s", r->addr, r->ccc, hex(data, r->len).c_str()));
        if (r->ccc == 0x06)
            cpld.assigned = false;
        else if (r->ccc == 0x87 && r->len == 1 && data[0] == 0x30 && r->addr == 0x17)
            cpld.assigned = true;
        return 0;
    }
    if (!cpld.assigned || r->addr != 0x18) {
        cpld.trace.push_back(fmt("nack addr=0x%02x", r->addr));
        errno = EIO;
        return -1;
    }
    if (r->read) {
        uint32_t v = cpld_reg_read(cpld.pointer);
        data[0] = uint8_t(cpld.pointer + (cpld.bad_echo ? 1 : 0));
        for (int i = 0; i < 4; i++)
            data[1 + i] = uint8_t(v >> (8 * i));
        cpld.trace.push_back(fmt("read reg=%u value=0x%08x", cpld.pointer, v));
        return 0;
    }
    cpld.pointer = data[0];
    if (r->len == 1)
        return 0;
    uint32_t v = data[1] | data[2] << 8 | data[3] << 16 | uint32_t(data[4]) << 24;
    cpld.trace.push_back(fmt("write reg=%u value=0x%08x", data[0], v));
    cpld_reg_write(data[0], v);
    return 0;
}

int fake_i2c(int fd, int bus, unsigned long req, void *arg)
{
    if (req == I2C_FUNCS) {
        *static_cast<unsigned long *>(arg) = I2C_FUNC_SMBUS_BYTE_DATA;
        return 0;
    }
    if (req == I2C_SLAVE) {
        smbus_slave[fd] = int(reinterpret_cast<uintptr_t>(arg));
        return 0;
    }
    if (req != I2C_SMBUS) {
        errno = ENOTTY;
        return -1;
    }
    auto *r = static_cast<i2c_smbus_ioctl_data *>(arg);
    int key = bus * 256 + smbus_slave[fd];
    if (r->size != I2C_SMBUS_BYTE_DATA) {
        errno = EOPNOTSUPP;
        return -1;
    }
    if (r->read_write == I2C_SMBUS_READ)
        r->data->byte = smbus_regs[{key, r->command}];
    else
        smbus_regs[{key, r->command}] = r->data->byte;
    smbus_trace.push_back(fmt("i2c-%d 0x%02x %s cmd=%u", bus, smbus_slave[fd],
                              r->read_write == I2C_SMBUS_READ ? "read" : "write", r->command));
    return 0;
}

std::string fd_path(int fd)
{
    char link[64], path[256];
    snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, path, sizeof(path) - 1);
    if (n < 0)
        return "";
    path[n] = '\0';
    return path;
}

} // namespace

// Takes the library's ioctl() calls on the model devices; everything else reaches the kernel.
extern "C" int ioctl(int fd, unsigned long req, ...) noexcept
{
    va_list ap;
    va_start(ap, req);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    std::string p = fd_path(fd);
    if (p == QEL_CPLD_I3C_DEV && req == I3C_RDK_IOC_XFER)
        return fake_i3c(static_cast<i3c_rdk_request *>(arg));
    int bus;
    if (sscanf(p.c_str(), "/dev/i2c-%d", &bus) == 1)
        return fake_i2c(fd, bus, req, arg);
    return int(syscall(SYS_ioctl, fd, req, arg));
}

namespace
{

// ---- the board: namespace, files, database, switch libraries ---------------------------------

// Where the switch libraries and the port script are put: the test's LD_LIBRARY_PATH.
std::string fake_dir()
{
    const char *d = getenv("LD_LIBRARY_PATH");
    return d && *d ? d : "/tmp/qel-fake-switch";
}

void must(bool ok, const char *what)
{
    if (!ok) {
        fprintf(stderr, "set-up failed: %s: %s\n", what, strerror(errno));
        _exit(3);
    }
}

void write_file(const std::string &path, const std::string &text, mode_t mode = 0644)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    must(fd >= 0, path.c_str());
    must(write(fd, text.data(), text.size()) == ssize_t(text.size()), path.c_str());
    close(fd);
}

std::string read_file(const std::string &path)
{
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

void copy_file(const std::string &from, const std::string &to)
{
    write_file(to, read_file(from), 0755);
}

void private_namespace()
{
    if (geteuid() == 0) {
        must(unshare(CLONE_NEWNS) == 0, "unshare");
    } else {
        uid_t uid = geteuid();
        gid_t gid = getegid();
        must(unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0, "unshare");
        write_file("/proc/self/setgroups", "deny");
        write_file("/proc/self/uid_map", fmt("0 %u 1", uid));
        write_file("/proc/self/gid_map", fmt("0 %u 1", gid));
    }
    must(mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0, "private /");
    must(mount("tmpfs", "/tmp", "tmpfs", 0, nullptr) == 0, "tmpfs /tmp");
    write_file("/tmp/null", "");
    must(mount("/dev/null", "/tmp/null", nullptr, MS_BIND, nullptr) == 0, "keep /dev/null");
    must(mount("tmpfs", "/dev", "tmpfs", 0, nullptr) == 0, "tmpfs /dev");
    must(mkdir("/dev/shm", 01777) == 0, "/dev/shm");
    write_file("/dev/null", "");
    must(mount("/tmp/null", "/dev/null", nullptr, MS_BIND, nullptr) == 0, "/dev/null");
}

struct board {
    std::map<std::string, std::string> keys; // without the npu0. prefix
    const char *glue = "switch";             // switch, nosym or none
    bool client = true;
    const char *script = "printf '/run/ies/port.txt\\n'"; // NULL: no script
    std::map<std::string, std::string> env;
};

board edited(void (*edit)(board &))
{
    board b;
    edit(b);
    return b;
}

void install(const board &b)
{
    private_namespace();
    std::string src = getenv("QEL_FAKE_SWITCH_DIR") ?: "";
    std::string dir = fake_dir();
    mkdir(dir.c_str(), 0755);
    must(mount("tmpfs", dir.c_str(), "tmpfs", 0, nullptr) == 0, dir.c_str());
    if (strcmp(b.glue, "none") != 0)
        copy_file(src + "/libqel_fake_" + b.glue + ".so", dir + "/libswitchglue.so");
    if (b.client)
        copy_file(src + "/libqel_fake_nosym.so", dir + "/libiesclient-60cs.so");
    if (b.script)
        write_file(dir + "/qel-gr-ispf.sh",
                   fmt("#!/bin/sh\necho ran >> %s/script.log\n%s\n", dir.c_str(), b.script), 0755);
    setenv("PATH", (dir + ":/usr/bin:/bin").c_str(), 1);
    unsetenv("IES_SERVER_PORT_FILE");
    for (auto &[k, v] : b.env)
        setenv(k.c_str(), v.c_str(), 1);

    qel_plt_handle *db = qel_plt_open(O_RDWR);
    must(db != nullptr, "database");
    for (auto &[k, v] : b.keys)
        must(qel_plt_set(db, ("npu0." + k).c_str(), v.c_str()) == 0, k.c_str());
    qel_plt_close(db);
    write_file(QEL_CPLD_I3C_DEV, "");
    for (int bus = 0; bus < 10; bus++)
        write_file(fmt("/dev/i2c-%d", bus), "");
}

// Runs body on a fresh board in a child; its failures fail the test.
void on_board(const board &b, const std::function<void()> &body)
{
    fflush(nullptr);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        install(b);
        body();
        fflush(nullptr);
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "child died, status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

std::string switch_log()
{
    auto fn = reinterpret_cast<const char *(*)()>(dlsym(RTLD_DEFAULT, "fake_switch_log"));
    return fn ? fn() : "";
}

void switch_log_clear()
{
    auto fn = reinterpret_cast<void (*)()>(dlsym(RTLD_DEFAULT, "fake_switch_log_clear"));
    if (fn)
        fn();
}

int script_runs()
{
    std::string s = read_file(fake_dir() + "/script.log");
    return int(std::count(s.begin(), s.end(), '\n'));
}

// Standard error of fn, as text.
std::string stderr_of(const std::function<void()> &fn)
{
    fflush(stderr);
    int saved = dup(2);
    int fd = open("/tmp/stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 2);
    close(fd);
    fn();
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    return read_file("/tmp/stderr.txt");
}

int count_of(const std::string &text, const std::string &line)
{
    int n = 0;
    for (size_t p = 0; (p = text.find(line, p)) != std::string::npos; p += line.size())
        n++;
    return n;
}

std::string joined(const std::vector<std::string> &v)
{
    std::string s;
    for (auto &l : v)
        s += l + "\n";
    return s;
}

const std::map<std::string, std::string> MAIN_ONLY = {{"cpld.location", "i3c:24"}};

// ---- MDIO and the switch libraries ----------------------------------------------------------

TEST(SwitchLibrary, LoadsOnceAndReachesTheSlots)
{
    on_board({}, [] {
        qel_mdio_handle *h = qel_mdio_open(1);
        ASSERT_NE(h, nullptr);
        EXPECT_STREQ(getenv("IES_SERVER_PORT_FILE"), "/run/ies/port.txt");
        EXPECT_EQ(switch_log(), "load mode=0 port=/run/ies/port.txt\nmdio_open 1\n");
        switch_log_clear();

        // The libraries are loaded before the bus number is looked at.
        errno = 0;
        EXPECT_EQ(qel_mdio_open(6), nullptr);
        EXPECT_EQ(errno, EINVAL);

        uint16_t v;
        EXPECT_EQ(qel_mdio_write22(h, 31, 31, 0x1234), 0);
        EXPECT_EQ(qel_mdio_read22(h, 31, 31, &v), 0);
        EXPECT_EQ(v, 0x1234);
        EXPECT_EQ(qel_mdio_write45(h, 3, 1, 0xC050, 0xBEEF), 0);
        EXPECT_EQ(qel_mdio_read45(h, 3, 1, 0xC050, &v), 0);
        EXPECT_EQ(v, 0xBEEF);
        EXPECT_EQ(qel_mdio_write22_1543(h, 4, 2, 16, 0x55), 0);
        EXPECT_EQ(qel_mdio_read22_1543(h, 4, 3, 17, &v), 0);
        EXPECT_EQ(switch_log(), "write22 1 31 31 0x1234\n"
                                "read22 1 31 31 0x1234\n"
                                "write45 1 3 1 0xc050 0xbeef\n"
                                "read45 1 3 1 0xc050 0xbeef\n"
                                "write22 1 4 22 0x0002\n"
                                "write22 1 4 16 0x0055\n"
                                "write22 1 4 22 0x0003\n"
                                "read22 1 4 17 0x0000\n");
        switch_log_clear();

        // Out-of-range fields never reach the switch.
        struct {
            uint8_t a, b;
            bool c45;
        } bad[] = {{31, 32, false}, {32, 0, false}, {0, 32, true}, {32, 1, true}};
        for (auto &c : bad) {
            errno = 0;
            int r = c.c45 ? qel_mdio_read45(h, c.a, c.b, 0, &v) : qel_mdio_read22(h, c.a, c.b, &v);
            EXPECT_EQ(r, -1);
            EXPECT_EQ(errno, EINVAL);
        }
        EXPECT_EQ(qel_mdio_read22(nullptr, 0, 0, &v), -1);
        EXPECT_EQ(switch_log(), "");

        EXPECT_EQ(qel_mdio_read_switch(h, 0, 0, 0, &v), -1);
        EXPECT_EQ(errno, EOPNOTSUPP);
        EXPECT_EQ(qel_mdio_write_switch_phy(h, 0, 0, 0, 0, 0), -1);
        EXPECT_EQ(errno, EOPNOTSUPP);
        EXPECT_EQ(qel_mdio_write22_read22_uio(h, 0, 0, 0, &v), -1);
        EXPECT_EQ(qel_mdio_set_mode(h, 1), 0);
        EXPECT_EQ(qel_mdio_wait_for_switch_bus_ready(300), 0);

        qel_mdio_close(h);
        qel_mdio_close(qel_mdio_open(2));
        EXPECT_EQ(script_runs(), 1);
    });
}

TEST(SwitchLibrary, PortFileKeepsALastLineWithoutNewline)
{
    board b;
    b.script = "printf /run/ies/port";
    on_board(b, [] {
        EXPECT_EQ(qel_mdio_load_ies_rpc_port(), 0);
        EXPECT_STREQ(getenv("IES_SERVER_PORT_FILE"), "/run/ies/port");
    });
}

TEST(SwitchLibrary, FailedLoadFailsOncePerProcess)
{
    struct {
        const char *name;
        board b;
        const char *message;  // how the one message starts; empty: no message
        const char *mentions; // what the loader's error text must name
    } cases[] = {
        {"no script line", edited([](board &b) { b.script = "true"; }), "", ""},
        {"no client library", edited([](board &b) { b.client = false; }),
         "qel_mdio_load_ies_library: dlopen failed libiesclient.so ", "libiesclient-60cs.so"},
        {"no glue library", edited([](board &b) { b.glue = "none"; }),
         "qel_mdio_load_ies_library: dlopen failed libswitchglue.so ", "libswitchglue.so:"},
        {"no loader symbol", edited([](board &b) { b.glue = "nosym"; }),
         "qel_mdio_load_ies_library: dlsym failed ", "qel_mdio_ies_load_qel_pointer"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        on_board(c.b, [&c] {
            std::string err = stderr_of([] { EXPECT_EQ(qel_mdio_open(0), nullptr); });
            if (!*c.message) {
                EXPECT_EQ(err, "");
            } else {
                EXPECT_EQ(err.rfind(c.message, 0), 0u) << err;
                EXPECT_NE(err.find(c.mentions, strlen(c.message)), std::string::npos) << err;
                EXPECT_EQ(count_of(err, "\n"), 1) << err;
            }
            EXPECT_EQ(script_runs(), 1);

            std::string again = stderr_of([] {
                errno = 0;
                EXPECT_EQ(qel_mdio_open(0), nullptr);
                EXPECT_EQ(errno, EOPNOTSUPP);
                EXPECT_EQ(qel_ies_i2c_open(10), nullptr);
                EXPECT_EQ(errno, EOPNOTSUPP);
                EXPECT_EQ(qel_mdio_load_ies_library(0), 0);
            });
            EXPECT_EQ(again, "");
            EXPECT_EQ(script_runs(), 1);
        });
    }
}

TEST(SwitchLibrary, TableWithOnlyMdioSlotsRefusesSwitchI2c)
{
    board b;
    b.env = {{"FAKE_SW_SLOTS", "mdio"}};
    on_board(b, [] {
        errno = 0;
        EXPECT_EQ(qel_ies_i2c_open(10), nullptr);
        EXPECT_EQ(errno, EOPNOTSUPP);
        EXPECT_EQ(qel_eeprom_open(11, 8, 0x50), nullptr);
        EXPECT_EQ(errno, EOPNOTSUPP);
        qel_mdio_handle *h = qel_mdio_open(0);
        EXPECT_NE(h, nullptr);
        qel_mdio_close(h);
    });
}

// ---- EEPROM handles on the switch's I2C buses -----------------------------------------------

TEST(SwitchEeprom, ByteTransfersOnly)
{
    on_board({}, [] {
        int saved = errno = 1234;
        EXPECT_EQ(qel_eeprom_open(12, 16, 0x50), nullptr);
        EXPECT_EQ(errno, saved);
        EXPECT_EQ(switch_log(), ""); // refused before anything was loaded

        qel_eeprom_handle *h = qel_eeprom_open(12, 8, 0x50);
        ASSERT_NE(h, nullptr);
        switch_log_clear();
        uint8_t v;
        EXPECT_EQ(qel_eeprom_smbus_write(h, 3, 0x77), 0);
        EXPECT_EQ(qel_eeprom_smbus_read(h, 3, &v), 0);
        EXPECT_EQ(v, 0x77);
        EXPECT_EQ(qel_eeprom_smbus_set_busaddr(h, 0x51), 0);
        uint32_t w;
        EXPECT_EQ(qel_eeprom_smbus_write4(h, 2, 0x11223344), 0);
        EXPECT_EQ(qel_eeprom_smbus_read4(h, 2, &w), 0);
        EXPECT_EQ(w, 0x11223344u);
        EXPECT_EQ(switch_log(), "i2c_write 12 0x50 0x03 0x77\n"
                                "i2c_read 12 0x50 0x03 0x77\n"
                                "i2c_write 12 0x51 0x08 0x44\n"
                                "i2c_write 12 0x51 0x09 0x33\n"
                                "i2c_write 12 0x51 0x0a 0x22\n"
                                "i2c_write 12 0x51 0x0b 0x11\n"
                                "i2c_read 12 0x51 0x08 0x44\n"
                                "i2c_read 12 0x51 0x09 0x33\n"
                                "i2c_read 12 0x51 0x0a 0x22\n"
                                "i2c_read 12 0x51 0x0b 0x11\n");
        switch_log_clear();

        uint8_t buf[8];
        uint16_t word;
        errno = 0;
        EXPECT_EQ(qel_eeprom_read(h, buf, 0, 8), -1);
        EXPECT_EQ(errno, EOPNOTSUPP);
        EXPECT_EQ(qel_eeprom_write(h, buf, 0, 8), -1);
        EXPECT_EQ(qel_eeprom_smbus_send(h, 1), -1);
        EXPECT_EQ(qel_eeprom_smbus_read_word(h, 1, &word), -1);
        EXPECT_EQ(qel_eeprom_smbus_read_block(h, 1, buf, 8), -1);
        EXPECT_EQ(errno, EOPNOTSUPP);
        EXPECT_EQ(qel_eeprom_smbus_read4(h, 64, &w), -1); // beyond the 8-bit commands
        EXPECT_EQ(errno, EINVAL);
        EXPECT_EQ(switch_log(), "");
        qel_eeprom_close(h);
        EXPECT_EQ(switch_log(), "i2c_close 12\n");
    });
}

// ---- CPLDs ----------------------------------------------------------------------------------

TEST(Cpld, MainCpldRequestsAtOpenAndPerAccess)
{
    board b;
    b.keys = MAIN_ONLY;
    on_board(b, [] {
        const std::string setup = "ccc addr=0x7e ccc=0x06 data=\n"
                                  "ccc addr=0x17 ccc=0x87 data=30\n";
        qel_spi_cpld_handle *h = qel_spi_cpld_open();
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(joined(cpld.trace), setup);
        cpld.trace.clear();

        uint32_t v = 0;
        EXPECT_EQ(qel_spi_cpld_write(h, 5, 0x12345678), 0);
        EXPECT_EQ(qel_spi_cpld_read(h, 5, &v), 0);
        EXPECT_EQ(v, 0x12345678u);
        EXPECT_EQ(joined(cpld.trace),
                  "write reg=5 value=0x12345678\nread reg=5 value=0x12345678\n");

        // An echo of another register fails with errno untouched and the value unwritten.
        cpld.bad_echo = true;
        v = 7;
        errno = 1234;
        EXPECT_EQ(qel_spi_cpld_read(h, 5, &v), -1);
        EXPECT_EQ(errno, 1234);
        EXPECT_EQ(v, 7u);
        cpld.bad_echo = false;

        // Every open assigns the address afresh.
        cpld.trace.clear();
        qel_spi_cpld_handle *again = qel_spi_cpld_open();
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(joined(cpld.trace), setup);
        qel_spi_cpld_close(again);
        qel_spi_cpld_close(h);
        EXPECT_EQ(qel_spi_cpld_read(nullptr, 5, &v), -1);
        EXPECT_EQ(errno, EINVAL);
    });
}

TEST(Cpld, MainCpldLocationErrors)
{
    struct {
        const char *location; // NULL: no key
        int err;
    } cases[] = {{nullptr, ENODEV}, {"mdio22:1:2", EINVAL}, {"i3c:", EINVAL}, {"i3c:0", EINVAL}};
    for (auto &c : cases) {
        board b;
        if (c.location)
            b.keys = {{"cpld.location", c.location}};
        int err = c.err;
        on_board(b, [err] {
            errno = 0;
            EXPECT_EQ(qel_spi_cpld_open(), nullptr);
            EXPECT_EQ(errno, err);
            EXPECT_EQ(qel_cpld_open(), nullptr);
            EXPECT_EQ(errno, err);
            EXPECT_TRUE(cpld.trace.empty());
        });
    }
}

TEST(Cpld, MdioCpldLocations)
{
    // A device address that does not fit the MDIO field is refused, not cut to another device.
    struct {
        const char *location;
        int err; // 0: opens
    } cases[] = {{"mdio22:1:31", 0},     {"mdio45:2:3:9", 0},    {"mdio22:1:0x105", EINVAL},
                 {"mdio45:1:32", EINVAL}, {"i2c4:1:0x40", EINVAL}, {"mdio22:6:1", EINVAL}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.location);
        board b;
        b.keys = {{"cpldA.location", c.location}};
        int err = c.err;
        on_board(b, [err] {
            errno = 0;
            qel_mdio_cpld_handle *h = qel_mdio_cpld_open('A');
            EXPECT_EQ(h != nullptr, err == 0);
            if (err)
                EXPECT_EQ(errno, err);
            qel_mdio_cpld_close(h);
        });
    }
}

TEST(Cpld, CompositeDispatchesByIdentifier)
{
    board b;
    b.keys = {{"cpld.location", "i3c:24"},
              {"cpldA.location", "mdio22:1:5"},
              {"cpldB.location", "mdio45:2:3"},
              {"cpldC.location", "i2c4:3:0x40"}};
    on_board(b, [] {
        qel_cpld_handle *h = qel_cpld_open();
        ASSERT_NE(h, nullptr);
        switch_log_clear();
        uint32_t v;
        EXPECT_EQ(qel_cpld_write(h, 'A', 7, 0x12345), 0); // only the low 16 bits reach CPLD A
        EXPECT_EQ(qel_cpld_read(h, 'A', 7, &v), 0);
        EXPECT_EQ(v, 0x2345u);
        EXPECT_EQ(qel_cpld_write(h, 'B', 200, 0xABCD), 0);
        EXPECT_EQ(qel_cpld_read(h, 'B', 200, &v), 0);
        EXPECT_EQ(v, 0xABCDu);
        EXPECT_EQ(switch_log(), "write22 1 5 7 0x2345\n"
                                "read22 1 5 7 0x2345\n"
                                "write45 2 3 8 0x00c8 0xabcd\n"
                                "read45 2 3 8 0x00c8 0xabcd\n");

        EXPECT_EQ(qel_cpld_write(h, 'C', 2, 0xA1B2C3D4), 0);
        EXPECT_EQ(qel_cpld_read(h, 'C', 2, &v), 0);
        EXPECT_EQ(v, 0xA1B2C3D4u);
        EXPECT_EQ(smbus_trace[0], "i2c-3 0x40 write cmd=8");
        EXPECT_EQ(smbus_trace[7], "i2c-3 0x40 read cmd=11");
        EXPECT_EQ(smbus_regs[std::make_pair(3 * 256 + 0x40, 8)], 0xD4);

        for (int id : {int('D'), int('E'), 1, -1}) {
            errno = 0;
            EXPECT_EQ(qel_cpld_read(h, id, 0, &v), -1) << id;
            EXPECT_EQ(errno, ENODEV) << id;
        }
        EXPECT_EQ(qel_cpld_set_mode(h, 'D', 1), 0);
        EXPECT_EQ(qel_cpld_set_mode(h, 'A', 1), 0);
        EXPECT_EQ(qel_cpld_set_mode(h, 'E', 1), -1);
        EXPECT_EQ(errno, ENODEV);
        qel_cpld_close(h);
    });
}

TEST(Cpld, PlugInCpldNeedsTheSwitchOnlyWhenConfigured)
{
    board without, with;
    without.keys = MAIN_ONLY;
    without.glue = "none";
    with = without;
    with.keys["cpldA.location"] = "mdio22:1:5";
    on_board(without, [] {
        qel_cpld_handle *h = qel_cpld_open();
        EXPECT_NE(h, nullptr);
        qel_cpld_close(h);
        int saved = errno = 1234;
        EXPECT_EQ(qel_mdio_cpld_open('A'), nullptr); // no key: errno stays
        EXPECT_EQ(errno, saved);
        EXPECT_EQ(qel_mdio_cpld_open('a'), nullptr);
        EXPECT_EQ(errno, EINVAL);
    });
    on_board(with, [] {
        std::string err = stderr_of([] { EXPECT_EQ(qel_cpld_open(), nullptr); });
        EXPECT_NE(err.find("dlopen failed libswitchglue.so"), std::string::npos);
    });
}

// ---- virtual I2C buses ----------------------------------------------------------------------

const board WITH_A = [] {
    board b;
    b.keys = {{"cpld.location", "i3c:24"}, {"cpldA.location", "mdio22:1:5"}};
    return b;
}();

int sem_value()
{
    sem_t *s = sem_open(QEL_I2C_CPLD_SEM, 0);
    int v = -1;
    if (s != SEM_FAILED) {
        sem_getvalue(s, &v);
        sem_close(s);
    }
    return v;
}

TEST(VirtualI2c, BusNumbers)
{
    on_board(WITH_A, [] {
        for (uint32_t bus : {64u, uint32_t(-1)}) {
            errno = 0;
            EXPECT_EQ(qel_i2c_open(bus), nullptr);
            EXPECT_EQ(errno, EINVAL);
        }
        for (uint32_t bus : {0u, 10u, 16u, 47u, 63u}) {
            qel_i2c_handle *h = qel_i2c_open(bus);
            EXPECT_NE(h, nullptr) << bus;
            qel_i2c_close(h);
        }
        struct stat st;
        EXPECT_EQ(stat("/dev/shm/sem.cpld.i2c", &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0777u & ~umask(0));
    });
}

TEST(VirtualI2c, MainCpldMasterTransfer)
{
    on_board(WITH_A, [] {
        qel_i2c_handle *h = qel_i2c_open(20);
        ASSERT_NE(h, nullptr);
        cpld.devices[{0x50, 3}] = 0x9C;
        cpld.trace.clear();
        uint8_t v;
        EXPECT_EQ(qel_i2c_read(h, 0x50, 3, &v), 0);
        EXPECT_EQ(v, 0x9C);
        uint32_t cmd = 4u << 28 | 0x50u << 9 | 0x100 | 3;
        EXPECT_EQ(joined(cpld.trace), fmt("read reg=48 value=0x00000000\n"
                                          "write reg=48 value=0x%08x\n"
                                          "read reg=48 value=0x%08x\n"
                                          "read reg=48 value=0x%08x\n"
                                          "read reg=49 value=0x0000009c\n",
                                          cmd, cmd | 3u << 26, cmd));
        cpld.trace.clear();
        EXPECT_EQ(qel_i2c_write(h, 0x51, 4, 0x5A), 0);
        EXPECT_EQ(cpld.trace[1], "write reg=49 value=0x0000005a");
        EXPECT_EQ(cpld.trace[2], fmt("write reg=48 value=0x%08x", 4u << 28 | 0x51u << 9 | 4));
        EXPECT_EQ((cpld.devices[{0x51, 4}]), 0x5A);
        EXPECT_EQ(sem_value(), 1);
        errno = 0;
        EXPECT_EQ(qel_i2c_read(h, 0x80, 0, &v), -1);
        EXPECT_EQ(errno, EINVAL);
        qel_i2c_close(h);
    });
}

TEST(VirtualI2c, PlugInCpldMasterTransfer)
{
    on_board(WITH_A, [] {
        qel_i2c_handle *h = qel_i2c_open(33);
        ASSERT_NE(h, nullptr);
        switch_log_clear();
        EXPECT_EQ(qel_i2c_write(h, 0x50, 3, 0x5A), 0);
        EXPECT_EQ(switch_log(), "read22 1 5 30 0x0000\n"
                                "write22 1 5 29 0x005a\n"
                                "write22 1 5 30 0x1000\n"
                                "write22 1 5 28 0xa003\n"
                                "read22 1 5 30 0x1c00\n"
                                "read22 1 5 30 0x1000\n");
        uint8_t v;
        EXPECT_EQ(qel_i2c_read(h, 0x50, 3, &v), 0);
        EXPECT_EQ(v, 0x5A);
        qel_i2c_close(h);
    });
}

TEST(VirtualI2c, BusyWaitNeedsBothTimeAndPolls)
{
    struct {
        const char *name;
        const char *busy, *poll_us;
        bool gives_up;
        int min_polls, max_polls;
    } cases[] = {
        {"busy 50 polls, then idle", "50", "0", false, 51, 51},
        {"stuck, fast polls", "-1", "0", true, 22, 1 << 30},
        {"stuck, 10 ms polls", "-1", "10000", true, 22, 22},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        board b = WITH_A;
        b.env = {{"FAKE_SW_BUSY", c.busy}, {"FAKE_SW_POLL_US", c.poll_us}};
        on_board(b, [&c] {
            qel_i2c_handle *h = qel_i2c_open(40);
            ASSERT_NE(h, nullptr);
            switch_log_clear();
            uint8_t v;
            uint64_t t0 = qel_tickcount_us();
            std::string err;
            int r = 0;
            err = stderr_of([&] { r = qel_i2c_read(h, 0x50, 3, &v); });
            uint64_t took = qel_tickcount_us() - t0;
            // The first wait sees an idle master; the polls counted are the second wait's.
            int polls = count_of(switch_log(), "read22 1 5 30 ") - 1;
            if (c.gives_up) {
                EXPECT_EQ(r, -1);
                EXPECT_EQ(errno, EBUSY);
                EXPECT_EQ(err, "cpld_i2c_busy_wait_mdio() timed out\n");
                EXPECT_GT(took, 100000u);
            } else {
                EXPECT_EQ(r, 0);
                EXPECT_EQ(err, "");
            }
            EXPECT_GE(polls, c.min_polls);
            EXPECT_LE(polls, c.max_polls);
            EXPECT_EQ(sem_value(), 1);
            qel_i2c_close(h);
        });
    }
}

TEST(VirtualI2c, MainCpldTimeOutMessage)
{
    on_board(WITH_A, [] {
        qel_i2c_handle *h = qel_i2c_open(16);
        ASSERT_NE(h, nullptr);
        cpld.busy_after_command = -1;
        int r = 0;
        std::string err = stderr_of([&] { r = qel_i2c_write(h, 0x50, 0, 1); });
        EXPECT_EQ(r, -1);
        EXPECT_EQ(errno, EBUSY);
        EXPECT_EQ(err, "cpld_i2c_busy_wait_spi() timed out\n");
        qel_i2c_close(h);
    });
}

volatile sig_atomic_t got_signal;
int sem_at_signal = -2;

TEST(VirtualI2c, StopSignalsWaitForTheSemaphorePost)
{
    on_board(WITH_A, [] {
        qel_i2c_handle *h = qel_i2c_open(16);
        ASSERT_NE(h, nullptr);
        signal(SIGTERM, [](int) {
            got_signal = 1;
            sem_at_signal = sem_value();
        });
        cpld.on_status_read = [] {
            if (!got_signal)
                kill(getpid(), SIGTERM);
            EXPECT_EQ(got_signal, 0) << "delivered inside the transfer";
        };
        uint8_t v;
        EXPECT_EQ(qel_i2c_read(h, 0x50, 0, &v), 0);
        cpld.on_status_read = nullptr;
        EXPECT_EQ(got_signal, 1);
        EXPECT_EQ(sem_at_signal, 1);
        qel_i2c_close(h);
    });
}

TEST(VirtualI2c, PromAndScratchTests)
{
    on_board(WITH_A, [] {
        qel_i2c_handle *h = qel_i2c_open(16);
        ASSERT_NE(h, nullptr);
        errno = 0;
        EXPECT_EQ(qel_i2c_prom_test(h, 1, 0x50, 250, 7), -1);
        EXPECT_EQ(errno, EINVAL);
        EXPECT_EQ(qel_i2c_prom_test(h, 1, 0x50, 0, 0), -1);
        // start + size must not wrap past the range check.
        for (int size : {INT_MAX, INT_MAX - 254}) {
            errno = 0;
            EXPECT_EQ(qel_i2c_prom_test(h, 1, 0x50, 255, size), -1) << size;
            EXPECT_EQ(errno, EINVAL);
        }
        std::string err = stderr_of([&] { EXPECT_EQ(qel_i2c_prom_test(h, 3, 0x50, 9, 1), -1); });
        EXPECT_EQ(err, "Entire test range is same value of 0x59\n");
        EXPECT_EQ(qel_i2c_prom_test(h, 2, 0x50, 249, 7), 0);

        // A register that keeps only its low four bits.
        int writes = 0;
        cpld.on_status_read = [&writes] {
            auto it = cpld.devices.find({0x21, 1});
            if (it != cpld.devices.end())
                it->second &= 0x0F;
            writes++;
        };
        EXPECT_EQ(qel_i2c_scratch_test(h, 32, 0x21, 1, 0x0F), 0);
        err = stderr_of([&] { EXPECT_EQ(qel_i2c_scratch_test(h, 32, 0x21, 1, 0xFF), -1); });
        EXPECT_EQ(err, "Error data read 0x00 doesn't match data written 0x10\n");
        cpld.on_status_read = nullptr;
        qel_i2c_close(h);
    });
}

} // namespace
