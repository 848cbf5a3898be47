// qel-plt-build: the only writer of the platform database, from the hardware or a mockup file.

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <getopt.h>
#include <unistd.h>

#include "plt_load.h"
#include "qel/raii.h"
#include "qel/stdout_status.h"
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

// How long the builder that made the file itself waits for its lock: a reader may open the
// new, still empty file between the creation and the lock and hold it for a moment.
constexpr int LOCK_TRIES = 100;
constexpr unsigned LOCK_RETRY_US = 10000;

// Creates the target file when it does not exist. true when this run made it; false with errno
// EEXIST when it was there already, or with the errno of the failed creation.
bool create_target(const char *path)
{
    qel::unique_fd fd{open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644)};
    return bool(fd);
}

// Sets the update bit of an existing database for the whole build, so that a build that fails
// part way leaves a file readers refuse rather than a sealed, partial one; the close seals it.
// The library's writer handle holds the file's lock meanwhile and sees the change through its
// shared mapping.
int mark_updating(const char *path)
{
    qel::unique_fd fd{open(path, O_RDWR | O_NOFOLLOW | O_CLOEXEC)};
    uint8_t magic[4];
    if (!fd || pread(fd.get(), magic, 4, 0) != 4)
        return -1;
    magic[0] |= QEL_PLT_UPDATING;
    return pwrite(fd.get(), magic, 1, 0) == 1 ? 0 : -1;
}

qel_plt_handle *open_target(const char *path, bool created)
{
    for (int tries = 1;; tries++) {
        qel_plt_handle *h = qel_plt_open_name(path, O_RDWR);
        if (h || !created || errno != EWOULDBLOCK || tries == LOCK_TRIES)
            return h;
        usleep(LOCK_RETRY_US);
    }
}

// A database counts as written when it reads back sealed.
bool written(const char *path)
{
    qel_plt_handle *h = qel_plt_open_name(path, O_RDONLY);
    qel_plt_close(h);
    return h != nullptr;
}

} // namespace

int main(int argc, char **argv)
{
    qel::check_stdout_at_exit();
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

    // The file is made here when it is missing; after the probe's removal it must be made
    // anew, so one that another program put in its place meanwhile is refused.
    const char *path = database ? database : QEL_PLT_DEFAULT_PATH;
    bool created = create_target(path);
    qel_plt_handle *h = nullptr;
    if (created || !(probe && !database))
        h = open_target(path, created);
    if (h && !created && mark_updating(path) < 0) {
        qel::errno_keeper keep; // of the failed mark
        qel_plt_close(h);
        h = nullptr;
    }
    if (!h) {
        fprintf(stderr, "Error opening platform db. %s\n", strerror(errno));
        return 1;
    }
    if (mockup) {
        // The mockup's own messages report what failed; the file is sealed regardless.
        load_plt_db_file(h, mockup, 0);
    } else if (probe_and_create_plt_db(h) < 0) {
        // Left open and unsealed on purpose: readers refuse it until the next good build.
        // Held until exit, so that a leak check sees it kept, not lost.
        static qel_plt_handle *volatile unsealed;
        unsealed = h;
        fprintf(stderr, "Error with probe_and_create_plt_db. %s\n", strerror(errno));
        return 1;
    }
    qel_plt_close(h);
    if (!written(path)) {
        fprintf(stderr, "Error writing platform db %s.\n", path);
        return 1;
    }
    return 0;
}
