// Preload shim: serves /dev/i2c-0 to /dev/i2c-9 of the board named by BOARDSIM_DIR. The
// descriptors handed out are real (the board's adapter node files), so flock on them works
// as on the device; ioctl, read and write on them go to the device models.
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/types.h>
#include <ucontext.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "board.h"
#include "npu_trap.h"

using namespace boardsim;

namespace
{

constexpr unsigned long kI2cRetries = 0x0701, kI2cTimeout = 0x0702, kI2cSlave = 0x0703,
                        kI2cTenbit = 0x0704, kI2cFuncs = 0x0705, kI2cSlaveForce = 0x0706,
                        kI2cRdwr = 0x0707, kI2cPec = 0x0708, kI2cSmbus = 0x0720;
constexpr uint16_t kMsgRead = 0x0001, kMsgRecvLen = 0x0400;
constexpr size_t kMaxRdwrMsgs = 42, kMaxPlainIo = 8192;

struct SmbusIoctl {
    uint8_t read_write;
    uint8_t command;
    uint32_t size;
    uint8_t *data;
};
struct KernelMsg {
    uint16_t addr;
    uint16_t flags;
    uint16_t len;
    uint8_t *buf;
};
struct RdwrIoctl {
    KernelMsg *msgs;
    uint32_t nmsgs;
};

// Open adapter descriptors: bus, or -1.
constexpr int kMaxFds = 65536;
enum SlotKind : uint8_t { kI2cSlot, kI3cSlot, kMemSlot };
struct FdSlot {
    int8_t bus = -1; // -1: not ours
    SlotKind kind = kI2cSlot;
    uint16_t addr = 0;
    uint64_t pos = 0; // /dev/mem file position
};
FdSlot g_fds[kMaxFds];

Board *g_board;

template <class F> F real(const char *name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}
using open_fn = int (*)(const char *, int, ...);
using openat_fn = int (*)(int, const char *, int, ...);
using close_fn = int (*)(int);
using ioctl_fn = int (*)(int, unsigned long, ...);
using read_fn = ssize_t (*)(int, void *, size_t);
using write_fn = ssize_t (*)(int, const void *, size_t);

Board *board()
{
    g_board = board_from_env();
    return g_board;
}

// The bus of an adapter path, or -1.
int adapter_bus(const char *path)
{
    if (!path || strncmp(path, "/dev/i2c-", 9) != 0)
        return -1;
    const char *p = path + 9;
    if (p[0] < '0' || p[0] > '9' || p[1] != '\0')
        return -1;
    return p[0] - '0';
}

// Opens an adapter of the board in place of the device; -2 when the path is not ours.
int open_adapter(const char *path, int flags)
{
    int bus = adapter_bus(path);
    if (bus < 0)
        return -2;
    Board *b = board();
    if (!b)
        return -2;
    if (!b->adapter(bus).present) {
        errno = ENOENT;
        return -1;
    }
    static auto real_open = real<open_fn>("open");
    int fd = real_open(adapter_node_path(b->dir(), bus).c_str(),
                       flags & ~(O_CREAT | O_TRUNC | O_EXCL | O_DIRECTORY | O_TMPFILE));
    if (fd >= 0 && fd < kMaxFds)
        g_fds[fd] = {static_cast<int8_t>(bus), kI2cSlot, 0, 0};
    return fd;
}

// "/dev/i3c-rdk" and "/dev/mem" of the board: the same, with their own handling.
int open_special(const char *path, int flags)
{
    if (!path || (strcmp(path, "/dev/i3c-rdk") != 0 && strcmp(path, "/dev/mem") != 0))
        return -2;
    Board *b = board();
    if (!b)
        return -2;
    bool i3c = path[5] == 'i';
    if ((i3c && b->i3c_target() < 0) || (!i3c && b->mem_regions().empty() && b->npu_bars().empty())) {
        errno = ENOENT;
        return -1;
    }
    static auto real_open = real<open_fn>("open");
    std::string node = b->dir() + (i3c ? "/dev/i3c-rdk" : "/dev/mem");
    int fd =
        real_open(node.c_str(), flags & ~(O_CREAT | O_TRUNC | O_EXCL | O_DIRECTORY | O_TMPFILE));
    if (fd >= 0 && fd < kMaxFds)
        g_fds[fd] = {0, i3c ? kI3cSlot : kMemSlot, 0, 0};
    return fd;
}

int open_ours(const char *path, int flags)
{
    int fd = open_adapter(path, flags);
    return fd != -2 ? fd : open_special(path, flags);
}

FdSlot *slot(int fd)
{
    return fd >= 0 && fd < kMaxFds && g_fds[fd].bus >= 0 ? &g_fds[fd] : nullptr;
}

std::string prefix(int bus, uint16_t addr)
{
    char p[32];
    snprintf(p, sizeof p, "i2c-%d 0x%02x ", bus, addr);
    return p;
}

int fail(int err)
{
    errno = err;
    return -1;
}

// The I3C driver's one request (32 bytes).
constexpr unsigned long kI3cIoctl = 0xC020071E;
struct I3cRequest {
    uint32_t kind; // 2: common command code (set-up), 0: private transfer
    uint32_t pad0;
    uint64_t data;
    uint16_t len;
    uint8_t addr;
    uint8_t pad1[4];
    uint8_t dir; // 1 read, 0 write
    uint8_t ccc;
    uint8_t pad2[7];
};
static_assert(sizeof(I3cRequest) == 32);
constexpr uint8_t kI3cBroadcast = 0x7e, kCccRstdaa = 0x06, kCccSetdasa = 0x87;

std::string i3c_desc(const I3cRequest &r, const uint8_t *data)
{
    char p[64];
    if (r.kind == 2)
        snprintf(p, sizeof p, "i3c-rdk ccc=0x%02x addr=0x%02x", r.ccc, r.addr);
    else
        snprintf(p, sizeof p, "i3c-rdk 0x%02x %s", r.addr, r.dir ? "read" : "write");
    std::string d = p;
    if (r.len && data)
        d += " data=" + hex_bytes(data, r.len);
    return d;
}

// The main CPLD on I3C: the set-up pair assigns its dynamic address; register transfers go
// to that address only: a one-byte write selects a register, a five-byte write writes it,
// a five-byte read returns [register, value LSB first].
int do_i3c(I3cRequest *req)
{
    if (!req)
        return fail(EFAULT);
    Board &b = *g_board;
    BoardLock hold(b);
    Cpld *c = b.cpld('0');
    uint8_t *data = reinterpret_cast<uint8_t *>(req->data);
    if (req->len && !data)
        return fail(EFAULT);
    int err = b.fault("i3c");
    RegFileState &st = *c->st;
    if (err == 0 && req->kind == 2) {
        if (req->ccc == kCccRstdaa && req->addr == kI3cBroadcast && req->len == 0)
            st.dyn_addr = 0;
        else if (req->ccc == kCccSetdasa && req->addr == b.i3c_target() - 1 && req->len == 1)
            st.dyn_addr = data[0] >> 1;
        else
            err = EIO;
    } else if (err == 0 && req->kind == 0) {
        if (st.dyn_addr == 0 || req->addr != st.dyn_addr)
            err = EIO; // no dynamic address assigned, or not this device's
        else if (!req->dir && req->len == 1)
            st.pointer = data[0];
        else if (!req->dir && req->len == 5)
            c->regs->write(data[0], data[1] | data[2] << 8 | data[3] << 16 |
                                        static_cast<uint32_t>(data[4]) << 24);
        else if (req->dir && req->len == 5) {
            uint8_t reg = static_cast<uint8_t>(st.pointer);
            uint32_t v = c->regs->read(reg);
            data[0] = reg;
            if (st.echo_fail > 0) {
                st.echo_fail--;
                data[0] = static_cast<uint8_t>(reg + 1);
            }
            for (int i = 0; i < 4; i++)
                data[1 + i] = static_cast<uint8_t>(v >> (8 * i));
        } else
            err = EINVAL;
    } else if (err == 0) {
        err = EINVAL;
    }
    std::string d = i3c_desc(*req, (req->dir && err) ? nullptr : data);
    if (err)
        d += std::string(" error=") + errno_name(err);
    b.trace(d);
    return err ? fail(err) : 0;
}

// /dev/mem: the board's regions, each a file of its own, at their physical offsets.
ssize_t mem_io(FdSlot &s, uint8_t *buf, size_t count, uint64_t off, bool is_read)
{
    const Board::MemRegion *m = g_board->mem_region(off, count);
    if (!m)
        return fail(EFAULT);
    static auto real_open = real<open_fn>("open");
    static auto real_close = real<close_fn>("close");
    int fd = real_open(m->path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return -1;
    ssize_t n = is_read ? pread(fd, buf, count, static_cast<off_t>(off - m->base))
                        : pwrite(fd, buf, count, static_cast<off_t>(off - m->base));
    int saved = errno;
    real_close(fd);
    errno = saved;
    (void)s;
    return n;
}

// NPUs on PCIe: each declared BAR0 is served by an NPU model of its own, made from the board's
// settings when the process first maps it; its state lasts as long as the process.
struct NpuBar {
    uint64_t base;
    npu_model *model;
};
std::vector<NpuBar> *g_npus;

void npu_trace(void *, const char *line)
{
    g_board->trace(line);
}

void npu_access(bool enter)
{
    if (enter)
        g_board->lock();
    else
        g_board->unlock();
}

npu_model *npu_of(const Board::MemRegion &bar)
{
    if (!g_npus)
        g_npus = new std::vector<NpuBar>;
    for (const NpuBar &n : *g_npus)
        if (n.base == bar.base)
            return n.model;
    npu_config cfg;
    std::ifstream in(npu_settings_path(g_board->dir()));
    std::string line;
    bool bad = false;
    while (std::getline(in, line))
        if (!line.empty() && line[0] != '#')
            npu_config_line(cfg, line, &bad); // checked when written
    char name[32];
    snprintf(name, sizeof name, "npu@0x%llx", static_cast<unsigned long long>(bar.base));
    npu_model *m = new npu_model(cfg, name, npu_trace, nullptr);
    g_npus->push_back({bar.base, m});
    return m;
}

// A /dev/mem mapping, recorded; hands back p with the mapping's errno.
void *traced_map(uint64_t phys, size_t len, void *p)
{
    char rec[96];
    snprintf(rec, sizeof rec, "mem mmap addr=0x%llx len=0x%zx%s",
             static_cast<unsigned long long>(phys), len, p == MAP_FAILED ? " error" : "");
    g_board->trace(rec); // leaves errno as it was
    return p;
}

// Port I/O: ioperm and iopl grant nothing, so an in or out instruction faults; the handler
// emulates it against the board's port-I/O chips and steps over it.
struct sigaction g_old_segv;
bool g_segv_installed;

void segv_handler(int sig, siginfo_t *info, void *uc_arg)
{
    auto *uc = static_cast<ucontext_t *>(uc_arg);
    greg_t *regs = uc->uc_mcontext.gregs;
    const uint8_t *ip = reinterpret_cast<const uint8_t *>(regs[REG_RIP]);
    int len = 0, width = 4;
    if (ip[0] == 0x66) {
        width = 2;
        len = 1;
    }
    uint8_t op = ip[len++];
    uint16_t port;
    switch (op) {
    case 0xe4:
    case 0xe5:
    case 0xe6:
    case 0xe7:
        port = ip[len++];
        break;
    case 0xec:
    case 0xed:
    case 0xee:
    case 0xef:
        port = static_cast<uint16_t>(regs[REG_RDX] & 0xffff);
        break;
    default:
        // Not ours: let the fault take its course.
        sigaction(SIGSEGV, &g_old_segv, nullptr);
        if (g_old_segv.sa_flags & SA_SIGINFO && g_old_segv.sa_sigaction)
            g_old_segv.sa_sigaction(sig, info, uc_arg);
        return;
    }
    if ((op & 1) == 0)
        width = 1; // E4, E6, EC, EE: the byte forms
    PortBus *bus = g_board ? g_board->ports() : nullptr;
    uint64_t rax = static_cast<uint64_t>(regs[REG_RAX]);
    bool is_in = op == 0xe4 || op == 0xe5 || op == 0xec || op == 0xed;
    if (bus)
        g_board->lock();
    if (is_in) {
        uint32_t v = bus ? bus->in(port, width) : 0xffffffffu >> (32 - 8 * width);
        if (width == 1)
            rax = (rax & ~0xffull) | (v & 0xff);
        else if (width == 2)
            rax = (rax & ~0xffffull) | (v & 0xffff);
        else
            rax = v; // a 32-bit register write clears the upper half
        regs[REG_RAX] = static_cast<greg_t>(rax);
    } else if (bus) {
        uint32_t mask = width == 4 ? 0xffffffffu : (1u << (8 * width)) - 1;
        bus->out(port, static_cast<uint32_t>(rax) & mask, width);
    }
    if (bus)
        g_board->unlock();
    regs[REG_RIP] += len;
}

void install_segv()
{
    if (g_segv_installed)
        return;
    board();
    struct sigaction sa {
    };
    sa.sa_sigaction = segv_handler;
    sa.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGSEGV, &sa, &g_old_segv);
    g_segv_installed = true;
}

int do_smbus(FdSlot &s, SmbusIoctl *req)
{
    if (!req)
        return fail(EFAULT);
    Board &b = *g_board;
    BoardLock hold(b);
    std::string desc;
    int r = smbus_xfer(b.target(s.bus, s.addr), req->read_write, req->command, req->size, req->data,
                       monotonic_ns(), &desc);
    if (r == -EINVAL && desc.empty())
        return fail(EINVAL); // refused before reaching the bus
    b.trace(prefix(s.bus, s.addr) + desc);
    return r < 0 ? fail(-r) : 0;
}

int do_rdwr(FdSlot &s, RdwrIoctl *req)
{
    Board &b = *g_board;
    if (!b.adapter(s.bus).full_i2c)
        return fail(EOPNOTSUPP);
    if (!req || !req->msgs || req->nmsgs == 0 || req->nmsgs > kMaxRdwrMsgs)
        return fail(EINVAL);
    BoardLock hold(b);
    uint64_t now = monotonic_ns();
    uint32_t i = 0;
    while (i < req->nmsgs) {
        // Consecutive messages to one address are one transfer for that device.
        uint32_t j = i;
        I2cMsg msgs[kMaxRdwrMsgs];
        size_t n = 0;
        uint16_t addr = req->msgs[i].addr;
        for (; j < req->nmsgs && req->msgs[j].addr == addr; j++) {
            const KernelMsg &k = req->msgs[j];
            msgs[n++] = {(k.flags & kMsgRead) != 0, (k.flags & kMsgRecvLen) != 0, k.buf, k.len};
        }
        int r = addr > 0x7f ? -EINVAL : 0;
        if (r == 0) {
            I2cTarget *t = b.target(s.bus, addr);
            r = t ? t->transfer(std::span<I2cMsg>(msgs, n), now) : -ENXIO;
        }
        std::string desc = "rdwr";
        for (size_t m = 0; m < n; m++) {
            if (msgs[m].read && r < 0)
                desc += " r=" + std::to_string(msgs[m].len);
            else
                desc += (msgs[m].read ? " r=" : " w=") + hex_bytes(msgs[m].buf, msgs[m].len);
            if (msgs[m].recv_len)
                req->msgs[i + m].len = msgs[m].len;
        }
        if (r < 0)
            desc += std::string(" error=") + errno_name(-r);
        b.trace(prefix(s.bus, addr) + desc);
        if (r < 0)
            return fail(-r);
        i = j;
    }
    return static_cast<int>(req->nmsgs);
}

int do_ioctl(FdSlot &s, unsigned long req, void *arg)
{
    Board &b = *g_board;
    if (s.kind == kI3cSlot)
        return req == kI3cIoctl ? do_i3c(static_cast<I3cRequest *>(arg)) : fail(ENOTTY);
    if (s.kind == kMemSlot)
        return fail(ENOTTY);
    switch (req) {
    case kI2cRetries:
    case kI2cTimeout:
    case kI2cTenbit:
    case kI2cPec:
        return 0;
    case kI2cSlave:
    case kI2cSlaveForce: {
        unsigned long a = reinterpret_cast<unsigned long>(arg);
        if (a > 0x7f)
            return fail(EINVAL);
        s.addr = static_cast<uint16_t>(a);
        return 0;
    }
    case kI2cFuncs:
        if (!arg)
            return fail(EFAULT);
        *static_cast<unsigned long *>(arg) = b.adapter(s.bus).funcs;
        return 0;
    case kI2cRdwr:
        return do_rdwr(s, static_cast<RdwrIoctl *>(arg));
    case kI2cSmbus:
        return do_smbus(s, static_cast<SmbusIoctl *>(arg));
    default:
        return fail(ENOTTY);
    }
}

ssize_t plain_io(FdSlot &s, uint8_t *buf, size_t count, bool is_read)
{
    Board &b = *g_board;
    if (!b.adapter(s.bus).full_i2c)
        return fail(EOPNOTSUPP);
    if (count > kMaxPlainIo)
        count = kMaxPlainIo;
    BoardLock hold(b);
    I2cMsg m{is_read, false, buf, static_cast<uint16_t>(count)};
    I2cTarget *t = b.target(s.bus, s.addr);
    int r = t ? t->transfer(std::span<I2cMsg>(&m, 1), monotonic_ns()) : -ENXIO;
    std::string desc = is_read ? "read" : "write";
    if (is_read && r < 0)
        desc += " len=" + std::to_string(count);
    else
        desc += " data=" + hex_bytes(buf, count);
    if (r < 0)
        desc += std::string(" error=") + errno_name(-r);
    b.trace(prefix(s.bus, s.addr) + desc);
    return r < 0 ? fail(-r) : static_cast<ssize_t>(count);
}

mode_t mode_arg(int flags, va_list ap)
{
    return (flags & (O_CREAT | O_TMPFILE)) ? static_cast<mode_t>(va_arg(ap, int)) : 0;
}

} // namespace

