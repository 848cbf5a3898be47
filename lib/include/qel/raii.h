// Owners for C handles and descriptors, and the errno helpers that go with them.
//
// Header-only and free of the platform library, so that every program can use it, the static
// ones included. Each owner releases what it holds with errno kept: a failure path that
// closes a descriptor or frees a handle on its way out still reports the failure's errno.
//
//   qel::unique_fd fd{open(path, O_RDONLY)};      // closed on every way out
//   qel::handle_ptr<FILE, fclose> f{fopen(...)};  // any C handle with its release call
//   if (n < 0) return qel::fail_with(EINVAL);      // errno set, -1 returned
#pragma once

#include <cerrno>
#include <memory>

#include <unistd.h>

namespace qel
{

// Restores errno when the scope ends, whatever the calls in between did to it.
class errno_keeper
{
  public:
    errno_keeper() : saved_(errno) {}
    ~errno_keeper() { errno = saved_; }
    errno_keeper(const errno_keeper &) = delete;
    errno_keeper &operator=(const errno_keeper &) = delete;

  private:
    int saved_;
};

// Sets errno and returns -1, the failure of a C-style call.
inline int fail_with(int err)
{
    errno = err;
    return -1;
}

// A unique_ptr deleter that calls the handle's own release function, errno kept. The release
// function's result is dropped: a caller that needs it releases the handle itself.
template <auto Release> struct deleter {
    template <typename T> void operator()(T *p) const noexcept
    {
        errno_keeper keep;
        Release(p);
    }
};

// An owned C handle: handle_ptr<DIR, closedir>, handle_ptr<qel_plt_handle, qel_plt_close>.
template <typename T, auto Release> using handle_ptr = std::unique_ptr<T, deleter<Release>>;

// Owns a descriptor (negative: none) and closes it with errno kept.
class unique_fd
{
  public:
    unique_fd() = default;
    explicit unique_fd(int fd) : fd_(fd) {}
    unique_fd(unique_fd &&other) noexcept : fd_(other.release()) {}
    unique_fd &operator=(unique_fd &&other) noexcept
    {
        reset(other.release());
        return *this;
    }
    ~unique_fd() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // Hands the descriptor over; the owner is empty afterwards.
    int release()
    {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1)
    {
        if (fd_ >= 0 && fd_ != fd) {
            errno_keeper keep;
            ::close(fd_);
        }
        fd_ = fd;
    }

  private:
    int fd_ = -1;
};

} // namespace qel
