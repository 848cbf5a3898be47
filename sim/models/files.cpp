// The board's files (files:), bound in place under `boardsim run`.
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

// Writes each entry under ctx.dir/files: a plain scalar is the whole contents, dir: true makes a
// directory, and a map builds its contents from parts.
void parse_files(InitContext &ctx, const YAML::Node &files, const Site &)
{
    for (const auto &kv : files) {
        std::string name = kv.first.as<std::string>();
        std::string where = "files." + name;
        fs::path dst = fs::path(ctx.dir) / "files" / checked_abs_path(name, where);
        const YAML::Node &desc = kv.second;
        if (desc.IsScalar()) {
            write_file(dst, desc.Scalar());
            continue;
        }
        if (desc["dir"] && desc["dir"].as<bool>()) {
            fs::create_directories(dst);
            continue;
        }
        std::string content;
        // source, text and hex are joined in this order when several are given, so a file can
        // begin with a template and end in raw bytes.
        if (desc["source"])
            content = read_file(ctx.base / desc["source"].as<std::string>(), where);
        if (desc["text"])
            content += desc["text"].as<std::string>();
        if (desc["hex"]) {
            auto b = parse_hex(desc["hex"].as<std::string>(), where);
            content.append(b.begin(), b.end());
        }
        // size pads but never cuts: 3 bytes of text with size: 8 and fill: 0xff are followed by
        // five 0xff bytes, while size: 2, or a negative size, is refused.
        long size = num_or(desc, "size", static_cast<long>(content.size()), where);
        if (size < static_cast<long>(content.size()))
            bad(where + ": contents longer than size");
        content.resize(static_cast<size_t>(size),
                       static_cast<char>(num_or(desc, "fill", 0, where)));
        write_file(dst, content);
    }
}

} // namespace

extern const DeviceKind kKindFiles = {
    "files", Place::kSection, parse_files, {}, nullptr, {}, {},
};

} // namespace boardsim
