// /dev/mem: the board's memory regions, each a file of its own at its physical offset, and
// the NPUs' BAR0 ranges, each served by an NPU model of its own through trap-and-emulate
// mappings (sim/npu-user).
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <fstream>
#include <vector>

#include "npu_trap.h"
#include "shim.h"

namespace boardsim::shim
{

namespace
{

int match(const char *path)
{
    return path && strcmp(path, "/dev/mem") == 0 ? 0 : -1;
}

std::string file(Board &b, int)
{
    return b.mem_regions().empty() && b.npu_bars().empty() ? "" : b.dir() + "/dev/mem";
}

ssize_t mem_io(uint8_t *buf, size_t count, uint64_t off, bool is_read)
{
    const Board::MemRegion *m = g_board->mem_region(off, count);
    if (!m)
        return fail(EFAULT);
    static auto real_open = real<open_fn>("open");
    static auto real_close = real<close_fn>("close");
    int fd = real_open(m->path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return -1;
    ssize_t n = is_read ? ::pread(fd, buf, count, static_cast<off_t>(off - m->base))
                        : ::pwrite(fd, buf, count, static_cast<off_t>(off - m->base));
    int saved = errno;
    real_close(fd);
    errno = saved;
    return n;
}

ssize_t read(FdSlot &s, void *buf, size_t count)
{
    ssize_t n = mem_io(static_cast<uint8_t *>(buf), count, s.pos, true);
    if (n > 0)
        s.pos += static_cast<uint64_t>(n);
    return n;
}

ssize_t write(FdSlot &s, const void *buf, size_t count)
{
    ssize_t n = mem_io(static_cast<uint8_t *>(const_cast<void *>(buf)), count, s.pos, false);
    if (n > 0)
        s.pos += static_cast<uint64_t>(n);
    return n;
}

ssize_t pread(FdSlot &, void *buf, size_t count, uint64_t off)
{
    return mem_io(static_cast<uint8_t *>(buf), count, off, true);
}

ssize_t pwrite(FdSlot &, const void *buf, size_t count, uint64_t off)
{
    return mem_io(static_cast<uint8_t *>(const_cast<void *>(buf)), count, off, false);
}

off_t lseek(FdSlot &s, off_t off, int whence)
{
    // Physical addresses run past what a signed offset shows; keep them unsigned.
    if (whence == SEEK_SET)
        s.pos = static_cast<uint64_t>(off);
    else if (whence == SEEK_CUR)
        s.pos += static_cast<uint64_t>(off);
    else
        return fail(EINVAL);
    return static_cast<off_t>(s.pos);
}

// NPUs on PCIe: each declared BAR0 is served by an NPU model of its own, made from the board's
// settings when the process first maps it; its state lasts as long as the process.
struct NpuBar {
    uint64_t base;
    npu_model *model;
};
std::vector<NpuBar> *g_npus;

void npu_trace(void *, const char *line)
{
    g_board->trace(line);
}

void npu_access(bool enter)
{
    if (enter)
        g_board->lock();
    else
        g_board->unlock();
}

npu_model *npu_of(const Board::MemRegion &bar)
{
    if (!g_npus)
        g_npus = new std::vector<NpuBar>;
    for (const NpuBar &n : *g_npus)
        if (n.base == bar.base)
            return n.model;
    npu_config cfg;
    std::ifstream in(npu_settings_path(g_board->dir()));
    std::string line;
    bool bad = false;
    while (std::getline(in, line))
        if (!line.empty() && line[0] != '#')
            npu_config_line(cfg, line, &bad); // checked when written
    char name[32];
    snprintf(name, sizeof name, "npu@0x%llx", static_cast<unsigned long long>(bar.base));
    npu_model *m = new npu_model(cfg, name, npu_trace, nullptr);
    g_npus->push_back({bar.base, m});
    return m;
}

// A /dev/mem mapping, recorded; hands back p with the mapping's errno.
void *traced_map(uint64_t phys, size_t len, void *p)
{
    char rec[96];
    snprintf(rec, sizeof rec, "mem mmap addr=0x%llx len=0x%zx%s",
             static_cast<unsigned long long>(phys), len, p == MAP_FAILED ? " error" : "");
    g_board->trace(rec); // leaves errno as it was
    return p;
}

void *mmap(FdSlot &, void *addr, size_t len, int prot, int flags, off_t off)
{
    static auto real_mmap = real<mmap_fn>("mmap");
    uint64_t phys = static_cast<uint64_t>(off);
    if (const Board::MemRegion *bar = g_board->npu_bar(phys, len)) {
        void *p = npu_trap_map(npu_of(*bar), phys - bar->base, len, real_mmap, npu_access);
        return traced_map(phys, len, p);
    }
    const Board::MemRegion *m = g_board->mem_region(phys, len);
    if (!m) {
        errno = EPERM; // as a kernel that restricts /dev/mem refuses other ranges
        return MAP_FAILED;
    }
    static auto real_open = real<open_fn>("open");
    static auto real_close = real<close_fn>("close");
    int rfd =
        real_open(m->path.c_str(), (prot & PROT_WRITE) ? O_RDWR | O_CLOEXEC : O_RDONLY | O_CLOEXEC);
    if (rfd < 0)
        return MAP_FAILED;
    void *p = real_mmap(addr, len, prot, flags, rfd, static_cast<off_t>(phys - m->base));
    int saved = errno;
    real_close(rfd);
    errno = saved;
    return traced_map(phys, len, p);
}

} // namespace

void mem_unmapped(void *addr)
{
    npu_trap_forget(addr);
}

const Node kMemNode = {match, file, nullptr, read, write, pread, pwrite, lseek, mmap};

} // namespace boardsim::shim
