// The USB-to-SPI bridge (mcp2210:) with the SPI NOR flash behind it: its USB sysfs entry and
// hidraw node, live and power-up chip settings, GPIO value and direction, its user EEPROM,
// SPI transfer settings and the SPI engine, the hand-over of the SPI bus between the host and
// the NPU through GP3 and GP5, injected faults, and the `ctl mcp2210` and `ctl spi-flash`
// verbs. Every report is traced.
#include "mcp2210.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "registry.h"

namespace fs = std::filesystem;

namespace boardsim
{

namespace
{

constexpr uint32_t kBridgeMagic = 0x32504d43; // "CMP2"
// A report is 64 bytes, with four of header before the data in a transfer report; that leaves the
// 60 of kPiece.
constexpr int kReport = 64;
constexpr int kPiece = 60;
constexpr uint16_t kGp3 = 1u << 3, kGp5 = 1u << 5;

} // namespace

// Chip settings as the reports carry them. pin holds each pin's function: 0 is GPIO, and 1 on GP0
// is chip select. Bit n of out and dir belongs to pin n, and a set dir bit makes it an input.
struct ChipCfg {
    uint8_t pin[9];
    uint8_t other;
    uint16_t out;
    uint16_t dir;
    uint8_t access;
    uint8_t pad[3];
};

// The bridge's whole state, stored as raw bytes: parse_bridge writes it to a file and
// Mcp2210::open maps that file. It must stay plain data without pointers, and a change of layout
// makes existing state files unreadable. Zeros mean no transfer and no faults.
struct BridgeState {
    uint32_t magic;
    int32_t hidraw;
    ChipCfg live;
    ChipCfg power_up;
    uint16_t gpio_value;
    uint16_t gpio_dir;
    uint8_t take_gp3, take_gp5; // the levels that give the host the bus
    uint8_t owned;              // the host has the bus (last traced)
    uint8_t eeprom[256];
    // SPI transfer settings.
    uint32_t bit_rate;
    uint16_t idle_cs, active_cs, cs_to_data, data_to_cs, byte_delay, per_transfer;
    uint8_t mode;
    // The SPI engine: a transfer in progress and the bytes of its last piece, returned by
    // the next data report.
    uint8_t active, cs, pending_len;
    uint32_t sent, pieces;
    uint8_t pending[kPiece];
    // Faults.
    uint32_t busy_left;        // data reports answered "busy"
    uint32_t oversize_left;    // data reports claiming more bytes than a report holds
    uint32_t status_countdown; // the Nth report of status_cmd answers status_value
    uint8_t status_cmd, status_value;
    uint8_t gone, gone_read;  // the node is gone (writes ENODEV, reads EIO)
    uint32_t gone_countdown;  // ... from the Nth report on (with gone_read: its read)
    uint8_t response[kReport];
    uint8_t have_response;
};

namespace
{

// Drops trailing zeros to keep trace lines short, but keeps at least two bytes, so a report's
// command and the byte after it (the status, in a reply) are always shown.
std::string trimmed_hex(const uint8_t *p, size_t n)
{
    size_t len = n;
    while (len > 2 && p[len - 1] == 0)
        len--;
    return hex_bytes(p, len);
}

std::string bridge_state_path(const std::string &dir)
{
    return dir + "/state/mcp2210";
}

uint16_t le16(const uint8_t *p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

void put16(uint8_t *p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

// Picks the chip settings out of a request; command 0x20 answers with the same offsets. Live
// settings skip byte 18, so access keeps its earlier value there.
void read_cfg(const uint8_t *req, ChipCfg *c, bool with_access)
{
    memcpy(c->pin, req + 4, 9);
    c->out = le16(req + 13);
    c->dir = le16(req + 15);
    c->other = req[17];
    if (with_access)
        c->access = req[18];
}

// ---- boardsim init ------------------------------------------------------------------------

// Which GP3/GP5 levels hand the bus to the host on a board of this platform number.
void default_take(int platform, uint8_t *gp3, uint8_t *gp5)
{
    switch (platform) {
    case 201: case 208: case 224:
        *gp3 = 1, *gp5 = 1;
        break;
    case 200:
        *gp3 = 0, *gp5 = 0;
        break;
    default:
        *gp3 = 1, *gp5 = 0;
    }
}

// What goes into the generated SFDP image. Erase entries are a size exponent and an opcode: {12,
// 0x20} erases 4 KiB with opcode 0x20, and {0, 0} is an unused slot. page_exp 8 means 256-byte
// pages.
struct SfdpSpec {
    int major = 1, minor = 6;
    int words = 16;
    uint32_t density = 0;
    std::vector<std::pair<int, int>> erase = {{12, 0x20}, {15, 0x52}, {16, 0xd8}, {0, 0}};
    int page_exp = 8;
    bool vendor_first = false;
};

// Lays out the image: signature, one or two 8-byte parameter headers from byte 8, the basic table
// at 0x30 and the vendor one at 0x100. Gaps stay 0xff, like erased flash. The largest basic table,
// 40 words, ends at 0xd0 and so stays clear of the vendor table.
void build_sfdp(const SfdpSpec &s, uint8_t *img)
{
    memset(img, 0xff, kSfdpImageSize);
    const uint32_t basic = 0x30, vendor = 0x100;
    memcpy(img, "SFDP", 4);
    img[4] = static_cast<uint8_t>(s.minor);
    img[5] = static_cast<uint8_t>(s.major);
    // SFDP stores the number of headers less one.
    img[6] = s.vendor_first ? 1 : 0;
    img[7] = 0xff;
    uint8_t *h = img + 8;
    // Writes one header at h and moves h on, so the order of the calls is the order in the image.
    // The table address goes in as three bytes, low byte first.
    auto header = [&](uint8_t id_lo, uint8_t words, uint32_t ptr) {
        const uint8_t hdr[8] = {id_lo,
                                static_cast<uint8_t>(s.minor),
                                static_cast<uint8_t>(s.major),
                                words,
                                static_cast<uint8_t>(ptr),
                                static_cast<uint8_t>(ptr >> 8),
                                static_cast<uint8_t>(ptr >> 16),
                                0xff};
        memcpy(h, hdr, 8);
        h += 8;
    };
    // This puts the basic table's header second, so a reader has to find it by its ID and not by
    // its place.
    if (s.vendor_first)
        header(0xc2, 4, vendor);
    header(0x00, static_cast<uint8_t>(s.words), basic);
    uint8_t *t = img + basic;
    memset(t, 0, static_cast<size_t>(s.words) * 4);
    t[0] = 0xe5;
    t[1] = 0x20;
    // Low byte first: a 1 MiB flash has density 0x7fffff and gives ff ff 7f 00.
    for (int i = 0; i < 4; i++)
        t[4 + i] = static_cast<uint8_t>(s.density >> (8 * i));
    // The four slots take bytes 28 to 35, which is why parse_flash asks for at least 9 words.
    // Entries past the fourth are ignored; missing ones stay 0.
    for (size_t i = 0; i < s.erase.size() && i < 4; i++) {
        t[28 + 2 * i] = static_cast<uint8_t>(s.erase[i].first);
        t[29 + 2 * i] = static_cast<uint8_t>(s.erase[i].second);
    }
    // Byte 40 is in the eleventh word, so a shorter table has no page size to hold.
    if (s.words > 10)
        t[40] = static_cast<uint8_t>(s.page_exp << 4);
    if (s.vendor_first)
        memset(img + vendor, 0x5a, 16);
}

// Prepares the flash behind the bridge and writes two files, its state and its contents. The SFDP
// area comes from one of three sources: none, raw hex, or an image generated from the fields
// below.
void parse_flash(InitContext &ctx, const YAML::Node &f)
{
    const std::string where = "mcp2210.flash";
    long size = num_or(f, "size", 1 << 20, where);
    if (size < 4096 || size > (32l << 20))
        bad(where + ".size: 4 KiB to 32 MiB");
    SpiNorState st{};
    st.magic = kSpiNorMagic;
    st.size = static_cast<uint32_t>(size);
    std::vector<uint8_t> id = parse_hex(f["id"] ? f["id"].as<std::string>() : "ef 40 14", where + ".id");
    if (id.size() != 3)
        bad(where + ".id: three bytes");
    memcpy(st.id, id.data(), 3);
    st.busy_polls = static_cast<int32_t>(num_or(f, "busy_polls", 2, where));
    st.chip_polls = static_cast<int32_t>(num_or(f, "chip_erase_polls", 5, where));

    const YAML::Node sf = f["sfdp"];
    if (sf && sf.IsScalar() && sf.Scalar() == "none") {
        memset(st.sfdp, 0xff, sizeof st.sfdp); // no SFDP: the reads return all ones
    } else if (sf && sf["hex"]) {
        // Raw bytes shorter than the area leave 0xff after them.
        memset(st.sfdp, 0xff, sizeof st.sfdp);
        auto raw = parse_hex(sf["hex"].as<std::string>(), where + ".sfdp.hex");
        if (raw.size() > sizeof st.sfdp)
            bad(where + ".sfdp.hex: at most 512 bytes");
        memcpy(st.sfdp, raw.data(), raw.size());
    } else {
        SfdpSpec s;
        // SFDP gives the density as the last bit's number: 1 MiB is 8388608 bits, so 8388607. The
        // density key below can replace it with a value that disagrees with the real size.
        s.density = static_cast<uint32_t>(size) * 8 - 1;
        if (sf) {
            if (const YAML::Node r = sf["revision"]) {
                int major = 0, minor = 0;
                if (sscanf(r.as<std::string>().c_str(), "%d.%d", &major, &minor) != 2)
                    bad(where + ".sfdp.revision: MAJOR.MINOR");
                s.major = major, s.minor = minor;
            }
            s.words = static_cast<int>(num_or(sf, "words", s.words, where + ".sfdp"));
            if (s.words < 9 || s.words > 40)
                bad(where + ".sfdp.words: 9 to 40");
            s.density = static_cast<uint32_t>(num_or(sf, "density", s.density, where + ".sfdp"));
            s.page_exp = static_cast<int>(num_or(sf, "page", s.page_exp, where + ".sfdp"));
            s.vendor_first = sf["vendor_first"] && sf["vendor_first"].as<bool>();
            if (const YAML::Node e = sf["erase"]) {
                // A given list replaces the default erase sizes as a whole; it isn't merged with
                // them.
                s.erase.clear();
                for (const auto &pair : e) {
                    if (!pair.IsSequence() || pair.size() != 2)
                        bad(where + ".sfdp.erase: [[EXPONENT, OPCODE], ...]");
                    s.erase.emplace_back(num(pair[0], where), num(pair[1], where));
                }
            }
        }
        build_sfdp(s, st.sfdp);
    }
    // The fill value covers the whole flash first, then fill_contents puts the declared contents
    // over it.
    std::vector<uint8_t> mem(static_cast<size_t>(size),
                             static_cast<uint8_t>(num_or(f, "fill", 0xff, where)));
    fill_contents(f, mem, ctx.base, where);
    // The contents are written only if the state was, and either failure is reported through the
    // same message.
    int r = write_state_file(spinor_state_path(ctx.dir), &st, sizeof st);
    if (r == 0)
        r = write_state_file(spinor_contents_path(ctx.dir), mem.data(), mem.size());
    if (r < 0)
        bad(where + ": " + strerror(-r));
}

// Builds everything the bridge needs at run time: its state file, a sysfs device and hidraw node
// for programs to find it by, the flash if there is one, and the conf line that makes load_bridge
// open it.
void parse_bridge(InitContext &ctx, const YAML::Node &m, const Site &)
{
    if (!m)
        return;
    const std::string where = "mcp2210";
    BridgeState st{};
    st.magic = kBridgeMagic;
    st.hidraw = static_cast<int32_t>(num_or(m, "hidraw", 0, where));
    if (st.hidraw < 0 || st.hidraw > 15)
        bad(where + ".hidraw: 0 to 15");
    memset(st.eeprom, 0xff, sizeof st.eeprom);
    if (const YAML::Node e = m["eeprom"]) {
        auto bytes = parse_hex(e.as<std::string>(), where + ".eeprom");
        if (bytes.size() > sizeof st.eeprom)
            bad(where + ".eeprom: at most 256 bytes");
        memcpy(st.eeprom, bytes.data(), bytes.size());
    }
    // All nine pins start as inputs, so unless power_up says otherwise the host doesn't drive GP3
    // and GP5 and the NPU has the bus.
    st.power_up.dir = 0x01ff;
    if (const YAML::Node p = m["power_up"]) {
        if (p["pins"]) {
            auto pins = parse_hex(p["pins"].as<std::string>(), where + ".power_up.pins");
            if (pins.size() != 9)
                bad(where + ".power_up.pins: nine bytes");
            memcpy(st.power_up.pin, pins.data(), 9);
        }
        st.power_up.out = static_cast<uint16_t>(num_or(p, "output", 0, where + ".power_up"));
        st.power_up.dir = static_cast<uint16_t>(num_or(p, "direction", 0x1ff, where + ".power_up"));
    }
    // Power-up settings become the live ones, as they do when the chip starts.
    st.live = st.power_up;
    st.gpio_value = st.power_up.out;
    st.gpio_dir = st.power_up.dir;
    // The platform number is the EEPROM's first two bytes, high byte first, so this must follow
    // the EEPROM's filling: 00 c9 is 201 and gives levels 1 and 1. An unset EEPROM reads 0xffff
    // and takes the default, 1 and 0.
    default_take(st.eeprom[0] << 8 | st.eeprom[1], &st.take_gp3, &st.take_gp5);
    if (const YAML::Node t = m["take"]) {
        // Reduced to 0 or 1, because host_owns_bus compares it directly with a bool. Either pin
        // can be given alone; the other keeps the platform's level.
        st.take_gp3 = static_cast<uint8_t>(num_or(t, "gp3", st.take_gp3, where + ".take") != 0);
        st.take_gp5 = static_cast<uint8_t>(num_or(t, "gp5", st.take_gp5, where + ".take") != 0);
    }

    // The USB device in sysfs, with the hidraw node under its HID interface.
    std::string usb = m["usb"] ? m["usb"].as<std::string>() : "1-4";
    std::string intf = m["interface"] ? m["interface"].as<std::string>()
                                      : usb + ":1.0/0003:04D8:00DE.0001";
    // Both names become parts of paths below ctx.dir, so they are checked before a file is
    // written. usb must also be a single name, as it names the link in bus/usb/devices.
    checked_abs_path("/" + usb, where + ".usb");
    checked_abs_path("/" + intf, where + ".interface");
    if (usb.find('/') != std::string::npos)
        bad(where + ".usb: a device name");
    fs::path sys = fs::path(ctx.dir) / "sys";
    fs::path dev = sys / "devices/pci0000:00/0000:00:14.0/usb1" / usb;
    write_file(dev / "idVendor", m["idVendor"] ? m["idVendor"].as<std::string>() + "\n" : "04d8\n");
    write_file(dev / "idProduct",
               m["idProduct"] ? m["idProduct"].as<std::string>() + "\n" : "00de\n");
    std::string node = "hidraw" + std::to_string(st.hidraw);
    write_file(dev / intf / "hidraw" / node / "dev", "247:" + std::to_string(st.hidraw) + "\n");
    fs::create_directories(sys / "bus/usb/devices");
    fs::path link = sys / "bus/usb/devices" / usb;
    // symlink_status looks at the link itself, so it is found even if its target doesn't exist.
    if (fs::exists(fs::symlink_status(link)))
        bad(where + ".usb: " + usb + " is declared twice");
    // The target is relative, three levels up from bus/usb/devices to sys, so it resolves inside
    // the board's directory wherever that is.
    fs::create_symlink("../../../devices/pci0000:00/0000:00:14.0/usb1/" + usb, link);
    write_file(fs::path(ctx.dir) / "dev" / node, "");

    const bool with_flash = static_cast<bool>(m["flash"]);
    if (with_flash)
        parse_flash(ctx, m["flash"]);
    int r = write_state_file(bridge_state_path(ctx.dir), &st, sizeof st);
    if (r < 0)
        bad(where + ": " + strerror(-r));
    ctx.conf << "mcp2210 " << st.hidraw << " " << (with_flash ? 1 : 0) << "\n";
}

// Opens the bridge from its state file. The part is added only after open succeeds, so a failed
// load leaves no half-open bridge on the board.
int load_bridge(Board &b, const std::string &, std::istream &in, std::string *err)
{
    int hidraw = -1, with_flash = 0;
    in >> hidraw >> with_flash;
    if (!in)
        return -EINVAL;
    auto bridge = std::make_unique<Mcp2210>();
    if (!bridge->open(b, with_flash != 0, err))
        return -EINVAL;
    b.add_part("mcp2210", std::move(bridge));
    return 0;
}

// ---- boardsim ctl -------------------------------------------------------------------------

Mcp2210 *bridge_or_complain(Board &b)
{
    Mcp2210 *m = Mcp2210::of(b);
    if (!m)
        fprintf(stderr, "boardsim: no USB-to-SPI bridge\n");
    return m;
}

// Shows the bridge's state or sets up a fault. Faults are counters in the mapped state, used up
// later by write_report, command and spi_data; setting one again replaces what was left, and busy
// 0 or oversize 0 cancels it.
int ctl_bridge(Board &b, int argc, char **argv)
{
    Mcp2210 *m = bridge_or_complain(b);
    if (!m)
        return 1;
    BridgeState &st = m->state();
    std::string op = argc > 1 ? argv[1] : "state";
    long n = 0, cmd = 0, status = 0;
    if (op == "state" && argc <= 2) {
        printf("bus=%s gpio=0x%04x dir=0x%04x pins=%s\n", m->host_owns_bus() ? "host" : "npu",
               st.gpio_value, st.gpio_dir, hex_bytes(st.live.pin, 9).c_str());
        printf("power-up pins=%s output=0x%04x direction=0x%04x other=0x%02x access=0x%02x\n",
               hex_bytes(st.power_up.pin, 9).c_str(), st.power_up.out, st.power_up.dir,
               st.power_up.other, st.power_up.access);
        printf("eeprom=%s\n", hex_bytes(st.eeprom, 2).c_str());
        return 0;
    }
    if (op == "busy" && argc == 3 && parse_number(argv[2], &n) && n >= 0) {
        st.busy_left = static_cast<uint32_t>(n);
    } else if (op == "oversize" && argc == 3 && parse_number(argv[2], &n) && n >= 0) {
        st.oversize_left = static_cast<uint32_t>(n);
    } else if (op == "status" && argc == 5 && parse_number(argv[2], &cmd) &&
               parse_number(argv[3], &n) && n > 0 && parse_number(argv[4], &status)) {
        // The Nth report of this command answers with the given status and isn't carried out;
        // reports of other commands don't count.
        st.status_cmd = static_cast<uint8_t>(cmd);
        st.status_countdown = static_cast<uint32_t>(n);
        st.status_value = static_cast<uint8_t>(status);
    } else if (op == "close" && (argc == 3 || (argc == 4 && strcmp(argv[3], "read") == 0)) &&
               parse_number(argv[2], &n) && n > 0) {
        // Counts reports of any command. With "read" the Nth write still succeeds and it is its
        // read that fails.
        st.gone_countdown = static_cast<uint32_t>(n);
        st.gone_read = argc == 4;
    } else if (op == "eeprom" && (argc == 3 || argc == 4) && parse_number(argv[2], &n) &&
               n >= 0 && n < 256) {
        if (argc == 3) {
            printf("0x%02x\n", st.eeprom[n]);
            return 0;
        }
        if (!parse_number(argv[3], &status))
            return kCtlUsage;
        // Only the byte changes: the levels that hand over the bus were worked out from the EEPROM
        // at init and don't follow it.
        st.eeprom[n] = static_cast<uint8_t>(status);
    } else {
        return kCtlUsage;
    }
    return 0;
}

// Works on the flash directly, without SPI commands, so dump and load don't depend on who has the
// bus.
int ctl_flash(Board &b, int argc, char **argv)
{
    Mcp2210 *m = bridge_or_complain(b);
    if (!m)
        return 1;
    SpiNor *f = m->flash();
    if (!f) {
        fprintf(stderr, "boardsim: no flash behind the bridge\n");
        return 1;
    }
    SpiNorState &st = f->state();
    std::string op = argc > 1 ? argv[1] : "state";
    long n;
    if (op == "state" && argc <= 2) {
        printf("status=0x%02x busy_left=%d\n", st.status, st.busy_left);
    } else if (op == "dump" && argc == 3) {
        std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(f->contents()), st.size);
        if (!out) {
            fprintf(stderr, "boardsim: %s: %s\n", argv[2], strerror(errno));
            return 1;
        }
    } else if (op == "load" && argc == 3) {
        std::ifstream in(argv[2], std::ios::binary);
        std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!in.eof() && !in.good()) {
            fprintf(stderr, "boardsim: %s: %s\n", argv[2], strerror(errno));
            return 1;
        }
        // Checked before the contents are touched, so a file that is too large changes nothing. A
        // smaller one leaves the rest of the flash erased, at 0xff.
        if (data.size() > st.size) {
            fprintf(stderr, "boardsim: %s: larger than the flash\n", argv[2]);
            return 1;
        }
        memset(f->contents(), 0xff, st.size);
        memcpy(f->contents(), data.data(), data.size());
    } else if (op == "stuck" && argc == 2) {
        // No verb here clears this again.
        st.stuck = 1;
    } else if (op == "busy" && argc == 3 && parse_number(argv[2], &n)) {
        st.busy_polls = static_cast<int32_t>(n);
    } else {
        return kCtlUsage;
    }
    return 0;
}

const CtlVerb kVerbs[] = {
    {"mcp2210", nullptr,
     "mcp2210 [state]\n"
     "       boardsim ctl DIR mcp2210 busy N | oversize N\n"
     "       boardsim ctl DIR mcp2210 status CMD N STATUS\n"
     "       boardsim ctl DIR mcp2210 close N [read]\n"
     "       boardsim ctl DIR mcp2210 eeprom ADDR [VALUE]",
     ctl_bridge},
    {"spi-flash", nullptr,
     "spi-flash [state] | dump FILE | load FILE | stuck | busy N", ctl_flash},
};

} // namespace

// ---- the model ----------------------------------------------------------------------------

Mcp2210 *Mcp2210::of(Board &b)
{
    return b.part<Mcp2210>("mcp2210");
}

// Maps the state, and the flash's too if there is one. The magic is checked before any other field
// is used. On false the object must not be used: st_ may be null or point to a foreign file.
bool Mcp2210::open(Board &b, bool with_flash, std::string *err)
{
    b_ = &b;
    st_ = static_cast<BridgeState *>(b.map_state(bridge_state_path(b.dir()), sizeof(BridgeState), err));
    if (!st_)
        return false;
    if (st_->magic != kBridgeMagic) {
        *err = "mcp2210: bad state";
        return false;
    }
    flash_ = with_flash;
    return !with_flash || nor_.open(b, err);
}

int Mcp2210::hidraw() const
{
    return st_->hidraw;
}

// The host has the bus while it drives both GP3 and GP5 at their take levels. Nothing is cached,
// so the answer follows each change of pins, values or direction.
bool Mcp2210::host_owns_bus() const
{
    const BridgeState &s = *st_;
    // A pin counts as driven if its function is GPIO and its direction bit is clear. With take
    // levels 1 and 0, direction 0x01d7 and value 0x0008 give the host the bus; direction 0x01ff
    // gives it back whatever the value.
    auto driven = [&](int pin, uint16_t bit, uint8_t level) {
        return s.live.pin[pin] == 0 && !(s.gpio_dir & bit) && ((s.gpio_value & bit) != 0) == level;
    };
    return driven(3, kGp3, s.take_gp3) && driven(5, kGp5, s.take_gp5);
}

// Finishes or cancels a transfer. The flash is deselected only if this transfer selected it, so
// calling this while idle just clears counters.
void Mcp2210::end_transfer()
{
    BridgeState &s = *st_;
    if (s.active && s.cs && flash_)
        nor_.deselect();
    s.active = 0;
    s.pending_len = 0;
    s.pieces = 0;
    s.sent = 0;
}

// One data report. Bytes clocked in now are returned by the next report, so a transfer takes an
// extra, empty one: with per_transfer 64, a report of 60 bytes answers 0x20 with no data, one of 4
// answers 0x30 with the first 60, and an empty one answers 0x10 with the last 4.
void Mcp2210::spi_data(const uint8_t *req, uint8_t *resp)
{
    BridgeState &s = *st_;
    // A busy answer clocks nothing and starts no transfer, so the caller can send the same report
    // again.
    if (s.busy_left) {
        s.busy_left--;
        resp[1] = 0xf8;
        return;
    }
    const int len = std::min<int>(req[1], kPiece);
    if (!s.active) {
        s.active = 1;
        s.sent = 0;
        s.pieces = 0;
        s.pending_len = 0;
        // The flash sees its chip select only on GP0 in its chip-select function, and
        // answers only while the host has the bus.
        s.cs = s.live.pin[0] == 1 && !(s.active_cs & 1) && host_owns_bus();
        if (s.cs && flash_)
            nor_.select();
    }
    uint8_t out[kPiece];
    int n = 0;
    // Bytes past per_transfer are dropped without being clocked. Without a selected flash the line
    // reads as ones.
    for (int i = 0; i < len && s.sent < s.per_transfer; i++, s.sent++)
        out[n++] = s.cs && flash_ ? nor_.clock(req[4 + i]) : 0xff;
    // Fills in the previous piece. The oversize fault claims 255 bytes, more than the report's 60,
    // and pads with 0xee; it is used up only by a report that has data.
    auto give = [&](uint8_t engine) {
        resp[2] = s.pending_len;
        resp[3] = engine;
        memcpy(resp + 4, s.pending, s.pending_len);
        if (s.oversize_left && s.pending_len) {
            s.oversize_left--;
            resp[2] = 0xff;
            memset(resp + 4 + s.pending_len, 0xee, kPiece - s.pending_len);
        }
    };
    if (s.pieces == 0) {
        resp[3] = 0x20; // started, nothing received yet
    } else if (s.sent >= s.per_transfer && len == 0) {
        give(0x10);
        end_transfer();
        return;
    } else {
        give(0x30);
    }
    s.pieces++;
    // Must come after give(), which copies the old piece out of the same buffer.
    memcpy(s.pending, out, static_cast<size_t>(n));
    s.pending_len = static_cast<uint8_t>(n);
}

// Carries out one request. resp comes zeroed from write_report, so a command that doesn't touch
// resp[1] reports success there.
void Mcp2210::command(const uint8_t *req, uint8_t *resp)
{
    BridgeState &s = *st_;
    const uint8_t cmd = req[0];
    resp[0] = cmd;
    // The decrement stands last, so the counter moves only on a report of the chosen command.
    if (s.status_countdown && s.status_cmd == cmd && --s.status_countdown == 0) {
        resp[1] = s.status_value; // refused, not carried out
        return;
    }
    // Noted before the switch and compared after it, so whichever command moves the bus, the
    // change is traced once.
    const bool owned = host_owns_bus();
    switch (cmd) {
    case 0x10:
        resp[3] = s.active ? 1 : 0;
        break;
    case 0x20:
        memcpy(resp + 4, s.live.pin, 9);
        put16(resp + 13, s.live.out);
        put16(resp + 15, s.live.dir);
        resp[17] = s.live.other;
        resp[18] = s.live.access;
        break;
    case 0x21: // the chip applies the default output and direction at once
        read_cfg(req, &s.live, false);
        s.gpio_value = s.live.out;
        s.gpio_dir = s.live.dir;
        break;
    case 0x30:
        // Bits of input pins are stored too, and take effect when 0x32 makes the pin an output.
        s.gpio_value = le16(req + 4);
        put16(resp + 4, s.gpio_value);
        break;
    case 0x31: {
        // With all pins GPIO, direction 0x01d7 and value 0, this gives 0x01d7: GP3 and GP5 are
        // driven low and the other seven read high. Pins with another function read high as well.
        uint16_t levels = 0;
        for (int pin = 0; pin < 9; pin++) {
            uint16_t bit = static_cast<uint16_t>(1u << pin);
            bool out = s.live.pin[pin] == 0 && !(s.gpio_dir & bit);
            if (!out || (s.gpio_value & bit))
                levels |= bit; // inputs read their pull-ups
        }
        put16(resp + 4, levels);
        break;
    }
    case 0x32:
        s.gpio_dir = le16(req + 4);
        put16(resp + 4, s.gpio_dir);
        break;
    case 0x33:
        put16(resp + 4, s.gpio_dir);
        break;
    case 0x40:
        end_transfer(); // new settings cancel a transfer in progress
        // The top byte is widened before the shift, since shifting it into the sign bit of an int
        // would go wrong. 3000000 arrives as c0 c6 2d 00.
        s.bit_rate = static_cast<uint32_t>(req[4] | req[5] << 8 | req[6] << 16) |
                     static_cast<uint32_t>(req[7]) << 24;
        s.idle_cs = le16(req + 8);
        s.active_cs = le16(req + 10);
        s.cs_to_data = le16(req + 12);
        s.data_to_cs = le16(req + 14);
        s.byte_delay = le16(req + 16);
        s.per_transfer = le16(req + 18);
        s.mode = req[20];
        break;
    case 0x41:
        for (int i = 0; i < 4; i++)
            resp[4 + i] = static_cast<uint8_t>(s.bit_rate >> (8 * i));
        put16(resp + 8, s.idle_cs);
        put16(resp + 10, s.active_cs);
        put16(resp + 12, s.cs_to_data);
        put16(resp + 14, s.data_to_cs);
        put16(resp + 16, s.byte_delay);
        put16(resp + 18, s.per_transfer);
        resp[20] = s.mode;
        break;
    case 0x42:
        spi_data(req, resp);
        break;
    case 0x50:
        resp[2] = req[1];
        // req[1] is one byte and the EEPROM has 256, so no address can fall outside it.
        resp[3] = s.eeprom[req[1]];
        break;
    case 0x51:
        s.eeprom[req[1]] = req[2];
        break;
    case 0x60:
        // Sub-command 0x20 is the one handled, and it changes the power-up settings alone; the
        // live pins stay as they are. Others are answered with status 0xff.
        if (req[1] == 0x20)
            read_cfg(req, &s.power_up, true);
        else
            resp[1] = 0xff;
        break;
    default:
        resp[1] = 0xff; // unknown command
    }
    if (owned != host_owns_bus())
        b_->trace(host_owns_bus() ? "mcp2210 bus host (NPU held in reset)"
                                  : "mcp2210 bus npu (NPU out of reset)");
}

// Takes one request and prepares its answer at once, for read_report to fetch. There is room for
// one answer, so a second write replaces an unread one.
ssize_t Mcp2210::write_report(const uint8_t *buf, size_t count)
{
    BridgeState &s = *st_;
    if (s.gone) {
        b_->trace("mcp2210 write error=ENODEV");
        return -ENODEV;
    }
    if (count == 0)
        return -EINVAL;
    // At zero the node is gone for good. With gone_read this write goes on and is answered, but
    // the next read finds gone set and returns EIO.
    if (s.gone_countdown && --s.gone_countdown == 0) {
        s.gone = 1;
        if (!s.gone_read) {
            b_->trace("mcp2210 write error=ENODEV");
            return -ENODEV;
        }
    }
    // Without numbered reports a leading 0 is the report number, which is not sent.
    size_t skip = buf[0] == 0 && count > 1 ? 1 : 0;
    // Short requests are padded with zeros and anything past 64 bytes is dropped. A 65-byte write
    // with a leading 0 sends its last 64, yet the full count is returned, as a write to hidraw
    // does.
    uint8_t req[kReport] = {};
    memcpy(req, buf + skip, std::min<size_t>(count - skip, kReport));
    memset(s.response, 0, sizeof s.response);
    command(req, s.response);
    s.have_response = 1;
    char head[32];
    snprintf(head, sizeof head, "mcp2210 0x%02x out=", req[0]);
    b_->trace(head + trimmed_hex(req, kReport) + " in=" + trimmed_hex(s.response, kReport));
    return static_cast<ssize_t>(count);
}

ssize_t Mcp2210::read_report(uint8_t *buf, size_t count)
{
    BridgeState &s = *st_;
    if (s.gone) {
        b_->trace("mcp2210 read error=EIO");
        return -EIO;
    }
    if (!s.have_response)
        return -EAGAIN; // the device would block: it sends a report only after a request
    // An answer can be read once: a buffer shorter than 64 bytes gets its beginning, and the rest
    // is lost.
    size_t n = std::min<size_t>(count, kReport);
    memcpy(buf, s.response, n);
    s.have_response = 0;
    return static_cast<ssize_t>(n);
}

// The sixteen node names match the 0 to 15 that parse_bridge allows for hidraw; the two must
// change together.
extern const DeviceKind kKindMcp2210 = {
    "mcp2210",
    Place::kSection,
    parse_bridge,
    {"mcp2210"},
    load_bridge,
    kVerbs,
    {"hidraw0", "hidraw1", "hidraw2", "hidraw3", "hidraw4", "hidraw5", "hidraw6", "hidraw7",
     "hidraw8", "hidraw9", "hidraw10", "hidraw11", "hidraw12", "hidraw13", "hidraw14", "hidraw15"},
};

} // namespace boardsim
