// The switch-facing families, the CPLDs and the virtual I2C buses against the board
// simulator's models, in process: its entry points are linked into this test, so the
// library's requests on /dev/i3c-rdk and /dev/i2c-N reach the simulated main CPLD and SMBus
// devices, and its switch glue library serves the switch's MDIO and I2C buses.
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

#include "board.h"
#include "qelbsp.h"
#include "registry.h"

namespace
{

// Declared apart from its definition because GCC does not accept the attribute after the
// declarator of a definition. It makes the compiler check the arguments against the format.
std::string fmt(const char *f, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char *f, ...)
{
    // Results are cut at 511 characters. Longer text, such as the 512 hex digits of the ramp in
    // board_file(), has to be joined with + instead.
    char b[512];
    va_list ap;
    va_start(ap, f);
    vsnprintf(b, sizeof(b), f, ap);
    va_end(ap);
    return b;
}

// ---- the simulated board ------------------------------------------------------------------

// The board the cases run on: the simulator's models, reached in process through the board
// simulator's entry points linked into this test (open, ioctl, ... of /dev/i3c-rdk and
// /dev/i2c-N) and through its switch glue library.
const char BOARD_DIR[] = "/tmp/board";

// The simulator's main CPLD on I3C 24 with its I2C master (buses 16-31), CPLD A on MDIO bus 1
// address 5 with its master (32-47), CPLD B on bus 2 address 3 (clause 45), CPLD C on I2C
// bus 3; PHYs on MDIO bus 1; byte-register devices on the switch's bus 12 and behind the
// masters; SMBus adapters 0 to 9 and the switch's buses 10 to 15.
std::string board_file(long busy_main, long busy_a, long poll_us_a, const char *slots)
{
    std::string ramp; // 0x50 + register: what the master's test device reads
    // The sum wraps at 256, so register 9 reads 0x59 and register 0xB0 reads 0x00.
    // PromAndScratchTests relies on the 0x59.
    for (int r = 0; r < 256; r++)
        ramp += fmt("%02x", (0x50 + r) & 0xFF);
    std::string y = "i2c:\n";
    for (int bus = 0; bus < 10; bus++)
        y += fmt("  %d: {kind: smbus}\n", bus);
    for (int bus = 10; bus < 16; bus++)
        y += fmt("  %d: {}\n", bus);
    y += "  12: {devices: {0x50: {type: regs}, 0x51: {type: regs}}}\n"
         "  16:\n"
         "    devices:\n"
         "      0x50: {type: regs, data: \"" +
         ramp +
         "\"}\n"
         "      0x21: {type: regs, registers: {1: {value: 0, mask: 0x0f}}}\n"
         "  20: {devices: {0x50: {type: regs}, 0x51: {type: regs}}}\n"
         "  33: {devices: {0x50: {type: regs}}}\n"
         "  40: {devices: {0x50: {type: regs}}}\n";
    // The busy counts and the poll time come from the board struct, so a case can make either
    // master slow or stuck.
    y += fmt("cpld:\n"
             "  main: {i3c: 24, busy_polls: %ld}\n"
             "  A: {mdio: {bus: 1, addr: 5, clause: 22}, busy_polls: %ld, poll_us: %ld}\n"
             "  B: {mdio: {bus: 2, addr: 3, clause: 45}}\n"
             "  C: {i2c: {bus: 3, addr: 0x40}}\n",
             busy_main, busy_a, poll_us_a);
    y += "mdio:\n"
         "  1: {31: {}, 3: {}, 4: {paged: true}}\n";
    y += fmt("switch: {glue: absent, slots: %s, port_file: ~}\n", slots);
    return y;
}

// The trace's records from byte offset from on, without their time stamps.
std::vector<std::string> trace_since(size_t from, size_t *end = nullptr)
{
    // The offset must be the start of a record, as trace_end() gives it, or the first line
    // returned would be a fragment.
    std::ifstream f(std::string(BOARD_DIR) + "/trace.log");
    f.seekg(std::streamoff(from));
    std::vector<std::string> out;
    std::string line;
    while (std::getline(f, line))
        out.push_back(line.substr(line.find(' ') + 1));
    if (end) {
        // A second stream is needed: the loop above ends with the first one in a failed state,
        // where tellg() returns -1.
        std::ifstream g(std::string(BOARD_DIR) + "/trace.log", std::ios::ate);
        *end = size_t(g.tellg());
    }
    return out;
}

size_t trace_end()
{
    size_t end;
    trace_since(0, &end);
    return end;
}

// Byte offsets into trace.log from which switch_log() and cpld_trace() start. They are separate so
// that clearing one view does not hide records from the other. Each forked child begins with both
// at 0 and a new board.
size_t switch_mark, cpld_mark;

// Reads the hexadecimal number after the first occurrence of name. A missing field gives 0, the
// same as a field that holds 0.
unsigned field(const std::string &rec, const char *name)
{
    size_t p = rec.find(name);
    return p == std::string::npos ? 0
                                  : unsigned(strtoul(rec.c_str() + p + strlen(name), nullptr, 16));
}

std::vector<uint8_t> data_bytes(const std::string &rec)
{
    std::vector<uint8_t> out;
    size_t p = rec.find("data=");
    // Without "data=" p is npos, and adding 5 wraps it to the same value as npos + 5, which ends
    // the loop at once. Otherwise pairs of hex digits are taken until something else follows:
    // "data=0578" gives 0x05 and 0x78.
    for (p += 5; p != std::string::npos + 5 && p + 1 < rec.size() && isxdigit(rec[p]); p += 2)
        out.push_back(uint8_t(strtoul(rec.substr(p, 2).c_str(), nullptr, 16)));
    return out;
}

// What the switch was asked to do since the last switch_log_clear(): its MDIO calls and the
// transfers on its I2C buses 10 to 15, one line each ("read22 BUS PHY REG 0xVALUE",
// "write45 BUS PORT MMD 0xREG 0xVALUE", "i2c_read BUS 0xADDR 0xOFFSET 0xVALUE").
std::string switch_log()
{
    std::string out;
    // Records of both kinds stay in the order in which they happened, so tests can compare the
    // whole text. Records that fit neither pattern are left out.
    for (const std::string &r : trace_since(switch_mark)) {
        int bus;
        unsigned addr;
        char op[32];
        if (sscanf(r.c_str(), "mdio-%d 0x%x %31s", &bus, &addr, op) == 3) {
            // Clause 45 operations have "45" in their name and carry a device number as well as a
            // register, so they print one field more.
            if (strstr(op, "45"))
                out += fmt("%s %d %u %u 0x%04x 0x%04x\n", op, bus, addr, field(r, "mmd="),
                           field(r, "reg=0x"), field(r, "data=0x"));
            else
                out += fmt("%s %d %u %u 0x%04x\n", op, bus, addr, field(r, "reg=0x"),
                           field(r, "data=0x"));
        } else if (sscanf(r.c_str(), "i2c-%d 0x%x %31s", &bus, &addr, op) == 3 && bus >= 10 &&
                   bus < 16) {
            // The bus test before this keeps out the SMBus adapters below 10, which smbus_trace()
            // covers, and the buses from 16 up behind the CPLD masters. The operation name is
            // reduced to its read or write direction.
            out += fmt("i2c_%s %d 0x%02x 0x%02x 0x%02x\n",
                       strncmp(op, "read", 4) == 0 ? "read" : "write", bus, addr,
                       field(r, "reg=0x"), field(r, "data="));
        }
    }
    return out;
}

void switch_log_clear()
{
    switch_mark = trace_end();
}

// The main CPLD's register accesses over I3C since the last cpld_trace_clear(): set-up
// requests ("ccc addr=0xAA ccc=0xCC data=HEX"), register writes and reads ("write reg=R
// value=0xV"), and requests its address refused ("nack addr=0xAA").
std::vector<std::string> cpld_trace()
{
    std::vector<std::string> out;
    // Three shapes of record are recognised, and other I3C records are dropped. The error test
    // comes before the register test so that a refused request is reported as a nack and not as an
    // access.
    for (const std::string &r : trace_since(cpld_mark)) {
        if (r.rfind("i3c-rdk ", 0) != 0)
            continue;
        std::vector<uint8_t> d = data_bytes(r);
        unsigned addr;
        char op[8];
        if (r.rfind("i3c-rdk ccc=", 0) == 0) {
            std::string hex;
            for (uint8_t b : d)
                hex += fmt("%02x", b);
            out.push_back(fmt("ccc addr=0x%02x ccc=0x%02x data=%s", field(r, "addr=0x"),
                              field(r, "ccc=0x"), hex.c_str()));
        } else if (r.find(" error=") != std::string::npos &&
                   sscanf(r.c_str(), "i3c-rdk 0x%x", &addr) == 1) {
            out.push_back(fmt("nack addr=0x%02x", addr));
        } else if (sscanf(r.c_str(), "i3c-rdk 0x%x %7s", &addr, op) == 2 && d.size() == 5) {
            // The first byte is the register and the next four are the value, low byte first: 05
            // 78 56 34 12 becomes reg=5 value=0x12345678. The cast keeps the top byte from being
            // shifted into the sign of an int.
            uint32_t v = d[1] | d[2] << 8 | d[3] << 16 | uint32_t(d[4]) << 24;
            out.push_back(fmt("%s reg=%u value=0x%08x", op, d[0], v));
        }
    }
    return out;
}

void cpld_trace_clear()
{
    cpld_mark = trace_end();
}

// SMBus transfers on the adapters /dev/i2c-0 to 9 since the board was made
// ("i2c-BUS 0xADDR read cmd=N").
std::vector<std::string> smbus_trace()
{
    std::vector<std::string> out;
    // Starts at offset 0 whatever the two marks are, so a count taken from the result covers
    // everything since the board was made. Commands are printed in decimal: register 0x0b appears
    // as cmd=11.
    for (const std::string &r : trace_since(0)) {
        int bus;
        unsigned addr;
        char op[32];
        if (sscanf(r.c_str(), "i2c-%d 0x%x %31s", &bus, &addr, op) == 3 && bus < 10)
            out.push_back(fmt("i2c-%d 0x%02x %s cmd=%u", bus, addr,
                              strncmp(op, "read", 4) == 0 ? "read" : "write", field(r, "reg=0x")));
    }
    return out;
}

// The board's models, as this process sees them.
boardsim::Board &sim()
{
    // Ends the child with status 3 when there is no board, since the callers need a reference and
    // cannot go on. on_board() then fails the test on the status.
    boardsim::Board *b = boardsim::board_from_env();
    if (!b) {
        fprintf(stderr, "no board\n");
        _exit(3);
    }
    return *b;
}

// Gives a reference into the model's own data, so a test can preset a byte or check one without a
// bus transfer of its own.
uint8_t &device_byte(int bus, int addr, int offset)
{
    boardsim::Device *d = sim().device(bus, uint16_t(addr));
    if (!d) {
        fprintf(stderr, "no device i2c-%d 0x%02x\n", bus, addr);
        _exit(3);
    }
    return d->data[offset];
}

// The live state of the main CPLD's model. Tests set its fields to make the next accesses
// misbehave.
boardsim::RegFileState &main_cpld()
{
    return *sim().cpld('0')->st;
}

} // namespace

