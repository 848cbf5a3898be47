// qel-nct: reads or writes one register of a logical device of the super-I/O chip, or one of
// its GPIO pins.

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

using nct_ptr = qel::handle_ptr<qel_nct_handle, qel_nct_close>;

void usage(const char *prog)
{
    printf("Usage: %s device register [value]\n"
           "       %s -g pin [value]\n"
           "  -g           GPIO pin access.\n"
           "  -h           Display this help information.\n",
           prog, prog);
}

const struct option long_options[] = {
    {"gpio", no_argument, nullptr, 'g'},
    {"help", no_argument, nullptr, 'h'},
    {nullptr, 0, nullptr, 0},
};

// n is the number of operands left after the options: 1 reads the pin, 2 writes it. main has
// already refused other counts, so args[1] is touched only when it exists. The result is the exit
// status of the program, 0 or 1.
int pin_access(qel_nct_handle *h, int n, char **args)
{
    // Base 0 lets 10, 0x0a and 012 all name pin 10. The cast keeps the low 8 bits, so 256 becomes
    // 0.
    uint8_t pin = uint8_t(strtol(args[0], nullptr, 0));
    if (n == 1) {
        int level = 0;
        if (qel_nct_pin_get(h, pin, &level) < 0) {
            fprintf(stderr, "Error with qel_nct_pin_get. %s.\n", strerror(errno));
            return 1;
        }
        printf("%d\n", level);
        return 0;
    }
    // Only the lowest bit of the operand counts: 1 and 3 both give level 1, 0 and 2 both give
    // level 0.
    int level = int(strtoll(args[1], nullptr, 0) & 1);
    if (qel_nct_pin_set(h, pin, level) < 0) {
        fprintf(stderr, "Error with qel_nct_pin_set. %s.\n", strerror(errno));
        return 1;
    }
    return 0;
}

// Takes one operand more than pin_access because a register needs the device number as well: 2
// operands read, 3 write.
int register_access(qel_nct_handle *h, int n, char **args)
{
    uint8_t ldn = uint8_t(strtol(args[0], nullptr, 0));
    uint8_t reg = uint8_t(strtol(args[1], nullptr, 0));
    if (n == 2) {
        uint8_t value = 0;
        if (qel_nct_ia_readb(h, ldn, reg, &value) < 0) {
            fprintf(stderr, "Error with qel_nct_ia_readb. %s.\n", strerror(errno));
            return 1;
        }
        printf("0x%2.2x\n", value);
        return 0;
    }
    // The low 8 bits are written, so 0x1ff writes 0xff.
    uint8_t value = uint8_t(strtoll(args[2], nullptr, 0));
    if (qel_nct_ia_writeb(h, ldn, reg, value) < 0) {
        fprintf(stderr, "Error with qel_nct_ia_writeb. %s.\n", strerror(errno));
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    bool gpio = false;
    int c;
    // The long names return the same letters as the short ones, so --gpio and -g share a case.
    while ((c = getopt_long(argc, argv, "gh", long_options, nullptr)) != -1) {
        switch (c) {
        case 'g':
            gpio = true;
            break;
        case 'h':
            usage(argv[0]);
            return 0;
        default:
            usage(argv[0]);
            return 1;
        }
    }
    // A signal must not cut an index/data sequence short: it is only recorded.
    stop_signal::install();
    int n = argc - optind;
    if (gpio && n != 1 && n != 2) {
        fprintf(stderr, "You must specify a single pin and may have an optional value to write.\n");
        return 1;
    }
    if (!gpio && n != 2 && n != 3) {
        fprintf(stderr, "You must specify a device and register and may have an optional value "
                        "to write.\n");
        return 1;
    }
    // Opened only after the operand count has been checked, so a wrong command line never reaches
    // the chip. The handle is closed when main returns, on the error paths too.
    nct_ptr h{qel_nct_open()};
    if (!h) {
        fprintf(stderr, "Error opening nct handle. %s.\n", strerror(errno));
        return 1;
    }
    return gpio ? pin_access(h.get(), n, argv + optind)
                : register_access(h.get(), n, argv + optind);
}
