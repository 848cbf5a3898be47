// Small utilities shared by the tools: part-number syntax, a microsecond tick and a short sleep.

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "plt_internal.h"

extern "C" {

// Offers C-linkage helpers that keep no state of their own between calls: a syntax check for part
// numbers, a raw monotonic microsecond count and a sleep of less than one second.
QEL_EXPORT int qel_plt_check_partno(const char *partno)
{
    // VNKA + 4 digits + "-" + 4 digits.
    if (!partno || strnlen(partno, 14) != 13 || partno[8] != '-' || strncmp(partno, "VNKA", 4) != 0)
        return -1;
    for (int i = 4; i < 13; i++) {
        if (i != 8 && !isdigit(static_cast<unsigned char>(partno[i])))
            return -1;
    }
    return 0;
}

QEL_EXPORT uint64_t qel_tickcount_us(void)
{
    struct timespec ts;
    if (clock_gettime(CLOCK_MONOTONIC_RAW, &ts) < 0) {
        fprintf(stderr, "clock_gettime [MONOTONIC_RAW] failed. (%d)%s\n", errno, strerror(errno));
        return 0;
    }
    return uint64_t(ts.tv_sec) * 1000000u + uint64_t(ts.tv_nsec) / 1000u;
}

QEL_EXPORT int qel_usleep(uint32_t usec)
{
    // nanosleep() needs tv_nsec below 1000000000, so 999999 us, which becomes 999999000 ns, is the
    // longest sleep accepted.
    if (usec >= 1000000u) {
        errno = EINVAL;
        return -1;
    }
    struct timespec ts = {0, long(usec) * 1000}, rem;
    // A signal ends nanosleep() early and leaves the unslept time in rem; resuming from that keeps
    // the total.
    while (nanosleep(&ts, &rem) < 0) {
        if (errno != EINTR)
            return -1;
        ts = rem;
    }
    return 0;
}

} // extern "C"
