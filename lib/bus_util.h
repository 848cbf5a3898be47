// Small helpers shared by the bus and CPLD families.
#pragma once

#include <sys/file.h>

#include "qel/raii.h"

// An exclusive flock held for one device transaction and released with errno kept.
class flock_guard
{
  public:
    explicit flock_guard(int fd) : fd_(fd), held_(flock(fd, LOCK_EX) == 0) {}
    ~flock_guard()
    {
        if (held_) {
            qel::errno_keeper keep;
            flock(fd_, LOCK_UN);
        }
    }
    flock_guard(const flock_guard &) = delete;
    flock_guard &operator=(const flock_guard &) = delete;
    bool held() const { return held_; }

  private:
    int fd_;
    bool held_;
};

// Releases a half-built handle on a failed open and returns NULL, keeping the failure's errno.
template <typename T, typename F> T *release_failed(T *h, F release)
{
    qel::errno_keeper keep;
    release(h);
    return nullptr;
}
