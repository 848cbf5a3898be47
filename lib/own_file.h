// Files the library creates or writes as root in world-writable /tmp.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include "qel/raii.h"

// Opens name (relative to dirfd, as openat does) without following a link planted there and
// without waiting on a FIFO, and accepts nothing but a regular file (EINVAL). A descriptor,
// or -1 with errno.
inline int open_own_file(int dirfd, const char *name, int flags, mode_t mode)
{
    qel::unique_fd fd{openat(dirfd, name, flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode)};
    if (!fd)
        return -1;
    struct stat st;
    if (fstat(fd.get(), &st) < 0)
        return -1;
    if (!S_ISREG(st.st_mode))
        return qel::fail_with(EINVAL);
    return fd.release();
}
