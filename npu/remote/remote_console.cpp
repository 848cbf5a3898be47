// The NPU bootloader's shared-memory interfaces, reached through the layer's memory calls:
// the command buffer through which the host types one bootloader command, and the boot
// consoles, each a pair of rings (NPU output to the host, host input to the NPU).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <sys/time.h>
#include <unistd.h>

#include "razu_remote.h"

namespace
{

// The magics are eight ASCII characters read as one little-endian number, so the first character
// is the lowest byte: 0x42 is the "B" of "BOOTCMD!".
constexpr uint64_t BOOTCMD_MAGIC = 0x21444D43544F4F42ull; // "BOOTCMD!"
constexpr uint64_t NEXUS_MAGIC = 0x21524353444E4F43ull;   // "CONDSCR!"
constexpr uint64_t CONSOLE_MAGIC = 0x21454C4F534E4F43ull; // "CONSOLE!"
// Values of the owner word at offset 8 of the command buffer. The host may write a command only
// while it reads 2, and sets it to 1 to hand the command over.
constexpr uint32_t OWNER_BOOTLOADER = 2;
constexpr uint32_t OWNER_HOST = 1;
// The text starts at offset 16, so the longest command ends before offset 4095. Its length is sent
// separately and no terminating zero is written.
constexpr size_t BOOTCMD_MAX = 4079;
constexpr uint64_t NEXUS_ADDRESS = 0x7F000000;

// Console nexus and console record fields.
constexpr uint64_t NEXUS_MAJOR = 8, NEXUS_MINOR = 9, NEXUS_COUNT = 11, NEXUS_IN_USE = 16;
// Table of 8-byte record addresses indexed by console number: console 3 has its entry at 128 + 24
// = 152.
constexpr uint64_t NEXUS_CONSOLES = 128;
// Each ring has one writer per index: the host moves CON_OUT_RD and CON_IN_WR and only reads
// CON_OUT_WR and CON_IN_RD. Addresses are 64 bits wide, the other fields 32.
constexpr uint64_t CON_IN_SIZE = 32, CON_OUT_SIZE = 36, CON_IN_ADDR = 40, CON_IN_RD = 48,
                   CON_IN_WR = 52, CON_OUT_ADDR = 56, CON_OWNER = 64, CON_OUT_RD = 68,
                   CON_OUT_WR = 72, CON_EXCL = 76;

// A monotonic clock, so setting the system time does not stretch or cut a wait. The coarse variant
// advances in scheduler ticks, which is enough for timeouts in milliseconds.
uint64_t monotonic_coarse_ns()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}

// The layer's lock for as long as it lives.
struct layer_lock {
    layer_lock() { razu_remote_lock(); }
    ~layer_lock() { razu_remote_unlock(); }
    // A copy would unlock a second time for a single lock and could release a lock that an outer
    // caller still counts on.
    layer_lock(const layer_lock &) = delete;
    layer_lock &operator=(const layer_lock &) = delete;
};

// Both indices must be below size. Equal indices mean empty and give 0; after a wrap, size 16, rd
// 12 and wr 3 give 16 - 12 + 3 = 7.
uint32_t ring_waiting(uint32_t size, uint32_t rd, uint32_t wr)
{
    return wr >= rd ? wr - rd : size - rd + wr;
}

} // namespace

int64_t elapsed_time_ms(const struct timeval *start)
{
    struct timeval now;
    gettimeofday(&now, nullptr);
    // The microsecond part may be negative and then borrows from the seconds: from 1.900000 to
    // 2.100000 it is 1000 - 800 = 200 ms.
    return int64_t(now.tv_sec - start->tv_sec) * 1000 + (now.tv_usec - start->tv_usec) / 1000;
}

