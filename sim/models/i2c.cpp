// The board's I2C buses: the adapters /dev/i2c-0 to 9 (plain I2C or SMBus only), the switch's
// buses 10 to 15 and the CPLDs' masters 16 to 63, the devices on them (each of its own kind,
// by `type:`), plug-in slots reached through a GPIO select line, and the `ctl` verbs every
// I2C device has: contents, faults, unplugging.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "board.h"
#include "registry.h"

namespace boardsim
{

namespace
{

// Works through the buses, writing adapter lines where load_i2c expects them, and hands each
// device to the parse function of its own kind.
void parse_i2c(InitContext &ctx, const YAML::Node &i2c, const Site &)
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
            // funcs defaults to the set that goes with kind, but can be given to describe an
            // adapter whose abilities differ. It is written in hex and load_i2c reads it in hex;
            // std::dec puts the shared stream back for later writers.
            long funcs =
                num_or(ad, "funcs",
                       static_cast<long>(kind == "i2c" ? kFuncFullI2c : kFuncSmbusOnly), where);
            ctx.conf << "adapter " << bus << " " << kind << " " << std::hex << funcs << std::dec
                     << "\n";
            write_file(adapter_node_path(ctx.dir, static_cast<int>(bus)), "");
        } else if (bus < kSwitchBuses) {
            // "switch" isn't "i2c", so load_i2c sets this adapter up without plain I2C and with
            // funcs 0. Buses from kSwitchBuses on get no adapter line at all, and load_i2c would
            // refuse one.
            ctx.conf << "adapter " << bus << " switch 0\n";
        }
        for (const auto &dv : ad["devices"]) {
            long addr = num(dv.first, where + ".devices");
            std::string dw = where + ".devices." + dv.first.Scalar();
            if (addr < 0 || addr > 0x7f)
                bad(dw + ": address outside 0 to 0x7f");
            std::string type = dv.second["type"] ? dv.second["type"].as<std::string>() : "";
            const DeviceKind *k = find_kind(Place::kI2c, type);
            if (!k || !k->parse) {
                std::vector<std::string> names;
                for (const DeviceKind *d : device_kinds())
                    if (d->place == Place::kI2c)
                        names.push_back(d->name);
                // The message lists the known types and is built from the end: the last two are
                // joined by "or", then earlier ones are put in front, giving "a, b or c".
                std::string list = names.back();
                if (names.size() > 1)
                    list = names[names.size() - 2] + " or " + list;
                // names.size() - 2 wraps round for a single name; the size test comes before i is
                // used, which keeps that case out of the loop.
                for (size_t i = names.size() - 2; names.size() > 2 && i-- > 0;)
                    list = names[i] + ", " + list;
                bad(dw + ".type: " + list);
            }
            // The device's own parse comes before its select line, because load_i2c looks the
            // device up when it reads select and fails if there is none.
            k->parse(ctx, dv.second, Site{static_cast<int>(bus), static_cast<int>(addr), dw});
            if (const YAML::Node sel = dv.second["select"]) {
                int chip, line, level;
                char end;
                // The extra %c catches trailing text: "gpio:0:5:1" converts three items and
                // passes, "gpio:0:5:1x" converts four and is refused.
                if (sscanf(sel.as<std::string>().c_str(), "gpio:%i:%i:%i%c", &chip, &line, &level,
                           &end) != 3)
                    bad(dw + ".select: gpio:CHIP:LINE:LEVEL");
                ctx.conf << "select " << bus << " " << std::hex << addr << std::dec << " " << chip
                         << " " << line << " " << level << "\n";
            }
        }
    }
}

// Serves both conf keys. Anything but adapter is taken as select, which attaches a GPIO condition
// to a device already on the board.
int load_i2c(Board &b, const std::string &key, std::istream &in, std::string *)
{
    if (key == "adapter") {
        int bus;
        std::string type;
        unsigned long funcs;
        in >> bus >> type >> std::hex >> funcs;
        if (!in || bus < 0 || bus >= kSwitchBuses)
            return -EINVAL;
        b.set_adapter(bus, {true, type == "i2c", funcs});
        return 0;
    }
    int bus, addr, chip, gline, level;
    in >> bus >> std::hex >> addr >> std::dec >> chip >> gline >> level;
    // If the line didn't parse, bus and addr aren't looked up at all.
    Device *d = in ? b.device(bus, static_cast<uint16_t>(addr)) : nullptr;
    if (!d)
        return -EINVAL;
    d->select = {'g', '0', chip, gline, 0, 0, level};
    return 0;
}

// Resolves the "i2c-BUS ADDR" pair that starts the device verbs. It prints the reason itself, so
// callers just return failure on null. Only the address has an upper limit here; too high a bus is
// left to b.device().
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

