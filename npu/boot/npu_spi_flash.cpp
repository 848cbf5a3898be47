// npu-spi-flash: reads, erases and writes the NPU's SPI boot flash through the board's
// USB-to-SPI bridge, taking the SPI bus from the NPU first (which holds the NPU in reset);
// resets the NPU; sets up the bridge at manufacturing and prints the platform number kept in
// its EEPROM.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <getopt.h>
#include <unistd.h>

#include <string>

#include "mcp2210.h"
#include "qel/raii.h"
#include "spi_nor.h"

namespace
{

// Finds the bridge's hidraw node through sysfs, opens it as g_fd and runs the one operation chosen
// on the command line. Flash operations go in a fixed order: take the bus, read the flash id as a
// check, do the work, hand the bus back. The pin levels for a hand-over depend on the board, so
// set_bus needs the platform number, which is read from the bridge's EEPROM once and kept in
// g_platform. The flash routines get the descriptor and their switches through g_flash_options,
// which main fills before calling them. After the open, exits go through finish.
const char kUsbDevices[] = "/sys/bus/usb/devices";
constexpr unsigned kBridgeVendor = 0x04D8;
constexpr unsigned kBridgeProduct = 0x00DE;
constexpr int kPathMax = 256;

// GP0 (the flash's chip select), GP3 and GP5: the pins that hand the SPI bus over.
constexpr uint16_t kBusPins = 0x0029;
// Stands for an EEPROM that still holds 0xFF in both bytes. bus_value has no case for it, so such
// a board can be initialised or queried but its bus cannot be taken.
constexpr int kErasedPlatform = 9999;

void usage(const char *prog)
{
    printf("\n"
           "Update flash on the NPU.\n"
           "%s [options]:\n"
           "  -w          Write flash.\n"
           "  -r          Read flash.\n"
           "  -e          Erase flash.\n"
           "  -a address  Address to start transaction. (default is 0)\n"
           "  -c count    Count of bytes for transaction. (for -r,-e)\n"
           "  -f file     File for read or write. (for -w,-r)\n"
           "  -m VNKAXXXX Manufacturing init of the mcp2210\n"
           "  -p          Print VNKAXXXX number\n"
           "  -t          Reset the NPU\n"
           "  -d          Disable WIP checks when writing\n"
           "  -s          Use Chip Erase command to erase whole chip when writing\n"
           "  -k          Try for a 32KB block erase, the default is 64KB\n"
           "  -i          Display a progress indicator for reads and writes\n"
           "  -h          Print this help.\n",
           prog);
}

// The first line of a sysfs attribute as a hex number; false when it cannot be read.
bool read_hex_attr(const std::string &path, unsigned *value)
{
    // sysfs gives the ids as bare hex digits, so "04d8" is read as 0x04D8. Text without hex digits
    // gives 0 and still returns true.
    qel::handle_ptr<FILE, fclose> f{fopen(path.c_str(), "r")};
    char line[64];
    if (!f || !fgets(line, sizeof line, f.get()))
        return false;
    *value = static_cast<unsigned>(strtoul(line, nullptr, 16));
    return true;
}

bool usb_name(const std::string &name)
{
    for (char c : name)
        if (!isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.' && c != ':' && c != '_')
            return false;
    return !name.empty();
}

// The bridge's device node: the USB device with the bridge's vendor and product, and the
// hidraw node under its interface.
int find_bridge(std::string *dev_path)
{
    qel::handle_ptr<DIR, closedir> dir{opendir(kUsbDevices)};
    if (!dir)
        return -1;
    std::string found;
    while (dirent *e = readdir(dir.get())) {
        if (e->d_name[0] == '.')
            continue;
        std::string base = std::string(kUsbDevices) + "/" + e->d_name;
        std::string vendor_path = base + "/idVendor", product_path = base + "/idProduct";
        // "idProduct" is one character longer than "idVendor", so this check covers both paths.
        if (product_path.size() >= kPathMax)
            return -1;
        unsigned vendor, product;
        // Interface entries such as "1-1:1.0" have no idVendor and are passed over. A device that
        // has a vendor but no readable product ends the search with an error.
        if (!read_hex_attr(vendor_path, &vendor))
            continue;
        if (!read_hex_attr(product_path, &product))
            return -1;
        // The first device with both ids is used; later ones are not looked at.
        if (vendor == kBridgeVendor && product == kBridgeProduct) {
            found = base;
            break;
        }
    }
    // The name reaches a shell: only what the kernel names USB devices with, and quoted.
    if (found.empty() || !usb_name(found.substr(sizeof kUsbDevices)))
        return -1;
    // The two wildcards stand for the interface and the HID device under it; the hidraw directory
    // there holds the node's name, such as "hidraw0". If nothing matches, ls prints nothing to the
    // pipe and the fgets below fails.
    std::string cmd = "cd '" + found + "'; ls */*/hidraw";
    qel::handle_ptr<FILE, pclose> ls{popen(cmd.c_str(), "r")};
    if (!ls)
        return -1;
    char line[kPathMax];
    if (!fgets(line, sizeof line, ls.get()))
        return -1;
    size_t n = strlen(line);
    // Drops the line end that ls prints, which would otherwise become part of the device path.
    if (n)
        line[n - 1] = '\0';
    *dev_path = std::string("/dev/") + line;
    return dev_path->size() < kPathMax ? 0 : -1;
}

int g_fd = -1;
// -1 until the number has been read or written in this run; platform_number then answers without
// going to the EEPROM.
int g_platform = -1;

int platform_number()
{
    if (g_platform >= 0)
        return g_platform;
    uint8_t b[2];
    for (int addr = 0; addr < 2; addr++)
        if (mcp2210::read_eeprom(g_fd, addr, &b[addr]) < 0) {
            fprintf(stderr, "Error reading EEPROM at %d\n", addr);
            return -1;
        }
    // The high byte is at address 0: bytes 0x00 and 0xC8 give 200. Both bytes 0xFF give 9999
    // instead of 65535. manu_init_mcp2210 writes the same order, so the two must change together.
    int n = b[0] << 8 | b[1];
    g_platform = n == 0xFFFF ? kErasedPlatform : n;
    return g_platform;
}

// The GPIO value that takes the bus from the NPU (take) or hands it back, for this board.
int bus_value(bool take, uint16_t *value)
{
    int n = platform_number();
    if (n < 0)
        return -1;
    // GP0 is high in all these values; the boards differ in GP3 (0x08) and GP5 (0x20). In the
    // first group GP3 is high and GP5 low to take the bus, and the reverse to hand it back. In the
    // second group both are high to take and both low to release, and platform 200 has the
    // opposite levels of that.
    switch (n) {
    case 202: case 203: case 204: case 205: case 225: case 226: case 228:
        *value = take ? 0xFFDF : 0xFFF7;
        return 0;
    case 201: case 208: case 224:
        *value = take ? 0xFFFF : 0xFFD7;
        return 0;
    case 200:
        *value = take ? 0xFFD7 : 0xFFFF;
        return 0;
    default:
        // Without a known board no pins are driven, as the wrong levels could leave the bus in the
        // wrong hands.
        fprintf(stderr, "Error unknown platform\n");
        return -1;
    }
}

int set_bus(bool take)
{
    uint16_t value;
    if (bus_value(take, &value) < 0)
        return -1;
    // The mask limits which pins are made GPIO outputs to GP0, GP3 and GP5.
    int r = mcp2210::gpio_write(g_fd, value, kBusPins);
    if (r < 0) {
        fprintf(stderr, "Error with gpio_write %d\n", r);
        return -1;
    }
    return 0;
}

int take_bus()
{
    return set_bus(true);
}

int release_bus()
{
    return set_bus(false);
}

int manu_init_mcp2210(int n)
{
    mcp2210::ChipSettings cs; // every pin GPIO, no protection
    cs.gpio_output = 0x0000;
    // Nine set bits make GP0 to GP8 inputs, so by default the bridge drives none of them at
    // power-up. Clearing 0x0008 and 0x0020 gives the 0x01D7 used below.
    cs.gpio_direction = 0x01FF;
    if (n == 201 || n == 208 || n == 224) {
        cs.gpio_output = 0x0008;    // GP3 high
        cs.gpio_direction = 0x01D7; // GP3 and GP5 outputs
    }
    int r = mcp2210::set_power_up_chip_settings(g_fd, cs);
    // Only these two errors are told apart, because the call does not examine the response and so
    // reports no status error.
    if (r == mcp2210::kErrWrite) {
        puts("error writing to device");
        return -1;
    }
    if (r == mcp2210::kErrRead) {
        puts("error reading from device");
        return -1;
    }
    // 225 is stored as 0x00 and 0xE1.
    const uint8_t bytes[2] = {static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n & 0xFF)};
    for (int addr = 0; addr < 2; addr++) {
        r = mcp2210::write_eeprom(g_fd, addr, bytes[addr]);
        if (r < 0) {
            fprintf(stderr, "Error writing EEPROM at %d %d\n", addr, r);
            return -1;
        }
    }
    // Set only after both bytes are written. If a write failed, the release in finish reads the
    // EEPROM itself instead of relying on a number that may not be there.
    g_platform = n;
    return 0;
}

bool valid_partno(const char *s)
{
    // The length is checked first, so the loop can index up to 7. Four digits also keep the number
    // within 0 to 9999, which fits in two bytes and cannot be mistaken for an erased EEPROM.
    if (strlen(s) != 8 || strncmp(s, "VNKA", 4) != 0)
        return false;
    for (int i = 4; i < 8; i++)
        if (!isdigit(static_cast<unsigned char>(s[i])))
            return false;
    return true;
}

// The process's end once the bridge is open: the bus handed back when it was taken (a failed
// hand-back has printed its messages and leaves the status as it is), the device closed.
[[noreturn]] void finish(int status, bool release)
{
    // The hand-back goes through g_fd, so it has to come before the close.
    if (release)
        release_bus();
    mcp2210::close_device(g_fd);
    exit(status);
}

} // namespace