// Polls the command buffer until it carries the magic and belongs to the bootloader, returning 0,
// or -1 on timeout or without memory access. razu_remote_send_bootcmd uses it both before and
// after handing over a command.
int razu_remote_wait_for_bootloader(int timeout_ms)
{
    remote_trace_called("Called %s(%d)\n", __func__, timeout_ms);
    uint64_t address = razu_remote_get_bootcmd_address();
    if (!razu_remote_mem_access_ok()) {
        remote_printf(1, "No memory access\n");
        remote_trace_return("Return %s(%d)\n", __func__, -1);
        return -1;
    }
    remote_printf(1, "Console base address: 0x%lx\n", (unsigned long)address);
    uint64_t start = monotonic_coarse_ns();
    for (;;) {
        uint64_t magic = razu_remote_read_mem64(address);
        remote_printf(1, "magic: 0x%lx\n\r", (unsigned long)magic);
        // Starts at 0 in each round, so an owner is believed only if the magic matched in that
        // same round.
        uint32_t owner = 0;
        if (magic == BOOTCMD_MAGIC) {
            remote_printf(1, "magic match!\n\r");
            owner = razu_remote_read_mem32(address + 8);
            remote_printf(1, "owner: 0x%x\n\r", owner);
        } else {
            remote_printf(1, "magic 0x%lx doesn't match 0x%llx!\n\r", (unsigned long)magic,
                          (unsigned long long)BOOTCMD_MAGIC);
        }
        if (owner == OWNER_BOOTLOADER) {
            remote_trace_return("Return %s(%d)\n", __func__, 0);
            return 0;
        }
        remote_printf(1, "owner 0x%x doesn't match 0x%x\n\r", owner, OWNER_BOOTLOADER);
        // Tested after the probe, so even a timeout of 0 looks at the buffer once.
        if (monotonic_coarse_ns() - start > uint64_t(timeout_ms) * 1000000ull) {
            remote_trace_return("Return %s(%d)\n", __func__, -1);
            return -1;
        }
        usleep(1000);
    }
}

// Returns 0 once the bootloader has taken the command, which says nothing about whether the
// command itself succeeded. Both waits get the full timeout_ms, so the call can last about twice
// that long.
int razu_remote_send_bootcmd(const char *cmd, int timeout_ms)
{
    remote_trace_called("Called %s(\"%s\", %d)\n", __func__, cmd, timeout_ms);
    size_t len = strlen(cmd);
    int result = -1;
    if (len > BOOTCMD_MAX) {
        remote_printf(REMOTE_ERROR, "Command string too long, max length is: %ld\n",
                      long(BOOTCMD_MAX));
    } else if (razu_remote_wait_for_bootloader(timeout_ms)) {
        remote_printf(REMOTE_ERROR, "Timed out waiting for bootloader command prompt.\n");
    } else {
        uint64_t address = razu_remote_get_bootcmd_address();
        int accepted;
        {
            // Held through the final wait, so that no other user of the layer's lock can overwrite
            // the buffer before the bootloader has taken the command. The calls inside lock again,
            // which nests.
            layer_lock hold;
            razu_remote_write_mem(address + 16, cmd, unsigned(len));
            razu_remote_write_mem32(address + 12, uint32_t(len));
            // Must be the last of the three writes. The owner word hands the buffer over, and set
            // earlier it could let the bootloader read a partial text or an old length.
            razu_remote_write_mem32(address + 8, OWNER_HOST);
            // The owner was just set to 1, so finding 2 again means the bootloader has given the
            // buffer back.
            accepted = razu_remote_wait_for_bootloader(timeout_ms);
        }
        if (accepted)
            remote_printf(REMOTE_ERROR, "Bootloader did not accept command.\n");
        else
            result = 0;
    }
    remote_trace_return("Return %s(%d)\n", __func__, result);
    return result;
}

