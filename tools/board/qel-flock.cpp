// qel-flock: takes or releases an flock lock on a descriptor the calling script holds open,
// for example 9>file. The lock belongs to the script's open file, so it lasts as long as the
// script keeps the descriptor. Exit status: 0 done, 3 held elsewhere (with -n), 1 otherwise.

#include <cerrno>
#include <cstdio>

#include <getopt.h>
#include <sys/file.h>

namespace
{

constexpr int STATUS_HELD = 3;

void usage(const char *prog)
{
    printf("Usage: %s [options] file_descriptor\n"
           "manipulate file locks from a file descriptor like the\n"
           "standard utility flock. The default is to use a blocking lock.\n"
           "\n"
           "Options:\n"
           "  -n --noblock  Use a non blocking lock\n"
           "  -u --unlock   Unlock rather than lock\n"
           "  -h            Display this help information.\n",
           prog);
}

const struct option long_options[] = {
    {"help", no_argument, nullptr, 'h'},
    {"nonblock", no_argument, nullptr, 'n'},
    {"unlock", no_argument, nullptr, 'u'},
    {nullptr, 0, nullptr, 0},
};

} // namespace

int main(int argc, char **argv)
{
    int operation = LOCK_EX;
    bool nonblock = false;
    int c;
    while ((c = getopt_long(argc, argv, "nuh", long_options, nullptr)) != -1) {
        switch (c) {
        case 'n':
            nonblock = true;
            break;
        case 'u':
            operation = LOCK_UN;
            break;
        default:
            // Help included: scripts never ask for it, so it counts as a usage error.
            usage(argv[0]);
            return 1;
        }
    }
    if (nonblock)
        operation |= LOCK_NB;
    if (argc - optind != 1) {
        fprintf(stderr, "%s: You must specify a file descriptor number.\n", argv[0]);
        return 1;
    }
    int fd = 0;
    sscanf(argv[optind], "%i", &fd);
    if (fd < 0) {
        fprintf(stderr, "%s: file descriptor must be greater than 0\n", argv[0]);
        return 1;
    }
    int r;
    do {
        r = flock(fd, operation);
    } while (r < 0 && errno == EINTR);
    if (r == 0)
        return 0;
    return errno == EWOULDBLOCK ? STATUS_HELD : 1;
}