namespace
{

// ---- the board: namespace, files, database, switch libraries ---------------------------------

// Where the switch libraries and the port script are put: the test's LD_LIBRARY_PATH.
std::string fake_dir()
{
    // The value is used whole as one directory, so it must not be a list of paths. The dynamic
    // linker takes LD_LIBRARY_PATH at program start, so it has to be set before the test is run.
    const char *d = getenv("LD_LIBRARY_PATH");
    return d && *d ? d : "/tmp/qel-switch";
}

// For set-up steps that nothing can continue without. _exit() skips the exit handlers inherited
// from the parent, and status 3 stands apart from the 1 of a failed expectation.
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
    // The text must go out in one write; a short one counts as a failure. The mode matters only
    // when the file is created, and the umask applies to it.
    must(write(fd, text.data(), text.size()) == ssize_t(text.size()), path.c_str());
    close(fd);
}

// A file that cannot be opened gives an empty string, which is how script_runs() arrives at 0
// before the script has run.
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

// Gives the calling process its own view of /tmp and /dev. It is called in the forked child,
// because the change cannot be undone for the rest of the process.
void private_namespace()
{
    if (geteuid() == 0) {
        must(unshare(CLONE_NEWNS) == 0, "unshare");
    } else {
        // The IDs are read before unshare(): in the new user namespace they are unmapped until the
        // map files are written. An ordinary user needs that namespace to be allowed to mount at
        // all.
        uid_t uid = geteuid();
        gid_t gid = getegid();
        must(unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0, "unshare");
        // The kernel lets an unprivileged process write gid_map only after setgroups has been
        // denied, so this comes first.
        write_file("/proc/self/setgroups", "deny");
        write_file("/proc/self/uid_map", fmt("0 %u 1", uid));
        write_file("/proc/self/gid_map", fmt("0 %u 1", gid));
    }
    // Must come before the other mounts. On a shared root they would propagate to the host's
    // namespace and cover the real /tmp and /dev.
    must(mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0, "private /");
    must(mount("tmpfs", "/tmp", "tmpfs", 0, nullptr) == 0, "tmpfs /tmp");
    // The real /dev/null is bound to a file in the new /tmp before /dev is covered, and bound back
    // afterwards. Binding is used because a user namespace does not permit creating device nodes.
    write_file("/tmp/null", "");
    must(mount("/dev/null", "/tmp/null", nullptr, MS_BIND, nullptr) == 0, "keep /dev/null");
    must(mount("tmpfs", "/dev", "tmpfs", 0, nullptr) == 0, "tmpfs /dev");
    // The C library keeps named semaphores here, so sem_open() needs the directory in the fresh
    // /dev.
    must(mkdir("/dev/shm", 01777) == 0, "/dev/shm");
    write_file("/dev/null", "");
    must(mount("/tmp/null", "/dev/null", nullptr, MS_BIND, nullptr) == 0, "/dev/null");
}

