// Owners for C handles and descriptors, and the errno helpers that go with them.
//
// Header-only and free of the platform library, so that every program can use it, the static
// ones included. Each owner releases what it holds with errno kept: a failure path that
// closes a descriptor or frees a handle on its way out still reports the failure's errno.
//
//   qel::unique_fd fd{open(path, O_RDONLY)};      // closed on every way out
//   qel::handle_ptr<FILE, fclose> f{fopen(...)};  // any C handle with its release call
//   qel::unique_mapping m{mmap(...), len};         // unmapped on every way out
//   if (n < 0) return qel::fail_with(EINVAL);      // errno set, -1 returned
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>

#include <sys/mman.h>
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

// Owns a mapping made by mmap (MAP_FAILED or null: none) and unmaps it with errno kept.
class unique_mapping
{
  public:
    unique_mapping() = default;
    unique_mapping(void *addr, size_t len)
    {
        if (addr != MAP_FAILED && addr) {
            addr_ = static_cast<uint8_t *>(addr);
            len_ = len;
        }
    }
    unique_mapping(unique_mapping &&other) noexcept : addr_(other.addr_), len_(other.len_)
    {
        other.addr_ = nullptr;
        other.len_ = 0;
    }
    unique_mapping &operator=(unique_mapping &&other) noexcept
    {
        if (this != &other) {
            reset();
            addr_ = other.addr_;
            len_ = other.len_;
            other.addr_ = nullptr;
            other.len_ = 0;
        }
        return *this;
    }
    unique_mapping(const unique_mapping &) = delete;
    unique_mapping &operator=(const unique_mapping &) = delete;
    ~unique_mapping() { reset(); }

    // The first byte of the mapping (null: none) and its length.
    uint8_t *get() const { return addr_; }
    size_t size() const { return len_; }
    explicit operator bool() const { return addr_ != nullptr; }
    void reset()
    {
        if (addr_) {
            errno_keeper keep;
            ::munmap(addr_, len_);
        }
        addr_ = nullptr;
        len_ = 0;
    }

  private:
    uint8_t *addr_ = nullptr;
    size_t len_ = 0;
};

} // namespace qel