// Waits first for a valid nexus and then for the wanted console's in-use bit, both against one
// deadline. On success it stores the console's number and record address in con and returns the
// number; every failure gives -1.
int razu_remote_wait_for_console(remote_console *con, int timeout_ms)
{
    remote_trace_called("Called %s(%p, %d)\n", __func__, (void *)con, timeout_ms);
    // Pairs each early exit with its trace return line; an exit without one would leave later
    // messages indented too far.
    auto fail = [&]() {
        remote_trace_return("Return %s(%d)\n", __func__, -1);
        return -1;
    };
    if (!razu_remote_mem_access_ok())
        return fail();
    struct timeval start;
    gettimeofday(&start, nullptr);
    int count = 0;
    for (;;) {
        // Tested before the first read, unlike in the bootloader wait, so a timeout of 0 fails
        // without looking at the nexus.
        if (elapsed_time_ms(&start) >= timeout_ms) {
            errno = ETIMEDOUT;
            remote_perror("Timed out waiting for console to become available");
            return fail();
        }
        uint64_t magic = razu_remote_read_mem64(con->nexus_address);
        remote_printf(1, "nexus magic: 0x%lx\n\r", (unsigned long)magic);
        if (magic == NEXUS_MAGIC) {
            remote_printf(1, "magic match!\n\r");
            uint8_t major, minor, n;
            razu_remote_read_mem(&major, con->nexus_address + NEXUS_MAJOR, 1);
            razu_remote_read_mem(&minor, con->nexus_address + NEXUS_MINOR, 1);
            razu_remote_read_mem(&n, con->nexus_address + NEXUS_COUNT, 1);
            // Once the magic is there, a bad version, a count of 0 or a number out of range ends
            // the wait at once, since polling is only for a nexus that has yet to appear.
            if (major == 0) {
                remote_printf(REMOTE_ERROR, "console version %u.%u not supported\n\r", major,
                              minor);
                return fail();
            }
            remote_printf(1, "console version %u.%u supported\n\r", major, minor);
            if (n == 0) {
                remote_printf(REMOTE_ERROR, "No consoles present\n\r");
                return fail();
            }
            // n is promoted to int, so a negative number, the request for whichever console is in
            // use, passes this test. With n = 4 the numbers 0 to 3 are accepted.
            if (con->console_num >= n) {
                remote_printf(REMOTE_ERROR, "Console %d out of range of 0..%d\n\r",
                              con->console_num, n - 1);
                return fail();
            }
            count = n;
            break;
        }
        remote_printf(1, "magic 0x%lx doesn't match 0x%llx!\n\r", (unsigned long)magic,
                      (unsigned long long)NEXUS_MAGIC);
        usleep(10000);
    }
    remote_printf(1, "Found valid console nexus header with %d consoles\n\r", count);

    // Remembers the mask last reported, so that polling prints a line only when it changes.
    uint32_t last_mask = 0;
    for (;;) {
        uint32_t mask = razu_remote_read_mem32(con->nexus_address + NEXUS_IN_USE);
        if (mask != last_mask)
            remote_printf(1, "consoles in use: %#x\n\r", mask);
        last_mask = mask;
        if (mask == 0)
            usleep(10000);
        int num = -1;
        if (con->console_num < 0) {
            // The mask is read afresh and may have dropped to 0 meanwhile; __builtin_ctz is
            // undefined for 0, hence the test. The lowest set bit wins: mask 0x6 selects console
            // 1.
            uint32_t fresh = razu_remote_read_mem32(con->nexus_address + NEXUS_IN_USE);
            if (fresh)
                num = __builtin_ctz(fresh);
        } else if (mask >> con->console_num & 1) {
            num = con->console_num;
        }
        if (num >= 0 && num < 32) {
            uint64_t address =
                razu_remote_read_mem64(con->nexus_address + NEXUS_CONSOLES + 8 * uint64_t(num));
            // An in-use bit without a record address is treated as a missing device and not waited
            // for.
            if (!address) {
                errno = ENODEV;
                remote_perror("No console address for console %d", num);
                return fail();
            }
            // con changes only here, so after a failed wait it still holds the number the caller
            // asked for.
            con->console_address = address;
            con->console_num = num;
            remote_printf(1, "Console %d is available\n\r", num);
            remote_trace_return("Return %s(%d)\n", __func__, num);
            return num;
        }
        if (elapsed_time_ms(&start) >= timeout_ms) {
            errno = ETIMEDOUT;
            remote_perror("Timed out waiting for console to become available");
            return fail();
        }
    }
}

// The owner word is 0 for a free console and otherwise the PID of the process connected to it.
// With connect set, a console that passes is claimed by writing our PID; without it, this is only
// a test.
int razu_remote_check_console(remote_console *con, int connect, int force)
{
    remote_trace_called("Called %s(%p, %d, %d)\n", __func__, (void *)con, connect, force);
    int result = -1;
    uint64_t magic = razu_remote_read_mem64(con->console_address);
    if (magic != CONSOLE_MAGIC) {
        errno = ENODEV;
        remote_perror("No magic header for console at %#lx", (unsigned long)con->console_address);
    } else {
        uint32_t owner = razu_remote_read_mem32(con->console_address + CON_OWNER);
        // force skips the owner test but not the magic test above, so a claim is never written to
        // an address without a console record.
        if (owner == 0 || force) {
            if (connect) {
                remote_printf(1, "Connecting to console at %#lx\n\r",
                              (unsigned long)con->console_address);
                razu_remote_write_mem32(con->console_address + CON_OWNER, uint32_t(getpid()));
            }
            result = 0;
        } else {
            errno = EBUSY;
            remote_perror("Console at %#lx already connected, connected PID: %d",
                          (unsigned long)con->console_address, int(owner));
        }
    }
    remote_trace_return("Return %s(%d)\n", __func__, result);
    return result;
}

