// The preload shim's parts. shim.cpp holds the interposed entry points and the descriptor
// table; each device node of the board it serves is a `Node` in a file of its own (i2c.cpp,
// i3c.cpp, mem.cpp), and port I/O is emulated in ports.cpp.
#pragma once

#include <cerrno>
#include <cstdint>
#include <dlfcn.h>
#include <string>
#include <sys/types.h>

#include "board.h"

namespace boardsim::shim
{

struct Node;

// A descriptor of one of the board's nodes. The descriptor itself is real (the node's file
// in the board directory), so flock and fstat on it work as on the device.
struct FdSlot {
    const Node *node = nullptr; // nullptr: not the board's
    int n = 0;                  // the node's instance (the adapter's bus)
    uint16_t addr = 0;          // I2C: the target set with I2C_SLAVE
    uint64_t pos = 0;           // /dev/mem: the file position
};

// A device node the shim serves in place of the kernel's.
struct Node {
    // The instance a path opens (3 for /dev/i2c-3), or -1 when the path is not this node's.
    int (*match)(const char *path);
    // The board's file a descriptor of instance n is opened on; "" when the board has none
    // (the open fails with ENOENT).
    std::string (*file)(Board &b, int n);
    int (*ioctl)(FdSlot &s, unsigned long req, void *arg);      // nullptr: ENOTTY
    ssize_t (*read)(FdSlot &s, void *buf, size_t count);        // nullptr: EINVAL
    ssize_t (*write)(FdSlot &s, const void *buf, size_t count); // nullptr: EINVAL
    // nullptr for these: the call goes to the node's file.
    ssize_t (*pread)(FdSlot &s, void *buf, size_t count, uint64_t off);
    ssize_t (*pwrite)(FdSlot &s, const void *buf, size_t count, uint64_t off);
    off_t (*lseek)(FdSlot &s, off_t off, int whence);
    void *(*mmap)(FdSlot &s, void *addr, size_t len, int prot, int flags, off_t off);
};

extern const Node kI2cNode, kI3cNode, kMemNode, kHidrawNode;

// The board named by BOARDSIM_DIR (nullptr: none); set once a node was opened.
extern Board *g_board;
Board *board();

// The C library's own entry point of that name.
template <class F> F real(const char *name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}
using open_fn = int (*)(const char *, int, ...);
using close_fn = int (*)(int);
using mmap_fn = void *(*)(void *, size_t, int, int, int, off_t);

inline int fail(int err)
{
    errno = err;
    return -1;
}

// Port I/O: from the first ioperm or iopl that turns access on, in and out instructions are
// emulated against the board's port-I/O chips.
void ports_enable();
// /dev/mem: a mapping goes away (the NPU BAR hook forgets its trapped range).
void mem_unmapped(void *addr);

} // namespace boardsim::shim
