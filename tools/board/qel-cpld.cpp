// qel-cpld: reads or writes one register of the main CPLD or of a module's CPLD A to D, and
// tests the connection through the CPLD's scratch registers. A read prints exactly one line,
// "0x" and eight hex digits: the CPLD updater takes the running version from it.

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

using cpld_ptr = qel::handle_ptr<qel_cpld_handle, qel_cpld_close>;

// Register 3 reads back the bitwise inverse of scratch register 2.
constexpr uint8_t SCRATCH = 2;
constexpr uint8_t INVERT_SCRATCH = 3;

void usage(const char *prog)
{
    printf("Usage: %s register [value]\n"
           "\n"
           "  -t           Run a connection test to the CPLD.\n"
           "  -mX          Talk to phymod X. it should be A or B.\n"
           "  -h           Display this help information.\n",
           prog);
}

const struct option long_options[] = {
    {"test", no_argument, nullptr, 't'},
    {"module", required_argument, nullptr, 'm'},
    {"help", no_argument, nullptr, 'h'},
    {nullptr, 0, nullptr, 0},
};

// The patterns and the compare of one CPLD: the main CPLD takes k in both 16-bit halves and
// compares all 32 bits; A and B have 12 bits to compare, C and D 8.
struct scratch_plan {
    uint32_t patterns;
    bool masked;
    uint32_t mask;
};

scratch_plan plan_for(qel_cpld_id id)
{
    if (id == 'C' || id == 'D')
        return {256, true, 0xFF};
    if (id == 0)
        return {4096, false, 0xFFF};
    return {4096, true, 0xFFF};
}

int scratch_patterns(qel_cpld_handle *h, qel_cpld_id id)
{
    scratch_plan plan = plan_for(id);
    for (uint32_t k = 0; k < plan.patterns; k++) {
        uint32_t pattern = id == 0 ? k * 0x10001u : k;
        uint32_t expected = plan.masked ? ~k & plan.mask : ~pattern;
        if (qel_cpld_write(h, id, SCRATCH, pattern) < 0)
            fprintf(stderr, "Error writing 0x%8.8x to CPLD scratch %s\n", pattern, strerror(errno));
        uint32_t got = 0;
        if (qel_cpld_read(h, id, INVERT_SCRATCH, &got) < 0) {
            fprintf(stderr, "Error reading from CPLD invert scratch %s\n", strerror(errno));
            got = pattern;
        }
        if (plan.masked)
            got &= plan.mask;
        if (got != expected) {
            fprintf(stderr,
                    "Error value read 0x%8.8x does not match invert of value written "
                    "0x%8.8x\n",
                    got, expected);
            return -1;
        }
        if (stop_signal::signalled)
            return -1;
    }
    return 0;
}

int connection_test(qel_cpld_id id)
{
    cpld_ptr h{qel_cpld_open()};
    if (!h) {
        fprintf(stderr, "Error opening cpld handle. %s.\n", strerror(errno));
        return 1;
    }
    int r;
    if (qel_cpld_set_mode(h.get(), id, 1) < 0) {
        fprintf(stderr, "Error with qel_cpld_set_mode %s\n", strerror(errno));
        r = -1;
    } else {
        r = scratch_patterns(h.get(), id);
    }
    {
        qel::errno_keeper keep;
        qel_cpld_set_mode(h.get(), id, 0);
    }
    if (r < 0) {
        fprintf(stderr, "Error with cpld test. %s.\n", strerror(errno));
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    bool test = false;
    qel_cpld_id id = 0;
    int c;
    while ((c = getopt_long(argc, argv, "tm:h", long_options, nullptr)) != -1) {
        switch (c) {
        case 't':
            test = true;
            break;
        case 'm':
            // The letter is taken as given: the library refuses one that names no CPLD.
            id = optarg[0];
            break;
        case 'h':
            usage(argv[0]);
            return 0;
        default:
            usage(argv[0]);
            return 1;
        }
    }
    stop_signal::install();
    if (test)
        return connection_test(id);

    int n = argc - optind;
    if (n != 1 && n != 2) {
        fprintf(stderr,
                "You must specify a single register and may have an optional value to write.\n");
        return 1;
    }
    uint8_t reg = uint8_t(strtol(argv[optind], nullptr, 0));
    cpld_ptr h{qel_cpld_open()};
    if (!h) {
        fprintf(stderr, "Error opening cpld handle. %s.\n", strerror(errno));
        return 1;
    }
    if (n == 1) {
        uint32_t value = 0;
        if (qel_cpld_read(h.get(), id, reg, &value) < 0) {
            fprintf(stderr, "Error with cpld read. %s.\n", strerror(errno));
            return 1;
        }
        printf("0x%8.8x\n", value);
        return 0;
    }
    uint32_t value = uint32_t(strtoll(argv[optind + 1], nullptr, 0));
    if (qel_cpld_write(h.get(), id, reg, value) < 0) {
        fprintf(stderr, "Error with cpld write. %s.\n", strerror(errno));
        return 1;
    }
    return 0;
}
