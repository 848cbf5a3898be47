// The remote-access layer: protocol choice, lock nesting, the cross-process lock file,
// per-operation timing and the defaults for operations a protocol lacks.
#include "razu_remote.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "qel/raii.h"

// Public calls are forwarded to a table of protocol functions that razu_remote_open picks by name.
// Most forwarding calls first check that the table and its entry exist, then take the nested layer
// lock and time the operation. razu_remote_open has to come before razu_remote_lock: with no table
// chosen, the depth rises without reaching the protocol's lock, and later nested calls do not make
// up for it. The lock-file functions at the end are a ready-made lock between processes.
extern int remote_debug;

static const remote_protocol_ops *ops; // chosen by open, kept afterwards
// Kept across close and a later open; setting it to 0 makes the next razu_remote_get_model ask the
// protocol again.
static uint32_t model;                 // processor-identification word, 0 until known
static int remote_little_endian;
// Number of razu_remote_lock calls not yet undone; the protocol's lock is taken on the step from 0
// to 1 and released on the step back to 0.
static int lock_depth;
static int lock_fd = -1;

// The values index both timing_names and timings, so a new row has to be added at the same place
// in all three.
enum timing_row {
    T_OPEN,
    T_CLOSE,
    T_READ_CSR,
    T_WRITE_CSR,
    T_READ_CSR32,
    T_WRITE_CSR32,
    T_READ_MEM,
    T_WRITE_MEM,
    T_GET_MODEL,
    T_START_CORES,
    T_STOP_CORES,
    T_RUNNING_CORES,
    T_GET_CORE_STATE,
    T_SET_CORE_STATE,
    T_LOCK,
    T_UNLOCK,
    T_RESET,
    T_READ_CPU_REG,
    T_WRITE_CPU_REG,
    T_GET_SAMPLE,
    T_ROWS
};

static const char *const timing_names[T_ROWS] = {
    "Open",
    "Close",
    "Read CSR",
    "Write CSR",
    "Read CSR32",
    "Write CSR32",
    "Read memory",
    "Write memory",
    "Get model",
    "Start cores",
    "Stop cores",
    "Get running cores",
    "Get core state",
    "Set core state",
    "Lock",
    "Unlock",
    "Reset",
    "Read CPU register",
    "Write CPU register",
    "Get sample",
};

// Times are in nanoseconds. min starts at the largest value so that the first measurement replaces
// it; a row left zero-initialised would show a minimum of 0 for ever.
struct timing {
    uint64_t calls, total, min, max;
};
static timing timings[T_ROWS] = {
#define ROW                                                                                        \
    {                                                                                              \
        0, 0, ~0ull, 0                                                                             \
    }
    ROW, ROW, ROW, ROW, ROW, ROW, ROW, ROW, ROW, ROW,
    ROW, ROW, ROW, ROW, ROW, ROW, ROW, ROW, ROW, ROW,
#undef ROW
};

// The coarse clock is cheap to read but advances only with the kernel tick, so an operation
// shorter than a tick often measures as 0.
static uint64_t now_ns(void)
{
    struct timespec ts;
    if (clock_gettime(CLOCK_MONOTONIC_COARSE, &ts)) {
        remote_perror("Error calling clock_gettime");
        return 0;
    }
    return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}

// Measures one protocol operation into its timing row for as long as it lives.
class timed
{
  public:
    explicit timed(timing_row row) : row_(row), start_(now_ns()) {}
    ~timed()
    {
        uint64_t d = now_ns() - start_;
        timing &t = timings[row_];
        t.calls++;
        t.total += d;
        if (d < t.min)
            t.min = d;
        if (d > t.max)
            t.max = d;
    }
    timed(const timed &) = delete;
    timed &operator=(const timed &) = delete;

  private:
    timing_row row_;
    uint64_t start_;
};

// Holds the layer lock around one public call.
class held
{
  public:
    // Safe to nest: a public call made while the caller already holds the lock only raises and
    // lowers lock_depth.
    held() { razu_remote_lock(); }
    ~held() { razu_remote_unlock(); }
    held(const held &) = delete;
    held &operator=(const held &) = delete;
};

struct protocol_choice {
    const char *name;
    size_t compare; // 0: the whole string
    const remote_protocol_ops *table;
};