extern "C" {

#define SHIM_EXPORT __attribute__((visibility("default")))

// The open family, one variant per entry point: the board's nodes are served here,
// everything else is handed on to the C library.
#define SHIM_OPEN(name)                                                                            \
    SHIM_EXPORT int name(const char *path, int flags, ...)                                         \
    {                                                                                              \
        va_list ap;                                                                                \
        va_start(ap, flags);                                                                       \
        mode_t mode = mode_arg(flags, ap);                                                         \
        va_end(ap);                                                                                \
        int fd = open_ours(path, flags);                                                           \
        static auto f = real<open_fn>(#name);                                                      \
        return fd != -2 ? fd : f(path, flags, mode);                                               \
    }
#define SHIM_OPENAT(name)                                                                          \
    SHIM_EXPORT int name(int dirfd, const char *path, int flags, ...)                              \
    {                                                                                              \
        va_list ap;                                                                                \
        va_start(ap, flags);                                                                       \
        mode_t mode = mode_arg(flags, ap);                                                         \
        va_end(ap);                                                                                \
        int fd = open_ours(path, flags);                                                           \
        static auto f = real<openat_fn>(#name);                                                    \
        return fd != -2 ? fd : f(dirfd, path, flags, mode);                                        \
    }

SHIM_OPEN(open)
SHIM_OPEN(open64)
SHIM_OPENAT(openat)
SHIM_OPENAT(openat64)

// The checking variants that _FORTIFY_SOURCE builds call.
SHIM_EXPORT int __open_2(const char *path, int flags)
{
    return open(path, flags);
}

SHIM_EXPORT int __open64_2(const char *path, int flags)
{
    return open64(path, flags);
}

SHIM_EXPORT int __openat_2(int dirfd, const char *path, int flags)
{
    return openat(dirfd, path, flags);
}

// Copies of a board descriptor stay the board's.
int copy_slot(int from, int to)
{
    if (to >= 0 && to < kMaxFds) {
        FdSlot *s = slot(from);
        g_fds[to] = s ? *s : FdSlot{};
    }
    return to;
}

SHIM_EXPORT int dup(int fd)
{
    static auto f = real<int (*)(int)>("dup");
    return copy_slot(fd, f(fd));
}

SHIM_EXPORT int dup2(int fd, int to)
{
    static auto f = real<int (*)(int, int)>("dup2");
    return fd == to ? f(fd, to) : copy_slot(fd, f(fd, to));
}

SHIM_EXPORT int dup3(int fd, int to, int flags)
{
    static auto f = real<int (*)(int, int, int)>("dup3");
    return copy_slot(fd, f(fd, to, flags));
}

SHIM_EXPORT int fcntl(int fd, int cmd, ...)
{
    va_list ap;
    va_start(ap, cmd);
    long arg = va_arg(ap, long); // an int or a pointer, passed on as it came
    va_end(ap);
    static auto f = real<int (*)(int, int, long)>("fcntl");
    int r = f(fd, cmd, arg);
    if ((cmd == F_DUPFD || cmd == F_DUPFD_CLOEXEC) && r >= 0)
        copy_slot(fd, r);
    return r;
}

SHIM_EXPORT int fcntl64(int fd, int cmd, ...)
{
    va_list ap;
    va_start(ap, cmd);
    long arg = va_arg(ap, long);
    va_end(ap);
    return fcntl(fd, cmd, arg);
}

SHIM_EXPORT int close(int fd)
{
    if (FdSlot *s = slot(fd))
        s->bus = -1;
    static auto f = real<close_fn>("close");
    return f(fd);
}

SHIM_EXPORT int ioctl(int fd, unsigned long req, ...)
{
    va_list ap;
    va_start(ap, req);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    if (FdSlot *s = slot(fd))
        return do_ioctl(*s, req, arg);
    static auto f = real<ioctl_fn>("ioctl");
    return f(fd, req, arg);
}

SHIM_EXPORT ssize_t read(int fd, void *buf, size_t count)
{
    if (FdSlot *s = slot(fd)) {
        if (s->kind == kI3cSlot)
            return fail(EINVAL);
        if (s->kind == kMemSlot) {
            ssize_t n = mem_io(*s, static_cast<uint8_t *>(buf), count, s->pos, true);
            if (n > 0)
                s->pos += static_cast<uint64_t>(n);
            return n;
        }
        return plain_io(*s, static_cast<uint8_t *>(buf), count, true);
    }
    static auto f = real<read_fn>("read");
    return f(fd, buf, count);
}

SHIM_EXPORT ssize_t write(int fd, const void *buf, size_t count)
{
    if (FdSlot *s = slot(fd)) {
        uint8_t *p = static_cast<uint8_t *>(const_cast<void *>(buf));
        if (s->kind == kI3cSlot)
            return fail(EINVAL);
        if (s->kind == kMemSlot) {
            ssize_t n = mem_io(*s, p, count, s->pos, false);
            if (n > 0)
                s->pos += static_cast<uint64_t>(n);
            return n;
        }
        return plain_io(*s, p, count, false);
    }
    static auto f = real<write_fn>("write");
    return f(fd, buf, count);
}

SHIM_EXPORT ssize_t pread(int fd, void *buf, size_t count, off_t off)
{
    if (FdSlot *s = slot(fd); s && s->kind == kMemSlot)
        return mem_io(*s, static_cast<uint8_t *>(buf), count, static_cast<uint64_t>(off), true);
    static auto f = real<ssize_t (*)(int, void *, size_t, off_t)>("pread");
    return f(fd, buf, count, off);
}

SHIM_EXPORT ssize_t pread64(int fd, void *buf, size_t count, off_t off)
{
    return pread(fd, buf, count, off);
}

SHIM_EXPORT ssize_t pwrite(int fd, const void *buf, size_t count, off_t off)
{
    if (FdSlot *s = slot(fd); s && s->kind == kMemSlot)
        return mem_io(*s, static_cast<uint8_t *>(const_cast<void *>(buf)), count,
                      static_cast<uint64_t>(off), false);
    static auto f = real<ssize_t (*)(int, const void *, size_t, off_t)>("pwrite");
    return f(fd, buf, count, off);
}

SHIM_EXPORT ssize_t pwrite64(int fd, const void *buf, size_t count, off_t off)
{
    return pwrite(fd, buf, count, off);
}

SHIM_EXPORT off_t lseek(int fd, off_t off, int whence)
{
    if (FdSlot *s = slot(fd); s && s->kind == kMemSlot) {
        // Physical addresses run past what a signed offset shows; keep them unsigned.
        if (whence == SEEK_SET)
            s->pos = static_cast<uint64_t>(off);
        else if (whence == SEEK_CUR)
            s->pos += static_cast<uint64_t>(off);
        else
            return fail(EINVAL);
        return static_cast<off_t>(s->pos);
    }
    static auto f = real<off_t (*)(int, off_t, int)>("lseek");
    return f(fd, off, whence);
}

SHIM_EXPORT off_t lseek64(int fd, off_t off, int whence)
{
    return lseek(fd, off, whence);
}

SHIM_EXPORT void *mmap(void *addr, size_t len, int prot, int flags, int fd, off_t off)
{
    static auto f = real<void *(*)(void *, size_t, int, int, int, off_t)>("mmap");
    FdSlot *s = slot(fd);
    if (!s || s->kind != kMemSlot)
        return f(addr, len, prot, flags, fd, off);
    uint64_t phys = static_cast<uint64_t>(off);
    if (const Board::MemRegion *bar = g_board->npu_bar(phys, len)) {
        void *p = npu_trap_map(npu_of(*bar), phys - bar->base, len, f, npu_access);
        return traced_map(phys, len, p);
    }
    const Board::MemRegion *m = g_board->mem_region(phys, len);
    if (!m) {
        errno = EPERM; // as a kernel that restricts /dev/mem refuses other ranges
        return MAP_FAILED;
    }
    static auto real_open = real<open_fn>("open");
    static auto real_close = real<close_fn>("close");
    int rfd =
        real_open(m->path.c_str(), (prot & PROT_WRITE) ? O_RDWR | O_CLOEXEC : O_RDONLY | O_CLOEXEC);
    if (rfd < 0)
        return MAP_FAILED;
    void *p = f(addr, len, prot, flags, rfd, static_cast<off_t>(phys - m->base));
    int saved = errno;
    real_close(rfd);
    errno = saved;
    return traced_map(phys, len, p);
}

SHIM_EXPORT void *mmap64(void *addr, size_t len, int prot, int flags, int fd, off_t off)
{
    return mmap(addr, len, prot, flags, fd, off);
}

SHIM_EXPORT int munmap(void *addr, size_t len)
{
    npu_trap_forget(addr);
    static auto f = real<int (*)(void *, size_t)>("munmap");
    return f(addr, len);
}

SHIM_EXPORT int ioperm(unsigned long from, unsigned long num, int turn_on)
{
    (void)from;
    (void)num;
    if (turn_on)
        install_segv();
    return 0;
}

SHIM_EXPORT int iopl(int level)
{
    if (level)
        install_segv();
    return 0;
}

} // extern "C"