// The result is allocated here and belongs to the caller, who gives it back through
// razu_remote_close_console. Null means failure, with the allocation already freed.
remote_console *razu_remote_open_console(int console_num, int timeout_ms, int force)
{
    remote_trace_called("Called %s(%d, %d, %d)\n", __func__, console_num, timeout_ms, force);
    remote_console *con = new (std::nothrow) remote_console{};
    if (!con) {
        errno = ENOMEM;
        remote_perror("Out of memory");
        remote_trace_return("Return %s(NULL)\n", __func__);
        return nullptr;
    }
    con->nexus_address = NEXUS_ADDRESS;
    con->console_num = console_num;
    if (razu_remote_wait_for_console(con, timeout_ms) < 0) {
        remote_perror("Timeout waiting for console");
        delete con;
        remote_trace_return("Return %s(NULL)\n", __func__);
        return nullptr;
    }
    // force counts only for a console the caller named. One picked by the search is not taken away
    // from another process.
    if (razu_remote_check_console(con, 1, console_num < 0 ? 0 : force)) {
        remote_perror("Could not connect to console %d", con->console_num);
        delete con;
        remote_trace_return("Return %s(NULL)\n", __func__);
        return nullptr;
    }
    // Ring addresses and sizes are read once and kept in con; console_read and console_write rely
    // on these copies for their bounds.
    con->output_address = razu_remote_read_mem64(con->console_address + CON_OUT_ADDR);
    con->input_address = razu_remote_read_mem64(con->console_address + CON_IN_ADDR);
    con->output_size = razu_remote_read_mem32(con->console_address + CON_OUT_SIZE);
    con->input_size = razu_remote_read_mem32(con->console_address + CON_IN_SIZE);
    remote_printf(1, "rx buf address: %#lx, size: %u\n\r", (unsigned long)con->output_address,
                  con->output_size);
    remote_printf(1, "tx buf address: %#lx, size: %u\n\r", (unsigned long)con->input_address,
                  con->input_size);
    remote_trace_return("Return %s(%p)\n", __func__, (void *)con);
    return con;
}

// Clears the owner word, which frees the console for others, and deletes con, so the pointer is
// dead afterwards. A null con is accepted, and the result is 0 in either case.
int razu_remote_close_console(remote_console *con)
{
    remote_trace_called("Called %s(%p)\n", __func__, (void *)con);
    if (con) {
        {
            layer_lock hold;
            uint32_t owner = razu_remote_read_mem32(con->console_address + CON_OWNER);
            // A different PID is reported but does not stop the release.
            if (owner != uint32_t(getpid()) && owner != 0xFFFFFFFF) {
                errno = EPERM;
                remote_perror("Expected our PID %d but got PID %d for closing", int(getpid()),
                              int(owner));
            }
            razu_remote_write_mem32(con->console_address + CON_OWNER, 0);
        }
        delete con;
    }
    remote_trace_return("Return %s(%d)\n", __func__, 0);
    return 0;
}

// Returns the bytes waiting in the output ring, or 0xFFFFFFFF when an index is out of range, so
// callers must test for that value before using the result as a count. A ring size of 0 also ends
// there, since no index is below it.
uint32_t razu_remote_console_read_avail(remote_console *con)
{
    remote_trace_called("Called %s(%p)\n", __func__, (void *)con);
    uint32_t size = razu_remote_read_mem32(con->console_address + CON_OUT_SIZE);
    uint32_t wr = razu_remote_read_mem32(con->console_address + CON_OUT_WR);
    uint32_t rd = razu_remote_read_mem32(con->console_address + CON_OUT_RD);
    remote_printf(1, "%p (%d)", (void *)con, con->console_num);
    uint32_t result = rd >= size || wr >= size ? 0xFFFFFFFF : ring_waiting(size, rd, wr);
    remote_trace_return("Return %s(%u)\n", __func__, result);
    return result;
}

// The console's bit in the in-use mask, or 0 when the number cannot have one.
static uint32_t console_bit(const remote_console *con)
{
    // Shifting by a negative count or by 32 and more is undefined. Returning 0 makes the callers'
    // in-use test fail, so such a console counts as not in use.
    return con->console_num >= 0 && con->console_num < 32 ? 1u << con->console_num : 0;
}

