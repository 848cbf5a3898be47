// The switch API's outside parts (switch:): which glue library the loader finds, whether it
// fills the I2C slots, and the port-file line of qel-gr-ispf.sh.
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

// glue: present, absent, or one without the loader symbol.
void parse_switch(InitContext &ctx, const YAML::Node &sw, const Site &)
{
    std::string glue = sw["glue"] ? sw["glue"].as<std::string>() : "present";
    std::string slots = sw["slots"] ? sw["slots"].as<std::string>() : "all";
    if (glue != "present" && glue != "absent" && glue != "no-symbol")
        bad("switch.glue: present, absent or no-symbol");
    if (slots != "all" && slots != "mdio")
        bad("switch.slots: all or mdio");
    ctx.conf << "switch " << slots << "\n";
    fs::path lib = fs::path(ctx.dir) / "lib";
    fs::create_directories(lib);
    fs::create_symlink(BOARDSIM_IESCLIENT, lib / "libiesclient-60cs.so");
    if (glue != "absent")
        fs::create_symlink(glue == "present" ? BOARDSIM_SWITCHGLUE : BOARDSIM_SWITCHGLUE_NOSYM,
                           lib / "libswitchglue.so");
    std::string line = sw["port_file"] ? sw["port_file"].as<std::string>() : "/run/ies/server.port";
    if (!sw["port_file"] || !sw["port_file"].IsNull())
        write_file(fs::path(ctx.dir) / "standins/qel-gr-ispf.line", line + "\n");
}

int load_switch(Board &b, const std::string &, std::istream &in, std::string *)
{
    std::string slots;
    in >> slots;
    b.set_switch_i2c_slots(slots != "mdio");
    return 0;
}

} // namespace

extern const DeviceKind kKindSwitch = {
    "switch", Place::kSection, parse_switch, {"switch"}, load_switch, {}, {},
};

} // namespace boardsim