// What a case can vary about its board. The defaults describe a working one with an empty
// database: both switch libraries, a script that prints a port file, all slots filled, and masters
// that are busy for one status read.
struct board {
    std::map<std::string, std::string> keys; // without the npu0. prefix
    const char *glue = "switch";             // switch, nosym (no loader symbol) or none
    bool client = true;
    const char *script = "printf '/run/ies/port.txt\\n'"; // NULL: no script
    const char *slots = "all";                            // mdio: the loader fills only those
    long busy_main = 1, busy_a = 1; // status reads busy after a master's command (-1: for ever)
    long poll_us_a = 0;             // how long a status read of CPLD A's master takes
};

// Lets a table row build a board in one expression. The lambda must not capture anything, since it
// is passed as a plain function pointer.
board edited(void (*edit)(board &))
{
    board b;
    edit(b);
    return b;
}

void install(const board &b)
{
    // Comes first, because everything after it writes below /tmp or mounts over directories. The
    // build directory is read after this step, so it must not lie under /tmp or /dev.
    private_namespace();
    std::string build = getenv("QEL_BUILD_DIR") ?: "";
    std::string dir = fake_dir();
    // The result is ignored because the directory may exist already. If it could not be made, the
    // mount on the next line fails and reports it.
    mkdir(dir.c_str(), 0755);
    must(mount("tmpfs", dir.c_str(), "tmpfs", 0, nullptr) == 0, dir.c_str());
    if (strcmp(b.glue, "none") != 0)
        copy_file(build +
                      (strcmp(b.glue, "nosym") == 0 ? "/lib/boardsim-switch-nosym"
                                                    : "/lib/boardsim-switch") +
                      "/libswitchglue.so",
                  dir + "/libswitchglue.so");
    if (b.client)
        copy_file(build + "/lib/boardsim-switch/libiesclient-60cs.so",
                  dir + "/libiesclient-60cs.so");
    // The script adds a line to script.log before its own commands, so script_runs() counts the
    // runs even when the commands print nothing.
    if (b.script)
        write_file(dir + "/qel-gr-ispf.sh",
                   fmt("#!/bin/sh\necho ran >> %s/script.log\n%s\n", dir.c_str(), b.script), 0755);
    // The directory is first in PATH, so a look-up by name finds this script before others. The
    // variable is unset so that a value from outside cannot pass for the script's output.
    setenv("PATH", (dir + ":/usr/bin:/bin").c_str(), 1);
    unsetenv("IES_SERVER_PORT_FILE");

    write_file("/tmp/board.yaml", board_file(b.busy_main, b.busy_a, b.poll_us_a, b.slots));
    must(boardsim::init_board(BOARD_DIR, "/tmp/board.yaml") == 0, "board");
    setenv("BOARDSIM_DIR", BOARD_DIR, 1);

    // The handle is closed before the body runs, so the library starts from stored keys and opens
    // the database itself. The prefix is added here: "cpld.location" is stored as
    // "npu0.cpld.location".
    qel_plt_handle *db = qel_plt_open(O_RDWR);
    must(db != nullptr, "database");
    for (auto &[k, v] : b.keys)
        must(qel_plt_set(db, ("npu0." + k).c_str(), v.c_str()) == 0, k.c_str());
    qel_plt_close(db);
}

