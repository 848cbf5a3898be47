// Preload shim: serves /dev/i2c-0 to /dev/i2c-9 of the board named by BOARDSIM_DIR. The
// descriptors handed out are real (the board's adapter node files), so flock on them works
// as on the device; ioctl, read and write on them go to the device models.
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "board.h"

using namespace boardsim;

namespace {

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
struct FdSlot {
	int8_t bus = -1;
	uint16_t addr = 0;
};
FdSlot g_fds[kMaxFds];

Board *g_board;
bool g_board_tried;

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
	if (!g_board_tried) {
		g_board_tried = true;
		const char *dir = getenv("BOARDSIM_DIR");
		if (dir && *dir) {
			auto *b = new Board;
			std::string err;
			if (b->open(dir, &err) == 0) {
				g_board = b;
			} else {
				fprintf(stderr, "boardsim shim: %s\n", err.c_str());
				delete b;
			}
		}
	}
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
		g_fds[fd] = {static_cast<int8_t>(bus), 0};
	return fd;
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

int do_smbus(FdSlot &s, SmbusIoctl *req)
{
	if (!req)
		return fail(EFAULT);
	Board &b = *g_board;
	BoardLock hold(b);
	std::string desc;
	int r = smbus_xfer(b.target(s.bus, s.addr), req->read_write, req->command, req->size,
			   req->data, monotonic_ns(), &desc);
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

SHIM_EXPORT int open(const char *path, int flags, ...)
{
	va_list ap;
	va_start(ap, flags);
	mode_t mode = mode_arg(flags, ap);
	va_end(ap);
	int fd = open_adapter(path, flags);
	if (fd != -2)
		return fd;
	static auto f = real<open_fn>("open");
	return f(path, flags, mode);
}

SHIM_EXPORT int open64(const char *path, int flags, ...)
{
	va_list ap;
	va_start(ap, flags);
	mode_t mode = mode_arg(flags, ap);
	va_end(ap);
	int fd = open_adapter(path, flags);
	if (fd != -2)
		return fd;
	static auto f = real<open_fn>("open64");
	return f(path, flags, mode);
}

SHIM_EXPORT int __open_2(const char *path, int flags)
{
	int fd = open_adapter(path, flags);
	if (fd != -2)
		return fd;
	static auto f = real<int (*)(const char *, int)>("__open_2");
	return f(path, flags);
}

SHIM_EXPORT int __open64_2(const char *path, int flags)
{
	int fd = open_adapter(path, flags);
	if (fd != -2)
		return fd;
	static auto f = real<int (*)(const char *, int)>("__open64_2");
	return f(path, flags);
}

SHIM_EXPORT int openat(int dirfd, const char *path, int flags, ...)
{
	va_list ap;
	va_start(ap, flags);
	mode_t mode = mode_arg(flags, ap);
	va_end(ap);
	int fd = open_adapter(path, flags);
	if (fd != -2)
		return fd;
	static auto f = real<openat_fn>("openat");
	return f(dirfd, path, flags, mode);
}

SHIM_EXPORT int openat64(int dirfd, const char *path, int flags, ...)
{
	va_list ap;
	va_start(ap, flags);
	mode_t mode = mode_arg(flags, ap);
	va_end(ap);
	int fd = open_adapter(path, flags);
	if (fd != -2)
		return fd;
	static auto f = real<openat_fn>("openat64");
	return f(dirfd, path, flags, mode);
}

SHIM_EXPORT int __openat_2(int dirfd, const char *path, int flags)
{
	int fd = open_adapter(path, flags);
	if (fd != -2)
		return fd;
	static auto f = real<int (*)(int, const char *, int)>("__openat_2");
	return f(dirfd, path, flags);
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
	if (FdSlot *s = slot(fd))
		return plain_io(*s, static_cast<uint8_t *>(buf), count, true);
	static auto f = real<read_fn>("read");
	return f(fd, buf, count);
}

SHIM_EXPORT ssize_t write(int fd, const void *buf, size_t count)
{
	if (FdSlot *s = slot(fd))
		return plain_io(*s, static_cast<uint8_t *>(const_cast<void *>(buf)), count, false);
	static auto f = real<write_fn>("write");
	return f(fd, buf, count);
}

} // extern "C"
