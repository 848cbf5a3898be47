// npu-remote-reset: resets the NPU from the host, with remote boot off so that it boots from
// its own flash, and makes sure core 0 runs.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <getopt.h>
#include <unistd.h>

#include "razu_remote.h"

static const char version_text[] = "1.1";

static void usage(long wait)
{
    printf("Usage: npu-remote-reset [options]\n");
    printf("Options:\n");
    printf("  --wait=n:  Wait n seconds before polling for bootloader completion.\n");
    printf("             If 0, then don't wait at all. (Default is %d seconds)\n", int(wait));
    printf(" --h or -h:  print this usage message\n");
}

static void version(void)
{
    printf("SDK version: %s\n", version_text);
}

int main(int argc, char **argv)
{
    static const struct option long_options[] = {
        {"wait", required_argument, nullptr, 'w'},
        {"help", no_argument, nullptr, 'H'},
        {"version", no_argument, nullptr, 'v'},
        {nullptr, 0, nullptr, 0},
    };
    long wait = 4;
    int c;
    while ((c = getopt_long(argc, argv, "hv", long_options, nullptr)) != -1) {
        switch (c) {
        case 'w': {
            // A negative wait would sleep for decades holding the layer's lock.
            errno = 0;
            long n = strtol(optarg, nullptr, 0);
            if (n < 0 || n > UINT_MAX || errno == ERANGE) {
                usage(wait);
                return -1;
            }
            wait = n;
            break;
        }
        case 'H':
            usage(wait);
            return -1;
        case 'v':
            version();
            return -1;
        default: // -h and anything getopt did not know
            usage(wait);
            version();
            return -1;
        }
    }

    if (razu_remote_open(nullptr, 0))
        return -1;
    razu_remote_lock();
    // A reset the protocol could not carry out must not look like one that was done.
    if (razu_remote_reset(0) != 0) {
        razu_remote_unlock();
        razu_remote_close();
        return 1;
    }
    if (!(razu_remote_get_running_cores() & 1)) {
        razu_remote_stop_cores(1);
        razu_remote_start_cores(1);
    }
    if (wait)
        sleep(unsigned(wait));
    razu_remote_unlock();
    razu_remote_close();
    return 0;
}
