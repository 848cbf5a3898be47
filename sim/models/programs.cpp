// Settings of the stand-ins for outside programs (programs:), and the `ctl program` verb.
#include <cerrno>
#include <cstring>
#include <filesystem>

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

#include "board.h"
#include "qel/raii.h"
#include "registry.h"

namespace fs = std::filesystem;

namespace boardsim
{

namespace
{

// programs: {NAME: {SETTING: VALUE}} becomes the file standins/NAME/SETTING holding VALUE
// (true: an empty flag file; false: none).
void parse_programs(InitContext &ctx, const YAML::Node &programs, const Site &)
{
    for (const auto &pv : programs) {
        std::string name = pv.first.as<std::string>();
        for (const auto &sv : pv.second) {
            std::string setting = sv.first.as<std::string>();
            std::string where = "programs." + name + "." + setting;
            // The check wants an absolute path and returns it without the leading slash, ready to
            // be joined below standins. A setting may itself hold slashes and then lands in a
            // subfolder.
            fs::path rel = checked_abs_path("/" + name + "/" + setting, where);
            const YAML::Node &v = sv.second;
            // Just the exact words true and false are flags; yes or 1 is stored as text. For false
            // nothing needs deleting, as init_board() has already emptied standins.
            if (v.IsScalar() && (v.Scalar() == "true" || v.Scalar() == "false")) {
                if (v.as<bool>())
                    write_file(fs::path(ctx.dir) / "standins" / rel, "");
                continue;
            }
            std::string text = v.as<std::string>();
            // Ends the text with a newline, as ctl_program() does for its values; an empty value
            // stays an empty file, the same as a flag.
            if (!text.empty() && text.back() != '\n')
                text += '\n';
            write_file(fs::path(ctx.dir) / "standins" / rel, text);
        }
    }
}

// ctl program NAME SETTING [VALUE|-]: sets (no VALUE: an empty flag) or removes a setting.
int ctl_program(Board &b, int argc, char **argv)
{
    if (argc != 3 && argc != 4)
        return kCtlUsage;
    const std::string &dir = b.dir();
    std::string name = argv[1], setting = argv[2];
    // Both arguments become part of a path below standins. The test for two dots is on the whole
    // text, so a name such as a..b is refused too.
    for (const std::string &part : {name, setting})
        if (part.empty() || part[0] == '/' || part.find("..") != std::string::npos)
            return kCtlUsage;
    std::string path = dir + "/standins/" + name + "/" + setting;
    // Removing a setting that is not there counts as success.
    if (argc == 4 && strcmp(argv[3], "-") == 0)
        return unlink(path.c_str()) < 0 && errno != ENOENT ? 1 : 0;
    // The result is ignored because the folder may already exist; a folder that could not be made
    // shows up as a failed fopen().
    mkdir((dir + "/standins/" + name).c_str(), 0755);
    size_t slash = setting.rfind('/');
    if (slash != std::string::npos)
        mkdir((dir + "/standins/" + name + "/" + setting.substr(0, slash)).c_str(), 0755);
    qel::handle_ptr<FILE, fclose> f{fopen(path.c_str(), "w")};
    if (!f) {
        fprintf(stderr, "boardsim: %s: %s\n", path.c_str(), strerror(errno));
        return 1;
    }
    if (argc == 4)
        fprintf(f.get(), "%s\n", argv[3]);
    return 0;
}

const CtlVerb kVerbs[] = {
    {"program", nullptr, "program NAME SETTING [VALUE|-]", ctl_program},
};

} // namespace

extern const DeviceKind kKindPrograms = {
    "programs", Place::kSection, parse_programs, {}, nullptr, kVerbs, {},
};

} // namespace boardsim