// Runs body on a fresh board in a child; its failures fail the test.
void on_board(const board &b, const std::function<void()> &body)
{
    // Text still buffered at the fork would be printed by both processes.
    fflush(nullptr);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        install(b);
        // An ASSERT that fails inside body returns from body only, so the lines below still run
        // and report it.
        body();
        fflush(nullptr);
        // Expectations recorded in the child are lost to the parent, so the exit status has to
        // carry the result. _exit() also keeps the child from running the remaining tests, but it
        // does not flush, hence the explicit flush before it.
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // A child killed by a signal is reported apart from one whose expectations failed.
    ASSERT_TRUE(WIFEXITED(status)) << "child died, status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

int script_runs()
{
    std::string s = read_file(fake_dir() + "/script.log");
    return int(std::count(s.begin(), s.end(), '\n'));
}

// Standard error of fn, as text.
std::string stderr_of(const std::function<void()> &fn)
{
    // Descriptor 2 itself is redirected, so text written by the library is caught however it is
    // printed. The first flush sends older text to the old target, and the second one, before the
    // descriptor is restored, sends the new text to the file. Calls must not be nested, as they
    // share one file.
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
    // Counts matches that do not overlap. The text searched for must not be empty, or the search
    // would not advance.
    for (size_t p = 0; (p = text.find(line, p)) != std::string::npos; p += line.size())
        n++;
    return n;
}

std::string joined(const std::vector<std::string> &v)
{
    std::string s;
    // The last line gets a newline too, so expected texts must end with one; an empty list gives
    // an empty string.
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
        // The script's line without its newline.
        EXPECT_STREQ(getenv("IES_SERVER_PORT_FILE"), "/run/ies/port.txt");
        EXPECT_EQ(switch_log(), ""); // loading and opening reach no device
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
        // The paged calls write the page number to register 22 and then access the register
        // itself, and each call selects its page again. Page 3 register 17 was not written before,
        // so it reads 0.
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
        // These two report success, unlike the unsupported calls above, which fail.
        EXPECT_EQ(qel_mdio_set_mode(h, 1), 0);
        EXPECT_EQ(qel_mdio_wait_for_switch_bus_ready(300), 0);

        qel_mdio_close(h);
        // Opening another bus must not load the libraries again, which the single script run below
        // confirms.
        qel_mdio_close(qel_mdio_open(2));
        EXPECT_EQ(script_runs(), 1);
    });
}

