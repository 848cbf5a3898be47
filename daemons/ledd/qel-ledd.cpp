// qel-ledd: keeps the front-panel LEDs in step with the board. At start it gives each port
// interface the MAC address the platform database assigns it, reads the LED keys once, then
// follows rtnetlink link notifications (port-speed LEDs) and the disk's sector counters (the
// disk-activity LED) until SIGINT or SIGTERM.

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <strings.h>
#include <syslog.h>

#include <dirent.h>
#include <fcntl.h>
#include <getopt.h>
#include <gpiod.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "ledd_parse.h"
#include "qel/raii.h"
#include "qelbsp.h"

using namespace ledd;

namespace
{

// Also the limit in init_for_leds: a port numbered 128 or higher gets no LED.
constexpr int PORT_LEDS = 128;
constexpr size_t PATH_LEN = 256;
// Six two-digit bytes and five colons: 6 * 2 + 5 = 17. Buffers add one byte for the terminator.
constexpr int MAC_TEXT_LEN = 17;
constexpr int DISK_POLL_MS = 500;
constexpr char DISK_STAT[] = "/sys/block/sda/stat";

// One LED and, for a port, what is needed to recognise its interface. label and mac tie a
// notification to the port, the two paths give its state, and kind decides which of ec_reg,
// gpio_chip and pin matter. The defaults describe an unused entry.
struct led_entry {
    int kind = LED_NONE;
    int in_use = 0;
    // Resolved paths below the device's own directory, not below /sys/class/net. read_status_file
    // replaces them after a rename.
    std::string carrier_path;
    std::string speed_path;
    std::string label;
    uint32_t ec_reg = 0;
    uint32_t gpio_chip = 0;
    uint32_t pin = 0;
    std::string mac;
};

// Written in the signal handler and read in run_loop, hence the type. It goes from 1 to 0 and is
// not set back.
volatile sig_atomic_t running = 1;
bool no_daemonize = false;
const char *progname = "qel-ledd";
// Shared by the LEDs of its kind, like sio below. It stays null until a spec needs it and after a
// failed open, so the next such spec tries again. release_all closes both.
qel_iop_handle *ec = nullptr;
qel_nct_handle *sio = nullptr;
led_entry hdd_led;
led_entry port_leds[PORT_LEDS];
// The state last chosen for the disk LED; update_disk_led writes the LED only when this changes.
int hdd_state = 0;
// Starting at 0 makes the first sample of a disk that has already moved sectors count as activity.
unsigned long last_disk_counter = 0;
int nl_sock = -1;

using plt_ptr = qel::handle_ptr<qel_plt_handle, qel_plt_close>;
using dir_ptr = qel::handle_ptr<DIR, closedir>;
using chip_ptr = qel::handle_ptr<gpiod_chip, gpiod_chip_close>;

// ---- logging -------------------------------------------------------------------------------

std::string monotonic_prefix()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    char text[40];
    // The fraction is padded to nine digits, so 12 s and 34567 ns give "12.000034567 " and not a
    // larger fraction.
    snprintf(text, sizeof text, "%d.%9.9d ", int(ts.tv_sec), int(ts.tv_nsec));
    return text;
}