// Order matters: PCIE before its prefix PCI.
static const protocol_choice choices[] = {
    {"PCIE", 4, &remote_pcie_ops},
    {"PCI", 3, &remote_pci_ops},
    {"LINUX", 0, &remote_linux_ops},
    {"GDB:", 4, &remote_gdb_ops},
};

static const remote_protocol_ops *choose(const char *protocol)
{
    // Case is ignored. "pci:1" differs from PCIE at its fourth character and matches PCI; "LINUX"
    // has to match in full, so "LINUX:0" finds nothing.
    for (const protocol_choice &c : choices) {
        if (c.compare ? strncasecmp(protocol, c.name, c.compare) == 0
                      : strcasecmp(protocol, c.name) == 0)
            return c.table;
    }
    return nullptr;
}

// The argument wins over ZIRU_REMOTE_PROTOCOL, which wins over "PCI". A nonzero debug wins over
// ZIRU_REMOTE_DEBUG, and with neither the level stays as it was.
int razu_remote_open(const char *protocol, int debug)
{
    remote_trace_called("Called %s(\"%s\")\n", __func__, protocol ? protocol : "NULL");
    if (!protocol)
        protocol = getenv("ZIRU_REMOTE_PROTOCOL");
    if (!protocol)
        protocol = "PCI";
    if (debug)
        remote_debug = debug;
    else if (const char *env = getenv("ZIRU_REMOTE_DEBUG"))
        remote_debug = atoi(env);

    remote_printf(1, "Remote protocol is %s\n", protocol);
    remote_printf(1, "Remote debug is %d\n", remote_debug);
    remote_printf(1, "Color can be disabled by adding 256 to the debug level\n");

    const remote_protocol_ops *table = choose(protocol);
    // An unknown name returns before ops is assigned, so a protocol chosen earlier stays in force.
    if (!table) {
        remote_printf(REMOTE_ERROR, "Illegal OcteonTX remote protocol\n");
        remote_printf(0, "    Valid protocols for ZIRU_REMOTE_PROTOCOL are:\n");
        remote_printf(
            0, "        PCIE:<device> - Use PCI/PCIe for <device> (0 is the first Vuvaza)\n");
        remote_printf(
            0, "        PCI:<device> - Use PCI/PCIe for <device> (0 is the first OcteonTX)\n");
        remote_printf(0, "        LINUX - Assume Linux userspace native with direct access\n");
        remote_printf(0, "        GDB:<name>,<tcp_port> - Use GDB remote protocol to communicate "
                         "with OcteonTX.\n");
        remote_trace_return("Return %s(%d)\n", __func__, -1);
        return -1;
    }
    ops = table;

    int result = -1;
    // The whole string is passed on, device part included. A table without an open entry leaves
    // the result at -1, though ops already points to it.
    if (ops->open) {
        timed t(T_OPEN);
        result = ops->open(protocol);
    }
    if (result == 0) {
        remote_little_endian = 1;
        remote_printf(1, "Remote host is %s\n", remote_little_endian ? "LE" : "BE");
        remote_printf(1, "Remote host memory access is %s\n", "LE");
    }
    remote_trace_return("Return %s(%d)\n", __func__, result);
    return result;
}

static void print_timing(void)
{
    remote_printf(2, "%-20s %8s %10s %9s %9s %9s\n", "Function Timing", "Calls", "Total(us)",
                  "Avg(us)", "Min(us)", "Max(us)");
    for (int i = 0; i < T_ROWS; i++) {
        const timing &t = timings[i];
        // A row without calls divides by 1 instead of 0, and its untouched minimum is shown as 0.
        // Two calls totalling 5000000 ns print as 5000 us in total and 2500 us on average.
        uint64_t calls = t.calls ? t.calls : 1;
        uint64_t min = t.min == ~0ull ? 0 : t.min;
        remote_printf(2, "%-20s %8lu %10lu %9lu %9lu %9lu\n", timing_names[i],
                      (unsigned long)t.calls, (unsigned long)(t.total / 1000),
                      (unsigned long)(t.total / calls / 1000), (unsigned long)(min / 1000),
                      (unsigned long)(t.max / 1000));
    }
}

// lock_depth is left alone, so a caller holding the lock has to release it first, as the reset
// tool does. ops stays set as well.
void razu_remote_close(void)
{
    remote_trace_called("Called %s()\n", __func__);
    // Comes before the close entry, while the protocol is still open.
    if (ops && ops->set_secure)
        ops->set_secure(0);
    if (ops && ops->close) {
        // The block ends the measurement before print_timing runs, so the table includes this
        // close.
        timed t(T_CLOSE);
        ops->close();
    }
    print_timing();
    remote_trace_return("Return %s()\n", __func__);
}

