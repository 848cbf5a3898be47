// The table of device kinds, the helpers their board-file parsers share, and `boardsim init`,
// which walks the table.
#include "registry.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string_view>

#include "board.h"

namespace fs = std::filesystem;

namespace boardsim
{

extern const DeviceKind kKindCages, kKindCpld, kKindI2c, kKindEeprom, kKindRegs, kKindRegs16,
    kKindMdio, kKindPhy, kKindPhy3610, kKindGpio, kKindFiles, kKindSwitch, kKindPrograms, kKindMem,
    kKindNpu, kKindPorts, kKindSysfs, kKindTarnMcu, kKindFtw, kKindSfpTestBoard, kKindTrace,
    kKindMcp2210, kKindConsole;

namespace
{

// In the order of parsing and of board.conf: the cages first (they preset the levels of their
// presence lines in the CPLD and GPIO sections), then the CPLDs (their I2C and MDIO faces, and
// the resets of PHYs, refer to them), then the buses and what sits on them. One kind a line,
// so that adding one is one line.
const DeviceKind *const kKinds[] = {
    // clang-format off
    &kKindCages,
    &kKindCpld,
    &kKindI2c,
    &kKindEeprom,
    &kKindRegs,
    &kKindRegs16,
    &kKindMdio,
    &kKindPhy,
    &kKindPhy3610,
    &kKindGpio,
    &kKindFiles,
    &kKindSwitch,
    &kKindPrograms,
    &kKindMem,
    &kKindNpu,
    &kKindPorts,
    &kKindSysfs,
    &kKindTarnMcu,
    &kKindFtw,
    &kKindSfpTestBoard,
    &kKindTrace,
    &kKindMcp2210, // after sysfs: it adds its USB device to the tree
    &kKindConsole,
    // clang-format on
};

} // namespace

std::span<const DeviceKind *const> device_kinds()
{
    return kKinds;
}

const DeviceKind *find_kind(Place place, const std::string &name)
{
    // The place is part of the match, so a bus device and a section may share a name without being
    // confused.
    for (const DeviceKind *k : kKinds)
        if (k->place == place && name == k->name)
            return k;
    return nullptr;
}

const DeviceKind *kind_of_conf_key(const std::string &key)
{
    // A kind may own several keys; if two kinds claimed the same one, the earlier in the table
    // would win.
    for (const DeviceKind *k : kKinds)
        for (const char *c : k->conf_keys)
            if (key == c)
                return k;
    return nullptr;
}

void bad(const std::string &what)
{
    // Does not return, so callers need no return after it and can rely on the condition they
    // tested.
    throw InitError{what};
}

bool parse_number(const std::string &s, long *out)
{
    if (s.empty())
        return false;
    char *end = nullptr;
    // strtol() reports overflow only through errno and never clears it, so an old error would
    // otherwise reject a good number.
    errno = 0;
    // Base 0 takes the prefix into account: 0x50 gives 80, 010 gives 8 and 12 gives 12. Text left
    // over, as in 12abc, is refused below, and *out then stays untouched.
    long v = strtol(s.c_str(), &end, 0);
    if (errno || *end != '\0')
        return false;
    *out = v;
    return true;
}

long num(const YAML::Node &n, const std::string &where)
{
    long v;
    if (!n.IsScalar() || !parse_number(n.Scalar(), &v))
        bad(where + ": not a number");
    return v;
}

long num_or(const YAML::Node &map, const char *key, long dflt, const std::string &where)
{
    const YAML::Node n = map[key];
    // The default stands in only for a missing key; a key that is present but not a number is
    // still a fault.
    return n ? num(n, where + "." + key) : dflt;
}

std::vector<uint8_t> parse_hex(const std::string &text, const std::string &where)
{
    std::vector<uint8_t> out;
    std::string digits;
    // Whitespace is dropped before the digits are paired, so it may stand anywhere: "1 23 4" gives
    // 0x12 and 0x34.
    for (char c : text)
        if (!isspace(static_cast<unsigned char>(c)))
            digits += c;
    if (digits.size() % 2)
        bad(where + ": odd number of hex digits");
    for (size_t i = 0; i < digits.size(); i += 2) {
        char *end;
        std::string byte = digits.substr(i, 2);
        unsigned long v = strtoul(byte.c_str(), &end, 16);
        if (*end)
            bad(where + ": bad hex digits \"" + byte + "\"");
        out.push_back(static_cast<uint8_t>(v));
    }
    return out;
}

std::string read_file(const fs::path &p, const std::string &where)
{
    std::ifstream in(p, std::ios::binary);
    if (!in)
        bad(where + ": cannot read " + p.string());
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const fs::path &p, const std::string &content)
{
    // Callers may name a file in a folder that does not exist yet, such as a program's folder
    // under standins.
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out)
        bad("cannot write " + p.string());
}

