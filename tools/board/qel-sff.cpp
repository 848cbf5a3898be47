// qel-sff: the operator's view of the board's SFP and QSFP cages. Without options, one line per
// cage (vendor strings, status lines, EEPROM check code); with -p, that cage's line, its control
// lines set, its lines brought up for 10G, its module's diagnostics, or the test-board pin test.

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <getopt.h>

#include "board_common.h"
#include "sff_test_board.h"

namespace
{

// The settable control lines, as bits of the requested and value sets.
constexpr unsigned PIN_TX_DISABLE = 1u << 0;
constexpr unsigned PIN_RATE_SELECT_0 = 1u << 1;
constexpr unsigned PIN_RATE_SELECT_1 = 1u << 2;
constexpr unsigned PIN_LP_MODE = 1u << 3;
constexpr unsigned PIN_RESET = 1u << 4;

constexpr int SFF_8431 = 8431;
constexpr int SFF_8436 = 8436;
constexpr uint8_t ID_SFP = 3;
constexpr int INIT_SPEED = 10000;

// SFF-8472: byte 92 of A0h says what the A2h page offers; A2h 96 to 105 hold the live values.
constexpr uint8_t DIAG_TYPE_BYTE = 92;
constexpr uint8_t DIAG_MONITORING = 1u << 6;
// With DIAG_MONITORING set as well, a type byte of 0x68 (0x40 + 0x20 + 0x08) passes both checks in
// dump_diagnostics, while 0x50 has monitoring but fails this one.
constexpr uint8_t DIAG_INTERNAL_CAL = 1u << 5;
constexpr uint8_t DIAG_FIRST = 96;
// Five 16-bit words, high byte first: temperature, supply voltage, bias, transmit power, receive
// power.
constexpr int DIAG_BYTES = 10;

struct options {
    int phy = 0;
    bool phy_given = false;
    bool init = false;
    bool test = false;
    bool diag = false;
    bool force = false;
    // Kept apart from values so that a request for 0 differs from no request. A bit in values
    // means something only where the same bit is set here.
    unsigned pins = 0;   // lines asked to be set
    unsigned values = 0; // the value of each
};

void usage(const char *prog)
{
    printf("Usage %s\n\n"
           "  -p n         Work on only phyn.\n"
           "  -i           Do pin initilisation.\n"
           "  -d n         Set tx_disable to n.\n"
           "  -0 n         Set rate_select_0 to n.\n"
           "  -1 n         Set rate_select_1 to n.\n"
           "  -l n         Set lp_mode to n.\n"
           "  -r n         Set reset to n.\n"
           "  -f           Force dump diagnostics.\n"
           "  -g           Dump diagnostics info if available.\n"
           "  -t           Do test with SFP DVT board.\n"
           "  -h           Display this help information.\n",
           prog);
}

// Each long name returns the letter of its short form, so both forms reach the same case in
// parse_options. The row of zeros ends the table for getopt_long.
const struct option long_options[] = {
    {"phy", required_argument, nullptr, 'p'},
    {"init", no_argument, nullptr, 'i'},
    {"tx_disable", required_argument, nullptr, 'd'},
    {"rate_select_0", required_argument, nullptr, '0'},
    {"rate_select_1", required_argument, nullptr, '1'},
    {"lp_mode", required_argument, nullptr, 'l'},
    {"reset", required_argument, nullptr, 'r'},
    {"force-temp", no_argument, nullptr, 'f'},
    {"diag", no_argument, nullptr, 'g'},
    {"test", no_argument, nullptr, 't'},
    {"help", no_argument, nullptr, 'h'},
    {nullptr, 0, nullptr, 0},
};

// Records one line and its value. The clearing branch matters when an option is repeated: after
// "-d 1 -d 0" the pin is still requested, but with value 0, so the last one wins.
void request_pin(options &o, unsigned pin, const char *arg)
{
    o.pins |= pin;
    if (strtol(arg, nullptr, 0) != 0)
        o.values |= pin;
    else
        o.values &= ~pin;
}

// -1 when the run ends here with *status.
int parse_options(int argc, char **argv, options &o, int *status)
{
    int c;
    while ((c = getopt_long(argc, argv, "itd:0:1:l:r:p:fgh", long_options, nullptr)) != -1) {
        switch (c) {
        case 'p':
            // Base 0 takes decimal, 0x hex and leading-zero octal, so "-p 010" means phy8. As 0 is
            // a valid phy number, phy_given records that the option was there.
            o.phy = int(strtol(optarg, nullptr, 0));
            o.phy_given = true;
            break;
        case 'i':
            o.init = true;
            break;
        case 't':
            o.test = true;
            break;
        case 'd':
            request_pin(o, PIN_TX_DISABLE, optarg);
            break;
        case '0':
            request_pin(o, PIN_RATE_SELECT_0, optarg);
            break;
        case '1':
            request_pin(o, PIN_RATE_SELECT_1, optarg);
            break;
        case 'l':
            request_pin(o, PIN_LP_MODE, optarg);
            break;
        case 'r':
            request_pin(o, PIN_RESET, optarg);
            break;
        case 'f':
            o.force = true;
            break;
        case 'g':
            o.diag = true;
            break;
        case 'h':
            usage(argv[0]);
            *status = 0;
            return -1;
        // getopt_long returns '?' for an unknown option or a missing argument, after its own
        // message on stderr, so that ends here with exit status 1, where -h gives 0.
        default:
            usage(argv[0]);
            *status = 1;
            return -1;
        }
    }
    return 0;
}

// The requests that only make sense for one cage, refused in this order without -p.
int check_phy_given(const options &o)
{
    // With -p every request passes. Without it, only a run with no request at all gets past the
    // chain below, and main then lists the whole board.
    if (o.phy_given)
        return 0;
    if (o.init)
        fprintf(stderr, "Error you must specify a phy -p to do initilisation.\n");
    else if (o.pins)
        fprintf(stderr, "Error you must specify a phy -p to do pin sets.\n");
    else if (o.test)
        fprintf(stderr, "Error you must specify a phy -p to do test.\n");
    else if (o.diag || o.force)
        fprintf(stderr, "Error you must specify a phy -p to do diag info.\n");
    else
        return 0;
    return -1;
}

const char *label_of(qel_plt_handle *db, int phy)
{
    // A phy without a label gets an empty string, since the result goes straight to a %s.
    const char *label = qel_plt_find_label_from_phy(db, phy);
    return label ? label : "";
}

// One status line for the information line: 0 with *shown false when the board does not
// provide it.
int read_status_pin(int (*read)(qel_sff_select_handle *, uint32_t *), qel_sff_select_handle *s,
                    const char *name, int phy, uint32_t *value, bool *shown)
{
    *shown = false;
    // *value counts only when *shown comes back true. An unsupported line is not an error: the
    // caller leaves it out of its output.
    if (read(s, value) >= 0) {
        *shown = true;
        return 0;
    }
    if (errno == EOPNOTSUPP)
        return 0;
    // errno is saved before fprintf, which may change it. The callers up the chain print
    // strerror(errno) after a negative return, so the cause of the failure must survive the
    // messages in between.
    int err = errno;
    fprintf(stderr, "Error with %s pin call for phy%d\n", name, phy);
    return qel::fail_with(err);
}

int print_module_info(qel_plt_handle *db, qel_sff_handle *cages, int phy)
{
    board::sff_select_ptr s{qel_sff_select(cages, phy)};
    if (!s) {
        int err = errno;
        fprintf(stderr, "Error opening sff for phy%d\n", phy);
        fprintf(stderr, "Is phy%d an SFP or QSFP?\n", phy);
        return qel::fail_with(err);
    }
    int present = 0; // as the selection found it
    if (qel_sff_present(s.get(), &present) < 0) {
        int err = errno;
        fprintf(stderr, "Error detecting presence of sff for phy%d\n", phy);
        return qel::fail_with(err);
    }
    const char *label = label_of(db, phy);
    // An empty cage is a normal result: it gets its line and 0, and no status line, vendor string
    // or check code is read.
    if (!present) {
        printf("phy%d \"%s\" SFF module not present\n", phy, label);
        return 0;
    }
    uint32_t irq = 0, tx_fault = 0, rx_los = 0;
    // Left unset here because read_status_pin writes its flag first. If one call fails, the ||
    // chain skips the rest, but the function returns before any flag is used.
    bool has_irq, has_tx_fault, has_rx_los;
    // All three lines are read before the information line is started, so a failure here leaves no
    // partial line on stdout.
    if (read_status_pin(qel_sff_irq, s.get(), "irq", phy, &irq, &has_irq) < 0 ||
        read_status_pin(qel_sff_tx_fault, s.get(), "tx_fault", phy, &tx_fault, &has_tx_fault) < 0 ||
        read_status_pin(qel_sff_rx_los, s.get(), "rx_los", phy, &rx_los, &has_rx_los) < 0)
        return -1;
    printf("phy%d \"%s\" %s %s %s ", phy, label, qel_sff_get_vendor_name(s.get()),
           qel_sff_get_vendor_pn(s.get()), qel_sff_get_vendor_sn(s.get()));
    if (has_rx_los)
        printf("rx_los=%d ", int(rx_los));
    if (has_tx_fault)
        printf("tx_fault=%d ", int(tx_fault));
    if (has_irq)
        printf("irq=%d ", int(irq));
    // Negative means the check could not be made, 0 a mismatch, positive a match. The information
    // line is still open at this point, so each outcome has to end it, the error path included.
    int cc = qel_sff_verify_checkcode(s.get());
    if (cc < 0) {
        int err = errno;
        fprintf(stderr, "\nError verifying SFF checkcode for phy%d\n", phy);
        printf("Checkcode failed\n");
        return qel::fail_with(err);
    }
    printf(cc ? "Checkcode passed\n" : "Checkcode failed\n");
    return 0;
}

int print_all_modules(qel_plt_handle *db, qel_sff_handle *cages)
{
    int count = qel_plt_get_phy_count(db);
    if (count < 0) {
        // Saved because it is printed twice, and the first fprintf may change errno.
        int err = errno;
        fprintf(stderr, "Error getting phy_count. %s.\n", strerror(err));
        fprintf(stderr, "Error with sff print info %s\n", strerror(err));
        return 1;
    }
    const char *me = qel_plt_get_me(db);
    for (int phy = 0; phy < count; phy++) {
        char key[board::KEY_LEN];
        int spec;
        // The key is prefixed with the name from qel_plt_get_me; for phy3 it ends in ".phy3.sff".
        snprintf(key, sizeof(key), "%s.phy%d.sff", me, phy);
        // A phy without the key, or with another value, is not an SFP or QSFP cage and is skipped
        // silently. The order of the tests matters: spec is set only once the lookup has
        // succeeded.
        if (qel_plt_get_int(db, key, &spec) < 0 || (spec != SFF_8431 && spec != SFF_8436))
            continue;
        // One cage's failure does not hide the others.
        if (print_module_info(db, cages, phy) < 0)
            fprintf(stderr, "Error with sff phy%d %s\n", phy, strerror(errno));
    }
    return 0;
}

// One settable line: its request bit, the call that drives it and its names in messages. set_pins
// walks the table in row order, so the row order is the order in which the lines change.
struct pin_setting {
    unsigned pin;
    int (*set)(qel_sff_select_handle *, int);
    const char *name;     // in the not-supported line
    const char *set_name; // in the setting error
};
// rate_select_1 goes before rate_select_0.
const pin_setting PIN_ORDER[] = {
    {PIN_TX_DISABLE, qel_sff_tx_disable, "tx_disable", "tx_disable"},
    {PIN_RATE_SELECT_1, qel_sff_rate_select_1, "rate_select_1", "sff_rate_select_1"},
    {PIN_RATE_SELECT_0, qel_sff_rate_select_0, "rate_select_0", "sff_rate_select_0"},
    {PIN_LP_MODE, qel_sff_lp_mode, "lp_mode", "lp_mode"},
    {PIN_RESET, qel_sff_reset, "reset", "reset"},
};

int set_pins(qel_sff_handle *cages, int phy, unsigned pins, unsigned values)
{
    board::sff_select_ptr s{qel_sff_select(cages, phy)};
    if (!s) {
        int err = errno;
        fprintf(stderr, "Error selecting sff for phy%d\n", phy);
        fprintf(stderr, "Is phy%d an SFP or QSFP?\n", phy);
        return qel::fail_with(err);
    }
    int present = 0;
    if (qel_sff_present(s.get(), &present) < 0) {
        int err = errno;
        fprintf(stderr, "Error detecting presence of sff for phy%d\n", phy);
        return qel::fail_with(err);
    }
    // Only a notice: the requested lines are still set with the cage empty.
    if (!present)
        printf("SFF module not present on phy%d\n", phy);
    for (const pin_setting &p : PIN_ORDER) {
        if (!(pins & p.pin))
            continue;
        // With pins 0x03 and values 0x01, tx_disable is set to 1 and rate_select_0 to 0; the other
        // rows are skipped.
        if (p.set(s.get(), (values & p.pin) ? 1 : 0) >= 0)
            continue;
        int err = errno;
        // A line the board lacks is reported and the rest still go ahead. Any other error stops
        // the loop, and the lines set before it keep their new values.
        if (err == EOPNOTSUPP) {
            fprintf(stderr, "%s not supported for phy%d\n", p.name, phy);
            continue;
        }
        fprintf(stderr, "Error setting %s for phy%d\n", p.set_name, phy);
        return qel::fail_with(err);
    }
    return 0;
}

// Reads one byte of the module, with the message of a failed read.
int read_module_byte(qel_i2c_handle *bus, int bus_nr, uint8_t addr, uint8_t offset, uint8_t *v)
{
    if (qel_i2c_read(bus, addr, offset, v) >= 0)
        return 0;
    int err = errno;
    fprintf(stderr, "Error reading I2C %d 0x%2.2x %d\n", bus_nr, addr, offset);
    return qel::fail_with(err);
}

// The SFF-8472 live values of an SFP module: temperature and supply voltage, and unless forced
// also bias and optical powers.
int dump_diagnostics(int phy, bool force)
{
    int bus_nr, addr;
    {
        board::plt_ptr db{qel_plt_open(O_RDONLY)};
        if (!db) {
            int err = errno;
            fprintf(stderr, "Error with qel_plt_open\n");
            return qel::fail_with(err);
        }
        char key[board::KEY_LEN];
        // Two lookups find the module: phy3.sff gives the spec, say 8431, and phy3.SFF-8431 then
        // gives the bus and address. key is reused, so the error below names whichever lookup
        // failed.
        snprintf(key, sizeof(key), "phy%d.sff", phy);
        const char *spec = qel_plt_me_get(db.get(), key);
        if (spec)
            snprintf(key, sizeof(key), "phy%d.SFF-%s", phy, spec);
        const char *where = spec ? qel_plt_me_get(db.get(), key) : nullptr;
        if (!where) {
            fprintf(stderr, "Error getting %s\n", key);
            return qel::fail_with(ENOENT);
        }
        // %i takes decimal or 0x hex: "i2c1:2:0x50" gives bus 2, address 80. The text is parsed
        // inside this block, while the handle it came from is still open.
        if (sscanf(where, "i2c1:%i:%i", &bus_nr, &addr) != 2) {
            fprintf(stderr, "Error decoding %s\n", where);
            return qel::fail_with(EINVAL);
        }
    }
    board::i2c_ptr bus{qel_i2c_open(uint32_t(bus_nr))};
    if (!bus) {
        int err = errno;
        fprintf(stderr, "Error opening I2C bus %d\n", bus_nr);
        return qel::fail_with(err);
    }
    uint8_t id, type;
    if (read_module_byte(bus.get(), bus_nr, uint8_t(addr), 0, &id) < 0)
        return -1;
    if (id != ID_SFP)
        return 0; // only SFP modules carry the A2h page
    if (read_module_byte(bus.get(), bus_nr, uint8_t(addr), DIAG_TYPE_BYTE, &type) < 0)
        return -1;
    // Forcing skips this check and the calibration check below, but not the SFP test above. The
    // scaling further down is for internally calibrated values.
    if (!force && !(type & DIAG_MONITORING)) {
        fprintf(stderr, "Diagnostic monitoring not supported on this module\n");
        return qel::fail_with(EOPNOTSUPP);
    }
    if (!force && !(type & DIAG_INTERNAL_CAL)) {
        fprintf(stderr, "Internal Calibration not supported on this module\n");
        return qel::fail_with(EOPNOTSUPP);
    }
    uint8_t raw[DIAG_BYTES];
    // The A2h page answers at the next 7-bit address after the A0h page: 0x51 when addr is 0x50.
    for (int i = 0; i < DIAG_BYTES; i++)
        if (read_module_byte(bus.get(), bus_nr, uint8_t(addr + 1), uint8_t(DIAG_FIRST + i),
                             &raw[i]) < 0)
            return -1;
    // Joins two bytes, high byte first: 0x19 and 0x80 give 0x1980.
    auto word = [&](int i) { return uint16_t(raw[2 * i] << 8 | raw[2 * i + 1]); };
    uint16_t temp = word(0), vcc = word(1), bias = word(2), tx = word(3), rx = word(4);
    // Temperature is signed, in 1/256 degree: 0x1980 is 6528, so 25.5 C, and 0xff80 is -128, so
    // -0.5 C. Without the int16_t cast a module below zero would read as very hot.
    printf("Temperature (0x%4.4x) %.1f C\n", temp, int16_t(temp) / 256.0);
    // The other words are unsigned. Supply voltage counts 100 uV, so 0x80e8 (33000) is 3.300 V;
    // bias counts 2 uA, and the powers 0.1 uW.
    printf("Vcc (0x%4.4x) %.3f V\n", vcc, vcc / 10000.0);
    if (!force) {
        printf("TX Bias (0x%4.4x) %.3f mA\n", bias, bias * 2 / 1000.0);
        printf("TX Power (0x%4.4x) %.3f mW\n", tx, tx / 10000.0);
        printf("RX Power (0x%4.4x) %.3f mW\n", rx, rx / 10000.0);
    }
    return 0;
}

// -p without -t, -g and -f: pin settings, else initialisation, else the information line.
int one_cage(qel_plt_handle *db, const options &o)
{
    board::sff_ptr cages{qel_sff_open()};
    if (!cages) {
        fprintf(stderr, "Error opening sff handle. %s.\n", strerror(errno));
        return 1;
    }
    // Pin settings win over -i: when both are given, the lines are set and the initialisation does
    // not run.
    if (o.pins) {
        if (set_pins(cages.get(), o.phy, o.pins, o.values) < 0) {
            fprintf(stderr, "Error with sff set pins for phy%d %s\n", o.phy, strerror(errno));
            return 1;
        }
        return 0;
    }
    if (o.init) {
        if (qel_sff_init_pins(cages.get(), o.phy, INIT_SPEED) < 0) {
            fprintf(stderr, "Error with sff init for phy%d %s\n", o.phy, strerror(errno));
            return 1;
        }
        return 0;
    }
    if (print_module_info(db, cages.get(), o.phy) < 0) {
        fprintf(stderr, "Error with sff phy%d %s\n", o.phy, strerror(errno));
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    options o;
    // Set by parse_options only when it returns -1, and read only then.
    int status;
    if (parse_options(argc, argv, o, &status) < 0)
        return status;
    if (check_phy_given(o) < 0)
        return 1;
    board::plt_ptr db{qel_plt_open(O_RDONLY)};
    if (!db) {
        fprintf(stderr, "Error opening platform handle. %s.\n", strerror(errno));
        return 1;
    }
    // The order of these tests settles mixed requests: the pin test first, then diagnostics, then
    // whatever one_cage picks. -f leads to the diagnostics even without -g.
    if (o.test)
        return sff_test_board_pins(db.get(), o.phy);
    if (o.diag || o.force) {
        if (dump_diagnostics(o.phy, o.force) < 0) {
            fprintf(stderr, "Error with diagnostic info for phy%d %s\n", o.phy, strerror(errno));
            return 1;
        }
        return 0;
    }
    if (o.phy_given)
        return one_cage(db.get(), o);
    // Declared after db, so it is released before db when main returns.
    board::sff_ptr cages{qel_sff_open()};
    if (!cages) {
        fprintf(stderr, "Error opening sff handle. %s.\n", strerror(errno));
        return 1;
    }
    return print_all_modules(db.get(), cages.get());
}
