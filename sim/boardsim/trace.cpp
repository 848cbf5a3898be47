// `boardsim trace --clear`: start a board's trace afresh between steps of a test.
#include <cstdio>
#include <cstring>

#include "board.h"
#include "boardsim.h"

namespace boardsim
{

int cmd_trace_clear(const std::string &dir)
{
    Board b;
    std::string err;
    if (b.open(dir, &err) < 0) {
        fprintf(stderr, "boardsim: %s\n", err.c_str());
        return 1;
    }
    int r = b.clear_trace();
    if (r < 0) {
        fprintf(stderr, "boardsim: %s/trace.log: %s\n", dir.c_str(), strerror(-r));
        return 1;
    }
    return 0;
}

} // namespace boardsim