// Takes two digits a byte, with no separators. An empty string is valid and gives no bytes. On
// failure out may already hold the bytes before the bad one, so callers must drop it.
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

// Each verb names its device first: VERB i2c-BUS ADDR ...
template <int (*Verb)(Device &, int, char **)> int on_device(Board &b, int argc, char **argv)
{
    // find_device needs argv[1] and argv[2]. The verb gets argv whole, so its own arguments start
    // at argv[3], and argv[0] is still the verb's name.
    if (argc < 3)
        return kCtlUsage;
    Device *d = find_device(b, argv[1], argv[2]);
    return d ? Verb(*d, argc, argv) : 1;
}

int ctl_get(Device &d, int argc, char **argv)
{
    size_t len = d.data_len;
    long off = 0, n = static_cast<long>(len);
    if (argc > 5 || (argc > 3 && !parse_number(argv[3], &off)) ||
        (argc > 4 && !parse_number(argv[4], &n)) || off < 0 || n < 0 ||
        static_cast<size_t>(off) > len || static_cast<size_t>(n) > len - off)
        return kCtlUsage;
    if (argc == 4)
        n = static_cast<long>(len) - off;
    printf("%s\n", hex_bytes(d.data + off, static_cast<size_t>(n)).c_str());
    return 0;
}

int ctl_set(Device &d, int argc, char **argv)
{
    size_t len = d.data_len;
    long off;
    std::vector<uint8_t> bytes;
    if (argc != 5)
        return kCtlUsage;
    // off is compared with len before len - off is computed, so the subtraction can't wrap. In a
    // 256-byte device, offset 254 leaves room for 2 bytes and a third is refused.
    if (!parse_number(argv[3], &off) || !parse_hex_arg(argv[4], &bytes) || off < 0 ||
        static_cast<size_t>(off) > len || bytes.size() > len - off) {
        fprintf(stderr, "boardsim: bad offset or bytes for this device\n");
        return 1;
    }
    memcpy(d.data + off, bytes.data(), bytes.size());
    return 0;
}

// Replaces the device's contents with an image built from the KEY=VALUE arguments.
int ctl_vpd(Device &d, int argc, char **argv)
{
    std::vector<std::pair<std::string, std::string>> pairs;
    for (int i = 3; i < argc; i++) {
        // Splits at the first '=', so a value may be empty or hold more of them, but a key may not
        // be empty.
        const char *eq = strchr(argv[i], '=');
        if (!eq || eq == argv[i])
            return kCtlUsage;
        pairs.emplace_back(std::string(argv[i], static_cast<size_t>(eq - argv[i])),
                           std::string(eq + 1));
    }
    std::vector<uint8_t> img = vpd_image(pairs);
    if (img.size() > d.data_len) {
        fprintf(stderr, "boardsim: image of %zu bytes does not fit\n", img.size());
        return 1;
    }
    // The size was checked first, so a refused image leaves the old contents alone. Filling with
    // 0xff then removes whatever an earlier, longer image left behind.
    memset(d.data, 0xff, d.data_len);
    memcpy(d.data, img.data(), img.size());
    return 0;
}

int ctl_fail(Device &d, int argc, char **argv)
{
    long n;
    // argc is tested before argv[4] is read, and an unknown errno name ends up as usage through e
    // < 0.
    int e = argc == 5 ? errno_from_name(argv[4]) : -1;
    if (argc != 5 || !parse_number(argv[3], &n) || n < 1 || e < 0)
        return kCtlUsage;
    d.st->fail_countdown = static_cast<uint32_t>(n);
    d.st->fail_errno = e;
    return 0;
}

// One function for both absent and present, told apart by the verb's own name. It changes just the
// flag, so the contents survive unplugging.
int ctl_plug(Device &d, int argc, char **argv)
{
    if (argc != 3)
        return kCtlUsage;
    d.st->absent = strcmp(argv[0], "absent") == 0;
    return 0;
}

const CtlVerb kVerbs[] = {
    {"get", nullptr, "get i2c-BUS ADDR [OFFSET [LENGTH]]", on_device<ctl_get>},
    {"set", nullptr, "set i2c-BUS ADDR OFFSET HEXBYTES", on_device<ctl_set>},
    {"vpd", nullptr, "vpd i2c-BUS ADDR KEY=VALUE...", on_device<ctl_vpd>},
    {"fail", nullptr, "fail i2c-BUS ADDR N ERRNO", on_device<ctl_fail>},
    {"absent", nullptr, "absent|present i2c-BUS ADDR", on_device<ctl_plug>},
    {"present", nullptr, nullptr, on_device<ctl_plug>},
};

} // namespace

extern const DeviceKind kKindI2c = {
    "i2c", Place::kSection, parse_i2c, {"adapter", "select"}, load_i2c, kVerbs, {},
};

} // namespace boardsim
