// /dev/hidrawN: the USB-to-SPI bridge's HID node. A write is one output report, a read
// returns the input report the bridge answered it with.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mcp2210.h"
#include "shim.h"

namespace boardsim::shim
{

namespace
{

int match(const char *path)
{
    if (!path || strncmp(path, "/dev/hidraw", 11) != 0 || !path[11])
        return -1;
    char *end;
    long n = strtol(path + 11, &end, 10);
    return *end || n < 0 || n > 15 ? -1 : static_cast<int>(n);
}

std::string file(Board &b, int n)
{
    Mcp2210 *m = Mcp2210::of(b);
    return m && m->hidraw() == n ? b.dir() + "/dev/hidraw" + std::to_string(n) : "";
}

ssize_t write_report(FdSlot &, const void *buf, size_t count)
{
    Board &b = *g_board;
    BoardLock hold(b);
    ssize_t r = Mcp2210::of(b)->write_report(static_cast<const uint8_t *>(buf), count);
    return r < 0 ? fail(static_cast<int>(-r)) : r;
}

ssize_t read_report(FdSlot &, void *buf, size_t count)
{
    Board &b = *g_board;
    BoardLock hold(b);
    ssize_t r = Mcp2210::of(b)->read_report(static_cast<uint8_t *>(buf), count);
    return r < 0 ? fail(static_cast<int>(-r)) : r;
}

} // namespace

const Node kHidrawNode = {match,   file,    nullptr, read_report, write_report,
                          nullptr, nullptr, nullptr, nullptr};

} // namespace boardsim::shim