TEST(SwitchLibrary, PortFileKeepsALastLineWithoutNewline)
{
    board b;
    // There is no newline to strip here, so the final "t" must survive.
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
                // Finding the prefix at position 0 means that the text starts with it. The next
                // search begins after the prefix, so the name must come from the loader's own
                // error text: "libiesclient.so" in the prefix is not enough.
                EXPECT_EQ(err.rfind(c.message, 0), 0u) << err;
                EXPECT_NE(err.find(c.mentions, strlen(c.message)), std::string::npos) << err;
                EXPECT_EQ(count_of(err, "\n"), 1) << err;
            }
            // The script has run once in every row, so it comes before the libraries are opened.
            EXPECT_EQ(script_runs(), 1);

            // The failure is remembered: no second message, no second script run, and both kinds
            // of bus refuse with EOPNOTSUPP. The load call itself returns 0 by now, so its result
            // does not tell whether the libraries are usable.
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
    b.slots = "mdio";
    on_board(b, [] {
        errno = 0;
        EXPECT_EQ(qel_ies_i2c_open(10), nullptr);
        EXPECT_EQ(errno, EOPNOTSUPP);
        EXPECT_EQ(qel_eeprom_open(11, 8, 0x50), nullptr);
        EXPECT_EQ(errno, EOPNOTSUPP);
        // The empty I2C slots do not fail the load as a whole, so MDIO keeps working.
        qel_mdio_handle *h = qel_mdio_open(0);
        EXPECT_NE(h, nullptr);
        qel_mdio_close(h);
    });
}

// ---- EEPROM handles on the switch's I2C buses -----------------------------------------------

TEST(SwitchEeprom, ByteTransfersOnly)
{
    on_board({}, [] {
        // 1234 is a marker: the refusal of 16-bit offsets must leave errno as it was.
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
        // Later transfers on the same handle go to 0x51, as the log below shows.
        EXPECT_EQ(qel_eeprom_smbus_set_busaddr(h, 0x51), 0);
        uint32_t w;
        // The four-byte calls count in words: index 2 starts at byte 2 * 4 = 8, and the low byte
        // 0x44 goes first.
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
        // 64 * 4 = 256 is one past the last 8-bit command; index 63, bytes 252 to 255, is the
        // highest that fits.
        EXPECT_EQ(qel_eeprom_smbus_read4(h, 64, &w), -1); // beyond the 8-bit commands
        EXPECT_EQ(errno, EINVAL);
        EXPECT_EQ(switch_log(), "");
        qel_eeprom_close(h);
        EXPECT_EQ(switch_log(), "");
    });
}

