// `boardsim ctl` and `boardsim trace`: look at and change a board from outside.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "board.h"
#include "boardsim.h"
#include "npu_model.h"
#include "phy3610_cmd.h"

namespace boardsim
{

namespace
{

const char kCtlUsage[] = "usage: boardsim ctl DIR get i2c-BUS ADDR [OFFSET [LENGTH]]\n"
                         "       boardsim ctl DIR set i2c-BUS ADDR OFFSET HEXBYTES\n"
                         "       boardsim ctl DIR vpd i2c-BUS ADDR KEY=VALUE...\n"
                         "       boardsim ctl DIR fail i2c-BUS ADDR N ERRNO\n"
                         "       boardsim ctl DIR absent|present i2c-BUS ADDR\n"
                         "       boardsim ctl DIR gpio CHIP LINE [0|1]\n"
                         "       boardsim ctl DIR fail mdio-BUS ADDR N ERRNO|SIGINT\n"
                         "       boardsim ctl DIR fail i3c N ERRNO\n"
                         "       boardsim ctl DIR echo-mismatch N\n"
                         "       boardsim ctl DIR cpld main|A|B REG [VALUE]\n"
                         "       boardsim ctl DIR mdio BUS ADDR REG|MMD.REG [VALUE]\n"
                         "       boardsim ctl DIR program NAME SETTING [VALUE|-]\n"
                         "       boardsim ctl DIR npu SETTING VALUE... (NPU model settings)\n"
                         "       boardsim ctl DIR phy3610 BUS ADDR ... (88X3610 PHY: version, flash, faults)\n";

int usage()
{
    fputs(kCtlUsage, stderr);
    return 2;
}

Device *find_device(Board &b, const char *bus_arg, const char *addr_arg)
{
    long bus, addr;
    if (strncmp(bus_arg, "i2c-", 4) != 0 || !parse_number(bus_arg + 4, &bus) ||
        !parse_number(addr_arg, &addr) || bus < 0 || addr < 0 || addr > 0x7f) {
        fprintf(stderr, "boardsim: bad device %s %s\n", bus_arg, addr_arg);
        return nullptr;
    }
    Device *d = b.device(static_cast<int>(bus), static_cast<uint16_t>(addr));
    if (!d)
        fprintf(stderr, "boardsim: no device at %s %s\n", bus_arg, addr_arg);
    return d;
}

size_t data_len(const Device &d)
{
    // Register masks are not contents.
    return d.kind == "eeprom" ? d.eeprom.size : d.kind == "regs16" ? 512 : 256;
}

bool parse_hex_arg(const std::string &s, std::vector<uint8_t> *out)
{
    if (s.size() % 2)
        return false;
    for (size_t i = 0; i < s.size(); i += 2) {
        char *end;
        std::string byte = s.substr(i, 2);
        unsigned long v = strtoul(byte.c_str(), &end, 16);
        if (*end)
            return false;
        out->push_back(static_cast<uint8_t>(v));
    }
    return true;
}

} // namespace

int cmd_ctl(const std::string &dir, int argc, char **argv)
{
    Board b;
    std::string err;
    if (b.open(dir, &err) < 0) {
        fprintf(stderr, "boardsim: %s\n", err.c_str());
        return 1;
    }
    BoardLock hold(b);
    std::string cmd = argv[0];
    if (cmd == "gpio" && (argc == 3 || argc == 4)) {
        long chip, line, level = -1;
        if (!parse_number(argv[1], &chip) || !parse_number(argv[2], &line) ||
            (argc == 4 && (!parse_number(argv[3], &level) || (level != 0 && level != 1))))
            return usage();
        GpioLine *g = b.gpio(static_cast<int>(chip), static_cast<int>(line));
        if (!g) {
            fprintf(stderr, "boardsim: no GPIO line %ld on chip %ld\n", line, chip);
            return 1;
        }
        if (argc == 4)
            g->level = static_cast<uint8_t>(level);
        else
            printf("%d\n", g->level);
        return 0;
    }
    if (cmd == "fail" && argc == 5 && strncmp(argv[1], "mdio-", 5) == 0) {
        long bus, addr, n;
        int e = strcmp(argv[4], "SIGINT") == 0 ? kFaultSigint : errno_from_name(argv[4]);
        if (!parse_number(argv[1] + 5, &bus) || !parse_number(argv[2], &addr) ||
            !parse_number(argv[3], &n) || n < 1 || e == -1)
            return usage();
        char key[32];
        snprintf(key, sizeof key, "mdio-%ld 0x%02lx", bus, addr);
        return b.arm_fault(key, static_cast<uint32_t>(n), e) < 0 ? 1 : 0;
    }
    if (cmd == "fail" && argc == 4 && strcmp(argv[1], "i3c") == 0) {
        long n;
        int e = errno_from_name(argv[3]);
        if (!parse_number(argv[2], &n) || n < 1 || e < 0)
            return usage();
        return b.arm_fault("i3c", static_cast<uint32_t>(n), e) < 0 ? 1 : 0;
    }
    if (cmd == "program" && (argc == 3 || argc == 4)) {
        std::string name = argv[1], setting = argv[2];
        for (const std::string &part : {name, setting})
            if (part.empty() || part[0] == '/' || part.find("..") != std::string::npos)
                return usage();
        std::string path = dir + "/standins/" + name + "/" + setting;
        if (argc == 4 && strcmp(argv[3], "-") == 0)
            return unlink(path.c_str()) < 0 && errno != ENOENT ? 1 : 0;
        mkdir((dir + "/standins/" + name).c_str(), 0755);
        size_t slash = setting.rfind('/');
        if (slash != std::string::npos)
            mkdir((dir + "/standins/" + name + "/" + setting.substr(0, slash)).c_str(), 0755);
        FILE *f = fopen(path.c_str(), "w");
        if (!f) {
            fprintf(stderr, "boardsim: %s: %s\n", path.c_str(), strerror(errno));
            return 1;
        }
        if (argc == 4)
            fprintf(f, "%s\n", argv[3]);
        fclose(f);
        return 0;
    }
    if (cmd == "npu" && argc >= 3) {
        if (b.npu_bars().empty()) {
            fprintf(stderr, "boardsim: no NPU\n");
            return 1;
        }
        std::string line = argv[1];
        for (int i = 2; i < argc; i++)
            line += std::string(" ") + argv[i];
        npu_config cfg;
        bool error = false;
        if (!npu_config_line(cfg, line, &error) || error)
            return usage();
        std::ofstream out(npu_settings_path(dir), std::ios::app);
        out << line << "\n";
        return out.flush() ? 0 : 1;
    }
    if (cmd == "echo-mismatch" && argc == 2) {
        long n;
        Cpld *c = b.cpld('0');
        if (!parse_number(argv[1], &n) || n < 0 || !c)
            return c ? usage() : (fprintf(stderr, "boardsim: no main CPLD\n"), 1);
        c->st->echo_fail = static_cast<uint32_t>(n);
        return 0;
    }
    if (cmd == "cpld" && (argc == 3 || argc == 4)) {
        std::string name = argv[1];
        char id = name == "main" ? '0' : name == "A" ? 'A' : name == "B" ? 'B' : 0;
        Cpld *c = id ? b.cpld(id) : nullptr;
        long reg, value;
        if (!c) {
            fprintf(stderr, "boardsim: no CPLD %s\n", argv[1]);
            return 1;
        }
        if (!parse_number(argv[2], &reg) || reg < 0 || reg > 255 ||
            (argc == 4 && !parse_number(argv[3], &value)))
            return usage();
        uint32_t mask = c->regs->mask();
        if (argc == 4)
            c->st->value[reg] = static_cast<uint32_t>(value) & mask;
        else
            printf(c->width == 32 ? "0x%08x\n" : "0x%04x\n", c->st->value[reg] & mask);
        return 0;
    }
    if (cmd == "phy3610")
        return ctl_phy3610(b, argc, argv);
    if (cmd == "mdio" && (argc == 4 || argc == 5)) {
        long bus, addr, value = 0, mmd = -1, reg;
        std::string r = argv[3];
        size_t dot = r.find('.');
        bool ok = parse_number(argv[1], &bus) && parse_number(argv[2], &addr) &&
                  (argc == 4 || parse_number(argv[4], &value));
        if (dot != std::string::npos)
            ok =
                ok && parse_number(r.substr(0, dot), &mmd) && parse_number(r.substr(dot + 1), &reg);
        else
            ok = ok && parse_number(r, &reg);
        MdioDevice *m = ok ? b.mdio(static_cast<int>(bus), static_cast<int>(addr)) : nullptr;
        if (!m) {
            fprintf(stderr, "boardsim: no MDIO device %s %s\n", argv[1], argv[2]);
            return 1;
        }
        uint16_t v = static_cast<uint16_t>(value);
        int res =
            mmd >= 0
                ? (argc == 5 ? m->write45(static_cast<uint8_t>(mmd), static_cast<uint16_t>(reg), v)
                             : m->read45(static_cast<uint8_t>(mmd), static_cast<uint16_t>(reg), &v))
                : (argc == 5 ? m->write22(static_cast<uint8_t>(reg), v)
                             : m->read22(static_cast<uint8_t>(reg), &v));
        if (res < 0) {
            fprintf(stderr, "boardsim: %s\n", strerror(-res));
            return 1;
        }
        if (argc == 4)
            printf("0x%04x\n", v);
        return 0;
    }
    if (argc < 3)
        return usage();
    Device *d = find_device(b, argv[1], argv[2]);
    if (!d)
        return 1;
    size_t len = data_len(*d);
    if (cmd == "get" && argc <= 5) {
        long off = 0, n = static_cast<long>(len);
        if ((argc > 3 && !parse_number(argv[3], &off)) ||
            (argc > 4 && !parse_number(argv[4], &n)) || off < 0 || n < 0 ||
            static_cast<size_t>(off) > len || static_cast<size_t>(n) > len - off)
            return usage();
        if (argc == 4)
            n = static_cast<long>(len) - off;
        printf("%s\n", hex_bytes(d->data + off, static_cast<size_t>(n)).c_str());
        return 0;
    }
    if (cmd == "set" && argc == 5) {
        long off;
        std::vector<uint8_t> bytes;
        if (!parse_number(argv[3], &off) || !parse_hex_arg(argv[4], &bytes) || off < 0 ||
            static_cast<size_t>(off) > len || bytes.size() > len - off) {
            fprintf(stderr, "boardsim: bad offset or bytes for this device\n");
            return 1;
        }
        memcpy(d->data + off, bytes.data(), bytes.size());
        return 0;
    }
    if (cmd == "vpd") {
        std::vector<std::pair<std::string, std::string>> pairs;
        for (int i = 3; i < argc; i++) {
            const char *eq = strchr(argv[i], '=');
            if (!eq || eq == argv[i])
                return usage();
            pairs.emplace_back(std::string(argv[i], static_cast<size_t>(eq - argv[i])),
                               std::string(eq + 1));
        }
        std::vector<uint8_t> img = vpd_image(pairs);
        if (img.size() > len) {
            fprintf(stderr, "boardsim: image of %zu bytes does not fit\n", img.size());
            return 1;
        }
        memset(d->data, 0xff, len);
        memcpy(d->data, img.data(), img.size());
        return 0;
    }
    if (cmd == "fail" && argc == 5) {
        long n;
        int e = errno_from_name(argv[4]);
        if (!parse_number(argv[3], &n) || n < 1 || e < 0)
            return usage();
        d->st->fail_countdown = static_cast<uint32_t>(n);
        d->st->fail_errno = e;
        return 0;
    }
    if ((cmd == "absent" || cmd == "present") && argc == 3) {
        d->st->absent = cmd == "absent";
        return 0;
    }
    return usage();
}

int cmd_trace(const std::string &dir, bool stamps)
{
    Board b;
    std::string err;
    if (b.open(dir, &err) < 0) {
        fprintf(stderr, "boardsim: %s\n", err.c_str());
        return 1;
    }
    // Held while reading too: a writer past the trace's bound moves records within the file.
    BoardLock hold(b);
    b.sync_programs();
    std::ifstream in(dir + "/trace.log");
    if (!in) {
        fprintf(stderr, "boardsim: %s/trace.log: %s\n", dir.c_str(), strerror(errno));
        return 1;
    }
    std::string line;
    while (std::getline(in, line)) {
        size_t sp = line.find(' ');
        if (!stamps && sp != std::string::npos)
            line.erase(0, sp + 1);
        printf("%s\n", line.c_str());
    }
    return 0;
}

} // namespace boardsim
