// qel-plt-build: the only writer of the platform database, from the hardware or a mockup file.

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <getopt.h>
#include <unistd.h>

#include "plt_load.h"
#include "qelbsp.h"

namespace
{

void usage(const char *prog)
{
    printf("Usage: %s [-m filename] [-d filename]\n\n"
           "  -m filename  Generate platform database from mockup file.\n"
           "  -d filename  Database filename to use. Used for VPD file generation.\n"
           "  -p           Probe for VPD EEPROMs to initialize the database.\n"
           "  -h           Display this help information.\n",
           prog);
}

const struct option long_options[] = {
    {"mockup", required_argument, nullptr, 'm'},
    {"database", required_argument, nullptr, 'd'},
    {"probe", no_argument, nullptr, 'p'},
    {"help", no_argument, nullptr, 'h'},
    {nullptr, 0, nullptr, 0},
};

} // namespace

int main(int argc, char **argv)
{
    const char *mockup = nullptr, *database = nullptr;
    bool probe = false;
    int c;
    while ((c = getopt_long(argc, argv, "m:d:ph", long_options, nullptr)) != -1) {
        switch (c) {
        case 'm':
            mockup = optarg;
            break;
        case 'd':
            database = optarg;
            break;
        case 'p':
            probe = true;
            break;
        case 'h':
            usage(argv[0]);
            return 0;
        default:
            usage(argv[0]);
            return 1;
        }
    }
    if (optind < argc) {
        fprintf(stderr, "Unexpected argument after options\n");
        return 1;
    }
    if (!mockup && !probe) {
        fprintf(stderr, "You must use one of -m or -p\n");
        return 1;
    }
    // A probe always starts from a new default file, whichever file it writes; readers keep
    // their own copy of the removed one.
    if (probe)
        unlink(QEL_PLT_DEFAULT_PATH);

    qel_plt_handle *h = database ? qel_plt_open_name(database, O_RDWR) : qel_plt_open(O_RDWR);
    if (!h) {
        fprintf(stderr, "Error opening platform db. %s\n", strerror(errno));
        return 1;
    }
    if (mockup) {
        // The mockup's own messages report what failed; the file is sealed regardless.
        load_plt_db_file(h, mockup, 0);
        qel_plt_close(h);
        return 0;
    }
    if (probe_and_create_plt_db(h) < 0) {
        // Left open and unsealed on purpose: readers refuse it until the next good build.
        fprintf(stderr, "Error with probe_and_create_plt_db. %s\n", strerror(errno));
        return 1;
    }
    qel_plt_close(h);
    return 0;
}
