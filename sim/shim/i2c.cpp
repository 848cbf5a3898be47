// /dev/i2c-0 to /dev/i2c-9: the board's I2C adapters, as i2c-dev serves them. SMBus requests,
// combined transfers and plain read/write reach the device models; each is traced.
#include <cstdio>
#include <cstring>
#include <fcntl.h>

#include "shim.h"

namespace boardsim::shim
{

namespace
{

// Turns ioctls and plain reads and writes on an adapter node into transfers with the simulated
// device at the slot's bus and address. I2C_SLAVE just stores an address in the slot, and later
// SMBus and plain calls use it, while a combined transfer carries its own addresses. The three
// transfer paths hold the board lock across target lookup, transfer and trace, so records keep the
// order of the transfers. Device results come back as negative errno values and become -1 with
// errno set on the way out.
constexpr unsigned long kI2cRetries = 0x0701, kI2cTimeout = 0x0702, kI2cSlave = 0x0703,
                        kI2cTenbit = 0x0704, kI2cFuncs = 0x0705, kI2cSlaveForce = 0x0706,
                        kI2cRdwr = 0x0707, kI2cPec = 0x0708, kI2cSmbus = 0x0720;
constexpr uint16_t kMsgRead = 0x0001, kMsgRecvLen = 0x0400;
constexpr size_t kMaxRdwrMsgs = 42, kMaxPlainIo = 8192;

// The caller's ioctl argument is cast straight to this, so field order and widths must stay those
// of the kernel's i2c_smbus_ioctl_data. size selects the SMBus transaction type; it is not a byte
// count.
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

// Takes exactly one digit: /dev/i2c-3 gives 3, while /dev/i2c-10 is refused because p[1] is '0'.
// An empty suffix fails on p[0], before p[1] is looked at.
int match(const char *path)
{
    if (!path || strncmp(path, "/dev/i2c-", 9) != 0)
        return -1;
    const char *p = path + 9;
    if (p[0] < '0' || p[0] > '9' || p[1] != '\0')
        return -1;
    return p[0] - '0';
}

std::string file(Board &b, int bus)
{
    return b.adapter(bus).present ? adapter_node_path(b.dir(), bus) : "";
}

std::string prefix(int bus, uint16_t addr)
{
    char p[32];
    snprintf(p, sizeof p, "i2c-%d 0x%02x ", bus, addr);
    return p;
}

int do_smbus(FdSlot &s, SmbusIoctl *req)
{
    if (!req)
        return fail(EFAULT);
    Board &b = *g_board;
    BoardLock hold(b);
    std::string desc;
    int r = smbus_xfer(b.target(s.n, s.addr), req->read_write, req->command, req->size, req->data,
                       monotonic_ns(), &desc);
    // An empty desc is what tells a malformed request from an -EINVAL that came with a
    // description; the latter is still traced.
    if (r == -EINVAL && desc.empty())
        return fail(EINVAL); // refused before reaching the bus
    b.trace(prefix(s.n, s.addr) + desc);
    return r < 0 ? fail(-r) : 0;
}

// Splits the messages into runs of equal address and sends each run as one transfer. Addresses
// 0x50, 0x50, 0x51 give two: i=0 to j=2, then i=2 to j=3. A failing run ends the call, but earlier
// runs have already taken effect.
int do_rdwr(FdSlot &s, RdwrIoctl *req)
{
    Board &b = *g_board;
    if (!b.adapter(s.n).full_i2c)
        return fail(EOPNOTSUPP);
    // The upper bound also keeps a run within the fixed msgs array below.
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
        // An address beyond seven bits fails without a target lookup, yet still gets a trace
        // record.
        int r = addr > 0x7f ? -EINVAL : 0;
        if (r == 0) {
            I2cTarget *t = b.target(s.n, addr);
            r = t ? t->transfer(std::span<I2cMsg>(msgs, n), now) : -ENXIO;
        }
        std::string desc = "rdwr";
        for (size_t m = 0; m < n; m++) {
            // A failed read has no bytes worth showing, so its length is traced instead.
            if (msgs[m].read && r < 0)
                desc += " r=" + std::to_string(msgs[m].len);
            else
                desc += (msgs[m].read ? " r=" : " w=") + hex_bytes(msgs[m].buf, msgs[m].len);
            // Hands the length left by the transfer back to the caller; i + m is the message's
            // place in the caller's array.
            if (msgs[m].recv_len)
                req->msgs[i + m].len = msgs[m].len;
        }
        if (r < 0)
            desc += std::string(" error=") + errno_name(-r);
        b.trace(prefix(s.n, addr) + desc);
        if (r < 0)
            return fail(-r);
        i = j;
    }
    return static_cast<int>(req->nmsgs);
}

int ioctl(FdSlot &s, unsigned long req, void *arg)
{
    switch (req) {
    case kI2cRetries:
    case kI2cTimeout:
    case kI2cTenbit:
    case kI2cPec:
        return 0;
    case kI2cSlave:
    case kI2cSlaveForce: {
        // The argument is the address itself, not a pointer to it.
        unsigned long a = reinterpret_cast<unsigned long>(arg);
        if (a > 0x7f)
            return fail(EINVAL);
        s.addr = static_cast<uint16_t>(a);
        return 0;
    }
    case kI2cFuncs:
        if (!arg)
            return fail(EFAULT);
        *static_cast<unsigned long *>(arg) = g_board->adapter(s.n).funcs;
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
    if (!b.adapter(s.n).full_i2c)
        return fail(EOPNOTSUPP);
    // Longer requests are cut short and the return value says so: 10000 bytes transfer 8192. The
    // cap also keeps the cast to a 16-bit length from losing bits.
    if (count > kMaxPlainIo)
        count = kMaxPlainIo;
    BoardLock hold(b);
    I2cMsg m{is_read, false, buf, static_cast<uint16_t>(count)};
    I2cTarget *t = b.target(s.n, s.addr);
    int r = t ? t->transfer(std::span<I2cMsg>(&m, 1), monotonic_ns()) : -ENXIO;
    std::string desc = is_read ? "read" : "write";
    if (is_read && r < 0)
        desc += " len=" + std::to_string(count);
    else
        desc += " data=" + hex_bytes(buf, count);
    if (r < 0)
        desc += std::string(" error=") + errno_name(-r);
    b.trace(prefix(s.n, s.addr) + desc);
    return r < 0 ? fail(-r) : static_cast<ssize_t>(count);
}

ssize_t read(FdSlot &s, void *buf, size_t count)
{
    return plain_io(s, static_cast<uint8_t *>(buf), count, true);
}

ssize_t write(FdSlot &s, const void *buf, size_t count)
{
    return plain_io(s, static_cast<uint8_t *>(const_cast<void *>(buf)), count, false);
}

} // namespace

const Node kI2cNode = {match, file, ioctl, read, write, nullptr, nullptr, nullptr, nullptr};

} // namespace boardsim::shim