// Bytes from the output ring at index rd up to at most want bytes, wrapping once; the new
// read index goes to *rd. Both indices are in range.
static uint32_t ring_read(const remote_console *con, uint8_t *out, uint32_t want, uint32_t *rd,
                          uint32_t wr)
{
    // The caller must rule out r == wr, which would land in the wrapping branch as if the ring
    // were full. With size 16, rd 12, wr 3 and want 10, it copies 4 bytes to the end, then 3 from
    // the start, and returns 7 with *rd = 3.
    uint32_t size = con->output_size, r = *rd, copied;
    if (r < wr) {
        copied = wr - r < want ? wr - r : want;
        razu_remote_read_mem(out, con->output_address + r, copied);
        r += copied;
    } else {
        copied = size - r < want ? size - r : want;
        razu_remote_read_mem(out, con->output_address + r, copied);
        r += copied;
        // An index equal to size is out of range, and the next read would reject it.
        if (r == size)
            r = 0;
        // Fewer bytes than wanted means the tail up to the ring's end is used up, so reading may
        // go on at offset 0, up to wr.
        if (copied < want && wr > 0) {
            uint32_t more = wr < want - copied ? wr : want - copied;
            razu_remote_read_mem(out + copied, con->output_address, more);
            copied += more;
            r = more;
        }
    }
    *rd = r;
    return copied;
}

// Copies at most max bytes of NPU output and returns how many. An empty ring, a console not in use
// and bad indices all give 0, so a caller cannot tell them apart by the result.
int razu_remote_console_read(remote_console *con, void *dest, int max)
{
    remote_trace_called("Called %s(%p, %p, %d)\n", __func__, (void *)con, dest, max);
    auto done = [&](int n) {
        remote_trace_return("Return %s(%d)\n", __func__, n);
        return n;
    };
    uint64_t nexus = razu_remote_read_mem64(con->nexus_address);
    uint32_t in_use = razu_remote_read_mem32(con->nexus_address + NEXUS_IN_USE);
    uint32_t excl = razu_remote_read_mem32(con->console_address + CON_EXCL);
    remote_printf(2, "in_use: %#x, magic: %#lx, excl_lock: %#x\n\r", in_use, (unsigned long)nexus,
                  excl);
    if (nexus != NEXUS_MAGIC || !(in_use & console_bit(con))) {
        remote_printf(1, "Console %d not in use or invalid nexus magic %#lx\n\r", con->console_num,
                      (unsigned long)nexus);
        // Slows down a caller that polls in a loop while the console is away. The lock is not
        // taken yet, so others are not held up.
        usleep(100000);
        return done(0);
    }
    uint64_t magic;
    uint32_t copied = 0;
    {
        // Keeps reading the indices, copying and storing the new read index together, so that two
        // readers using the layer's lock cannot fetch the same bytes. The early returns below
        // release it too.
        layer_lock hold;
        uint32_t rd = razu_remote_read_mem32(con->console_address + CON_OUT_RD);
        uint32_t wr = razu_remote_read_mem32(con->console_address + CON_OUT_WR);
        magic = razu_remote_read_mem64(con->console_address);
        if (magic == CONSOLE_MAGIC) {
            remote_printf(2, "rd_idx: %#x, wr_idx: %#x\n", rd, wr);
            // The indices come from NPU memory: out of range, they would lead outside the ring.
            if (rd >= con->output_size || wr >= con->output_size)
                return done(0);
            // Must come before ring_read, which takes equal indices for a full ring.
            if (rd == wr) {
                remote_printf(2, "Read buffer empty\n");
                return done(0);
            }
            copied =
                ring_read(con, static_cast<uint8_t *>(dest), max > 0 ? uint32_t(max) : 0, &rd, wr);
            // Stored only after the copy, because moving the index gives the space back to the
            // NPU, which may then overwrite it.
            razu_remote_write_mem32(con->console_address + CON_OUT_RD, rd);
        }
    }
    if (magic != CONSOLE_MAGIC) {
        remote_printf(1, "Console %d not in use or invalid magic %#lx\n\r", con->console_num,
                      (unsigned long)magic);
        usleep(100000);
    }
    return done(int(copied));
}

// Why a console write found nothing to do; the pause comes after the lock is released.
enum class write_stop { none, nexus, magic, pointers, invalid, full };

