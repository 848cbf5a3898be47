// NPUs on PCIe (npu:): the BAR0 ranges the NPU model serves through /dev/mem, the model's
// settings, and the `ctl npu` verb that adds one.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include <fstream>
#include <sstream>

#include "board.h"
#include "npu_model.h"
#include "registry.h"

namespace fs = std::filesystem;

namespace boardsim
{

namespace
{

// NPUs on PCIe: the BAR0 ranges the NPU model serves, and the model's settings.
void parse_npu(InitContext &ctx, const YAML::Node &npu, const Site &)
{
    if (!npu)
        return;
    std::ostringstream settings;
    // Every line is tried on a throwaway npu_config, so a bad setting is reported while the board
    // is being set up; only its text is kept.
    auto setting = [&](const std::string &line) {
        npu_config cfg;
        bool error = false;
        if (!npu_config_line(cfg, line, &error) || error)
            bad("npu: bad setting: " + line);
        settings << line << "\n";
    };
    for (const auto &kv : npu) {
        std::string key = kv.first.as<std::string>();
        std::string name = key;
        // The board file spells names with underscores and the settings with hyphens: after_reset
        // becomes after-reset. The tests below still use the original key.
        for (char &c : name)
            if (c == '_')
                c = '-';
        if (key == "bar0") {
            for (const auto &b : kv.second) {
                long base, size;
                if (!parse_number(b.first.Scalar(), &base) || base < 0 ||
                    !parse_number(b.second.Scalar(), &size) || size <= 0 || base + size < base)
                    bad("npu.bar0." + b.first.Scalar() + ": BASE: SIZE");
                // load_npu reads both numbers as hex, so base 4096 with size 256 must go out as
                // "npu 1000 100". The stream is put back to decimal for whatever is written next.
                ctx.conf << "npu " << std::hex << base << " " << size << std::dec << "\n";
            }
        } else if (key == "csr" || key == "after_reset") {
            // Each map entry becomes a line of its own: after_reset: {16: 5} gives "after-reset 16
            // 5".
            for (const auto &r : kv.second)
                setting(name + " " + r.first.Scalar() + " " + r.second.Scalar());
        } else if (kv.second.IsScalar()) {
            setting(name + " " + kv.second.Scalar());
        } else {
            bad("npu." + key + ": unknown");
        }
    }
    write_file(npu_settings_path(ctx.dir), settings.str());
    write_file(fs::path(ctx.dir) / "dev/mem", "");
}

int load_npu(Board &b, const std::string &, std::istream &in, std::string *)
{
    Board::MemRegion m;
    in >> std::hex >> m.base >> m.size >> std::dec;
    if (!in || m.size == 0 || m.base + m.size < m.base)
        return -EINVAL;
    b.add_npu_bar(m);
    return 0;
}

// ctl npu SETTING VALUE...: appended to the settings; the last one wins.
int ctl_npu(Board &b, int argc, char **argv)
{
    if (argc < 3)
        return kCtlUsage;
    // Having an NPU means having a BAR range; the settings file is not consulted.
    if (b.npu_bars().empty()) {
        fprintf(stderr, "boardsim: no NPU\n");
        return 1;
    }
    // The words are joined into the form parse_npu writes, but underscores are not converted here,
    // so names need their hyphens.
    std::string line = argv[1];
    for (int i = 2; i < argc; i++)
        line += std::string(" ") + argv[i];
    npu_config cfg;
    bool error = false;
    if (!npu_config_line(cfg, line, &error) || error)
        return kCtlUsage;
    // The file is opened only after the line has passed the check, so a rejected setting leaves it
    // untouched.
    std::ofstream out(npu_settings_path(b.dir()), std::ios::app);
    out << line << "\n";
    // A failed open makes the write above do nothing; the flush then reports that, or a failed
    // write, as exit status 1.
    return out.flush() ? 0 : 1;
}

const CtlVerb kVerbs[] = {
    {"npu", nullptr, "npu SETTING VALUE... (NPU model settings)", ctl_npu},
};

} // namespace

extern const DeviceKind kKindNpu = {
    "npu", Place::kSection, parse_npu, {"npu"}, load_npu, kVerbs, {"mem"},
};

} // namespace boardsim