std::string utc_timestamp()
{
    time_t now = time(nullptr);
    tm t{};
    gmtime_r(&now, &t);
    char text[40];
    // tm counts years from 1900 and months from 0, so both are shifted here.
    snprintf(text, sizeof text, "[%4.4d-%2.2d-%2.2dT%2.2d:%2.2d:%2.2dZ]", t.tm_year + 1900,
             t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    return text;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
// One message, to syslog in sys_fmt and to out in out_fmt. Both formats begin with "%s", which
// stands for the monotonic prefix, computed anew for each copy.
void say_as(int priority, FILE *out, const char *sys_fmt, const char *out_fmt, ...)
{
    // The first vsnprintf uses up its va_list, so the second text needs a copy taken beforehand.
    va_list ap, ap2;
    va_start(ap, out_fmt);
    va_copy(ap2, ap);
    char text[1024];
    // Steps over the leading "%s" of the format, for which callers pass no argument. A format that
    // began otherwise would lose its first two characters. Text beyond 1023 characters is cut.
    vsnprintf(text, sizeof text, sys_fmt + 2, ap);
    // The finished text is passed as an argument, so a percent sign in a path or name is not taken
    // for a format.
    syslog(LOG_LOCAL6 | priority, "%s%s", monotonic_prefix().c_str(), text);
    vsnprintf(text, sizeof text, out_fmt + 2, ap2);
    fprintf(out, "%s%s", monotonic_prefix().c_str(), text);
    va_end(ap2);
    va_end(ap);
}
#pragma GCC diagnostic pop

// For messages worded alike in both places. Where syslog and the stream differ, say_as is called
// directly.
#define say(priority, out, fmt, ...) say_as(priority, out, fmt, fmt, ##__VA_ARGS__)
#define say_err(fmt, ...) say_as(LOG_ERR, stderr, fmt, fmt, ##__VA_ARGS__)

// Meant for the argument list of a message: arguments are evaluated before say_as makes calls of
// its own that could change errno. The text lives in strerror's storage and is not to be kept.
const char *error_text()
{
    return strerror(errno);
}

// ---- shutdown ------------------------------------------------------------------------------

void release_all()
{
    // Only forgets the entries and writes no LED. With the handles set to null below, a second
    // call would do nothing more.
    hdd_led = led_entry{};
    for (auto &e : port_leds)
        e = led_entry{};
    if (nl_sock >= 0) {
        close(nl_sock);
        nl_sock = -1;
    }
    if (ec) {
        qel_iop_close(ec);
        ec = nullptr;
    }
    if (sio) {
        qel_nct_close(sio);
        sio = nullptr;
    }
}

// The exit for a stop signal and for the help option, with status 0. The handles are closed before
// the message is logged.
[[noreturn]] void clean_shutdown()
{
    release_all();
    say(LOG_INFO, stdout, "%s %s clean shutdown\n", progname);
    fflush(stdout);
    exit(0);
}

[[noreturn]] void error_shutdown()
{
    release_all();
    say(LOG_INFO, stdout, "%s %s error shutdown\n", progname);
    fflush(stdout);
    exit(1);
}

// Sets the flag and nothing else, since logging and closing handles do not belong in a signal
// handler. run_loop sees the flag and shuts down.
void handle_stop_signal(int)
{
    running = 0;
}

void usage()
{
    printf("Usage: %s register [value]\n\n  -h           Display this help information.\n",
           progname);
}

// ---- LED specs and writes ------------------------------------------------------------------

// Parses text into e; the chip a spec names is opened on first use and kept for the process.
// A chip that cannot be opened leaves the LED spec accepted and its writes failing.
bool parse_led_spec(const char *text, led_entry *e)
{
    // Parsed into a local first, so a rejected text leaves *e as it was. in_use is left to the
    // caller.
    led_spec spec;
    if (!parse_led_spec_text(text, &spec))
        return false;
    if (spec.kind == LED_IOPEC && !ec)
        ec = qel_iop_open();
    if (spec.kind == LED_NGPIO && !sio)
        sio = qel_nct_open();
    e->kind = spec.kind;
    e->ec_reg = spec.ec_reg;
    e->gpio_chip = spec.gpio_chip;
    e->pin = spec.pin;
    return true;
}

// Requests the line as an output at level and lets it go again; the level stays.
int drive_gpio(uint32_t chip_nr, uint32_t line_nr, const char *consumer, int level)
{
    // Opened anew for each write, unlike ec and sio, and closed by chip_ptr on every return. The
    // line belongs to the chip and must not be used after that.
    chip_ptr chip{gpiod_chip_open_by_number(chip_nr)};
    if (!chip)
        return -1;
    gpiod_line *line = gpiod_chip_get_line(chip.get(), line_nr);
    if (!line)
        return -1;
    if (gpiod_line_request_output(line, consumer, level) < 0)
        return -1;
    gpiod_line_release(line);
    return 0;
}

// ---- status files --------------------------------------------------------------------------

// The same file of the first interface in the device's net directory: after a rename the
// interface's directory has another name, but still sits in the same place.
int find_renamed_status_file(std::string &path)
{
    // Two names are split off: .../net/eth0/carrier gives the file carrier and the directory
    // .../net, where the first entry without a leading dot is taken as the interface. This needs a
    // resolved path; in /sys/class/net itself the first entry could be some other interface.
    size_t file_at = path.rfind('/');
    if (file_at == std::string::npos) {
        errno = ENOENT;
        return -1;
    }
    std::string file = path.substr(file_at + 1);
    std::string dir = path.substr(0, file_at);
    size_t up = dir.rfind('/');
    if (up == std::string::npos) {
        errno = ENOENT;
        return -1;
    }
    dir.resize(up);
    dir_ptr d{opendir(dir.c_str())};
    if (!d)
        return -1;
    while (dirent *de = readdir(d.get())) {
        if (de->d_name[0] == '.')
            continue;
        char fresh[PATH_LEN];
        if (snprintf(fresh, sizeof fresh, "%s/%s/%s", dir.c_str(), de->d_name, file.c_str()) >=
            int(sizeof fresh)) {
            errno = ENAMETOOLONG;
            return -1;
        }
        // The path changes only on success, so after a failed search the next call starts again
        // from the old one.
        path = fresh;
        return 0;
    }
    errno = ENOENT;
    return -1;
}

// The decimal number at the start of the file; *path may be replaced by the file's new place.
int read_status_file(std::string &path, int *value)
{
    qel::unique_fd fd{open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (!fd) {
        // A failed open is taken as a sign of a rename. The search replaces path in the caller's
        // entry, so later reads go straight to the new place.
        std::string old = path;
        if (find_renamed_status_file(path) < 0) {
            say_err("%s Error find_renamed_status_file %s failed %s\n", old.c_str(), error_text());
            return -1;
        }
        fd.reset(open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd) {
            say_err("%s Error read status file %s failed %s\n", path.c_str(), error_text());
            return -1;
        }
    }
    // One byte more than is read, and zeroed, so strtol meets a terminator.
    char text[81] = {};
    ssize_t n = read(fd.get(), text, 80);
    // Counted as the value 0 and not as an error, so the LED of an interface that is down goes
    // off. Other read errors and an empty file do fail.
    if (n < 0 && errno == EINVAL) // a down interface's speed
        text[0] = '0';
    else if (n <= 0)
        return -1;
    *value = int(strtol(text, nullptr, 10));
    return 0;
}

int read_carrier_and_speed(int phy, int *carrier, int *speed)
{
    led_entry &e = port_leds[phy];
    if (read_status_file(e.carrier_path, carrier) < 0) {
        // Adds the port number, which read_status_file does not know, to whatever that function
        // has logged.
        say_err("%s Error PHY%d read status file %s failed %s\n", phy, e.carrier_path.c_str(),
                error_text());
        return -1;
    }
    if (read_status_file(e.speed_path, speed) < 0) {
        say_err("%s Error PHY%d read status file %s failed %s\n", phy, e.speed_path.c_str(),
                error_text());
        return -1;
    }
    return 0;
}

// Puts the port's present state on its LED. The state comes from the status files and not from the
// notification, so an extra call merely writes the same state again. set_up_port calls it once for
// the first state, on_link after that.
void update_speed_led(int phy)
{
    led_entry &e = port_leds[phy];
    // An unused entry has kind LED_NONE and ends here, before its empty paths are read. So does a
    // port with a LED_GPIO spec.
    if (e.kind != LED_IOPEC && e.kind != LED_NGPIO)
        return;
    int carrier = 0, speed = 0;
    if (read_carrier_and_speed(phy, &carrier, &speed) < 0)
        return;
    if (e.kind == LED_IOPEC) {
        // Speed 1000 gives 1 and speed 2500 gives 3. No carrier, or another speed such as 100,
        // leaves 0.
        uint8_t value = 0;
        if (carrier && speed == 1000)
            value = 1;
        else if (carrier && speed == 2500)
            value = 3;
        if (qel_iop_ec_write(ec, uint8_t(e.ec_reg), value) < 0)
            say_err("%s Error PHY%d qel_iop_ec_write failed %s\n", phy, error_text());
    } else {
        // The pin has two states, so speed 1000 and a port that is down look the same.
        qel_nct_pin_set(sio, uint8_t(e.pin), speed == 2500);
    }
}

// ---- MAC renumbering -----------------------------------------------------------------------

// Reads the first 17 bytes of the interface's address file into text; -1 when the file
// cannot be opened or holds fewer.
int read_address_file(const char *netdev, char text[MAC_TEXT_LEN + 1])
{
    char path[PATH_LEN];
    // -2 marks a name too long for the path. find_netdev_on_nic gives up on it, while it merely
    // skips an interface that yields -1.
    if (snprintf(path, sizeof path, "/sys/class/net/%s/address", netdev) >= int(sizeof path)) {
        errno = ENAMETOOLONG;
        return -2;
    }
    qel::unique_fd fd{open(path, O_RDONLY | O_CLOEXEC)};
    if (!fd)
        return -1;
    ssize_t n = read(fd.get(), text, MAC_TEXT_LEN);
    // A short read sets no errno, so EIO is supplied for the caller's message. An interface whose
    // address text is shorter than 17 characters ends up here.
    if (n != MAC_TEXT_LEN) {
        if (n >= 0)
            errno = EIO;
        return -1;
    }
    text[MAC_TEXT_LEN] = 0;
    return 0;
}

// The first interface on PCI bus nic whose address file reads 17 bytes; with mac, only one
// whose address is mac (ignoring case).
char *find_netdev_on_nic(int nic, const char *mac)
{
    dir_ptr d{opendir("/sys/class/net")};
    if (!d)
        return nullptr;
    while (dirent *de = readdir(d.get())) {
        if (de->d_name[0] == '.')
            continue;
        char text[MAC_TEXT_LEN + 1];
        int r = read_address_file(de->d_name, text);
        if (r == -2) {
            fprintf(stderr, "Error creating macfilename\n");
            return nullptr;
        }
        // An interface without a readable address is passed over, not treated as an error. With
        // mac null the address does not matter.
        if (r < 0 || (mac && strncasecmp(text, mac, MAC_TEXT_LEN) != 0))
            continue;
        // 0 means that the interface is on the bus. The name is copied because the directory entry
        // goes away with d; the caller frees the copy.
        if (qel_plt_check_nic_from_devname(de->d_name, nic) == 0)
            return strdup(de->d_name);
    }
    return nullptr;
}

// For use while addresses may still be wrong: the bus alone identifies the interface. The caller
// frees the result.
char *find_netdev_by_nic(int nic)
{
    return find_netdev_on_nic(nic, nullptr);
}

// Logs either kind of failure, which the searches above leave to others. The caller frees the
// result.
char *read_netdev_mac(const char *netdev)
{
    char text[MAC_TEXT_LEN + 1];
    int r = read_address_file(netdev, text);
    if (r == -2) {
        say_err("%s Error creating macfilename from %s %s\n", netdev, error_text());
        return nullptr;
    }
    if (r < 0) {
        say_err("%s Error reading mac from %s %s\n", netdev, error_text());
        return nullptr;
    }
    return strdup(text);
}

// For port 2 and field eth the key is the text from qel_plt_get_me followed by ".phy2.eth".
std::string phy_key(qel_plt_handle *db, int phy, const char *field)
{
    return std::string(qel_plt_get_me(db)) + ".phy" + std::to_string(phy) + "." + field;
}

// eth is the value of a port's eth key, not the port's number: if port 2 has eth 5, its address is
// under ".eth5.mac".
std::string eth_mac_key(qel_plt_handle *db, int eth)
{
    return std::string(qel_plt_get_me(db)) + ".eth" + std::to_string(eth) + ".mac";
}

using cstr_ptr = std::unique_ptr<char, decltype(&free)>;

// Finds each port's interface by its PCI bus and gives it the database address if it has another.
// The bus serves as identity because it does not depend on the address being corrected. The first
// failure on a port ends the run with -1, and ports already handled keep their new address.
int fix_out_of_order_mac_addresses()
{
    // Carries no traffic; the interface ioctls below just need a socket to act on.
    qel::unique_fd sock{socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)};
    if (!sock) {
        say_err("%s Error opening socket %s\n", error_text());
        return -1;
    }
    plt_ptr db{qel_plt_open(O_RDONLY)};
    if (!db) {
        say_err("%s Error in qel_plt_open %s\n", error_text());
        return -1;
    }
    int count = qel_plt_get_phy_count(db.get());
    if (count < 0) {
        say_err("%s Error in qel_plt_get_phy_count %s\n", error_text());
        // Logged but not fatal: start-up goes on without renumbering.
        return 0;
    }
    for (int phy = 0; phy < count; phy++) {
        int nic = -1;
        // A port with no nic key, or a negative one, has no bus to search and keeps its address.
        if (qel_plt_get_int(db.get(), phy_key(db.get(), phy, "nic").c_str(), &nic) < 0 || nic < 0)
            continue;
        cstr_ptr netdev{find_netdev_by_nic(nic), free};
        if (!netdev) {
            say_err("%s Error nic %d not found for phy%d %s\n", nic, phy, error_text());
            return -1;
        }
        int eth = 0;
        if (qel_plt_get_int(db.get(), phy_key(db.get(), phy, "eth").c_str(), &eth) < 0) {
            say_err("%s Error with phy%d.eth %s\n", phy, error_text());
            return -1;
        }
        const char *want = qel_plt_get(db.get(), eth_mac_key(db.get(), eth).c_str());
        if (!want) {
            say_err("%s Error with eth%d.mac %s\n", eth, error_text());
            return -1;
        }
        cstr_ptr have{read_netdev_mac(netdev.get()), free};
        if (!have)
            return -1;
        // Nothing is written to an interface that already has its address, as after an earlier
        // run.
        if (strcmp(have.get(), want) == 0)
            continue;
        say(LOG_INFO, stderr,
            "%s MAC address mismatch. Attempting to renumber phy%d %s from %s to %s\n", phy,
            netdev.get(), have.get(), want);
        unsigned int b[6];
        if (sscanf(want, "%x:%x:%x:%x:%x:%x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]) != 6) {
            say_err("%s Error parsing eth%d.mac %s\n", eth, error_text());
            return -1;
        }
        ifreq req{};
        // req is zeroed and the last byte is left out of the copy, so the name stays terminated.
        strncpy(req.ifr_name, netdev.get(), IFNAMSIZ - 1);
        // Fetched for the address family that comes with it. Setting an address requires the
        // family to fit the device, so only the six address bytes are replaced before req is
        // handed back.
        if (ioctl(sock.get(), SIOCGIFHWADDR, &req) < 0) {
            say_err("%s Error setting name eth%d.mac %s %s\n", eth, netdev.get(), error_text());
            return -1;
        }
        for (int i = 0; i < 6; i++)
            req.ifr_hwaddr.sa_data[i] = char(b[i]);
        if (ioctl(sock.get(), SIOCSIFHWADDR, &req) < 0) {
            say_err("%s Error setting address eth%d.mac %s %s\n", eth, netdev.get(), error_text());
            return -1;
        }
    }
    return 0;
}

// ---- start-up ------------------------------------------------------------------------------

// The interface of a port by its database address. An address we gave the interface
// ourselves at an earlier start no longer counts as permanent, so a port with a PCI bus
// also accepts the interface on that bus that carries the address.
char *find_port_netdev(const char *mac, bool has_nic, int nic)
{
    char *netdev = qel_plt_find_devname_from_mac(mac);
    if (!netdev && has_nic && nic >= 0)
        netdev = find_netdev_on_nic(nic, mac);
    return netdev;
}

// Fills port_leds[phy] and shows the port's first state. A result of -1 ends start-up, so an entry
// left half filled is not used by the loop.
int set_up_port(qel_plt_handle *db, int phy, const char *ledspeed)
{
    led_entry &e = port_leds[phy];
    if (!parse_led_spec(ledspeed, &e)) {
        say_as(LOG_ERR, stderr, "%s Error unknown phy%d.ledspeed=%s\n",
               "%s Error Error unknown phy%d.ledspeed=%s\n", phy, ledspeed);
        return -1;
    }
    e.in_use = 1;
    int eth = 0;
    if (qel_plt_get_int(db, phy_key(db, phy, "eth").c_str(), &eth) < 0) {
        say_err("%s Error with phy%d.eth %s\n", phy, error_text());
        return -1;
    }
    const char *mac = qel_plt_get(db, eth_mac_key(db, eth).c_str());
    if (!mac) {
        say_err("%s Error with eth%d.mac %s\n", eth, error_text());
        return -1;
    }
    // Kept as the database spells it. on_link compares it as text with the result of format_mac,
    // so it matches only if written the same way, with two lower-case digits per byte.
    e.mac = mac;
    int nic = -1;
    bool has_nic = qel_plt_get_int(db, phy_key(db, phy, "nic").c_str(), &nic) == 0;
    cstr_ptr netdev{find_port_netdev(mac, has_nic, nic), free};
    if (!netdev) {
        say_err("%s Error could not map PHY%d mac to devname %s\n", phy, error_text());
        return -1;
    }
    // An entry in /sys/class/net is a symbolic link. realpath turns it into the place below the
    // device, where find_renamed_status_file can still find the interface after a rename.
    for (auto [file, slot] : {std::pair{"carrier", &e.carrier_path}, {"speed", &e.speed_path}}) {
        std::string path = std::string("/sys/class/net/") + netdev.get() + "/" + file;
        char real[PATH_MAX];
        if (!realpath(path.c_str(), real)) {
            say_as(LOG_ERR, stderr, "%sError realpath on %s failed %s\n",
                   "%s Error realpath on %s failed %s\n", path.c_str(), error_text());
            return -1;
        }
        *slot = real;
    }
    // The interface may have been found by address alone; here it must also sit on the bus the
    // database names, or start-up ends.
    if (has_nic && qel_plt_check_nic_from_devname(netdev.get(), nic) < 0) {
        say_as(LOG_ERR, stderr,
               "%sError qel_plt_check_nic_from_devname %s phy %d nic %d failed %s\n",
               "%s Error qel_plt_check_nic_from_devname %s phy %d nic %d failed %s\n", netdev.get(),
               phy, nic, error_text());
        return -1;
    }
    const char *label = qel_plt_get(db, phy_key(db, phy, "label").c_str());
    if (!label) {
        say_err("%s Error with phy%d.label %s\n", phy, error_text());
        return -1;
    }
    e.label = label;
    // Comes last because it reads the two paths. Without it the LED would stay as it was until the
    // first notification.
    update_speed_led(phy);
    return 0;
}

// The super-I/O set-up of the boards whose LEDs hang on its pins.
int set_up_superio()
{
    // Each row is passed to qel_nct_ia_writeb in this order. The first failed write ends the
    // set-up and leaves the earlier rows written.
    static const uint8_t writes[][3] = {
        {7, 0x30, 1}, {7, 0xE0, 0}, {8, 0x30, 2}, {8, 0xE0, 0x40}, {0x0B, 0xF5, 6},
    };
    // A handle of its own, closed on return. The shared sio is opened later, and only if a spec
    // asks for it.
    qel::handle_ptr<qel_nct_handle, qel_nct_close> chip{qel_nct_open()};
    if (!chip)
        return -1;
    for (const auto &w : writes)
        if (qel_nct_ia_writeb(chip.get(), w[0], w[1], w[2]) < 0)
            return -1;
    return 0;
}

// Prepares the board's pins, then handles the disk, wifi and port LEDs. Entries hold copies of the
// database texts, so nothing in them refers to db after it is closed here. A missing part number
// ends start-up.
int init_for_leds()
{
    plt_ptr db{qel_plt_open(O_RDONLY)};
    if (!db)
        return -1;
    const char *partno = qel_plt_me_get(db.get(), "assembly.partno");
    if (!partno)
        return -1;
    // Only the first eight characters are compared, so whatever follows them in the part number
    // has no effect.
    if ((strncmp(partno, "VNKA0220", 8) == 0 || strncmp(partno, "VNKA0221", 8) == 0) &&
        set_up_superio() < 0)
        return -1;

    // This key and wifi_led may be absent. A value that is present but does not parse ends
    // start-up.
    if (const char *text = qel_plt_me_get(db.get(), "hdd_led")) {
        if (!parse_led_spec(text, &hdd_led)) {
            say_as(LOG_ERR, stderr, "%s Error unknown hdd_led=%s\n",
                   "%s Error Error unknown hdd_led=%s\n", text);
            return -1;
        }
        hdd_led.in_use = 1;
    }

    if (const char *text = qel_plt_me_get(db.get(), "wifi_led")) {
        // A local is enough, since this LED is set once here and not followed by the loop.
        led_entry wifi;
        if (!parse_led_spec(text, &wifi)) {
            say_as(LOG_ERR, stderr, "%s Error unknown wifi_led=%s\n",
                   "%s Error Error unknown wifi_led=%s\n", text);
            return -1;
        }
        if (wifi.kind == LED_IOPEC) {
            // parse_led_spec has already tried to open ec, so this is one more attempt after a
            // failure.
            if (!ec)
                ec = qel_iop_open();
            qel_iop_ec_write(ec, uint8_t(wifi.ec_reg), 1);
        } else if (wifi.kind == LED_GPIO) {
            // Level 0 is also what update_disk_led drives for an active disk.
            drive_gpio(wifi.gpio_chip, wifi.pin, "wifi_led", 0);
        }
    }

    int count = qel_plt_get_phy_count(db.get());
    if (count < 0) {
        say_err("%s Error in qel_plt_get_phy_count %s\n", error_text());
        return 0;
    }
    for (int phy = 0; phy < count && phy < PORT_LEDS; phy++) {
        // A port without this key keeps its default entry, and on_link passes it by because in_use
        // is 0.
        const char *ledspeed = qel_plt_get(db.get(), phy_key(db.get(), phy, "ledspeed").c_str());
        if (ledspeed && set_up_port(db.get(), phy, ledspeed) < 0)
            return -1;
    }
    return 0;
}

// ---- the loop ------------------------------------------------------------------------------

void update_disk_led()
{
    qel::unique_fd fd{open(DISK_STAT, O_RDONLY | O_CLOEXEC)};
    if (!fd) {
        say_err("%s Error open status file %s failed %s\n", DISK_STAT, error_text());
        return;
    }
    char text[256] = {};
    if (read(fd.get(), text, sizeof text - 1) <= 0) {
        say_err("%s Error read status file %s failed %s\n", DISK_STAT, error_text());
        return;
    }
    // Only a change counts, not its size. After the start value 0, samples of 60000, 60064 and
    // 60064 mean active, active and idle.
    unsigned long counter = disk_counter(text);
    int active = counter != last_disk_counter;
    last_disk_counter = counter;
    // A steady state causes no write, however often the loop comes round.
    if (active == hdd_state)
        return;
    hdd_state = active;
    if (hdd_led.kind == LED_IOPEC)
        qel_iop_ec_write(ec, uint8_t(hdd_led.ec_reg), uint8_t(hdd_state));
    else if (hdd_led.kind == LED_GPIO)
        drive_gpio(hdd_led.gpio_chip, hdd_led.pin, "hdd_led", !hdd_state); // 0 lights it
}

// Finds the port a notification is about, by label or else by address, and refreshes its LED. The
// search stops at the first match, and a link that belongs to no port is ignored.
void on_link(const link_info &link)
{
    // "Port3" is looked up as label "3". A name shorter than four characters simply compares
    // unequal.
    if (link.has_name && link.name.compare(0, 4, "Port") == 0) {
        // A port named for its label is that port, or none: never matched by address.
        std::string label = link.name.substr(4);
        for (int phy = 0; phy < PORT_LEDS; phy++)
            if (port_leds[phy].in_use && port_leds[phy].label == label) {
                update_speed_led(phy);
                return;
            }
        return;
    }
    if (!link.has_address)
        return;
    std::string mac = format_mac(link.address);
    for (int phy = 0; phy < PORT_LEDS; phy++)
        if (port_leds[phy].in_use && port_leds[phy].mac == mac) {
            update_speed_led(phy);
            return;
        }
}

void receive_link_messages()
{
    char buf[8192];
    sockaddr_nl sender{};
    iovec iov{buf, sizeof buf};
    msghdr msg{};
    msg.msg_name = &sender;
    msg.msg_namelen = sizeof sender;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    // Must not wait, because run_loop also calls this after a disk time-out, when nothing may be
    // queued. That case gives EAGAIN and passes in silence. One datagram is taken per call; if
    // more are queued, the next ppoll returns at once.
    ssize_t n = recvmsg(nl_sock, &msg, MSG_DONTWAIT);
    if (n < 0) {
        if (errno != EINTR && errno != EAGAIN)
            say_as(LOG_ERR, stderr, "%s Failed to read netlink message: %s\n",
                   "%s Failed to read netlink message %s\n", error_text());
        return;
    }
    if (msg.msg_namelen != sizeof(sockaddr_nl))
        return;
    // Only the kernel speaks for the links; another process may send us anything.
    if (sender.nl_pid != 0)
        return;
    walk_link_messages(buf, int(n), on_link);
}

[[noreturn]] void run_loop()
{
    nl_sock = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (nl_sock < 0) {
        say_err("%s Failed to create netlink socket: %s\n", error_text());
        error_shutdown();
    }
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    // Taken after main has called daemon, so it is the number of the process that listens and not
    // of the parent that has left.
    local.nl_pid = uint32_t(getpid());
    local.nl_groups = RTMGRP_LINK;
    if (bind(nl_sock, reinterpret_cast<sockaddr *>(&local), sizeof local) < 0) {
        say_err("%s Failed to bind netlink socket: %s\n", error_text());
        error_shutdown();
    }
    // The stop signals stay blocked except inside ppoll, so one that comes just before the
    // wait still ends it.
    sigset_t stop, waiting;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    // waiting receives the mask from before the block. The two signals are then removed from it as
    // well, in case the process was started with them blocked.
    sigprocmask(SIG_BLOCK, &stop, &waiting);
    sigdelset(&waiting, SIGINT);
    sigdelset(&waiting, SIGTERM);
    // 500 ms becomes 0 s and 500 * 1000000 = 500000000 ns; the split keeps the nanoseconds below
    // one second.
    timespec disk_poll{DISK_POLL_MS / 1000, (DISK_POLL_MS % 1000) * 1000000L};
    // A signal that arrived before the block has already cleared running, and the loop is then not
    // entered.
    while (running) {
        pollfd pfd{nl_sock, POLLIN, 0};
        // Without a disk LED there is no time-out and the wait ends on a message or a signal. The
        // result is not needed: both steps below cope with having nothing to do.
        ppoll(&pfd, 1, hdd_led.kind != LED_NONE ? &disk_poll : nullptr, &waiting);
        update_disk_led();
        receive_link_messages();
    }
    clean_shutdown();
}

} // namespace

int main(int argc, char **argv)
{
    progname = argv[0];
    static const option long_options[] = {
        {"no_daemonize", no_argument, nullptr, 'd'},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    int opt;
    while ((opt = getopt_long(argc, argv, "dh", long_options, nullptr)) != -1) {
        switch (opt) {
        case 'd':
            no_daemonize = true;
            break;
        case 'h':
            usage();
            // Does not return, so control cannot run on into the default case.
            clean_shutdown();
        default:
            usage();
            error_shutdown();
        }
    }

    say(LOG_INFO, stdout, "%s %s starting %s\n", progname, utc_timestamp().c_str());

    struct sigaction sa {
    };
    // Installed before the start-up work. A stop signal during that work only clears running;
    // start-up is completed and run_loop then leaves at once.
    sa.sa_handler = handle_stop_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);

    // Has to precede init_for_leds, which looks up each port's interface by the address set here.
    if (fix_out_of_order_mac_addresses() < 0) {
        say_err("%s Error in fix_out_of_order_mac_addresses %s\n", error_text());
        error_shutdown();
    }
    if (init_for_leds() < 0) {
        say_err("%s Error in init_for_leds %s\n", error_text());
        error_shutdown();
    }
    if (!no_daemonize) {
        // The parent leaves inside daemon without flushing, so text still buffered would not reach
        // its output.
        fflush(stdout);
        // Comes after start-up, so that errors there still reach the terminal and the exit status.
        // From here on the standard streams lead to /dev/null and messages are seen only in
        // syslog.
        if (daemon(0, 0) < 0) {
            say_err("%s Error in daemon %s\n", error_text());
            exit(1);
        }
    }
    run_loop();
}