// Puts as much of src into the input ring as fits and returns that number, possibly less than
// count, so the caller must send the rest again. A full ring or a console not in use gives 0, bad
// indices -1.
int razu_remote_console_write(remote_console *con, const void *src, int count)
{
    remote_trace_called("Called %s(%p, %p, %d)\n", __func__, (void *)con, src, count);
    const uint8_t *in = static_cast<const uint8_t *>(src);
    uint32_t c = 0, rd, wr, size = con->input_size;
    uint64_t nexus = 0, magic = 0;
    write_stop stop = write_stop::none;
    {
        layer_lock hold;
        rd = razu_remote_read_mem32(con->console_address + CON_IN_RD);
        wr = razu_remote_read_mem32(con->console_address + CON_IN_WR);
        uint32_t in_use = razu_remote_read_mem32(con->nexus_address + NEXUS_IN_USE);
        nexus = razu_remote_read_mem64(con->nexus_address);
        if (nexus != NEXUS_MAGIC || !(in_use & console_bit(con)))
            stop = write_stop::nexus;
        else if ((magic = razu_remote_read_mem64(con->console_address)) != CONSOLE_MAGIC)
            stop = write_stop::magic;
        else if (rd == 0xFFFFFFFF || wr == 0xFFFFFFFF)
            stop = write_stop::pointers;
        else if (rd >= size || wr >= size)
            stop = write_stop::invalid;
        else if ((wr >= rd ? size + rd - wr - 1 : rd - wr - 1) == 0)
            stop = write_stop::full;
        if (stop == write_stop::none) {
            // One byte stays unused, since a completely filled ring would have equal indices and
            // look empty. With size 16, rd 4 and wr 10, 16 + 4 - 10 - 1 = 9 bytes are free; with
            // rd 10 and wr 4 it is 5.
            uint32_t free_bytes = wr >= rd ? size + rd - wr - 1 : rd - wr - 1;
            c = count > 0 ? uint32_t(count) : 0;
            if (c > free_bytes)
                c = free_bytes;
            remote_printf(2, "wr: rd_idx: %u, wr_idx: %u, avail: %zu, buf size: %u, size: %zu\n\r",
                          rd, wr, size_t(free_bytes), size, size_t(c));
            // With wr below rd the limit on c keeps the data short of rd, so it cannot wrap.
            // Otherwise it must end before the ring's end; ending exactly there takes the other
            // branch, which sets wr to 0.
            if (wr < rd || wr + c < size) {
                razu_remote_write_mem(con->input_address + wr, in, c);
                wr += c;
            } else {
                // With size 16, wr 10 and c 8, 6 bytes go to the end and 2 to the start, leaving
                // wr = 2.
                uint32_t first = size - wr;
                razu_remote_write_mem(con->input_address + wr, in, first);
                if (c > first)
                    razu_remote_write_mem(con->input_address, in + first, c - first);
                wr = c - first;
            }
            // Written after the data, because this index tells the NPU how far it may read; stored
            // earlier, it would expose bytes not yet in the ring.
            razu_remote_write_mem32(con->console_address + CON_IN_WR, wr);
        }
    }
    // c is still 0 for each stop reason, so those cases return 0 unless the switch changes it.
    int result = int(c);
    switch (stop) {
    case write_stop::none:
        break;
    case write_stop::nexus:
        remote_printf(1, "Console %d not in use or invalid nexus magic %#lx\n\r", con->console_num,
                      (unsigned long)nexus);
        usleep(100000);
        break;
    case write_stop::magic:
        remote_printf(1, "Console %d invalid magic %#lx\n\r", con->console_num,
                      (unsigned long)magic);
        usleep(100000);
        break;
    // All-ones indices are caught before the range test, which they would also fail, so they lead
    // to a pause and 0 instead of -1.
    case write_stop::pointers:
        remote_printf(1, "Console read pointer %#x or write pointer %#x out of range 0x0..%#x\n",
                      rd, wr, size);
        usleep(100000);
        break;
    case write_stop::invalid:
        remote_printf(0, "Error: rd_idx %#x >= buf_size %#lx or wr_idx %#x >= buf_size %#lx\n", rd,
                      (unsigned long)size, wr, (unsigned long)size);
        remote_printf(0, "Error: free bytes %#lx < 0\n",
                      (unsigned long)(int64_t(size) + rd - wr - 1));
        result = -1;
        break;
    // An ordinary state, so there is no pause here; the caller decides when to try again.
    case write_stop::full:
        remote_printf(1, "Output buffer full\n");
        break;
    }
    remote_trace_return("Return %s(%d)\n", __func__, result);
    return result;
}
