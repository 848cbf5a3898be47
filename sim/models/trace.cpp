// The bound of the board's trace (trace:): the most the trace keeps before its oldest
// records go (Board::write_record).
#include <cerrno>
#include <string>

#include "board.h"
#include "registry.h"

namespace boardsim
{

namespace
{

// trace: {max_size: BYTES}; without it, the default bound.
void parse_trace(InitContext &ctx, const YAML::Node &trace, const Site &)
{
    long max = trace ? num_or(trace, "max_size", static_cast<long>(kTraceMaxDefault), "trace")
                     : static_cast<long>(kTraceMaxDefault);
    if (max < static_cast<long>(kTraceMaxLeast))
        bad("trace.max_size: at least " + std::to_string(kTraceMaxLeast) + " bytes");
    ctx.conf << "trace " << max << "\n";
}

int load_trace(Board &b, const std::string &, std::istream &in, std::string *)
{
    uint64_t max;
    in >> max;
    if (!in || max < kTraceMaxLeast)
        return -EINVAL;
    b.set_trace_max(max);
    return 0;
}

} // namespace

extern const DeviceKind kKindTrace = {
    "trace", Place::kSection, parse_trace, {"trace"}, load_trace, {}, {},
};

} // namespace boardsim