// ---- CPLDs ----------------------------------------------------------------------------------

TEST(Cpld, MainCpldRequestsAtOpenAndPerAccess)
{
    board b;
    b.keys = MAIN_ONLY;
    on_board(b, [] {
        // Two I3C common commands: 0x06 to the broadcast address 0x7e resets the dynamic
        // addresses, then 0x87 to static address 0x17 assigns the configured one. It travels
        // shifted left by one: 24 << 1 = 0x30.
        const std::string setup = "ccc addr=0x7e ccc=0x06 data=\n"
                                  "ccc addr=0x17 ccc=0x87 data=30\n";
        qel_spi_cpld_handle *h = qel_spi_cpld_open();
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(joined(cpld_trace()), setup);
        cpld_trace_clear();

        uint32_t v = 0;
        EXPECT_EQ(qel_spi_cpld_write(h, 5, 0x12345678), 0);
        EXPECT_EQ(qel_spi_cpld_read(h, 5, &v), 0);
        EXPECT_EQ(v, 0x12345678u);
        EXPECT_EQ(joined(cpld_trace()),
                  "write reg=5 value=0x12345678\nread reg=5 value=0x12345678\n");

        // An echo of another register fails with errno untouched and the value unwritten.
        main_cpld().echo_fail = 1;
        // 7 and 1234 are markers that show whether the failed read wrote to the value or to errno.
        v = 7;
        errno = 1234;
        EXPECT_EQ(qel_spi_cpld_read(h, 5, &v), -1);
        EXPECT_EQ(errno, 1234);
        EXPECT_EQ(v, 7u);

        // Every open assigns the address afresh.
        cpld_trace_clear();
        qel_spi_cpld_handle *again = qel_spi_cpld_open();
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(joined(cpld_trace()), setup);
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
            // A bad location is refused before anything is sent to the CPLD.
            EXPECT_TRUE(cpld_trace().empty());
        });
    }
}

