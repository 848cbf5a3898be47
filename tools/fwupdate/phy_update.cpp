#include "phy_update.h"

#include <algorithm>
#include <cstdio>

namespace
{

struct run_ctx {
    const phy_updater &u;
    fwu_options opts;
    std::string base_dir;
    qel_plt_handle *db;
    const char *me;
    phy_state s;
};

// Looks up "<me>.<rest>"; NULL when absent.
const char *get_key(run_ctx &c, const std::string &rest)
{
    std::string key = std::string(c.me) + "." + rest;
    return qel_plt_get(c.db, key.c_str());
}

// A key pattern of the updater ("phy%d.<kind>") filled in for phy n.
std::string phy_key(const char *pattern, int n)
{
    std::string key = pattern;
    size_t at = key.find("%d");
    if (at != std::string::npos)
        key.replace(at, 2, std::to_string(n));
    return key;
}

const char *board_partno(run_ctx &c)
{
    return get_key(c, "assembly.partno");
}

// The part number of the board or module that carries phy n.
const char *phy_partno(run_ctx &c, int n)
{
    const char *slot = get_key(c, phy_key("phy%d.mod", n));
    if (slot && slot[0])
        return get_key(c, std::string("slot") + slot[0] + ".assembly.partno");
    return board_partno(c);
}

// Asks the PHY which model it is; an answer that cannot be read keeps the one given. Only
// PHYs of the NPU are asked.
int query_model(run_ctx &c, int model)
{
    std::string cmd, line;
    fwu_npu_cmd npu = fwu_npu_cmd_for(false);
    if (!fwu_format(&cmd, "%s%s -b %d -d %d -m%s", npu.prefix, c.u.flasher, c.s.bus, c.s.addr,
                    npu.suffix))
        return model;
    if (!fwu_first_line(cmd, &line, 128))
        return model;
    line.resize(std::min<size_t>(line.size(), 13));
    int m;
    if (sscanf(line.c_str(), "PHY model %i", &m) == 1)
        return m;
    return model;
}

// Listings are read up to this many lines; the image is the first line that passes.
constexpr size_t LISTING_LINES = 1024;

// The first line of a listing that names an image exactly as it is rebuilt from the version
// cut out of it: prefix, the middle part, the version, the extension. Stray names that the
// pattern also matches (a "-old" copy, say) are passed over.
bool first_image_line(const std::vector<std::string> &lines, const phy_updater &u,
                      const std::string &start, size_t pos, std::string *version)
{
    for (const std::string &line : lines) {
        std::string v;
        if (fwu_cut_version(line, pos, u.width, &v) && line == start + v + u.ext) {
            *version = v;
            return true;
        }
    }
    return false;
}

// The image for the PHY and its version; board_specific tells which kind of name was found.
// A board-specific listing (one with a line that begins like an image name) is used alone,
// never completed by a generic image.
bool find_image(run_ctx &c, const std::string &dir, const std::string &prefix, bool *board_specific)
{
    const phy_updater &u = c.u;
    const char *partno = c.s.partno;
    std::string cmd;
    std::vector<std::string> lines;

    if (!fwu_format(&cmd, "cd %s && ls %s_%s_0x*%s 2>&1", dir.c_str(), prefix.c_str(), partno,
                    u.ext))
        return false;
    if (fwu_output_lines(cmd, &lines, LISTING_LINES) &&
        std::any_of(lines.begin(), lines.end(),
                    [&](const std::string &l) { return l.compare(0, 3, u.listing_start) == 0; })) {
        *board_specific = true;
        return first_image_line(lines, u, prefix + "_" + partno + "_", u.pos_board,
                                &c.s.file_version);
    }

    *board_specific = false;
    if (!fwu_format(&cmd, "cd %s && ls %s_0x*%s", dir.c_str(), prefix.c_str(), u.ext))
        return false;
    return fwu_output_lines(cmd, &lines, LISTING_LINES) &&
           first_image_line(lines, u, prefix + "_", u.pos_generic, &c.s.file_version);
}

bool read_running(run_ctx &c, const fwu_npu_cmd &npu)
{
    std::string cmd, line;
    if (!fwu_format(&cmd, "%s%s -b %d -d %d -v%s", npu.prefix, c.u.flasher, c.s.bus, c.s.addr,
                    npu.suffix))
        return false;
    if (!fwu_first_line(cmd, &line))
        return false;
    return fwu_cut_version(line, c.u.pos_running, c.u.width, &c.s.running_version);
}

// One PHY, from its MDIO address to the flash. Returns false after an error message.
bool handle_phy(run_ctx &c, const char *value, int model, int phy, bool firmware_key)
{
    const phy_updater &u = c.u;
    phy_state &s = c.s;

    int bus, addr;
    if (sscanf(value, "mdio45:%i:%i", &bus, &addr) != 2) {
        u.say(phy_msg::not_found, s);
        return false;
    }
    s.bus = bus;
    s.addr = addr;
    if (!firmware_key && u.one_per_chip && (addr & 3))
        return true;

    s.model = model;
    if (u.query_model && model == u.key_models[0])
        s.model = query_model(c, model);

    s.partno = firmware_key ? board_partno(c) : phy_partno(c, phy);
    if (!s.partno) {
        u.say(phy_msg::partno_absent, s);
        return false;
    }
    bool local = false;
    if (u.local_by == phy_updater::LOCAL_BY_BOARD)
        local = fwu_local_mode(board_partno(c));
    else if (u.local_by == phy_updater::LOCAL_BY_PHY)
        local = fwu_local_mode(s.partno);
    if (!fwu_check_partno(s.partno))
        return false;
    fwu_npu_cmd npu = fwu_npu_cmd_for(local);

    std::string dir = c.base_dir + u.image_subdir(s.model);
    std::string prefix = u.image_prefix(s.model);
    bool board_specific = false;
    if (c.opts.file || !c.opts.running) {
        if (!find_image(c, dir, prefix, &board_specific)) {
            u.say(phy_msg::no_file, s);
            return false;
        }
        if (c.opts.file)
            u.say(board_specific ? phy_msg::file_board : phy_msg::file_generic, s);
    }

    if (!c.opts.force) {
        if (!read_running(c, npu)) {
            u.say(phy_msg::no_running, s);
            return false;
        }
        if (c.opts.running)
            u.say(phy_msg::running, s);
        if (c.opts.file || c.opts.running)
            return true;
        if (s.running_version == s.file_version)
            return true;
    }

    s.updated++;
    if (s.model == 415)
        s.updated_415++;
    s.image = board_specific ? prefix + "_" + s.partno + "_" + s.file_version + u.ext
                             : prefix + "_" + s.file_version + u.ext;
    u.say(phy_msg::updating, s);
    if (!fwu_copy_image(dir, s.image, local)) {
        u.say(phy_msg::update_failed, s);
        return false;
    }
    std::string cmd;
    if (!fwu_format(&cmd, "%s%s -b %d -d %d -f /tmp/%s%s", npu.prefix, u.flasher, s.bus, s.addr,
                    s.image.c_str(), npu.suffix)) {
        u.say(phy_msg::update_failed, s);
        return false;
    }
    int st = fwu_run(cmd);
    if (st < 0 || (u.flash_status_counts && st != 0)) {
        u.say(phy_msg::update_failed, s);
        return false;
    }
    return true;
}

// Runs handle_phy on the first of keys that exists; true when none exists.
bool handle_keys(run_ctx &c, const char *const keys[2], const int models[2], int phy,
                 bool firmware_key)
{
    for (int k = 0; k < 2; k++) {
        if (!keys[k])
            continue;
        const char *value = get_key(c, phy_key(keys[k], phy));
        if (value)
            return handle_phy(c, value, models[k], phy, firmware_key);
    }
    return true;
}

bool run_all(run_ctx &c)
{
    const phy_updater &u = c.u;
    for (int phy = 0; phy < qel_plt_get_phy_count(c.db); phy++)
        if (!handle_keys(c, u.phy_keys, u.key_models, phy, false))
            return false;
    if (u.firmware_keys[0] && !handle_keys(c, u.firmware_keys, u.key_models, 0, true))
        return false;
    return true;
}

} // namespace

int run_phy_updater(const phy_updater &u, int argc, char **argv)
{
    run_ctx c{u, {}, {}, nullptr, nullptr, {}};
    c.s.prog = argv[0];
    int status;
    if (!fwu_parse_options(argc, argv, u.usage, &c.opts, &status))
        return status;
    if (!fwu_firmware_dir(argv[0], &c.base_dir))
        return 1;

    fwu_db db;
    if (!db.open(argv[0]))
        return 1;
    c.db = db.get();
    c.me = qel_plt_get_me(c.db);

    if (!run_all(c))
        return 1;
    if (!c.opts.file && !c.opts.running)
        u.say(phy_msg::count, c.s);
    fflush(stdout);
    return c.s.updated ? u.status_after_update : 0;
}
