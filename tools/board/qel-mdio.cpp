// qel-mdio: reads or writes one register of a PHY, or of the switch's MDIO-reached blocks,
// and runs a write/read/compare connection test on one register.

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <getopt.h>

#include "qel/raii.h"
#include "qelbsp.h"
#include "stop_signal.h"

namespace
{

using mdio_ptr = qel::handle_ptr<qel_mdio_handle, qel_mdio_close>;

// Test modes beside the clauses: the paged MVL1543 access and the locked write/read.
constexpr int MODE_22 = 22;
// These numbers also appear in test_register's messages, where mode 45 prints as
// "qel_mdio_write45".
constexpr int MODE_45 = 45;
constexpr int MODE_PAGED = 1543;
constexpr int MODE_LOCKED = 6193;

void usage(const char *prog)
{
    printf("Usage for clause 45 is: %s bus addr dev.register [value]\n"
           "      for clause 22 is: %s bus addr register [value]\n"
           "\n"
           "  -h           Display this help information.\n"
           "  -tbus:addr:dev.reg:mask or bus:addr:reg:mask test connection\n"
           "     The test will write to masked bits, it just does not compare them.\n"
           "     The mvl1543 has an LED register scratch at clause 45 3.0x8070\n"
           "     The mvl1543 has an LED register scratch at paged clause 22 3.16\n"
           "     The mvl5113 has an LED register scratch at 0X1F.0xF434\n"
           "     The aqr412c has a scratch pad register at 0x1e.0x0383\n"
           "     The mvl3610 has a scratch pad register at 1.0xc003 and 1.0xc004\n"
           "  -k           Locked write/read uio transaction for test.\n"
           "  -a           Amethyst switch access. Use clause 45 syntax.\n"
           "  -l           Amethyst switch LED access. Use clause 45 syntax.\n"
           "  -z           Amethyst switch QUEUE CONTROLLER access. Use clause 45 syntax.\n"
           "  -c           Amethyst switch QUEUE Counters access. Use clause 45 syntax. Read "
           "Only.\n"
           "  -f           Amethyst switch FLOW CONTROL access. Use clause 45 syntax.\n"
           "  -d <port>    Amethyst switch dev access. Use clause 45 syntax.\n"
           "  -y <port>    Amethyst switch phy access. Use clause 45 syntax.\n"
           "  -p           mvl1543 paged clause 22 access. Use clause 45 syntax.\n"
           "  -q Test for switch bus queue ready. Does nothing if there are no switch buses.\n",
           prog, prog);
}

const struct option long_options[] = {
    {"help", no_argument, nullptr, 'h'},
    {"amethyst", no_argument, nullptr, 'a'},
    {"amethyst-led", no_argument, nullptr, 'l'},
    {"amethyst-queue", no_argument, nullptr, 'z'},
    {"amethyst-queue-ctr", no_argument, nullptr, 'c'},
    {"amethyst-flow-ctrl", no_argument, nullptr, 'f'},
    {"amethyst-dev", required_argument, nullptr, 'd'},
    {"amethyst-phy", required_argument, nullptr, 'y'},
    {"test", required_argument, nullptr, 't'},
    {"queue", no_argument, nullptr, 'q'},
    {"locked", no_argument, nullptr, 'k'},
    {nullptr, 0, nullptr, 0},
};

struct options {
    // Plain on/off flags. Several may be set at once, and access_register settles which one counts
    // by the order of its tests.
    int a = 0, l = 0, z = 0, c = 0, f = 0, p = 0, k = 0, q = 0;
    int dev_flag = 0, phy_flag = 0;
    int port = 0; // of -d or -y, whichever came last
    int test = 0;
    // parse_test sets this to MODE_22 or MODE_45 from the form of the -t string; it stays 0 when
    // -t is not given.
    int test_clause = 0;
    int test_bus = 0, test_addr = 0, test_dev = 0, test_reg = 0, test_mask = 0;
};

// One register as the command line names it: `first` is the clause-45 device or the page (0
// in the one-number form), `reg` the register.
struct target {
    // access_register tests only for MODE_22; the other values all go on to the choice by option
    // flags.
    int mode;
    uint8_t addr;
    int first;
    int reg;
};

// One read (write false: *v receives the value) or write (of *v) of the register, by the
// first variant the options name. The queue counters are read-only: a write with -c goes on
// down the list as if -c were absent.
int access_register(qel_mdio_handle *h, const options &o, const target &t, bool write, uint16_t *v)
{
    // The same two numbers are prepared in each width the library calls take. For 3.0x8070, dev
    // and page are 3, reg16 is 0x8070 and reg8 is 0x70, and each branch picks the ones that fit
    // its call.
    uint8_t dev = uint8_t(t.first), port = uint8_t(o.port);
    uint16_t reg16 = uint16_t(t.reg), page = uint16_t(t.first);
    uint8_t reg8 = uint8_t(t.reg);
    // The one-number form names no device, so it is settled before the switch flags, which then
    // have no effect. With -p the mode is MODE_PAGED instead and the choice continues below.
    if (t.mode == MODE_22)
        return write ? qel_mdio_write22(h, t.addr, reg8, *v) : qel_mdio_read22(h, t.addr, reg8, v);
    if (o.a)
        return write ? qel_mdio_write_switch(h, t.addr, dev, reg16, *v)
                     : qel_mdio_read_switch(h, t.addr, dev, reg16, v);
    if (o.l)
        return write ? qel_mdio_write_switch_led(h, t.addr, dev, reg16, *v)
                     : qel_mdio_read_switch_led(h, t.addr, dev, reg16, v);
    if (o.z)
        return write ? qel_mdio_write_switch_queue(h, t.addr, dev, reg16, *v)
                     : qel_mdio_read_switch_queue(h, t.addr, dev, reg16, v);
    if (o.c && !write)
        return qel_mdio_read_switch_queue_counters(h, t.addr, dev, reg16, v);
    if (o.f)
        return write ? qel_mdio_write_switch_fc(h, t.addr, dev, reg16, *v)
                     : qel_mdio_read_switch_fc(h, t.addr, dev, reg16, v);
    if (o.dev_flag)
        return write ? qel_mdio_write_switch_dev(h, t.addr, port, dev, reg16, *v)
                     : qel_mdio_read_switch_dev(h, t.addr, port, dev, reg16, v);
    // This access is paged: the first number goes in as a 16-bit page and the register as 8 bits,
    // unlike the device access above.
    if (o.phy_flag)
        return write ? qel_mdio_write_switch_phy(h, t.addr, port, page, reg8, *v)
                     : qel_mdio_read_switch_phy(h, t.addr, port, page, reg8, v);
    if (o.p)
        return write ? qel_mdio_write22_1543(h, t.addr, page, reg8, *v)
                     : qel_mdio_read22_1543(h, t.addr, page, reg8, v);
    return write ? qel_mdio_write45(h, t.addr, dev, reg16, *v)
                 : qel_mdio_read45(h, t.addr, dev, reg16, v);
}

// Handles the ordinary command line, bus, address and register with an optional value. All of it
// is parsed before the bus is opened, and the result is the exit status.
int single_access(const options &o, int argc, char **argv)
{
    int n = argc - optind;
    int first = 0, second = 0;
    // The conversion count tells the two forms apart: "16" gives 1, and "0x1e.0x0383" gives 2 with
    // first 30 and second 899. A wrong number of arguments gives 0, so the one test below covers
    // both mistakes.
    int parsed = n == 3 || n == 4 ? sscanf(argv[optind + 2], "%i.%i", &first, &second) : 0;
    if (parsed != 1 && parsed != 2) {
        fprintf(stderr,
                "You must specify a single register and may have an optional value to write.\n");
        usage(argv[0]);
        return 1;
    }
    uint32_t bus = uint32_t(strtol(argv[optind], nullptr, 0));
    target t;
    t.addr = uint8_t(strtol(argv[optind + 1], nullptr, 0));
    if (parsed == 1) {
        t.mode = MODE_22;
        t.first = 0;
        t.reg = first;
    } else {
        t.mode = MODE_45;
        t.first = first;
        t.reg = second;
    }
    // Must follow the choice above, since it replaces either mode but keeps the numbers: "3.16"
    // becomes page 3 register 16, and a bare "16" becomes page 0 register 16.
    if (o.p)
        t.mode = MODE_PAGED;

    mdio_ptr h{qel_mdio_open(bus)};
    if (!h) {
        fprintf(stderr, "Error opening mdio handle. %s.\n", strerror(errno));
        return 1;
    }
    // Three arguments mean a read and four a write; the check on parsed has ruled out other
    // counts.
    if (n == 3) {
        uint16_t v = 0;
        if (access_register(h.get(), o, t, false, &v) < 0) {
            fprintf(stderr, "Error with mdio read. %s.\n", strerror(errno));
            return 1;
        }
        printf("0x%4.4x\n", v);
        return 0;
    }
    // Only the low 16 bits are written, so "0x12345" stores 0x2345.
    uint16_t value = uint16_t(strtoll(argv[optind + 3], nullptr, 0));
    if (access_register(h.get(), o, t, true, &value) < 0) {
        fprintf(stderr, "Error with mdio write. %s.\n", strerror(errno));
        return 1;
    }
    return 0;
}

// Writes every 16-bit value to the register and compares what reads back under the mask.
int test_register(qel_mdio_handle *h, const options &o, int mode)
{
    uint8_t addr = uint8_t(o.test_addr);
    // The counter is wider than the register on purpose. A 16-bit counter would wrap from 0xFFFF
    // to 0 and the loop would never end.
    for (uint32_t i = 0; i <= 0xFFFF; i++) {
        uint16_t got = 0;
        int r;
        switch (mode) {
        case MODE_22:
            r = qel_mdio_write22(h, addr, uint8_t(o.test_reg), uint16_t(i));
            break;
        case MODE_45:
            r = qel_mdio_write45(h, addr, uint8_t(o.test_dev), uint16_t(o.test_reg), uint16_t(i));
            break;
        case MODE_PAGED:
            r = qel_mdio_write22_1543(h, addr, uint16_t(o.test_dev), uint8_t(o.test_reg),
                                      uint16_t(i));
            break;
        // Reached for MODE_LOCKED. One library call does both the write and the read, so got is
        // filled here and the second switch has nothing left to do.
        default:
            r = qel_mdio_write22_read22_uio(h, addr, uint8_t(o.test_reg), uint16_t(i), &got);
            break;
        }
        if (r < 0) {
            fprintf(stderr, "error with qel_mdio_write%d %s\n", mode, strerror(errno));
            return 1;
        }
        switch (mode) {
        case MODE_22:
            r = qel_mdio_read22(h, addr, uint8_t(o.test_reg), &got);
            break;
        case MODE_45:
            r = qel_mdio_read45(h, addr, uint8_t(o.test_dev), uint16_t(o.test_reg), &got);
            break;
        case MODE_PAGED:
            r = qel_mdio_read22_1543(h, addr, uint16_t(o.test_dev), uint8_t(o.test_reg), &got);
            break;
        default:
            r = 0; // the locked transaction has read back already
            break;
        }
        if (r < 0) {
            fprintf(stderr, "error with qel_mdio_read%d %s\n", mode, strerror(errno));
            return 1;
        }
        // XOR leaves a 1 where the bits differ, and the mask drops those that do not count.
        // Writing 0x1234 and reading 0x1230 leaves 0x0004: mask 0xFF00 accepts it, mask 0x000F
        // reports an error. A mask of 0 accepts everything.
        if ((i ^ got) & uint32_t(o.test_mask)) {
            fprintf(stderr,
                    "Error with compare of written vs read value. %d wrote 0x%4.4x read "
                    "0x%4.4x\n",
                    int(i), i & uint32_t(o.test_mask), got & uint32_t(o.test_mask));
            return 1;
        }
        // Checked between values, so a stop request takes effect after a complete write and read.
        // It returns 1 rather than exiting, which lets connection_test set the mode back.
        if (!stop_signal::running)
            return 1;
    }
    return 0;
}

int connection_test(const options &o, int mode)
{
    mdio_ptr h{qel_mdio_open(uint32_t(o.test_bus))};
    if (!h) {
        fprintf(stderr, "Error opening mdio handle. %s.\n", strerror(errno));
        return 1;
    }
    qel_mdio_set_mode(h.get(), 1);
    // The result is kept rather than returned at once, so that the mode goes back to 0 after a
    // failed or interrupted test as well.
    int status = test_register(h.get(), o, mode);
    qel_mdio_set_mode(h.get(), 0);
    return status;
}

// -t bus:addr:dev.reg:mask (clause 45) or bus:addr:reg:mask (clause 22); the clause-22 form
// carries no page, so a paged test of it uses page 0.
bool parse_test(const char *arg, options &o)
{
    // The dotted form has to be tried first, as its five conversions are the stricter match. For
    // "0:4:16:0xff" it stops at the missing dot with three conversions, having already stored 16
    // in test_dev.
    if (sscanf(arg, "%i:%i:%i.%i:%i", &o.test_bus, &o.test_addr, &o.test_dev, &o.test_reg,
               &o.test_mask) == 5) {
        o.test_clause = MODE_45;
        return true;
    }
    // Clears what the failed first attempt may have left, since a paged test uses test_dev as its
    // page.
    o.test_dev = 0;
    if (sscanf(arg, "%i:%i:%i:%i", &o.test_bus, &o.test_addr, &o.test_reg, &o.test_mask) == 4) {
        o.test_clause = MODE_22;
        return true;
    }
    return false;
}

} // namespace