void razu_remote_lock(void)
{
    // The depth is still 0 while the protocol's lock entry runs, so that entry must not use a
    // public call that takes the lock, or it would be entered again.
    if (lock_depth == 0 && ops && ops->lock) {
        timed t(T_LOCK);
        ops->lock();
    }
    lock_depth++;
}

void razu_remote_unlock(void)
{
    // A surplus unlock is ignored, which keeps the depth from going negative.
    if (lock_depth == 0)
        return;
    if (--lock_depth == 0 && ops && ops->unlock) {
        timed t(T_UNLOCK);
        ops->unlock();
    }
}

// Without a protocol or a read_mem entry, dest is left untouched and nothing is reported, so the
// caller has to preset it if it needs a defined value.
void razu_remote_read_mem(void *dest, uint64_t address, unsigned length)
{
    if (!ops || !ops->read_mem)
        return;
    // Declared before the timer, so the wait for the lock is left out of the operation's row, and
    // the timer stops before the lock is released.
    held h;
    timed t(T_READ_MEM);
    ops->read_mem(dest, address, length);
}

void razu_remote_write_mem(uint64_t address, const void *src, unsigned length)
{
    if (!ops || !ops->write_mem)
        return;
    held h;
    timed t(T_WRITE_MEM);
    ops->write_mem(address, src, length);
}

// Both sides are little-endian, so values pass through unchanged. The locals start at zero
// because a protocol may copy nothing (an address outside its window).
uint16_t razu_remote_read_mem16(uint64_t address)
{
    uint16_t v = 0;
    razu_remote_read_mem(&v, address, sizeof(v));
    return v;
}

uint32_t razu_remote_read_mem32(uint64_t address)
{
    uint32_t v = 0;
    razu_remote_read_mem(&v, address, sizeof(v));
    return v;
}

uint64_t razu_remote_read_mem64(uint64_t address)
{
    uint64_t v = 0;
    razu_remote_read_mem(&v, address, sizeof(v));
    return v;
}

void razu_remote_write_mem16(uint64_t address, uint16_t value)
{
    razu_remote_write_mem(address, &value, sizeof(value));
}

void razu_remote_write_mem32(uint64_t address, uint32_t value)
{
    razu_remote_write_mem(address, &value, sizeof(value));
}

void razu_remote_write_mem64(uint64_t address, uint64_t value)
{
    razu_remote_write_mem(address, &value, sizeof(value));
}

// Without a read_csr entry the result is a fixed pattern, returned without locking or timing;
// there is no separate error result.
uint64_t razu_remote_read_csr(uint64_t address)
{
    if (!ops || !ops->read_csr)
        return 0xBADF00D4DEADBEEFull;
    held h;
    timed t(T_READ_CSR);
    return ops->read_csr(address);
}

void razu_remote_write_csr(uint64_t address, uint64_t value)
{
    if (!ops || !ops->write_csr)
        return;
    held h;
    timed t(T_WRITE_CSR);
    ops->write_csr(address, value);
}

uint32_t razu_remote_read_csr32(uint64_t address)
{
    if (!ops || !ops->read_csr32)
        return 0xBADDF00Du;
    held h;
    timed t(T_READ_CSR32);
    return ops->read_csr32(address);
}

// The protocols' 32-bit writes take the address with bit 2 inverted.
void razu_remote_write_csr32(uint64_t address, uint32_t value)
{
    if (!ops || !ops->write_csr32)
        return;
    held h;
    timed t(T_WRITE_CSR32);
    // 0x1000 is passed as 0x1004 and 0x1004 as 0x1000. razu_remote_read_csr32 passes its address
    // unchanged.
    ops->write_csr32(address ^ 4, value);
}

// Returns -1 when the protocol has no reset entry, otherwise the protocol's own result, so a
// caller can tell a reset that was not carried out.
int razu_remote_reset(unsigned remote_boot)
{
    if (!ops || !ops->reset)
        return -1;
    held h;
    timed t(T_RESET);
    return ops->reset(int(remote_boot));
}

// A missing entry counts as no access. Neither the lock nor a timing row is involved.
int razu_remote_mem_access_ok(void)
{
    if (!ops || !ops->mem_access_ok)
        return 0;
    return ops->mem_access_ok();
}