// Absolute, normalised, and without any step out of the tree it names.
fs::path checked_abs_path(const std::string &s, const std::string &where)
{
    if (s.empty() || s[0] != '/')
        bad(where + ": path must be absolute: " + s);
    // Whole path components are compared, so a name like a..b passes while /a/../b does not.
    for (const auto &part : fs::path(s))
        if (part == ".." || part == ".")
            bad(where + ": path must not hold . or ..: " + s);
    // Joining an absolute path to a folder would discard the folder, so /etc/x is handed back as
    // etc/x.
    return fs::path(s).relative_path();
}

// "data" (hex at offset 0, or a map of offset to hex), "file" (raw contents) and "vpd" (a
// sealed image of the pairs).
void fill_contents(const YAML::Node &dev, std::vector<uint8_t> &mem, const fs::path &base,
                   const std::string &where)
{
    auto place = [&](size_t off, const std::vector<uint8_t> &bytes, const std::string &what) {
        // The offset is tested first so that the subtraction cannot wrap. In a 256-byte device, 8
        // bytes at offset 250 are refused because only 6 remain.
        if (off > mem.size() || bytes.size() > mem.size() - off)
            bad(where + ": " + what + " does not fit into the device");
        std::copy(bytes.begin(), bytes.end(), mem.begin() + static_cast<long>(off));
    };
    // The three sources are laid down in the order file, vpd, data, each over the one before, so
    // data can patch single bytes of an image.
    if (const YAML::Node f = dev["file"]) {
        std::string raw = read_file(base / f.as<std::string>(), where);
        place(0, std::vector<uint8_t>(raw.begin(), raw.end()), "file");
    }
    if (const YAML::Node v = dev["vpd"]) {
        std::vector<std::pair<std::string, std::string>> pairs;
        for (const auto &kv : v)
            pairs.emplace_back(kv.first.as<std::string>(), kv.second.as<std::string>());
        place(0, vpd_image(pairs), "vpd image");
    }
    if (const YAML::Node d = dev["data"]) {
        if (d.IsScalar()) {
            place(0, parse_hex(d.Scalar(), where + ".data"), "data");
        } else {
            for (const auto &kv : d)
                place(static_cast<size_t>(num(kv.first, where + ".data")),
                      parse_hex(kv.second.as<std::string>(), where + ".data"), "data");
        }
    }
}