TEST(Cpld, MdioCpldLocations)
{
    // A device address that does not fit the MDIO field is refused, not cut to another device.
    struct {
        const char *location;
        int err; // 0: opens
    } cases[] = {{"mdio22:1:31", 0},      {"mdio45:2:3:9", 0},     {"mdio22:1:0x105", EINVAL},
                 {"mdio45:1:32", EINVAL}, {"i2c4:1:0x40", EINVAL}, {"mdio22:6:1", EINVAL}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.location);
        board b;
        b.keys = {{"cpldA.location", c.location}};
        // The child must see this row's value, so it is captured by copy.
        int err = c.err;
        on_board(b, [err] {
            errno = 0;
            qel_mdio_cpld_handle *h = qel_mdio_cpld_open('A');
            EXPECT_EQ(h != nullptr, err == 0);
            if (err) {
                EXPECT_EQ(errno, err);
            }
            // Runs in the failing rows too, so closing NULL has to be accepted.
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
        // The location of CPLD B names no third number, and its accesses go to device 8. Register
        // 200 appears as 0x00c8.
        EXPECT_EQ(switch_log(), "write22 1 5 7 0x2345\n"
                                "read22 1 5 7 0x2345\n"
                                "write45 2 3 8 0x00c8 0xabcd\n"
                                "read45 2 3 8 0x00c8 0xabcd\n");

        EXPECT_EQ(qel_cpld_write(h, 'C', 2, 0xA1B2C3D4), 0);
        EXPECT_EQ(qel_cpld_read(h, 'C', 2, &v), 0);
        EXPECT_EQ(v, 0xA1B2C3D4u);
        std::vector<std::string> smbus = smbus_trace();
        // Four byte writes and four byte reads. The list starts when the board was made, so
        // opening the composite handle caused no SMBus transfer either. Register 2 covers commands
        // 2 * 4 = 8 to 11, low byte first.
        ASSERT_EQ(smbus.size(), 8u);
        EXPECT_EQ(smbus[0], "i2c-3 0x40 write cmd=8");
        EXPECT_EQ(smbus[7], "i2c-3 0x40 read cmd=11");
        EXPECT_EQ(device_byte(3, 0x40, 8), 0xD4);

        // 'D' is a known identifier without a location here and the others are not identifiers,
        // but reads fail the same way for all four. Setting the mode does tell them apart: 'D'
        // succeeds and 'E' fails.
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
    // With the glue library absent, an attempt to load it would fail, so a successful open proves
    // that none was needed.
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
        // One configured CPLD that cannot be reached fails the whole composite open, although the
        // main CPLD is there.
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
    // Opened without O_CREAT, so looking at the semaphore does not create it. The result is 1 when
    // it is free, 0 while it is held and -1 when it does not exist.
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
        // 64 is the first number past the range, and uint32_t(-1) is the largest possible one.
        for (uint32_t bus : {64u, uint32_t(-1)}) {
            errno = 0;
            EXPECT_EQ(qel_i2c_open(bus), nullptr);
            EXPECT_EQ(errno, EINVAL);
        }
        // Samples from each kind of bus and the edges of the range. Opening checks only the
        // number's range here: 63 succeeds although this board has no CPLD for it.
        for (uint32_t bus : {0u, 10u, 16u, 47u, 63u}) {
            qel_i2c_handle *h = qel_i2c_open(bus);
            EXPECT_NE(h, nullptr) << bus;
            qel_i2c_close(h);
        }
        struct stat st;
        // The file in which the C library keeps the named semaphore. umask(0) returns the mask in
        // force and sets it to 0, which matters little as the child ends right after.
        EXPECT_EQ(stat("/dev/shm/sem.cpld.i2c", &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0777u & ~umask(0));
    });
}

TEST(VirtualI2c, MainCpldMasterTransfer)
{
    on_board(WITH_A, [] {
        qel_i2c_handle *h = qel_i2c_open(20);
        ASSERT_NE(h, nullptr);
        device_byte(20, 0x50, 3) = 0x9C;
        cpld_trace_clear();
        uint8_t v;
        EXPECT_EQ(qel_i2c_read(h, 0x50, 3, &v), 0);
        EXPECT_EQ(v, 0x9C);
        // Bus 20 is the main master's bus 20 - 16 = 4, which goes in the top four bits. The device
        // address starts at bit 9, 0x100 marks a read, and the offset is in the low byte:
        // 0x4000A103.
        uint32_t cmd = 4u << 28 | 0x50u << 9 | 0x100 | 3;
        // A transfer polls until the master is idle, writes the command, polls until bits 26 and
        // 27 clear, and then fetches the data. The board's busy count of 1 gives exactly one busy
        // poll, 0x4C00A103.
        EXPECT_EQ(joined(cpld_trace()), fmt("read reg=48 value=0x00000000\n"
                                            "write reg=48 value=0x%08x\n"
                                            "read reg=48 value=0x%08x\n"
                                            "read reg=48 value=0x%08x\n"
                                            "read reg=49 value=0x0000009c\n",
                                            cmd, cmd | 3u << 26, cmd));
        cpld_trace_clear();
        EXPECT_EQ(qel_i2c_write(h, 0x51, 4, 0x5A), 0);
        std::vector<std::string> t = cpld_trace();
        ASSERT_GE(t.size(), 3u);
        // t[0] is the idle poll. The data register must be filled before the command, because
        // writing the command starts the transfer.
        EXPECT_EQ(t[1], "write reg=49 value=0x0000005a");
        EXPECT_EQ(t[2], fmt("write reg=48 value=0x%08x", 4u << 28 | 0x51u << 9 | 4));
        EXPECT_EQ(device_byte(20, 0x51, 4), 0x5A);
        EXPECT_EQ(sem_value(), 1);
        errno = 0;
        // 0x80 is the first address that does not fit seven bits.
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
        // The same protocol over 16-bit registers. Bus 33 is bus 1 of CPLD A's master, so the high
        // half of the command, register 30, is 0x1000. The low half, 0x50 << 9 | 3 = 0xa003, is
        // written last to register 28. Busy shows as 0xC00 in the high half, hence 0x1c00.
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
        long busy, poll_us;
        bool gives_up;
        // The limits show that the wait ends only when more than 100 ms have passed and 22 polls
        // have been made. 50 quick busy polls are not enough to give up, and with 10 ms polls the
        // time is over after about ten, yet polling goes on to 22. 1 << 30 stands for no upper
        // limit.
        int min_polls, max_polls;
    } cases[] = {
        {"busy 50 polls, then idle", 50, 0, false, 51, 51},
        {"stuck, fast polls", -1, 0, true, 22, 1 << 30},
        {"stuck, 10 ms polls", -1, 10000, true, 22, 22},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        board b = WITH_A;
        b.busy_a = c.busy;
        b.poll_us_a = c.poll_us;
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
                // Only a lower bound is checked, because the measured time also includes
                // redirecting standard error.
                EXPECT_GT(took, 100000u);
            } else {
                EXPECT_EQ(r, 0);
                EXPECT_EQ(err, "");
            }
            EXPECT_GE(polls, c.min_polls);
            EXPECT_LE(polls, c.max_polls);
            // The semaphore must be free again after a time-out as well, or the next transfer on a
            // CPLD bus would block.
            EXPECT_EQ(sem_value(), 1);
            qel_i2c_close(h);
        });
    }
}