// One bit per core, with bit 0 for core 0. A protocol without this entry ignores the request
// silently.
void razu_remote_start_cores(uint64_t mask)
{
    if (!ops || !ops->start_cores)
        return;
    held h;
    timed t(T_START_CORES);
    ops->start_cores(mask);
}

void razu_remote_stop_cores(uint64_t mask)
{
    if (!ops || !ops->stop_cores)
        return;
    held h;
    timed t(T_STOP_CORES);
    ops->stop_cores(mask);
}

// 0 means either that no core runs or that the protocol cannot tell.
uint64_t razu_remote_get_running_cores(void)
{
    if (!ops || !ops->get_running_cores)
        return 0;
    held h;
    timed t(T_RUNNING_CORES);
    return ops->get_running_cores();
}

uint32_t razu_remote_get_model(void)
{
    // Asked once and then cached; an answer of 0 is not kept as known, so the next call asks
    // again. The layer lock is not taken here, so a caller that needs it has to hold it.
    if (model == 0 && ops && ops->get_model) {
        {
            timed t(T_GET_MODEL);
            model = ops->get_model();
        }
        remote_printf(1, "OcteonTX model is 0x%x\n", model);
    }
    return model;
}

void razu_remote_set_model(uint32_t word)
{
    model = word;
}

uint64_t razu_remote_get_bootcmd_address(void)
{
    if (ops && ops->get_bootcmd_address)
        return ops->get_bootcmd_address();
    // Used when the protocol has no address of its own. A model of 0x0a10 masks to 0x0a00 and
    // gives 0x27FF000; other models, including an unknown 0, give 0x3FFF000.
    return (razu_remote_get_model() & 0xff00) == 0x0a00 ? 0x27FF000 : 0x3FFF000;
}

// The lock file lives in a world-writable directory and is created as root: it is opened
// without following links, must be a regular file of our own (another user's file would let
// that user hold the lock for ever), and the protocol string may not lead out of /tmp.
void razu_remote_create_lock(const char *protocol)
{
    char path[1024];
    snprintf(path, sizeof(path), "/tmp/ziru-remote-lock-%s", protocol);
    // A second call replaces the earlier file. Closing the descriptor also drops a lock this
    // process held on it.
    if (lock_fd >= 0) {
        close(lock_fd);
        lock_fd = -1;
    }
    qel::unique_fd fd;
    if (strchr(protocol, '/')) {
        errno = EINVAL;
    } else {
        // O_NONBLOCK keeps the open from hanging on a FIFO planted under this name. Write access
        // is needed because lockf demands it.
        fd.reset(open(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
        struct stat st;
        if (fd && (fstat(fd.get(), &st) || !S_ISREG(st.st_mode))) {
            // Closed before errno is set, since the close could overwrite the value that
            // remote_perror reports.
            fd.reset();
            errno = EINVAL;
        } else if (fd && st.st_uid != geteuid()) {
            fd.reset();
            errno = EPERM;
        }
    }
    if (!fd) {
        remote_perror("%s", path);
        exit(1);
    }
    // Clears O_NONBLOCK, which was wanted only for the open; the access mode is unaffected.
    fcntl(fd.get(), F_SETFL, 0);
    // Ownership passes to lock_fd, which stays open until the next call here or the end of the
    // process.
    lock_fd = fd.release();
}

void razu_remote_default_lock(void)
{
    remote_trace_called("Called %s()\n", __func__);
    if (lock_fd < 0) {
        errno = EBADF;
        remote_perror("lock not initialized");
        exit(1);
    }
    // Blocks until other processes have released the file. Nothing is written, so the offset stays
    // 0 and a length of 0 covers the whole file. The lock belongs to the process and does not
    // count, so nesting is left to lock_depth.
    if (lockf(lock_fd, F_LOCK, 0)) {
        remote_perror("lockf");
        exit(1);
    }
    remote_trace_return("Return %s()\n", __func__);
}

void razu_remote_default_unlock(void)
{
    remote_trace_called("Called %s()\n", __func__);
    // A single unlock frees the file however often it was locked, so it may run only when the
    // outermost holder is done.
    if (lockf(lock_fd, F_ULOCK, 0)) {
        remote_perror("lockf");
        exit(1);
    }
    remote_trace_return("Return %s()\n", __func__);
}