int main(int argc, char **argv)
{
    options o;
    int c;
    while ((c = getopt_long(argc, argv, "t:alzcfd:y:pqkh", long_options, nullptr)) != -1) {
        switch (c) {
        case 'a':
            o.a = 1;
            break;
        case 'l':
            o.l = 1;
            break;
        case 'z':
            o.z = 1;
            break;
        case 'c':
            o.c = 1;
            break;
        case 'f':
            o.f = 1;
            break;
        case 'd':
            o.dev_flag = 1;
            o.port = int(strtol(optarg, nullptr, 0));
            break;
        case 'y':
            o.phy_flag = 1;
            o.port = int(strtol(optarg, nullptr, 0));
            break;
        case 'p':
            o.p = 1;
            break;
        case 'q':
            o.q = 1;
            break;
        case 'k':
            o.k = 1;
            break;
        case 't':
            if (!parse_test(optarg, o)) {
                fprintf(stderr,
                        "The -t option requires bus:addr:dev.reg:mask or bus:addr:reg:mask\n");
                return 1;
            }
            o.test = 1;
            break;
        case 'h':
            usage(argv[0]);
            qel_mdio_close(nullptr);
            return 0;
        default:
            usage(argv[0]);
            return 1;
        }
    }

    // Installed before any bus is opened. Only test_register looks at the flag; a single access
    // runs to its end.
    stop_signal::install();
    // For -t only: -k outranks -p, and -p outranks the clause found in the string. "-p -t
    // 0:4:3.16:0xff" thus runs as a paged test of page 3, register 16.
    int mode = o.k ? MODE_LOCKED : o.p ? MODE_PAGED : o.test_clause;
    // A test takes precedence over -q, and both over a single access, so one run does just one of
    // the three.
    if (o.test)
        return connection_test(o, mode);
    if (o.q) {
        fprintf(stderr, "Waiting for switch bus message queue ready\n");
        if (qel_mdio_wait_for_switch_bus_ready(300) < 0) {
            fprintf(stderr, "Error with qel_mdio_wait_for_switch_bus_ready %s\n", strerror(errno));
            return 1;
        }
        qel_mdio_close(nullptr);
        return 0;
    }
    return single_access(o, argc, argv);
}
