// The device kinds of the board simulator. One kind is one file under sim/models holding its
// board-file parser, its model, how a board loads it and its `boardsim ctl` verbs, and one
// record in the table of registry.cpp. `boardsim init` walks the table to turn a board file
// into a board directory, Board::open walks it to load board.conf, `boardsim ctl` walks it
// for its verbs and `boardsim run` for the device nodes it places under /dev.
#pragma once

#include <cstdint>
#include <filesystem>
#include <istream>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include <yaml-cpp/yaml.h>

namespace boardsim
{

class Board;

// ---- boardsim init ------------------------------------------------------------------------

// Where a kind's entries stand in the board file.
enum class Place {
    kI2c,     // i2c: {BUS: {devices: {ADDR: {type: NAME, ...}}}}
    kMdio,    // mdio: {BUS: {ADDR: {type: NAME, ...}}} (no type: the kind named "phy")
    kSection, // a top-level section NAME: {...}; the parser runs also when it is absent
};

// What a parser works on. Every instance of a kind leaves its state files under dir/state
// and one line "KEY ARGS..." in board.conf, which the kind owning KEY loads.
struct InitContext {
    std::string dir;            // the board directory being made
    std::filesystem::path base; // the board file's folder: file names in it are relative to it
    YAML::Node board;           // the whole board file (a copy): a parser may add entries to
                                // the sections of kinds after it in the table
    std::ostream &conf;         // board.conf
};

// One entry of a kind placed on a bus: its bus, its address and its place in the board file
// for messages ("i2c.20.devices.0x50").
struct Site {
    int bus = 0;
    int addr = 0;
    std::string where;
};

// A parser reports a fault of the board file by throwing it; init prints
// "boardsim: BOARDFILE: WHAT" and fails.
struct InitError {
    std::string what;
};
[[noreturn]] void bad(const std::string &what);

// Helpers for parsers. Numbers are decimal, 0x hex or 0 octal.
bool parse_number(const std::string &s, long *out);
long num(const YAML::Node &n, const std::string &where);
long num_or(const YAML::Node &map, const char *key, long dflt, const std::string &where);
std::vector<uint8_t> parse_hex(const std::string &text, const std::string &where);
std::string read_file(const std::filesystem::path &p, const std::string &where);
void write_file(const std::filesystem::path &p, const std::string &content);
// A file name of the board file: absolute, without . or ..; returned relative to /.
std::filesystem::path checked_abs_path(const std::string &s, const std::string &where);
// Places "data", "file" and "vpd" of a device into mem.
void fill_contents(const YAML::Node &dev, std::vector<uint8_t> &mem,
                   const std::filesystem::path &base, const std::string &where);
// A register of a board file: a value, or {value, access: rw|ro, mask, selfclear, readclear,
// inverse_of, stuck: {value, reads}}; values and masks cut to mask.
struct RegEntry {
    uint32_t value;
    uint32_t wmask;
    uint32_t selfclear = 0;
    uint32_t readclear = 0;
    int32_t inverse_of = -1;
    uint32_t stuck_value = 0;
    uint32_t stuck_reads = 0;
};
RegEntry reg_entry(const YAML::Node &desc, uint32_t value, uint32_t mask, const std::string &where);
long reg_number(const YAML::Node &key, const std::string &where); // 0 to 255

// Makes (or resets) the board directory dir from a board file, walking the kinds; 0, or 1
// with the fault printed as "boardsim: ...". This is `boardsim init`.
int init_board(const std::string &dir, const std::string &board_file);

// ---- boardsim ctl -------------------------------------------------------------------------

// One verb of `boardsim ctl DIR VERB ARGS...`. The board is open and locked while it runs;
// argv[0] is the verb. It returns the exit status, or kCtlUsage to have the usage printed
// (status 2).
struct CtlVerb {
    const char *verb;
    const char *arg_prefix; // nullptr, or argv[1] must begin with it ("mdio-"); verbs with a
                            // prefix are tried before those without
    const char *usage;      // its usage line(s) after "boardsim ctl DIR "
    int (*run)(Board &b, int argc, char **argv);
};
constexpr int kCtlUsage = -1;

// ---- the record ---------------------------------------------------------------------------

struct DeviceKind {
    const char *name; // "type: NAME" under i2c or mdio, or the section NAME
    Place place;
    // boardsim init: one entry (kI2c, kMdio: the device's map and its site), or the section
    // (kSection: a null node when the board file has none, site unused). nullptr: nothing
    // to parse (the kind is made by another kind's parser).
    void (*parse)(InitContext &ctx, const YAML::Node &node, const Site &site);
    // Board::open: the board.conf keys the kind owns, and the loader of one such line (args
    // after the key). Returns 0 or -errno with *err set; a fault of the line is -EINVAL.
    std::vector<const char *> conf_keys;
    int (*load)(Board &b, const std::string &key, std::istream &args, std::string *err);
    // boardsim ctl.
    std::span<const CtlVerb> verbs;
    // boardsim run: device nodes (names under /dev) the parser may create as DIR/dev/NAME;
    // each one present is placed at /dev/NAME. The preload shim serves them (sim/shim).
    std::vector<const char *> nodes;
    // boardsim run: pseudo-terminals (names under /dev) the kind stands behind, for each one
    // whose DIR/dev/NAME the parser made. The terminal is placed at /dev/NAME and serve() runs
    // its far side on the master descriptor, in a helper process that ends with the command.
    std::vector<const char *> ttys = {};
    void (*serve)(const std::string &dir, const std::string &name, int master) = nullptr;
};

// Every kind, in the order init parses them and board.conf lists them: a kind comes after
// those its instances refer to.
std::span<const DeviceKind *const> device_kinds();
// The kind of a board-file entry, or nullptr.
const DeviceKind *find_kind(Place place, const std::string &name);
// The kind owning a board.conf key, or nullptr.
const DeviceKind *kind_of_conf_key(const std::string &key);

} // namespace boardsim
