// qel-breakout: records or removes an operator's request to split a QSFP port; the next
// database build applies it.

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <getopt.h>

#include "qel/stdout_status.h"
#include "qelbsp.h"

namespace
{

void usage(const char *prog)
{
    printf("Usage: %s option phy\n\n"
           "  -s phy       Set 4x breakout on QSFP or QSFP28 phy\n"
           "  -t phy       Set 2x breakout on QSFP28 phy\n"
           "  -c phy       Clear breakout on QSFP or QSFP28 phy\n"
           "  -r           Clear all breakouts on all QSFP or QSFP28 phys\n"
           "  -h           Display this help information.\n",
           prog);
}

// With a null flag pointer getopt_long returns the last field, so a long option reaches main as
// its short letter; the all-null entry ends the table.
const struct option long_options[] = {
    {"set", required_argument, nullptr, 's'},   {"two", required_argument, nullptr, 't'},
    {"clear", required_argument, nullptr, 'c'}, {"clear-all", no_argument, nullptr, 'r'},
    {"help", no_argument, nullptr, 'h'},        {nullptr, 0, nullptr, 0},
};

// The phy as typed: a number with base prefixes, text that is none reading as 0. A number
// beyond int is no phy (-1), so the library refuses it rather than a wrapped phy 0.
int parse_phy(const char *arg)
{
    // strtol sets ERANGE on overflow but leaves errno alone on success, so an older error must be
    // cleared first.
    errno = 0;
    // Base 0 reads 16 and 0x10 as 16, and 010 as 8.
    long n = strtol(arg, nullptr, 0);
    if (errno == ERANGE || n < INT_MIN || n > INT_MAX)
        return -1;
    return int(n);
}

// One bit per request, so that main can gather them in one word and see when more than one was
// given.
enum { MODE_SET = 1, MODE_TWO = 2, MODE_CLEAR = 4, MODE_CLEAR_ALL = 8 };

} // namespace

// Collects the request from the options, insists on exactly one kind, then hands it to the library
// and turns a negative result into exit status 1.
int main(int argc, char **argv)
{
    qel::check_stdout_at_exit();
    unsigned modes = 0;
    int phy = 0;
    int c;
    while ((c = getopt_long(argc, argv, "s:t:c:rh", long_options, nullptr)) != -1) {
        switch (c) {
        case 's':
            modes |= MODE_SET;
            phy = parse_phy(optarg);
            break;
        case 't':
            modes |= MODE_TWO;
            phy = parse_phy(optarg);
            break;
        case 'c':
            modes |= MODE_CLEAR;
            phy = parse_phy(optarg);
            break;
        case 'r':
            modes |= MODE_CLEAR_ALL;
            break;
        case 'h':
            usage(argv[0]);
            return 0;
        default:
            usage(argv[0]);
            return 1;
        }
    }
    if (!modes) {
        fprintf(stderr, "You must select one of set (-s), two (-t) or clear (-c) clear-all (-r).");
        return 1;
    }
    // Dropping the lowest set bit leaves something only when two or more were set: -s with -c
    // gives 5 & 4 = 4 and is refused, -c alone gives 4 & 3 = 0. Zero would pass too, hence the
    // test before. The same option given twice passes, and its last phy counts.
    if (modes & (modes - 1)) {
        fprintf(stderr,
                "You must only select one of set (-s), two (-t) or clear (-c) clear-all (-r).");
        return 1;
    }
    qel_plt_handle *h = qel_plt_open(O_RDONLY);
    if (!h) {
        fprintf(stderr, "Error opening platform database. %s\n", strerror(errno));
        return 1;
    }
    int rc;
    const char *what;
    switch (modes) {
    case MODE_SET:
        rc = qel_plt_set_breakout(h, phy);
        what = "Error setting breakout.";
        break;
    case MODE_TWO:
        rc = qel_plt_set_two_breakout(h, phy);
        what = "Error setting breakout.";
        break;
    case MODE_CLEAR:
        rc = qel_plt_clear_breakout(h, phy);
        what = "Error clearing breakout.";
        break;
    // One bit is set here, so what is left is MODE_CLEAR_ALL, which takes no phy.
    default:
        rc = qel_plt_clear_all_breakouts(h);
        what = "Error clearing all breakouts.";
        break;
    }
    if (rc < 0) {
        // errno is read before the close, which may change it.
        fprintf(stderr, "%s %s\n", what, strerror(errno));
        qel_plt_close(h);
        return 1;
    }
    qel_plt_close(h);
    return 0;
}
