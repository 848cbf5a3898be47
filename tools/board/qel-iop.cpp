// qel-iop: reads or writes one register of the embedded controller.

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

using iop_ptr = qel::handle_ptr<qel_iop_handle, qel_iop_close>;

void usage(const char *prog)
{
    printf("Usage: %s register [value]\n\n  -h           Display this help information.\n", prog);
}

const struct option long_options[] = {
    {"help", no_argument, nullptr, 'h'},
    {nullptr, 0, nullptr, 0},
};

} // namespace

int main(int argc, char **argv)
{
    // Only the first option is looked at.
    int c = getopt_long(argc, argv, "h", long_options, nullptr);
    // With no option at all getopt_long returns -1 and the run continues. Help exits with 0, while
    // any other option shows the same text but exits with 1.
    if (c == 'h') {
        usage(argv[0]);
        return 0;
    }
    if (c != -1) {
        usage(argv[0]);
        return 1;
    }
    // A signal must not cut an index/data sequence short: it is only recorded.
    stop_signal::install();
    // Counts the arguments after the options: one selects a read, two a write.
    int n = argc - optind;
    if (n != 1 && n != 2) {
        fprintf(stderr,
                "You must specify a single register and may have an optional value to write.\n");
        return 1;
    }
    // The number may be decimal, hex or octal, and only its low byte is used.
    uint8_t reg = uint8_t(strtol(argv[optind], nullptr, 0));
    iop_ptr h{qel_iop_open()};
    if (!h) {
        fprintf(stderr, "Error opening iop handle. %s.\n", strerror(errno));
        return 1;
    }
    if (n == 1) {
        uint8_t value = 0;
        // The value is printed only after a successful read, so a script never takes the initial 0
        // for a register value.
        if (qel_iop_ec_read(h.get(), reg, &value) < 0) {
            fprintf(stderr, "Error with iop read. %s.\n", strerror(errno));
            return 1;
        }
        printf("0x%2.2x\n", value);
        return 0;
    }
    // Keeps the low byte, so "0x1ff" writes 0xff.
    uint8_t value = uint8_t(strtoll(argv[optind + 1], nullptr, 0));
    if (qel_iop_ec_write(h.get(), reg, value) < 0) {
        fprintf(stderr, "Error with iop write. %s.\n", strerror(errno));
        return 1;
    }
    return 0;
}