RegEntry reg_entry(const YAML::Node &desc, uint32_t value, uint32_t mask, const std::string &where)
{
    RegEntry r{value & mask, mask};
    // A bare number gives the value alone; the register stays writable in all bits of mask.
    if (desc.IsScalar()) {
        r.value = static_cast<uint32_t>(num(desc, where)) & mask;
        return r;
    }
    r.value = static_cast<uint32_t>(num_or(desc, "value", value, where)) & mask;
    std::string access = desc["access"] ? desc["access"].as<std::string>() : "rw";
    if (access != "rw" && access != "ro")
        bad(where + ": access must be rw or ro");
    r.wmask = access == "ro" ? 0 : mask;
    // An explicit mask overrides what access chose: ro with mask 0x0f leaves the low four bits
    // writable.
    r.wmask = static_cast<uint32_t>(num_or(desc, "mask", r.wmask, where)) & mask;
    r.selfclear = static_cast<uint32_t>(num_or(desc, "selfclear", 0, where)) & mask;
    r.readclear = static_cast<uint32_t>(num_or(desc, "readclear", 0, where)) & mask;
    if (desc["inverse_of"]) {
        long other = num(desc["inverse_of"], where + ".inverse_of");
        if (other < 0 || other >= 256)
            bad(where + ".inverse_of: register outside 0 to 255");
        r.inverse_of = static_cast<int32_t>(other);
    }
    if (const YAML::Node stuck = desc["stuck"]) {
        r.stuck_value = static_cast<uint32_t>(num_or(stuck, "value", 0, where)) & mask;
        // A stuck entry without a count affects one read.
        r.stuck_reads = static_cast<uint32_t>(num_or(stuck, "reads", 1, where));
    }
    return r;
}

long reg_number(const YAML::Node &key, const std::string &where)
{
    long r = num(key, where);
    if (r < 0 || r > 255)
        bad(where + "." + key.Scalar() + ": register outside 0 to 255");
    return r;
}

int init_board(const std::string &dir, const std::string &board_file)
{
    try {
        YAML::Node board = YAML::LoadFile(board_file);
        // File names in the board file are relative to its own folder, not to the working
        // directory.
        fs::path base = fs::absolute(board_file).parent_path();
        // Resetting removes the board's folders: never do that to a folder that holds
        // something else.
        if (fs::exists(dir) && !fs::is_empty(dir) && !fs::exists(fs::path(dir) / "board.conf"))
            bad(dir + " holds something other than a board; not touching it");
        fs::create_directories(dir);
        // A fresh board: whatever an earlier board left in the directory goes.
        for (const char *sub :
             {"state", "dev", "files", "sys", "tmp", "run", "shm", ".mnt", "lib", "standins"})
            fs::remove_all(fs::path(dir) / sub);
        for (const char *f : {"board.conf", "trace.log", "syslog.log", "programs.log"})
            fs::remove(fs::path(dir) / f);
        for (const char *sub : {"state", "dev", "files", "sys", "run", ".mnt", "standins"})
            fs::create_directories(fs::path(dir) / sub);
        for (const char *sub : {"tmp", "shm"}) {
            fs::create_directories(fs::path(dir) / sub);
            // The mode given at creation is cut by the umask, so the world-writable sticky mode is
            // set afterwards.
            chmod((fs::path(dir) / sub).c_str(), 01777);
        }
        fs::copy_file(board_file, fs::path(dir) / "board.yaml",
                      fs::copy_options::overwrite_existing);
        std::ostringstream conf;
        conf << "# compiled from " << fs::absolute(board_file).string() << "\n";
        // Parsers work on a clone, so the entries they add do not reach the loaded document. Their
        // conf lines gather in memory.
        InitContext ctx{dir, base, YAML::Clone(board), conf};
        for (const DeviceKind *k : kKinds)
            if (k->place == Place::kSection && k->parse)
                k->parse(ctx, ctx.board[k->name], Site{});
        write_file(fs::path(dir) / "state/faults", std::string(kFaultStateSize, '\0'));
        // Written once all section parsers have returned, so a fault in the board file cannot
        // leave a half-filled board.conf.
        write_file(fs::path(dir) / "board.conf", conf.str());
        write_file(fs::path(dir) / "trace.log", "");
    } catch (const InitError &e) {
        fprintf(stderr, "boardsim: %s: %s\n", board_file.c_str(), e.what.c_str());
        return 1;
    } catch (const YAML::Exception &e) {
        fprintf(stderr, "boardsim: %s: %s\n", board_file.c_str(), e.what());
        return 1;
    } catch (const fs::filesystem_error &e) {
        fprintf(stderr, "boardsim: %s\n", e.what());
        return 1;
    }
    return 0;
}

} // namespace boardsim
