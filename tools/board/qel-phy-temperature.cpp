// qel-phy-temperature: the die temperature of one port's PHY, by phy number or port label.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <getopt.h>

#include "board_common.h"

namespace
{

void usage(const char *prog)
{
    printf("Usage: %s [options] phy_num\n\n"
           "  -l           Use label to specify the port to read PHY temperature for\n"
           "  -h           Display this help information.\n",
           prog);
}

const struct option long_options[] = {
    {"help", no_argument, nullptr, 'h'},
    {"label", no_argument, nullptr, 'l'},
    {nullptr, 0, nullptr, 0},
};

// Returns -1 with errno still describing the failed read, because main prints a second message
// from it. The caller must have checked that phy is in range.
int print_phy_temperature(qel_plt_handle *h, int phy)
{
    // Both values are left uninitialised and are filled by the read, so they may be printed only
    // after it has succeeded.
    int millicelsius, second;
    if (qel_tmp_read_phy(h, phy, &millicelsius, &second) < 0) {
        qel::errno_keeper keep; // for the caller's message
        fprintf(stderr, "Error with qel_tmp_read_phy for phy%d %s\n", phy, strerror(errno));
        return -1;
    }
    printf("phy%d temperatures %d %d\n", phy, millicelsius, second);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    bool by_label = false;
    int c;
    while ((c = getopt_long(argc, argv, "lh", long_options, nullptr)) != -1) {
        switch (c) {
        case 'l':
            by_label = true;
            break;
        case 'h':
            usage(argv[0]);
            return 0;
        default:
            usage(argv[0]);
            return 1;
        }
    }
    // Exactly one operand is accepted, and both count checks come before the database is opened.
    if (argc - optind < 1) {
        fprintf(stderr, "%s: Too few arguments specified\n", argv[0]);
        return 1;
    }
    if (argc - optind > 1) {
        fprintf(stderr, "%s: Too many arguments specified\n", argv[0]);
        return 1;
    }
    const char *arg = argv[optind];

    board::plt_ptr db{qel_plt_open(O_RDONLY)};
    if (!db) {
        fprintf(stderr, "Error opening platform database. %s\n", strerror(errno));
        return 1;
    }
    int phy;
    // Both branches end with a phy number, so everything below is the same for a label and for a
    // number. A number may be decimal, 0x hexadecimal or 0 octal.
    if (by_label) {
        if (qel_plt_find_phy_from_label(db.get(), arg, &phy) < 0) {
            fprintf(stderr, "Error with label %s lookup. %s.\n", arg, strerror(errno));
            return 1;
        }
    } else {
        phy = int(strtol(arg, nullptr, 0));
    }
    // A negative count means the lookup failed. It must be caught before the range check, which
    // would otherwise refuse every phy and print a meaningless upper limit instead of the real
    // error.
    int count = qel_plt_get_phy_count(db.get());
    if (count < 0) {
        fprintf(stderr, "Error getting phy count. %s.\n", strerror(errno));
        return 1;
    }
    // Phys are numbered from 0, so with a count of 4, phy 3 passes and phy 4 is refused with the
    // range 0-3. A count of 0 refuses every number.
    if (phy < 0 || phy >= count) {
        fprintf(stderr, "Invalid phy number %d must be 0-%d\n", phy, count - 1);
        return 1;
    }
    if (print_phy_temperature(db.get(), phy) < 0) {
        fprintf(stderr, "Error with print_phy_temperature. %s\n", strerror(errno));
        return 1;
    }
    return 0;
}
