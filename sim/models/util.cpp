// Small helpers shared by the simulator's parts.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "models.h"

namespace boardsim
{

// Formats bytes as lowercase hex, two digits each with no separator, reads the monotonic clock,
// and turns errno values into names and back through one shared table, with plain numbers for
// values outside it.
std::string hex_bytes(const uint8_t *p, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    s.reserve(2 * n);
    for (size_t i = 0; i < n; i++) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

uint64_t monotonic_ns()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

namespace
{
struct ErrnoName {
    int err;
    const char *name;
};
const ErrnoName kErrnos[] = {
    {EPERM, "EPERM"},         {ENOENT, "ENOENT"},
    {EINTR, "EINTR"},         {EIO, "EIO"},
    {ENXIO, "ENXIO"},         {EBADF, "EBADF"},
    {EAGAIN, "EAGAIN"},       {ENOMEM, "ENOMEM"},
    {EACCES, "EACCES"},       {EBUSY, "EBUSY"},
    {ENODEV, "ENODEV"},       {EINVAL, "EINVAL"},
    {ENOTTY, "ENOTTY"},       {ENOSPC, "ENOSPC"},
    {EPROTO, "EPROTO"},       {EOPNOTSUPP, "EOPNOTSUPP"},
    {ETIMEDOUT, "ETIMEDOUT"}, {EREMOTEIO, "EREMOTEIO"},
    {EOVERFLOW, "EOVERFLOW"}, {ENOSYS, "ENOSYS"},
    {EFAULT, "EFAULT"},
};
} // namespace

const char *errno_name(int err)
{
    for (const auto &e : kErrnos)
        if (e.err == err)
            return e.name;
    // A value outside the table comes back as decimal text in a per-thread buffer, which this
    // thread's next such call overwrites.
    static thread_local char buf[16];
    snprintf(buf, sizeof buf, "%d", err);
    return buf;
}

int errno_from_name(const std::string &name)
{
    for (const auto &e : kErrnos)
        if (name == e.name)
            return e.err;
    char *end = nullptr;
    long v = strtol(name.c_str(), &end, 0);
    // Base 0 also takes hex and octal, so "0x10" gives 16. An empty string, trailing characters or
    // a value outside 1 to 4095 gives -1.
    if (name.empty() || *end != '\0' || v <= 0 || v > 4095)
        return -1;
    return static_cast<int>(v);
}

} // namespace boardsim
