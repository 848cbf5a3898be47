// Preload shim: serves the board's device nodes (the I2C adapters /dev/i2c-0 to 9,
// /dev/i3c-rdk, /dev/mem) and port I/O to programs run on the board named by BOARDSIM_DIR.
// This file holds the interposed entry points and the descriptor table; each node is served
// by its own file (shim.h). The descriptors handed out are real (the node's file in the board
// directory), so flock and fstat work as on the device; the calls the node serves go to it,
// everything else to the C library.
#include <cstdarg>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "shim.h"

using namespace boardsim;
using namespace boardsim::shim;

namespace boardsim::shim
{

Board *g_board;

Board *board()
{
    g_board = board_from_env();
    return g_board;
}

} // namespace boardsim::shim

namespace
{

// The nodes served, in the order their paths are tried.
const Node *const kNodes[] = {&kI2cNode, &kI3cNode, &kMemNode, &kHidrawNode};

constexpr int kMaxFds = 65536;
FdSlot g_fds[kMaxFds];

using openat_fn = int (*)(int, const char *, int, ...);
using ioctl_fn = int (*)(int, unsigned long, ...);
using read_fn = ssize_t (*)(int, void *, size_t);
using write_fn = ssize_t (*)(int, const void *, size_t);

// Opens a node of the board in place of the device; -2 when the path is not the board's.
int open_ours(const char *path, int flags)
{
    for (const Node *node : kNodes) {
        int n = node->match(path);
        if (n < 0)
            continue;
        Board *b = board();
        if (!b)
            return -2;
        std::string file = node->file(*b, n);
        if (file.empty())
            return fail(ENOENT);
        static auto real_open = real<open_fn>("open");
        int fd = real_open(file.c_str(),
                           flags & ~(O_CREAT | O_TRUNC | O_EXCL | O_DIRECTORY | O_TMPFILE));
        if (fd >= 0 && fd < kMaxFds)
            g_fds[fd] = {node, n, 0, 0};
        return fd;
    }
    return -2;
}

FdSlot *slot(int fd)
{
    return fd >= 0 && fd < kMaxFds && g_fds[fd].node ? &g_fds[fd] : nullptr;
}

mode_t mode_arg(int flags, va_list ap)
{
    return (flags & (O_CREAT | O_TMPFILE)) ? static_cast<mode_t>(va_arg(ap, int)) : 0;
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
        s->node = nullptr;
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
        return s->node->ioctl ? s->node->ioctl(*s, req, arg) : fail(ENOTTY);
    static auto f = real<ioctl_fn>("ioctl");
    return f(fd, req, arg);
}

SHIM_EXPORT ssize_t read(int fd, void *buf, size_t count)
{
    if (FdSlot *s = slot(fd))
        return s->node->read ? s->node->read(*s, buf, count) : fail(EINVAL);
    static auto f = real<read_fn>("read");
    return f(fd, buf, count);
}

SHIM_EXPORT ssize_t write(int fd, const void *buf, size_t count)
{
    if (FdSlot *s = slot(fd))
        return s->node->write ? s->node->write(*s, buf, count) : fail(EINVAL);
    static auto f = real<write_fn>("write");
    return f(fd, buf, count);
}

SHIM_EXPORT ssize_t pread(int fd, void *buf, size_t count, off_t off)
{
    if (FdSlot *s = slot(fd); s && s->node->pread)
        return s->node->pread(*s, buf, count, static_cast<uint64_t>(off));
    static auto f = real<ssize_t (*)(int, void *, size_t, off_t)>("pread");
    return f(fd, buf, count, off);
}

SHIM_EXPORT ssize_t pread64(int fd, void *buf, size_t count, off_t off)
{
    return pread(fd, buf, count, off);
}

SHIM_EXPORT ssize_t pwrite(int fd, const void *buf, size_t count, off_t off)
{
    if (FdSlot *s = slot(fd); s && s->node->pwrite)
        return s->node->pwrite(*s, buf, count, static_cast<uint64_t>(off));
    static auto f = real<ssize_t (*)(int, const void *, size_t, off_t)>("pwrite");
    return f(fd, buf, count, off);
}

SHIM_EXPORT ssize_t pwrite64(int fd, const void *buf, size_t count, off_t off)
{
    return pwrite(fd, buf, count, off);
}

SHIM_EXPORT off_t lseek(int fd, off_t off, int whence)
{
    if (FdSlot *s = slot(fd); s && s->node->lseek)
        return s->node->lseek(*s, off, whence);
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
    if (FdSlot *s = slot(fd); s && s->node->mmap)
        return s->node->mmap(*s, addr, len, prot, flags, off);
    return f(addr, len, prot, flags, fd, off);
}

SHIM_EXPORT void *mmap64(void *addr, size_t len, int prot, int flags, int fd, off_t off)
{
    return mmap(addr, len, prot, flags, fd, off);
}

SHIM_EXPORT int munmap(void *addr, size_t len)
{
    mem_unmapped(addr);
    static auto f = real<int (*)(void *, size_t)>("munmap");
    return f(addr, len);
}

SHIM_EXPORT int ioperm(unsigned long from, unsigned long num, int turn_on)
{
    (void)from;
    (void)num;
    if (turn_on)
        ports_enable();
    return 0;
}

SHIM_EXPORT int iopl(int level)
{
    if (level)
        ports_enable();
    return 0;
}

} // extern "C"
