// Board-file entries and `boardsim ctl` commands of the simulated SFP/QSFP cages: the cage's
// lines, and the module's memory made from its identification with check codes that are
// right, wrong or over an all-zero range.
#include "sff_module_cmd.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "board.h"
#include "boardsim.h"
#include "sff_module.h"

namespace boardsim
{

namespace
{

// Turns the cage entries of a board file into board.conf lines and module state files, and later
// sets and drives those cages on an opened Board. For each entry add_cage checks the lines and
// numbers first, then builds a memory image, lays the given data over it and only then computes
// the check codes. A wrong value throws CageError through bad, which add_cages catches and returns
// as text; output written by then is not undone here. power_up_cages and ctl_cage run afterwards
// and change shared board state instead of files.
struct CageError {
    std::string what;
};

[[noreturn]] void bad(const std::string &what)
{
    throw CageError{what};
}

// A missing key gives dflt, but a key that is there with no value, a list or unparsable text is an
// error. The range is left to the caller.
long number(const YAML::Node &map, const char *key, long dflt, const std::string &where)
{
    const YAML::Node n = map[key];
    long v = dflt;
    if (n && (!n.IsScalar() || !parse_number(n.Scalar(), &v)))
        bad(where + "." + key + ": not a number");
    return v;
}

std::string text(const YAML::Node &map, const char *key)
{
    return map[key] ? map[key].as<std::string>() : "";
}

// {cpld: main|A|B, reg, bit, level} or {gpio: CHIP, line, level}.
BoardLine board_line(const YAML::Node &n, const std::string &where)
{
    BoardLine l;
    // A missing entry gives a line with no kind set, which is how add_cage notices a cage without
    // a presence line.
    if (!n)
        return l;
    l.level = static_cast<int>(number(n, "level", 1, where));
    if (l.level != 0 && l.level != 1)
        bad(where + ".level: 0 or 1");
    // With both gpio and cpld given, gpio wins and cpld is not looked at.
    if (n["gpio"]) {
        l.kind = 'g';
        l.chip = static_cast<int>(number(n, "gpio", 0, where));
        l.line = static_cast<int>(number(n, "line", 0, where));
        if (l.chip < 0 || l.chip >= kGpioChips || l.line < 0 || l.line >= kGpioLines)
            bad(where + ": gpio chip 0 to 15, line 0 to 255");
        return l;
    }
    std::string name = n["cpld"] ? text(n, "cpld") : "";
    // The main CPLD's id is the character '0', not the number 0, so the test below fails only for
    // unknown names.
    l.cpld = name == "main" ? '0' : name == "A" ? 'A' : name == "B" ? 'B' : 0;
    if (!l.cpld)
        bad(where + ": {cpld: main|A|B, reg, bit, level} or {gpio: CHIP, line, level}");
    l.kind = 'c';
    l.reg = static_cast<int>(number(n, "reg", 0, where));
    l.bit = static_cast<int>(number(n, "bit", 0, where));
    // The main CPLD's registers take bits up to 31, those of A and B up to 15: bit 16 passes for
    // main and is refused for A.
    if (l.reg < 0 || l.reg > 255 || l.bit < 0 || l.bit > (l.cpld == '0' ? 31 : 15))
        bad(where + ": reg 0 to 255 and a bit of the register");
    return l;
}

// {OFFSET: HEX, ...} into mem.
void place(std::vector<uint8_t> &mem, const YAML::Node &data, size_t limit,
           const std::string &where)
{
    // Entries are laid down in map order, so where two overlap the later one stands. The caller
    // must pass a mem of at least limit bytes.
    for (const auto &kv : data) {
        long off;
        if (!parse_number(kv.first.Scalar(), &off) || off < 0)
            bad(where + ": offsets are numbers");
        std::vector<uint8_t> b;
        if (!parse_hex_text(kv.second.as<std::string>(), &b))
            bad(where + ": bad hex bytes");
        // Testing the offset first keeps the subtraction from wrapping. With limit 256 and offset
        // 250, 6 bytes fit and 7 are refused.
        if (static_cast<size_t>(off) > limit || b.size() > limit - static_cast<size_t>(off))
            bad(where + ": bytes beyond the memory");
        std::copy(b.begin(), b.end(), mem.begin() + off);
    }
}

void put_string(std::vector<uint8_t> &mem, size_t off, const std::string &s)
{
    // Fields are 16 bytes padded with spaces: longer text is cut, and a missing entry becomes 16
    // spaces.
    for (size_t i = 0; i < 16; i++)
        mem[off + i] = i < s.size() ? static_cast<uint8_t>(s[i]) : ' ';
}

// The check code of [first, last] in the byte after it: good, bad (one off) or zero (the range
// and its check byte all 0).
void check_code(std::vector<uint8_t> &mem, size_t first, size_t last, const std::string &how,
                const std::string &where)
{
    // This also wipes what was placed in the range before, even an id byte. The end is exclusive
    // and the check byte sits at last + 1, hence the 2: range 0 to 62 clears bytes 0 to 63.
    if (how == "zero") {
        std::fill(mem.begin() + static_cast<long>(first), mem.begin() + static_cast<long>(last) + 2,
                  0);
        return;
    }
    // The code is the low eight bits of the sum. For bad, a sum of 0xff wraps to 0x00, which still
    // differs.
    uint8_t sum = 0;
    for (size_t i = first; i <= last; i++)
        sum = static_cast<uint8_t>(sum + mem[i]);
    if (how != "good" && how != "bad")
        bad(where + ": good, bad or zero");
    mem[last + 1] = how == "good" ? sum : static_cast<uint8_t>(sum + 1);
}

constexpr int kIdSfp = 3;
constexpr int kIdNoAnswer = 255;

void add_cage(std::ostream &conf, const std::string &dir, const std::string &name,
              const YAML::Node &c)
{
    std::string where = "cages." + name;
    // The name becomes one field of a space-separated line and is used to make the state file's
    // path, so spaces and slashes must not get in.
    for (char ch : name)
        if (!isalnum(static_cast<unsigned char>(ch)) && ch != '_')
            bad(where + ": names are letters, digits and _");
    long bus = number(c, "bus", -1, where);
    if (bus < 0 || bus >= kI2cBuses)
        bad(where + ".bus: a virtual bus 0 to 63");
    BoardLine present = board_line(c["present"], where + ".present");
    BoardLine event = board_line(c["event"], where + ".event");
    BoardLine modsel = board_line(c["modsel"], where + ".modsel");
    if (!present.kind)
        bad(where + ".present: every cage has a presence line");
    bool inserted = !c["inserted"] || c["inserted"].as<bool>();
    // Board::open reads board.conf from top to bottom, so the cage's line goes ahead of the
    // sffmodule lines that name it.
    conf << "cage " << name << " " << bus << " " << board_line_text(present) << " "
         << board_line_text(event) << " " << inserted << "\n";

    const YAML::Node m = c["module"] ? c["module"] : YAML::Node(YAML::NodeType::Map);
    std::string mw = where + ".module";
    long id = number(m, "id", kIdSfp, mw);
    if (id < 0 || id > 255)
        bad(mw + ".id: a byte");
    std::string cc = m["check"] ? text(m, "check") : "good";
    // Without check_ext the second code follows the first: check: bad alone spoils both, and
    // adding check_ext: good spoils only the first.
    std::string cc_ext = m["check_ext"] ? text(m, "check_ext") : cc;
    long pages = 0;
    std::vector<uint8_t> a0;
    // Every byte reads 0xff here; the vendor, data and check entries are not used for this id.
    if (id == kIdNoAnswer) {
        a0.assign(256, 0xff);
    } else if (id == kIdSfp) {
        a0.assign(256, 0);
        a0[0] = static_cast<uint8_t>(id);
        a0[1] = 4;                                                   // serial ID set by two-wire
        a0[2] = static_cast<uint8_t>(number(m, "connector", 7, mw)); // LC
        put_string(a0, 20, text(m, "vendor"));
        put_string(a0, 40, text(m, "pn"));
        put_string(a0, 68, text(m, "sn"));
        // Data goes in before the codes so that they cover it. Bytes placed at 63 or 95 are lost,
        // since the check codes are written there.
        place(a0, m["data"], 256, mw + ".data");
        check_code(a0, 0, 62, cc, mw + ".check");
        check_code(a0, 64, 94, cc_ext, mw + ".check_ext");
    } else {
        // SFF-8636: lower memory, then upper page 0 and further pages behind byte 127; a
        // further page's bytes all read its number.
        pages = number(m, "pages", 4, mw);
        long page = number(m, "page", 0, mw);
        if (pages < 1 || pages > 255 || page < 0 || page >= pages)
            bad(mw + ": pages 1 to 255, page below pages");
        // Page p begins at 128 + 128 * p. Four pages make 640 bytes, with page 2 at 384 to 511,
        // all reading 2.
        a0.assign(static_cast<size_t>(128 + 128 * pages), 0);
        for (long p = 1; p < pages; p++)
            std::fill(a0.begin() + 128 + 128 * p, a0.begin() + 256 + 128 * p,
                      static_cast<uint8_t>(p));
        a0[0] = a0[128] = static_cast<uint8_t>(id);
        a0[130] = static_cast<uint8_t>(number(m, "connector", 0x23, mw)); // no separable connector
        put_string(a0, 148, text(m, "vendor"));
        put_string(a0, 168, text(m, "pn"));
        put_string(a0, 196, text(m, "sn"));
        // The limit of 256 keeps data to lower memory and page 0; further pages keep their fill.
        place(a0, m["data"], 256, mw + ".data");
        check_code(a0, 128, 190, cc, mw + ".check");
        check_code(a0, 192, 222, cc_ext, mw + ".check_ext");
        // Set after the data, so the page entry wins over a byte placed at 127. It lies outside
        // both check ranges and leaves the codes right.
        a0[127] = static_cast<uint8_t>(page);
    }
    auto module_device = [&](int addr, const std::vector<uint8_t> &mem, long npages) {
        int r = create_device_state(cage_module_state_path(dir, name, addr), mem);
        if (r < 0)
            bad(where + ": " + strerror(-r));
        // Only the address is in hex; the stream is put back to decimal because later numbers go
        // through it too.
        conf << "sffmodule " << name << " " << bus << " " << std::hex << addr << std::dec << " "
             << npages << " " << board_line_text(modsel) << "\n";
    };
    module_device(0x50, a0, pages);
    // Only this id gets a second device, at 0x51: zeros overlaid with diag, with no check code
    // computed.
    if (id == kIdSfp) {
        std::vector<uint8_t> a2(256, 0);
        place(a2, m["diag"], 256, mw + ".diag");
        module_device(0x51, a2, 0);
    }
}

} // namespace

std::string add_cages(std::ostream &conf, const std::string &dir, const YAML::Node &cages)
{
    try {
        for (const auto &kv : cages)
            add_cage(conf, dir, kv.first.as<std::string>(), kv.second);
    } catch (const CageError &e) {
        return e.what;
    }
    return "";
}

void power_up_cages(Board &b)
{
    BoardLock hold(b);
    for (auto &c : b.cages()) {
        // Board::target passes over absent devices, so a module that starts outside its cage does
        // not answer. The presence line is set under the same lock to agree with that.
        for (Device *d : c->modules)
            d->st->absent = c->inserted_at_start ? 0 : 1;
        board_line_set(b, c->present, c->inserted_at_start);
    }
}

int ctl_cage(Board &b, int argc, char **argv)
{
    Cage *c = argc == 3 ? b.cage(argv[1]) : nullptr;
    std::string verb = argc == 3 ? argv[2] : "";
    if (!c || (verb != "insert" && verb != "remove" && verb != "state")) {
        // An unknown cage exits with 1, a wrong count of arguments or verb with 2. The usage text
        // has no %s and ignores the extra argument.
        fprintf(stderr,
                argc == 3 && !c ? "boardsim: no cage %s\n"
                                : "usage: boardsim ctl DIR cage NAME insert|remove|state\n",
                argc > 1 ? argv[1] : "");
        return argc == 3 && !c ? 1 : 2;
    }
    if (verb == "state")
        printf("%s\n", cage_state(b, *c).c_str());
    else
        cage_insert(b, *c, verb == "insert");
    return 0;
}

} // namespace boardsim