int main(int argc, char **argv)
{
    int r = 0, w = 0, e = 0, a = 0, c = 0, f = 0, m = 0, p = 0, t = 0, d = 0, s = 0, i = 0, k = 0;
    int address = 0, count = 0, manu_number = 0;
    const char *file = nullptr;
    // Silences getopt's own messages; an unknown option or missing argument gets the usage text
    // instead.
    opterr = 0;
    int opt;
    while ((opt = getopt(argc, argv, "ikdstpwrem:a:c:f:h")) != -1) {
        switch (opt) {
        case 'i': i = 1; break;
        case 'k': k = 1; break;
        case 'd': d = 1; break;
        case 's': s = 1; break;
        case 't': t = 1; break;
        case 'p': p = 1; break;
        case 'w': w = 1; break;
        case 'r': r = 1; break;
        case 'e': e = 1; break;
        case 'a':
            a = 1;
            // Base 0 accepts decimal, 0x for hex and a leading 0 for octal: 0x10000 is 65536 and
            // 010 is 8. Text that is no number gives 0.
            address = static_cast<int>(strtol(optarg, nullptr, 0));
            break;
        case 'c':
            c = 1;
            count = static_cast<int>(strtol(optarg, nullptr, 0));
            break;
        case 'f':
            f = 1;
            file = optarg;
            break;
        case 'm':
            if (!valid_partno(optarg)) {
                fprintf(stderr, "partno must be in VNKAXXXX format. %s", optarg);
                usage(argv[0]);
                return 1;
            }
            m = 1;
            // atoi reads decimal even with leading zeros, so "VNKA0200" gives 200; base 0 as used
            // for -a would take it as octal 128.
            manu_number = atoi(optarg + 4);
            break;
        case 'h':
            usage(argv[0]);
            return 0;
        default:
            usage(argv[0]);
            return 1;
        }
    }
    (void)i; // the progress display is always shown

    // The first rule that applies supplies the message, so -t with -p is reported as a misuse of
    // -t. An address is optional for -w, -r and -e and stays 0, and -d, -s, -k and -i are not
    // checked. All this happens before the bridge is looked for, so a refused command line leaves
    // the hardware untouched.
    const char *refused = nullptr;
    if (t && (r || w || e || a || c || f || m || p))
        refused = "You can have only -t by itself.";
    else if (p && (r || w || e || a || c || f || m || t))
        refused = "You can have only -p by itself.";
    else if (m && (r || w || e || a || c || f || p || t))
        refused = "You can have only -m by itself.";
    else if (w + r + e > 1)
        refused = "You can have only one of -w -r or -e selected.";
    else if (!(w || r || e || m || p || t))
        refused = "You must have one of -w -r -e -t or -m selected.";
    else if (w && c)
        refused = "You cannot use -c with -w.";
    else if (w && !f)
        refused = "You must use -f with -w.";
    else if (r && !f)
        refused = "You must use -f with -r.";
    else if (r && !c)
        refused = "You must use -c with -r.";
    else if (e && !c)
        refused = "You must use -c with -e.";
    if (refused) {
        puts(refused);
        usage(argv[0]);
        return 1;
    }

    std::string dev;
    if (find_bridge(&dev) < 0) {
        fprintf(stderr, "Error finding USB SPI device name.\n");
        return 1;
    }
    g_fd = mcp2210::open_device(dev.c_str());
    if (g_fd < 0) {
        fprintf(stderr, "Error opening USB SPI device.\n");
        return 1;
    }
    // The flash calls below take no descriptor, so these options must be filled in before the
    // first of them.
    g_flash_options.fd = g_fd;
    g_flash_options.no_wip = d;
    g_flash_options.chip_erase = s;
    g_flash_options.block_32k = k;

    // Needs just the bridge's EEPROM, so the bus is not taken and the NPU keeps running.
    if (p) {
        int n = platform_number();
        if (n < 0) {
            fprintf(stderr, "Error with print_partno_eeprom.\n");
            finish(1, false);
        }
        // Padded to four digits, so 200 prints as VNKA0200, the form that -m accepts.
        printf("VNKA%4.4d\n", n);
        finish(0, false);
    }
    // Comes before take_bus, which would refuse a bridge whose EEPROM does not hold a known
    // platform number yet.
    if (m) {
        if (manu_init_mcp2210(manu_number) < 0) {
            fprintf(stderr, "Error with manu_init_mcp2210.\n");
            finish(1, true);
        }
        finish(0, false);
    }
    if (t) {
        if (take_bus() < 0) {
            fprintf(stderr, "Error getting control of the SPI bus.\n");
            finish(1, false);
        }
        // Taking the bus holds the NPU in reset, so this sets the length of the reset pulse; the
        // release then lets it start.
        sleep(1);
        if (release_bus() < 0) {
            fprintf(stderr, "Error getting control of the SPI bus.\n");
            // No release is asked of finish, since it would only repeat the call that has just
            // failed.
            finish(1, false);
        }
        finish(0, false);
    }

    // From here on the NPU is held in reset. The later exits pass true to finish, so that an error
    // too gives the bus back and lets the NPU run.
    if (take_bus() < 0) {
        fprintf(stderr, "Error getting control of the SPI bus.\n");
        finish(1, false);
    }
    uint8_t id[3];
    if (spi_flash_rdid(id) < 0) {
        fprintf(stderr, "Error with spi_flash_rdid.\n");
        finish(1, true);
    }
    // Three equal bytes of 0x00 or 0xFF are what an undriven or stuck data line reads as. Stopping
    // here keeps an erase or write from being sent to a flash that does not answer.
    if ((id[0] == 0 && id[1] == 0 && id[2] == 0) ||
        (id[0] == 0xFF && id[1] == 0xFF && id[2] == 0xFF)) {
        fprintf(stderr, "Bad SPI flash id of 0x%2.2x 0x%2.2x 0x%2.2x\n", id[0], id[1], id[2]);
        finish(1, true);
    }
    const uint32_t at = static_cast<uint32_t>(address);
    // The option checks leave exactly one of w, r and e set, so one of these three steps runs.
    // They also guarantee a file for -w and -r, and a count for -r and -e.
    if (w && write_flash(at, file) < 0) {
        fprintf(stderr, "Error with write_flash\n");
        finish(1, true);
    }
    if (r && read_flash(at, static_cast<uint32_t>(count), file) < 0) {
        fprintf(stderr, "Error with read_flash\n");
        finish(1, true);
    }
    if (e && erase_flash(at, static_cast<uint32_t>(count)) < 0) {
        fprintf(stderr, "Error with erase_flash\n");
        finish(1, true);
    }
    finish(0, true);
}
