// Physical memory regions (mem:) served as /dev/mem: read, write and mmap.
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "board.h"
#include "registry.h"

namespace fs = std::filesystem;

namespace boardsim
{

namespace
{

// Physical memory regions served as /dev/mem, each a file of its own.
void parse_mem(InitContext &ctx, const YAML::Node &mem, const Site &)
{
    for (const auto &kv : mem) {
        long addr;
        std::string where = "mem." + kv.first.Scalar();
        if (!parse_number(kv.first.Scalar(), &addr) || addr < 0)
            bad(where + ": not an address");
        long size = num_or(kv.second, "size", 4096, where);
        if (size <= 0 || size > (64l << 20) || addr % 4096)
            bad(where + ": page-aligned, 1 byte to 64 MiB");
        // Storage is rounded up to whole pages, the unit mmap works in: size 5000 gives 8192
        // bytes, and the fill byte covers the tail too.
        std::vector<uint8_t> bytes(static_cast<size_t>((size + 4095) / 4096 * 4096),
                                   static_cast<uint8_t>(num_or(kv.second, "fill", 0, where)));
        fill_contents(kv.second, bytes, ctx.base, where);
        // The unrounded size is recorded, and in hex: 5000 at 0x1000 becomes "mem 1000 1388",
        // which load_mem must read back in hex.
        ctx.conf << "mem " << std::hex << addr << " " << size << std::dec << "\n";
        int r = write_state_file(mem_state_path(ctx.dir, static_cast<uint64_t>(addr)), bytes.data(),
                                 bytes.size());
        if (r < 0)
            bad(where + ": " + strerror(-r));
    }
    // The contents sit in the region files; dev/mem itself is an empty file, made only when there
    // is at least one region.
    if (mem.size())
        write_file(fs::path(ctx.dir) / "dev/mem", "");
}

int load_mem(Board &b, const std::string &, std::istream &in, std::string *)
{
    Board::MemRegion m;
    in >> std::hex >> m.base >> m.size >> std::dec;
    // A region whose end wraps past the top of the address range is refused along with an empty or
    // unreadable one.
    if (!in || m.size == 0 || m.base + m.size < m.base)
        return -EINVAL;
    m.path = mem_state_path(b.dir(), m.base);
    b.add_mem_region(m);
    return 0;
}

} // namespace

extern const DeviceKind kKindMem = {
    "mem", Place::kSection, parse_mem, {"mem"}, load_mem, {}, {"mem"},
};

} // namespace boardsim
