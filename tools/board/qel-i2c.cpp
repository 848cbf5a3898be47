// qel-i2c: reads or writes one byte register of a device on a virtual I2C bus, and runs the
// library's ROM read and scratch register tests.

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <getopt.h>

#include "qel/raii.h"
#include "qelbsp.h"

namespace
{

using i2c_ptr = qel::handle_ptr<qel_i2c_handle, qel_i2c_close>;

void usage(const char *prog)
{
    printf("Usage: %s -b bus -d device_addr register [value]\n"
           "\n"
           "  -b           Linux I2C bus to use. 0-15.\n"
           "  -d           I2C device address without the R/W bit. 0x00-0x7f\n"
           "  -r count:bus:addr:regstart:size Test read a ROM block\n"
           "  -s count:bus:addr:reg:mask Test using a scratch register\n"
           "  -h           Display this help information.\n",
           prog);
}

// Each long name maps to the letter of its short option, so main handles both spellings in one
// switch.
const struct option long_options[] = {
    {"help", no_argument, nullptr, 'h'},
    {"bus", required_argument, nullptr, 'b'},
    {"device", required_argument, nullptr, 'd'},
    {"test-rom", required_argument, nullptr, 'r'},
    {"test-scratch", required_argument, nullptr, 's'},
    {nullptr, 0, nullptr, 0},
};

// Count, bus, address and register are shared by both tests (the later option gives them);
// the bus is also -b's.
struct options {
    // With "-b 2" followed by "-s 10:3:0x50:0:0xff" the bus ends up as 3, because the test string
    // stores over it.
    int bus = 0;
    // Set by -d and used for plain register access only; the tests take their address from
    // test_device.
    uint8_t device = 0;
    bool rom = false, scratch = false;
    int count = 0, test_device = 0, reg = 0, size = 0, mask = 0;
};

// Opens the bus itself and returns the exit status for main, 1 after a message on any failure.
// Address and start register are cut to 8 bits for the library, while count and size go through as
// full ints.
int rom_test(const options &o)
{
    i2c_ptr h{qel_i2c_open(uint32_t(o.bus))};
    if (!h) {
        fprintf(stderr, "Error with qel_i2c_open for bus %d %s\n", o.bus, strerror(errno));
        return 1;
    }
    if (qel_i2c_prom_test(h.get(), o.count, uint8_t(o.test_device), uint8_t(o.reg), o.size) < 0) {
        fprintf(stderr,
                "Error with qel_i2c_prom_test for bus %d addr 0x%2.2x start %d size %d %s\n", o.bus,
                unsigned(uint8_t(o.test_device)), o.reg, o.size, strerror(errno));
        return 1;
    }
    return 0;
}

// Works like rom_test, except that the fifth number is a mask and is cut to 8 bits.
int scratch_test(const options &o)
{
    i2c_ptr h{qel_i2c_open(uint32_t(o.bus))};
    if (!h) {
        fprintf(stderr, "Error with qel_i2c_open for bus %d %s\n", o.bus, strerror(errno));
        return 1;
    }
    if (qel_i2c_scratch_test(h.get(), o.count, uint8_t(o.test_device), uint8_t(o.reg),
                             uint8_t(o.mask)) < 0) {
        fprintf(stderr,
                "Error with qel_i2c_scratch_test for bus %d addr 0x%2.2x start %d mask 0x%2.2x "
                "%s\n",
                o.bus, unsigned(uint8_t(o.test_device)), o.reg, unsigned(uint8_t(o.mask)),
                strerror(errno));
        return 1;
    }
    return 0;
}

int register_access(const options &o, int argc, char **argv)
{
    int n = argc - optind;
    // getopt_long has moved optind past the options, so n counts what is left: one argument means
    // read, two mean write.
    if (n != 1 && n != 2) {
        fprintf(stderr,
                "You must specify a single register and may have an optional value to write.\n");
        return 1;
    }
    // Base 0 takes decimal, hex or octal, and the cast keeps the low byte: "0x105" addresses
    // register 0x05.
    uint8_t reg = uint8_t(strtol(argv[optind], nullptr, 0));
    i2c_ptr h{qel_i2c_open(uint32_t(o.bus))};
    if (n == 1) {
        uint8_t v = 0;
        // A failed open is reported here with the read error. The || stops at a null handle, so
        // the read is never called with one; the write below relies on the same order.
        if (!h || qel_i2c_read(h.get(), o.device, reg, &v) < 0) {
            fprintf(stderr, "Error reading I2c register %d 0x%2.2x 0x%2.2x %s\n", o.bus,
                    unsigned(o.device), unsigned(reg), strerror(errno));
            return 1;
        }
        printf("0x%2.2x\n", v);
        return 0;
    }
    // Only the low byte is written, so "0x1ff" and "-1" both store 0xff.
    uint8_t value = uint8_t(strtoll(argv[optind + 1], nullptr, 0));
    if (!h || qel_i2c_write(h.get(), o.device, reg, value) < 0) {
        fprintf(stderr, "Error writing I2C register %d 0x%2.2x 0x%2.2x with 0x%2.2x %s\n", o.bus,
                unsigned(o.device), unsigned(reg), unsigned(value), strerror(errno));
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    options o;
    int c;
    while ((c = getopt_long(argc, argv, "b:d:r:s:h", long_options, nullptr)) != -1) {
        switch (c) {
        case 'b':
            o.bus = int(strtol(optarg, nullptr, 0));
            break;
        case 'd':
            o.device = uint8_t(strtol(optarg, nullptr, 0));
            break;
        case 'r':
            // All five numbers must convert. "100:0:0x50:0:256" gives count 100, bus 0, address
            // 0x50, start 0 and size 256. A shorter string stores some fields first, which does no
            // harm because the program exits.
            if (sscanf(optarg, "%i:%i:%i:%i:%i", &o.count, &o.bus, &o.test_device, &o.reg,
                       &o.size) != 5) {
                fprintf(stderr, "test-rom requires count:bus:addr:regstart:size.\n");
                return 1;
            }
            o.rom = true;
            break;
        case 's':
            if (sscanf(optarg, "%i:%i:%i:%i:%i", &o.count, &o.bus, &o.test_device, &o.reg,
                       &o.mask) != 5) {
                fprintf(stderr, "test-scratch requires count:bus:addr:reg:mask.\n");
                return 1;
            }
            o.scratch = true;
            break;
        case 'h':
            usage(argv[0]);
            return 0;
        default:
            usage(argv[0]);
            return 1;
        }
    }
    // The tests come before plain access and ignore any register arguments. If both tests are
    // requested, only the ROM test runs, with the shared numbers of whichever option came last.
    if (o.rom)
        return rom_test(o);
    if (o.scratch)
        return scratch_test(o);
    return register_access(o, argc, argv);
}