TEST(VirtualI2c, MainCpldTimeOutMessage)
{
    board b = WITH_A;
    // The master is idle until its first command, so the transfer starts and the time-out comes
    // from the wait after it.
    b.busy_main = -1;
    on_board(b, [] {
        qel_i2c_handle *h = qel_i2c_open(16);
        ASSERT_NE(h, nullptr);
        int r = 0;
        std::string err = stderr_of([&] { r = qel_i2c_write(h, 0x50, 0, 1); });
        EXPECT_EQ(r, -1);
        EXPECT_EQ(errno, EBUSY);
        EXPECT_EQ(err, "cpld_i2c_busy_wait_spi() timed out\n");
        qel_i2c_close(h);
    });
}

volatile sig_atomic_t got_signal;
// Starts at a value that sem_value() does not return, so a handler that did not run is not
// mistaken for a semaphore that was missing.
int sem_at_signal = -2;

TEST(VirtualI2c, StopSignalsWaitForTheSemaphorePost)
{
    on_board(WITH_A, [] {
        qel_i2c_handle *h = qel_i2c_open(16);
        ASSERT_NE(h, nullptr);
        // Records the semaphore's value at the moment the signal is delivered.
        signal(SIGTERM, [](int) {
            got_signal = 1;
            sem_at_signal = sem_value();
        });
        // The master's first status poll of the transfer raises the signal.
        main_cpld().signal_polls = 1;
        main_cpld().signal_no = SIGTERM;
        uint8_t v;
        EXPECT_EQ(qel_i2c_read(h, 0x50, 0, &v), 0);
        // The counter is used up, so the signal really was raised during the transfer. A recorded
        // value of 1 then shows that delivery was held back until the semaphore had been posted,
        // and the read still succeeded.
        EXPECT_EQ(main_cpld().signal_polls, 0u);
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
        // 250 + 7 = 257 runs past the 256 bytes of the device. The call further down with 249 + 7
        // = 256 is the largest that fits from there.
        EXPECT_EQ(qel_i2c_prom_test(h, 1, 0x50, 250, 7), -1);
        EXPECT_EQ(errno, EINVAL);
        EXPECT_EQ(qel_i2c_prom_test(h, 1, 0x50, 0, 0), -1);
        // start + size must not wrap past the range check.
        for (int size : {INT_MAX, INT_MAX - 254}) {
            errno = 0;
            EXPECT_EQ(qel_i2c_prom_test(h, 1, 0x50, 255, size), -1) << size;
            EXPECT_EQ(errno, EINVAL);
        }
        // Register 9 of the ramp reads 0x59. A range of one byte necessarily holds a single value,
        // which the test reports as an error.
        std::string err = stderr_of([&] { EXPECT_EQ(qel_i2c_prom_test(h, 3, 0x50, 9, 1), -1); });
        EXPECT_EQ(err, "Entire test range is same value of 0x59\n");
        EXPECT_EQ(qel_i2c_prom_test(h, 2, 0x50, 249, 7), 0);

        // A register that keeps only its low four bits (register 1 of the board's 0x21).
        EXPECT_EQ(qel_i2c_scratch_test(h, 32, 0x21, 1, 0x0F), 0);
        // With all eight bits expected back, 0x10 is the value that fails: the register keeps 0x10
        // & 0x0F = 0x00.
        err = stderr_of([&] { EXPECT_EQ(qel_i2c_scratch_test(h, 32, 0x21, 1, 0xFF), -1); });
        EXPECT_EQ(err, "Error data read 0x00 doesn't match data written 0x10\n");
        qel_i2c_close(h);
    });
}

} // namespace
