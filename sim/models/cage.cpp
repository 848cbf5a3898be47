// SFP and QSFP cages and the modules in them. A module is one or two EEPROM devices on the
// cage's virtual I2C bus (A0h and A2h of SFF-8472, or SFF-8636 memory with its page byte),
// made from the board file's identification with check codes that are right, wrong or over
// an all-zero range. The cage shows its module on a presence line and latches a change flag
// when one is inserted or removed; QSFP modules that share a bus answer only while their
// module-select line is active. `ctl cage NAME insert|remove|state` plugs and pulls modules.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "board.h"
#include "registry.h"

namespace boardsim
{

namespace
{

constexpr int kIdSfp = 3;
constexpr int kIdNoAnswer = 255;
constexpr int kModuleAddr = 0x50;
constexpr int kDiagAddr = 0x51;
constexpr int kStringLen = 16;

struct Cage : Board::Part {
    int bus = 0;
    BoardLine present; // at its active level while a module is in
    BoardLine event;   // set to its active level on every insert and remove
    std::vector<Device *> modules;
};

std::string part_key(const std::string &name)
{
    return "cage-" + name;
}

std::string module_state_path(const std::string &dir, const std::string &cage, int addr)
{
    char name[16];
    snprintf(name, sizeof name, "-0x%02x", addr);
    return dir + "/state/cage-" + cage + name;
}

// ---- board file ----

const char *cpld_section(char id)
{
    return id == '0' ? "main" : id == 'A' ? "A" : "B";
}

// {cpld: main|A|B, reg, bit, level} or {gpio: CHIP, line, level}.
BoardLine board_line(const YAML::Node &n, const std::string &where)
{
    BoardLine l;
    if (!n)
        return l;
    l.level = static_cast<int>(num_or(n, "level", 1, where));
    if (l.level != 0 && l.level != 1)
        bad(where + ".level: 0 or 1");
    if (n["gpio"]) {
        l.kind = 'g';
        l.chip = static_cast<int>(num(n["gpio"], where + ".gpio"));
        l.line = static_cast<int>(num_or(n, "line", 0, where));
        if (l.chip < 0 || l.chip >= kGpioChips || l.line < 0 || l.line >= kGpioLines)
            bad(where + ": gpio chip 0 to 15, line 0 to 255");
        return l;
    }
    std::string name = n["cpld"] ? n["cpld"].as<std::string>() : "";
    l.cpld = name == "main" ? '0' : name == "A" ? 'A' : name == "B" ? 'B' : 0;
    if (!l.cpld)
        bad(where + ": {cpld: main|A|B, reg, bit, level} or {gpio: CHIP, line, level}");
    l.kind = 'c';
    l.reg = static_cast<int>(num_or(n, "reg", 0, where));
    l.bit = static_cast<int>(num_or(n, "bit", 0, where));
    if (l.reg < 0 || l.reg > 255 || l.bit < 0 || l.bit > (l.cpld == '0' ? 31 : 15))
        bad(where + ": reg 0 to 255 and a bit of the register");
    return l;
}

std::string line_text(const BoardLine &l)
{
    char s[48];
    if (l.kind == 'g')
        snprintf(s, sizeof s, "gpio:%d:%d:%d", l.chip, l.line, l.level);
    else if (l.kind == 'c')
        snprintf(s, sizeof s, "cpld:%c:%d:%d:%d", l.cpld, l.reg, l.bit, l.level);
    else
        snprintf(s, sizeof s, "-");
    return s;
}

bool parse_line_text(const std::string &text, BoardLine *out)
{
    BoardLine l;
    char id, end;
    if (text == "-") {
        *out = l;
        return true;
    }
    if (sscanf(text.c_str(), "gpio:%i:%i:%i%c", &l.chip, &l.line, &l.level, &end) == 3) {
        l.kind = 'g';
    } else if (sscanf(text.c_str(), "cpld:%c:%i:%i:%i%c", &id, &l.reg, &l.bit, &l.level, &end) ==
                   4 &&
               cpld_slot(id) >= 0 && l.reg >= 0 && l.reg <= 255 && l.bit >= 0 && l.bit < 32) {
        l.kind = 'c';
        l.cpld = id;
    } else {
        return false;
    }
    *out = l;
    return l.level == 0 || l.level == 1;
}

// The level a line has when the board starts, written into the GPIO or CPLD section of the
// board file, which are parsed after the cages.
void preset_line(InitContext &ctx, const BoardLine &l, bool active, const std::string &where)
{
    long level = active ? l.level : !l.level;
    if (l.kind == 'g') {
        YAML::Node chip = ctx.board["gpio"][std::to_string(l.chip)];
        chip["levels"][std::to_string(l.line)] = level;
        return;
    }
    YAML::Node cpld = ctx.board["cpld"][cpld_section(l.cpld)];
    if (!cpld.IsMap())
        bad(where + ": the board has no CPLD " + cpld_section(l.cpld));
    YAML::Node regs = cpld["registers"];
    for (auto kv : regs) {
        if (reg_number(kv.first, where) != l.reg)
            continue;
        bool plain = kv.second.IsScalar();
        long v = plain ? num(kv.second, where) : num_or(kv.second, "value", 0, where);
        v = (v & ~(1l << l.bit)) | level << l.bit;
        if (plain)
            regs[kv.first] = v;
        else
            kv.second["value"] = v;
        return;
    }
    regs[std::to_string(l.reg)] = level << l.bit;
}

void put_string(std::vector<uint8_t> &mem, size_t off, const std::string &s)
{
    for (size_t i = 0; i < kStringLen; i++)
        mem[off + i] = i < s.size() ? static_cast<uint8_t>(s[i]) : ' ';
}

// {OFFSET: HEX, ...} into the first limit bytes of mem.
void place(std::vector<uint8_t> &mem, const YAML::Node &data, size_t limit,
           const std::string &where)
{
    for (const auto &kv : data) {
        long off = num(kv.first, where);
        std::vector<uint8_t> b = parse_hex(kv.second.as<std::string>(), where);
        if (off < 0 || static_cast<size_t>(off) > limit || b.size() > limit - off)
            bad(where + ": bytes beyond the memory");
        std::copy(b.begin(), b.end(), mem.begin() + off);
    }
}

// The check code of [first, last] in the byte after it: good, bad (one off), or zero (the
// range and its check byte all 0).
void check_code(std::vector<uint8_t> &mem, size_t first, size_t last, const std::string &how,
                const std::string &where)
{
    if (how == "zero") {
        std::fill(mem.begin() + static_cast<long>(first), mem.begin() + static_cast<long>(last) + 2,
                  0);
        return;
    }
    if (how != "good" && how != "bad")
        bad(where + ": good, bad or zero");
    uint8_t sum = 0;
    for (size_t i = first; i <= last; i++)
        sum = static_cast<uint8_t>(sum + mem[i]);
    mem[last + 1] = how == "good" ? sum : static_cast<uint8_t>(sum + 1);
}

// The module's A0h memory: SFF-8472 (256 bytes) or SFF-8636 (lower memory, then upper page 0
// and further pages behind byte 127, each byte of page N reading N).
std::vector<uint8_t> module_memory(const YAML::Node &m, long id, long *pages,
                                   const std::string &where)
{
    std::string cc = m["check"] ? m["check"].as<std::string>() : "good";
    std::string cc_ext = m["check_ext"] ? m["check_ext"].as<std::string>() : cc;
    auto text = [&](const char *key) { return m[key] ? m[key].as<std::string>() : ""; };
    *pages = 0;
    if (id == kIdNoAnswer)
        return std::vector<uint8_t>(256, 0xff);
    if (id == kIdSfp) {
        std::vector<uint8_t> a0(256, 0);
        a0[0] = static_cast<uint8_t>(id);
        a0[1] = 4;                                                      // serial ID over 2-wire
        a0[2] = static_cast<uint8_t>(num_or(m, "connector", 7, where)); // LC
        put_string(a0, 20, text("vendor"));
        put_string(a0, 40, text("pn"));
        put_string(a0, 68, text("sn"));
        place(a0, m["data"], 256, where + ".data");
        check_code(a0, 0, 62, cc, where + ".check");
        check_code(a0, 64, 94, cc_ext, where + ".check_ext");
        return a0;
    }
    *pages = num_or(m, "pages", 4, where);
    long page = num_or(m, "page", 0, where);
    if (*pages < 1 || *pages > 255 || page < 0 || page >= *pages)
        bad(where + ": pages 1 to 255, page below pages");
    std::vector<uint8_t> a0(static_cast<size_t>(128 + 128 * *pages), 0);
    for (long p = 1; p < *pages; p++)
        std::fill(a0.begin() + 128 + 128 * p, a0.begin() + 256 + 128 * p, static_cast<uint8_t>(p));
    a0[0] = a0[128] = static_cast<uint8_t>(id);
    a0[130] = static_cast<uint8_t>(num_or(m, "connector", 0x23, where)); // no separable connector
    put_string(a0, 148, text("vendor"));
    put_string(a0, 168, text("pn"));
    put_string(a0, 196, text("sn"));
    place(a0, m["data"], 256, where + ".data");
    check_code(a0, 128, 190, cc, where + ".check");
    check_code(a0, 192, 222, cc_ext, where + ".check_ext");
    a0[127] = static_cast<uint8_t>(page);
    return a0;
}

void parse_cage(InitContext &ctx, const std::string &name, const YAML::Node &c)
{
    std::string where = "cages." + name;
    for (char ch : name)
        if (!isalnum(static_cast<unsigned char>(ch)) && ch != '_')
            bad(where + ": names are letters, digits and _");
    long bus = num_or(c, "bus", -1, where);
    if (bus < 0 || bus >= kI2cBuses)
        bad(where + ".bus: a virtual bus 0 to 63");
    BoardLine present = board_line(c["present"], where + ".present");
    BoardLine event = board_line(c["event"], where + ".event");
    BoardLine modsel = board_line(c["modsel"], where + ".modsel");
    if (!present.kind)
        bad(where + ".present: every cage has a presence line");
    bool inserted = !c["inserted"] || c["inserted"].as<bool>();
    preset_line(ctx, present, inserted, where + ".present");
    ctx.conf << "cage " << name << " " << bus << " " << line_text(present) << " "
             << line_text(event) << "\n";

    const YAML::Node m = c["module"] ? c["module"] : YAML::Node(YAML::NodeType::Map);
    long id = num_or(m, "id", kIdSfp, where + ".module");
    if (id < 0 || id > 255)
        bad(where + ".module.id: a byte");
    long pages;
    std::vector<uint8_t> a0 = module_memory(m, id, &pages, where + ".module");
    auto module_device = [&](int addr, const std::vector<uint8_t> &mem, long npages) {
        std::string path = module_state_path(ctx.dir, name, addr);
        int r = create_device_state(path, mem);
        if (r == 0 && !inserted) {
            DeviceState st{};
            std::string raw = read_file(path, where);
            memcpy(&st, raw.data(), sizeof st);
            st.absent = 1;
            raw.replace(0, sizeof st, reinterpret_cast<const char *>(&st), sizeof st);
            write_file(path, raw);
        }
        if (r < 0)
            bad(where + ": " + strerror(-r));
        ctx.conf << "sffmodule " << name << " " << std::hex << addr << std::dec << " " << npages
                 << " " << line_text(modsel) << "\n";
    };
    module_device(kModuleAddr, a0, pages);
    if (id == kIdSfp) {
        std::vector<uint8_t> a2(256, 0);
        place(a2, m["diag"], 256, where + ".module.diag");
        module_device(kDiagAddr, a2, 0);
    }
}

void parse_cages(InitContext &ctx, const YAML::Node &cages, const Site &)
{
    for (const auto &kv : cages)
        parse_cage(ctx, kv.first.as<std::string>(), kv.second);
}

// ---- board.conf ----

int load_cage(Board &b, const std::string &key, std::istream &in, std::string *err)
{
    std::string name, present, event, select;
    in >> name;
    if (key == "cage") {
        auto c = std::make_unique<Cage>();
        in >> c->bus >> present >> event;
        if (!in || b.part<Cage>(part_key(name)) || !parse_line_text(present, &c->present) ||
            !parse_line_text(event, &c->event))
            return -EINVAL;
        b.add_part(part_key(name), std::move(c));
        return 0;
    }
    // A module of the cage named before it: single-byte offsets, no write cycle, pages
    // behind byte 127.
    Cage *c = b.part<Cage>(part_key(name));
    uint16_t addr;
    EepromConfig cfg;
    in >> std::hex >> addr >> std::dec >> cfg.pages >> select;
    BoardLine sel;
    if (!in || !c || !parse_line_text(select, &sel))
        return -EINVAL;
    cfg.size = cfg.pages ? 128 + 128 * cfg.pages : 256;
    cfg.write_us = 0;
    Device *d = b.add_device("eeprom", c->bus, addr, cfg.size, cfg.size, err,
                             module_state_path(b.dir(), name, addr));
    if (!d)
        return -EINVAL;
    d->eeprom = cfg;
    d->select = sel;
    d->model = std::make_unique<Eeprom>(cfg, *d->st, std::span<uint8_t>(d->data, cfg.size));
    c->modules.push_back(d);
    return 0;
}

// ---- ctl ----

int ctl_cage(Board &b, int argc, char **argv)
{
    if (argc != 3)
        return kCtlUsage;
    std::string verb = argv[2];
    Cage *c = b.part<Cage>(part_key(argv[1]));
    if (!c) {
        fprintf(stderr, "boardsim: no cage %s\n", argv[1]);
        return 1;
    }
    if (verb == "state") {
        bool inserted = !c->modules.empty() && !c->modules[0]->st->absent;
        printf("inserted=%d present=%d event=%d\n", inserted, b.line_active(c->present),
               b.line_active(c->event));
        return 0;
    }
    if (verb != "insert" && verb != "remove")
        return kCtlUsage;
    bool in = verb == "insert";
    for (Device *d : c->modules)
        d->st->absent = in ? 0 : 1;
    b.set_line(c->present, in);
    b.set_line(c->event, true);
    return 0;
}

const CtlVerb kVerbs[] = {
    {"cage", nullptr, "cage NAME insert|remove|state", ctl_cage},
};

} // namespace

extern const DeviceKind kKindCages = {
    "cages", Place::kSection, parse_cages, {"cage", "sffmodule"}, load_cage, kVerbs, {},
};

} // namespace boardsim
