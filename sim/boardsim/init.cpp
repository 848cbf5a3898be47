// `boardsim init`: turns a board file into a board directory. The board file is read only
// here; everything else reads the compiled board.conf and the state files.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <yaml-cpp/yaml.h>

#include "board.h"
#include "boardsim.h"
#include "mdio.h"
#include "npu_model.h"
#include "phy3610_cmd.h"
#include "regfile.h"

namespace fs = std::filesystem;

namespace boardsim
{

bool parse_number(const std::string &s, long *out)
{
    if (s.empty())
        return false;
    char *end = nullptr;
    errno = 0;
    long v = strtol(s.c_str(), &end, 0);
    if (errno || *end != '\0')
        return false;
    *out = v;
    return true;
}

namespace
{

struct InitError {
    std::string what;
};

[[noreturn]] void bad(const std::string &what)
{
    throw InitError{what};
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
    return n ? num(n, where + "." + key) : dflt;
}

std::vector<uint8_t> parse_hex(const std::string &text, const std::string &where)
{
    std::vector<uint8_t> out;
    std::string digits;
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
    for (const auto &part : fs::path(s))
        if (part == ".." || part == ".")
            bad(where + ": path must not hold . or ..: " + s);
    return fs::path(s).relative_path();
}

// Bytes placed into a device: "data" (hex at offset 0, or a map of offset to hex),
// "file" (raw contents) and, for EEPROMs, "vpd" (a sealed image of the pairs).
void fill_contents(const YAML::Node &dev, std::vector<uint8_t> &mem, const fs::path &base,
                   const std::string &where)
{
    auto place = [&](size_t off, const std::vector<uint8_t> &bytes, const std::string &what) {
        if (off > mem.size() || bytes.size() > mem.size() - off)
            bad(where + ": " + what + " does not fit into the device");
        std::copy(bytes.begin(), bytes.end(), mem.begin() + static_cast<long>(off));
    };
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

void add_eeprom(std::ostream &conf, const std::string &dir, int bus, int addr,
                const YAML::Node &dev, const fs::path &base, const std::string &where)
{
    EepromConfig c;
    c.size = static_cast<uint32_t>(num_or(dev, "size", 256, where));
    int bits = static_cast<int>(num_or(dev, "offset_bits", c.size > 256 ? 16 : 8, where));
    if (bits != 8 && bits != 16)
        bad(where + ": offset_bits must be 8 or 16");
    c.offset_bytes = bits / 8;
    if (c.size == 0 || c.size > (bits == 8 ? 256u : 65536u))
        bad(where + ": size does not suit the offset width");
    c.page = static_cast<uint32_t>(num_or(dev, "page", bits == 8 ? 16 : 32, where));
    if (c.page == 0 || c.size % c.page)
        bad(where + ": page must divide size");
    long write_us = num_or(dev, "write_us", num_or(dev, "write_ms", 5, where) * 1000, where);
    if (write_us < 0)
        bad(where + ": negative write time");
    c.write_us = static_cast<uint32_t>(write_us);
    long pages = num_or(dev, "pages", 0, where);
    if (pages < 0 || pages > 255 || (pages && bits != 8))
        bad(where + ": pages 0 to 255, with 8-bit offsets");
    c.pages = static_cast<uint32_t>(pages);
    if (pages)
        c.size = static_cast<uint32_t>(128 + 128 * pages); // lower memory, then each upper page
    std::vector<uint8_t> mem(c.size, static_cast<uint8_t>(num_or(dev, "fill", 0xff, where)));
    if (c.pages)
        mem[127] = 0; // a module comes up showing page 0
    fill_contents(dev, mem, base, where);
    int r = create_device_state(state_path(dir, bus, static_cast<uint16_t>(addr)), mem);
    if (r < 0)
        bad(where + ": " + strerror(-r));
    conf << "eeprom " << bus << " " << std::hex << addr << std::dec << " " << c.size << " "
         << c.offset_bytes << " " << c.page << " " << c.write_us << " " << c.pages << "\n";
}

// One register of a board file: a value, or {value, access: rw|ro, mask, selfclear,
// inverse_of, stuck: {value, reads}}. Values and masks are cut to the register's width.
struct RegEntry {
    uint32_t value;
    uint32_t wmask;
    uint32_t selfclear = 0;
    int32_t inverse_of = kNoInverse;
    uint32_t stuck_value = 0;
    uint32_t stuck_reads = 0;
};

RegEntry reg_entry(const YAML::Node &desc, uint32_t value, uint32_t mask, const std::string &where)
{
    RegEntry r{value & mask, mask};
    if (desc.IsScalar()) {
        r.value = static_cast<uint32_t>(num(desc, where)) & mask;
        return r;
    }
    r.value = static_cast<uint32_t>(num_or(desc, "value", value, where)) & mask;
    std::string access = desc["access"] ? desc["access"].as<std::string>() : "rw";
    if (access != "rw" && access != "ro")
        bad(where + ": access must be rw or ro");
    r.wmask = access == "ro" ? 0 : mask;
    r.wmask = static_cast<uint32_t>(num_or(desc, "mask", r.wmask, where)) & mask;
    r.selfclear = static_cast<uint32_t>(num_or(desc, "selfclear", 0, where)) & mask;
    if (desc["inverse_of"]) {
        long other = num(desc["inverse_of"], where + ".inverse_of");
        if (other < 0 || other >= kRegFileRegs)
            bad(where + ".inverse_of: register outside 0 to 255");
        r.inverse_of = static_cast<int32_t>(other);
    }
    if (const YAML::Node stuck = desc["stuck"]) {
        r.stuck_value = static_cast<uint32_t>(num_or(stuck, "value", 0, where)) & mask;
        r.stuck_reads = static_cast<uint32_t>(num_or(stuck, "reads", 1, where));
    }
    return r;
}

// The register number of a registers: entry, 0 to 255.
long reg_number(const YAML::Node &key, const std::string &where)
{
    long r = num(key, where);
    if (r < 0 || r > 255)
        bad(where + "." + key.Scalar() + ": register outside 0 to 255");
    return r;
}

void add_regs(std::ostream &conf, const std::string &dir, int bus, int addr, const YAML::Node &dev,
              const fs::path &base, const std::string &where)
{
    std::vector<uint8_t> regs(256, static_cast<uint8_t>(num_or(dev, "fill", 0, where)));
    fill_contents(dev, regs, base, where);
    std::vector<uint8_t> masks(256, 0xff);
    for (const auto &kv : dev["registers"]) {
        long r = reg_number(kv.first, where + ".registers");
        RegEntry desc =
            reg_entry(kv.second, regs[r], 0xff, where + ".registers." + kv.first.Scalar());
        regs[r] = static_cast<uint8_t>(desc.value);
        masks[r] = static_cast<uint8_t>(desc.wmask);
    }
    for (const auto &kv : dev["registers32"]) {
        long r = num(kv.first, where + ".registers32");
        if (r < 0 || r > 63)
            bad(where + ".registers32: register outside 0 to 63");
        long v = num(kv.second, where + ".registers32");
        for (int i = 0; i < 4; i++)
            regs[4 * r + i] = static_cast<uint8_t>(static_cast<unsigned long>(v) >> (8 * i));
    }
    regs.insert(regs.end(), masks.begin(), masks.end());
    int r = create_device_state(state_path(dir, bus, static_cast<uint16_t>(addr)), regs);
    if (r < 0)
        bad(where + ": " + strerror(-r));
    conf << "regs " << bus << " " << std::hex << addr << std::dec << "\n";
}

// 16-bit registers sent most significant byte first: registers: {REG: value or
// {value, access, mask}}.
void add_regs16(std::ostream &conf, const std::string &dir, int bus, int addr,
                const YAML::Node &dev, const std::string &where)
{
    std::vector<uint8_t> bytes(1024, 0);
    for (int r = 0; r < 256; r++)
        bytes[512 + 2 * r] = bytes[512 + 2 * r + 1] = 0xff;
    for (const auto &kv : dev["registers"]) {
        long r = reg_number(kv.first, where + ".registers");
        RegEntry desc = reg_entry(kv.second, 0, 0xffff, where + ".registers." + kv.first.Scalar());
        bytes[2 * r] = static_cast<uint8_t>(desc.value >> 8);
        bytes[2 * r + 1] = static_cast<uint8_t>(desc.value);
        bytes[512 + 2 * r] = static_cast<uint8_t>(desc.wmask >> 8);
        bytes[512 + 2 * r + 1] = static_cast<uint8_t>(desc.wmask);
    }
    int r = create_device_state(state_path(dir, bus, static_cast<uint16_t>(addr)), bytes);
    if (r < 0)
        bad(where + ": " + strerror(-r));
    conf << "regs16 " << bus << " " << std::hex << addr << std::dec << "\n";
}

void add_i2c(std::ostream &conf, const std::string &dir, const YAML::Node &i2c,
             const fs::path &base)
{
    for (const auto &kv : i2c) {
        long bus = num(kv.first, "i2c");
        std::string where = "i2c." + kv.first.Scalar();
        if (bus < 0 || bus >= kI2cBuses)
            bad(where + ": buses are 0 to 63");
        const YAML::Node &ad = kv.second;
        if (bus < kAdapters) {
            std::string kind = ad["kind"] ? ad["kind"].as<std::string>() : "i2c";
            if (kind != "i2c" && kind != "smbus")
                bad(where + ".kind: i2c or smbus");
            long funcs =
                num_or(ad, "funcs",
                       static_cast<long>(kind == "i2c" ? kFuncFullI2c : kFuncSmbusOnly), where);
            conf << "adapter " << bus << " " << kind << " " << std::hex << funcs << std::dec
                 << "\n";
            write_file(adapter_node_path(dir, static_cast<int>(bus)), "");
        } else if (bus < kSwitchBuses) {
            conf << "adapter " << bus << " switch 0\n";
        }
        for (const auto &dv : ad["devices"]) {
            long addr = num(dv.first, where + ".devices");
            std::string dw = where + ".devices." + dv.first.Scalar();
            if (addr < 0 || addr > 0x7f)
                bad(dw + ": address outside 0 to 0x7f");
            std::string type = dv.second["type"] ? dv.second["type"].as<std::string>() : "";
            if (type == "eeprom")
                add_eeprom(conf, dir, static_cast<int>(bus), static_cast<int>(addr), dv.second,
                           base, dw);
            else if (type == "regs")
                add_regs(conf, dir, static_cast<int>(bus), static_cast<int>(addr), dv.second, base,
                         dw);
            else if (type == "regs16")
                add_regs16(conf, dir, static_cast<int>(bus), static_cast<int>(addr), dv.second, dw);
            else
                bad(dw + ".type: eeprom, regs or regs16");
            if (const YAML::Node sel = dv.second["select"]) {
                int chip, line, level;
                char end;
                if (sscanf(sel.as<std::string>().c_str(), "gpio:%i:%i:%i%c", &chip, &line, &level,
                           &end) != 3)
                    bad(dw + ".select: gpio:CHIP:LINE:LEVEL");
                conf << "select " << bus << " " << std::hex << addr << std::dec << " " << chip
                     << " " << line << " " << level << "\n";
            }
        }
    }
}

void add_gpio(std::ostream &conf, const std::string &dir, const YAML::Node &gpio)
{
    std::vector<GpioLine> lines(kGpioChips * kGpioLines);
    for (const auto &kv : gpio) {
        long chip = num(kv.first, "gpio");
        std::string where = "gpio." + kv.first.Scalar();
        long n = num_or(kv.second, "lines", 32, where);
        if (chip < 0 || chip >= kGpioChips || n < 1 || n > kGpioLines)
            bad(where + ": chips 0 to 15 with 1 to 256 lines");
        conf << "gpiochip " << chip << " " << n << "\n";
        for (const auto &lv : kv.second["levels"]) {
            long line = num(lv.first, where + ".levels");
            long level = num(lv.second, where + ".levels");
            if (line < 0 || line >= n || (level != 0 && level != 1))
                bad(where + ".levels." + lv.first.Scalar() + ": bad line or level");
            lines[chip * kGpioLines + line].level = static_cast<uint8_t>(level);
        }
    }
    std::string raw(reinterpret_cast<const char *>(lines.data()), kGpioStateSize);
    write_file(dir + "/state/gpio", raw);
}

void add_files(const std::string &dir, const YAML::Node &files, const fs::path &base)
{
    for (const auto &kv : files) {
        std::string name = kv.first.as<std::string>();
        std::string where = "files." + name;
        fs::path dst = fs::path(dir) / "files" / checked_abs_path(name, where);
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
        if (desc["source"])
            content = read_file(base / desc["source"].as<std::string>(), where);
        if (desc["text"])
            content += desc["text"].as<std::string>();
        if (desc["hex"]) {
            auto b = parse_hex(desc["hex"].as<std::string>(), where);
            content.append(b.begin(), b.end());
        }
        long size = num_or(desc, "size", static_cast<long>(content.size()), where);
        if (size < static_cast<long>(content.size()))
            bad(where + ": contents longer than size");
        content.resize(static_cast<size_t>(size),
                       static_cast<char>(num_or(desc, "fill", 0, where)));
        write_file(dst, content);
    }
}

void write_attrs(const fs::path &d, const YAML::Node &attrs, const std::set<std::string> &skip)
{
    fs::create_directories(d);
    for (const auto &kv : attrs) {
        std::string k = kv.first.as<std::string>();
        if (skip.count(k))
            continue;
        if (k.find('/') != std::string::npos || k == "." || k == "..")
            bad("sysfs attribute name: " + k);
        if (kv.second.IsMap() && kv.second["hex"]) { // binary, as a PCI config space
            auto b = parse_hex(kv.second["hex"].as<std::string>(), "sysfs attribute " + k);
            write_file(d / k, std::string(b.begin(), b.end()));
            continue;
        }
        write_file(d / k, kv.second.as<std::string>() + "\n");
    }
}

// A sysfs tree in the shape the kernel gives it: devices under /sys/devices/pci0000:00,
// class and bus entries as relative symbolic links into it.
void add_sysfs(const std::string &dir, const YAML::Node &sys)
{
    fs::path root = fs::path(dir) / "sys";
    fs::path pci_root = root / "devices/pci0000:00";
    auto safe = [](const std::string &s, const std::string &where) {
        if (s.empty() || s.find('/') != std::string::npos || s == "." || s == "..")
            bad(where + ": bad name " + s);
        return s;
    };
    std::map<std::string, std::string> usb_paths; // usb device name -> path under pci0000:00
    for (const auto &kv : sys["pci"]) {
        std::string name = safe(kv.first.as<std::string>(), "sysfs.pci");
        write_attrs(pci_root / name, kv.second, {});
        fs::create_directories(root / "bus/pci/devices");
        fs::create_symlink("../../../devices/pci0000:00/" + name, root / "bus/pci/devices" / name);
    }
    for (const auto &kv : sys["usb"]) {
        std::string name = safe(kv.first.as<std::string>(), "sysfs.usb");
        std::string path =
            kv.second["path"] ? kv.second["path"].as<std::string>() : "0000:00:14.0/usb1/" + name;
        checked_abs_path("/" + path, "sysfs.usb." + name);
        usb_paths[name] = path;
        write_attrs(pci_root / path, kv.second, {"path"});
        fs::create_directories(root / "bus/usb/devices");
        fs::create_symlink("../../../devices/pci0000:00/" + path, root / "bus/usb/devices" / name);
    }
    for (const auto &kv : sys["net"]) {
        std::string name = safe(kv.first.as<std::string>(), "sysfs.net");
        const YAML::Node &n = kv.second;
        std::string devpath; // under devices/, of the interface's parent device
        if (n["pci"]) {
            devpath = "pci0000:00/" + safe(n["pci"].as<std::string>(), "sysfs.net." + name);
        } else if (n["usb"]) {
            std::string usb = n["usb"].as<std::string>();
            if (!usb_paths.count(usb))
                bad("sysfs.net." + name + ": usb device " + usb + " is not declared");
            std::string intf = n["interface"] ? n["interface"].as<std::string>() : usb + ":1.0";
            devpath = "pci0000:00/" + usb_paths[usb] + "/" + safe(intf, "sysfs.net." + name);
        }
        std::string ifpath = devpath.empty() ? "virtual/net/" + name : devpath + "/net/" + name;
        fs::path ifdir = root / "devices" / ifpath;
        write_attrs(ifdir, n, {"pci", "usb", "interface"});
        if (!devpath.empty())
            fs::create_symlink("../../../" + fs::path(devpath).filename().string(),
                               ifdir / "device");
        fs::create_directories(root / "class/net");
        fs::create_symlink("../../devices/" + ifpath, root / "class/net" / name);
    }
    for (const auto &kv : sys["block"]) {
        std::string name = safe(kv.first.as<std::string>(), "sysfs.block");
        write_attrs(root / "block" / name, kv.second, {});
    }
}

// CPLDs: the main CPLD on I3C (32-bit registers), A and B on MDIO (16-bit), C and D as
// byte-register devices on an I2C bus (32-bit registers over four byte registers).
void add_cplds(std::ostream &conf, const std::string &dir, const YAML::Node &cplds,
               std::ostream &mdio_conf, std::map<std::string, YAML::Node> &i2c_cplds)
{
    for (const auto &kv : cplds) {
        std::string name = kv.first.as<std::string>();
        std::string where = "cpld." + name;
        const YAML::Node &c = kv.second;
        if (name == "C" || name == "D") {
            i2c_cplds[name] = c;
            continue;
        }
        char id = name == "main" ? '0' : name == "A" ? 'A' : name == "B" ? 'B' : 0;
        if (!id)
            bad(where + ": CPLDs are main, A, B, C and D");
        int width = id == '0' ? 32 : 16;
        uint32_t mask = width == 32 ? 0xffffffffu : 0xffffu;
        RegFileState st;
        regfile_init(st, mask);
        for (const auto &r : c["registers"]) {
            long n = reg_number(r.first, where + ".registers");
            RegEntry desc = reg_entry(r.second, 0, mask, where + ".registers." + r.first.Scalar());
            st.value[n] = desc.value;
            st.wmask[n] = desc.wmask;
            st.selfclear[n] = desc.selfclear;
            st.inverse_of[n] = desc.inverse_of;
            st.stuck_value[n] = desc.stuck_value;
            st.stuck_reads[n] = desc.stuck_reads;
        }
        long polls = num_or(c, "busy_polls", 2, where);
        int first_bus = id == '0' ? 16 : id == 'A' ? 32 : 48;
        conf << "cpld " << id << " " << width << " " << (id == '0' ? "main" : "mdio") << " "
             << first_bus << " " << polls << "\n";
        if (id == '0') {
            long target = num_or(c, "i3c", 24, where);
            if (target < 1 || target > 0x7f)
                bad(where + ".i3c: target number 1 to 127");
            conf << "i3c " << target << "\n";
        } else {
            const YAML::Node m = c["mdio"];
            if (!m)
                bad(where + ": needs mdio: {bus, addr, clause}");
            long bus = num_or(m, "bus", 0, where), addr = num_or(m, "addr", 0, where);
            long clause = num_or(m, "clause", 22, where);
            if (bus < 0 || bus >= kMdioBuses || addr < 0 || addr > 31 ||
                (clause != 22 && clause != 45))
                bad(where + ".mdio: bus 0 to 5, addr 0 to 31, clause 22 or 45");
            mdio_conf << "mdiocpld " << bus << " " << std::hex << addr << std::dec << " " << clause
                      << " " << id << "\n";
        }
        int r = write_state_file(cpld_state_path(dir, id), &st, sizeof st);
        if (r < 0)
            bad(where + ": " + strerror(-r));
    }
}

// PHYs on MDIO buses 0 to 5: clause-22 registers (c22, paged with page: {P: {REG: V}}) and
// clause-45 registers ("MMD.REG": value or {value, access, mask, selfclear}).
void add_mdio(std::ostream &conf, const std::string &dir, const YAML::Node &mdio)
{
    for (const auto &bv : mdio) {
        long bus = num(bv.first, "mdio");
        if (bus < 0 || bus >= kMdioBuses)
            bad("mdio." + bv.first.Scalar() + ": buses are 0 to 5");
        for (const auto &dv : bv.second) {
            long addr = num(dv.first, "mdio");
            std::string where = "mdio." + bv.first.Scalar() + "." + dv.first.Scalar();
            if (addr < 0 || addr > 31)
                bad(where + ": addresses are 0 to 31");
            const YAML::Node &d = dv.second;
            if (d["type"] && d["type"].as<std::string>() == "phy3610") {
                std::string e = add_phy3610(conf, dir, bus, addr, d, where);
                if (!e.empty())
                    bad(e);
                continue;
            }
            auto st = std::make_unique<PhyState>();
            phy_init(*st);
            bool paged = d["paged"] && d["paged"].as<bool>();
            for (const auto &r : d["c22"]) {
                long reg = num(r.first, where + ".c22");
                if (reg < 0 || reg > 31)
                    bad(where + ".c22: registers 0 to 31");
                st->c22[0][reg] = static_cast<uint16_t>(num(r.second, where));
            }
            for (const auto &p : d["pages"]) {
                long page = num(p.first, where + ".pages");
                if (page < 0 || page >= kPhyPages)
                    bad(where + ".pages: pages 0 to 63");
                for (const auto &r : p.second) {
                    long reg = num(r.first, where + ".pages");
                    if (reg < 0 || reg > 31 || reg == kPageRegister)
                        bad(where + ".pages: registers 0 to 31 but 22");
                    st->c22[page][reg] = static_cast<uint16_t>(num(r.second, where));
                }
            }
            for (const auto &r : d["c45"]) {
                std::string key = r.first.as<std::string>();
                size_t dot = key.find('.');
                long mmd, reg;
                if (dot == std::string::npos || !parse_number(key.substr(0, dot), &mmd) ||
                    !parse_number(key.substr(dot + 1), &reg) || mmd < 0 || mmd > 31 || reg < 0 ||
                    reg > 0xffff)
                    bad(where + ".c45." + key + ": MMD.REGISTER");
                C45Entry *e =
                    phy_c45_entry(*st, static_cast<uint8_t>(mmd), static_cast<uint16_t>(reg), true);
                if (!e)
                    bad(where + ".c45: too many registers");
                const YAML::Node &desc = r.second;
                if (desc.IsScalar()) {
                    e->value = static_cast<uint16_t>(num(desc, where));
                    continue;
                }
                e->value = static_cast<uint16_t>(num_or(desc, "value", 0, where));
                bool ro = desc["access"] && desc["access"].as<std::string>() == "ro";
                e->wmask = static_cast<uint16_t>(num_or(desc, "mask", ro ? 0 : 0xffff, where));
                e->selfclear = static_cast<uint16_t>(num_or(desc, "selfclear", 0, where));
            }
            conf << "mdiophy " << bus << " " << std::hex << addr << std::dec << " " << paged
                 << "\n";
            int r = write_state_file(
                mdio_state_path(dir, static_cast<int>(bus), static_cast<int>(addr)), st.get(),
                sizeof *st);
            if (r < 0)
                bad(where + ": " + strerror(-r));
        }
    }
}

// The switch API's outside parts: which glue library the loader finds (present, absent, or
// one without the loader symbol), whether it fills the I2C slots, and the port-file line.
void add_switch(std::ostream &conf, const std::string &dir, const YAML::Node &sw)
{
    std::string glue = sw["glue"] ? sw["glue"].as<std::string>() : "present";
    std::string slots = sw["slots"] ? sw["slots"].as<std::string>() : "all";
    if (glue != "present" && glue != "absent" && glue != "no-symbol")
        bad("switch.glue: present, absent or no-symbol");
    if (slots != "all" && slots != "mdio")
        bad("switch.slots: all or mdio");
    conf << "switch " << slots << "\n";
    fs::path lib = fs::path(dir) / "lib";
    fs::create_directories(lib);
    fs::create_symlink(BOARDSIM_IESCLIENT, lib / "libiesclient-60cs.so");
    if (glue != "absent")
        fs::create_symlink(glue == "present" ? BOARDSIM_SWITCHGLUE : BOARDSIM_SWITCHGLUE_NOSYM,
                           lib / "libswitchglue.so");
    std::string line = sw["port_file"] ? sw["port_file"].as<std::string>() : "/run/ies/server.port";
    if (!sw["port_file"] || !sw["port_file"].IsNull())
        write_file(fs::path(dir) / "standins/qel-gr-ispf.line", line + "\n");
}

// Physical memory regions served as /dev/mem, each a file of its own.
void add_mem(std::ostream &conf, const std::string &dir, const YAML::Node &mem,
             const fs::path &base)
{
    for (const auto &kv : mem) {
        long addr;
        std::string where = "mem." + kv.first.Scalar();
        if (!parse_number(kv.first.Scalar(), &addr) || addr < 0)
            bad(where + ": not an address");
        long size = num_or(kv.second, "size", 4096, where);
        if (size <= 0 || size > (64l << 20) || addr % 4096)
            bad(where + ": page-aligned, 1 byte to 64 MiB");
        std::vector<uint8_t> bytes(static_cast<size_t>((size + 4095) / 4096 * 4096),
                                   static_cast<uint8_t>(num_or(kv.second, "fill", 0, where)));
        fill_contents(kv.second, bytes, base, where);
        conf << "mem " << std::hex << addr << " " << size << std::dec << "\n";
        int r = write_state_file(mem_state_path(dir, static_cast<uint64_t>(addr)), bytes.data(),
                                 bytes.size());
        if (r < 0)
            bad(where + ": " + strerror(-r));
    }
    if (mem.size())
        write_file(fs::path(dir) / "dev/mem", "");
}

// NPUs on PCIe: the BAR0 ranges the NPU model serves, and the model's settings.
void add_npu(std::ostream &conf, const std::string &dir, const YAML::Node &npu)
{
    if (!npu)
        return;
    std::ostringstream settings;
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
        for (char &c : name)
            if (c == '_')
                c = '-';
        if (key == "bar0") {
            for (const auto &b : kv.second) {
                long base, size;
                if (!parse_number(b.first.Scalar(), &base) || base < 0 ||
                    !parse_number(b.second.Scalar(), &size) || size <= 0 ||
                    base + size < base)
                    bad("npu.bar0." + b.first.Scalar() + ": BASE: SIZE");
                conf << "npu " << std::hex << base << " " << size << std::dec << "\n";
            }
        } else if (key == "csr" || key == "after_reset") {
            for (const auto &r : kv.second)
                setting(name + " " + r.first.Scalar() + " " + r.second.Scalar());
        } else if (kv.second.IsScalar()) {
            setting(name + " " + kv.second.Scalar());
        } else {
            bad("npu." + key + ": unknown");
        }
    }
    write_file(npu_settings_path(dir), settings.str());
    write_file(fs::path(dir) / "dev/mem", "");
}

// The embedded controller's registers and the super-I/O chip's global and logical-device
// registers and pin levels.
void add_ports(std::ostream &conf, const std::string &dir, const YAML::Node &ec,
               const YAML::Node &sio)
{
    if (!ec && !sio)
        return;
    PortState st{};
    auto byte = [](const YAML::Node &n, const std::string &where) {
        long v = num(n, where);
        if (v < 0 || v > 255)
            bad(where + ": not a byte");
        return static_cast<uint8_t>(v);
    };
    for (const auto &kv : ec["registers"])
        st.ec_regs[byte(kv.first, "ec.registers")] = byte(kv.second, "ec.registers");
    for (const auto &kv : sio["global"]) {
        uint8_t r = byte(kv.first, "superio.global");
        if (r >= 0x30)
            bad("superio.global: registers 0 to 0x2f");
        st.sio_global[r] = byte(kv.second, "superio.global");
    }
    for (const auto &ld : sio["ld"]) {
        uint8_t n = byte(ld.first, "superio.ld");
        if (n > 15)
            bad("superio.ld: logical devices 0 to 15");
        for (const auto &kv : ld.second)
            st.sio_ld[n][byte(kv.first, "superio.ld")] = byte(kv.second, "superio.ld");
    }
    if (sio["gpio"])
        st.gpio_regs[0] = byte(sio["gpio"], "superio.gpio");
    conf << "ports " << (ec ? 1 : 0) << " " << (sio ? 1 : 0) << "\n";
    int r = write_state_file(dir + "/state/ports", &st, sizeof st);
    if (r < 0)
        bad(std::string("ports: ") + strerror(-r));
}

// Settings of the stand-ins for outside programs: programs: {NAME: {SETTING: VALUE}} becomes
// the file standins/NAME/SETTING holding VALUE (true: an empty flag file; false: none).
void add_programs(const std::string &dir, const YAML::Node &programs)
{
    for (const auto &pv : programs) {
        std::string name = pv.first.as<std::string>();
        for (const auto &sv : pv.second) {
            std::string setting = sv.first.as<std::string>();
            std::string where = "programs." + name + "." + setting;
            fs::path rel = checked_abs_path("/" + name + "/" + setting, where);
            const YAML::Node &v = sv.second;
            if (v.IsScalar() && (v.Scalar() == "true" || v.Scalar() == "false")) {
                if (v.as<bool>())
                    write_file(fs::path(dir) / "standins" / rel, "");
                continue;
            }
            std::string text = v.as<std::string>();
            if (!text.empty() && text.back() != '\n')
                text += '\n';
            write_file(fs::path(dir) / "standins" / rel, text);
        }
    }
}

// trace: {max_size: BYTES}: the most the trace keeps before its oldest records go.
void add_trace(std::ostringstream &conf, const YAML::Node &trace)
{
    long max = trace ? num_or(trace, "max_size", kTraceMaxDefault, "trace")
                     : static_cast<long>(kTraceMaxDefault);
    if (max < static_cast<long>(kTraceMaxLeast))
        bad("trace.max_size: at least " + std::to_string(kTraceMaxLeast) + " bytes");
    conf << "trace " << max << "\n";
}

} // namespace

int cmd_init(const std::string &dir, const std::string &board_file)
{
    try {
        YAML::Node board = YAML::LoadFile(board_file);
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
            chmod((fs::path(dir) / sub).c_str(), 01777);
        }
        fs::copy_file(board_file, fs::path(dir) / "board.yaml",
                      fs::copy_options::overwrite_existing);
        std::ostringstream conf;
        conf << "# compiled from " << fs::absolute(board_file).string() << "\n";
        std::ostringstream mdio_conf;
        std::map<std::string, YAML::Node> i2c_cplds;
        add_cplds(conf, dir, board["cpld"], mdio_conf, i2c_cplds);
        YAML::Node i2c = board["i2c"] ? YAML::Clone(board["i2c"]) : YAML::Node(YAML::NodeType::Map);
        for (auto &[name, c] : i2c_cplds) {
            // CPLDs C and D are register devices on their I2C bus.
            const YAML::Node at = c["i2c"];
            if (!at || !at["bus"] || !at["addr"])
                bad("cpld." + name + ": needs i2c: {bus, addr}");
            YAML::Node dev = YAML::Clone(c);
            dev.remove("i2c");
            dev["type"] = "regs";
            i2c[at["bus"].Scalar()]["devices"][at["addr"].Scalar()] = dev;
        }
        add_i2c(conf, dir, i2c, base);
        conf << mdio_conf.str();
        add_mdio(conf, dir, board["mdio"]);
        add_gpio(conf, dir, board["gpio"]);
        add_files(dir, board["files"], base);
        add_switch(conf, dir, board["switch"]);
        add_programs(dir, board["programs"]);
        add_mem(conf, dir, board["mem"], base);
        add_npu(conf, dir, board["npu"]);
        add_ports(conf, dir, board["ec"], board["superio"]);
        add_trace(conf, board["trace"]);
        if (board["cpld"] && board["cpld"]["main"])
            write_file(fs::path(dir) / "dev/i3c-rdk", "");
        write_file(fs::path(dir) / "state/faults", std::string(kFaultStateSize, '\0'));
        add_sysfs(dir, board["sysfs"]);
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
