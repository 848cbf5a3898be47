// Messages of the remote-access layer: time-stamped, coloured by level, indented by call depth,
// always on standard output and flushed at once.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "razu_remote.h"

// Prints the layer's messages, each passing through vmessage for colour, time stamp and
// indentation. The low byte of this setting is the highest level shown, and bit 0x100 turns
// colours off.
int remote_debug;  // set by razu_remote_open
static int indent; // trace depth

int razu_remote_debug_level(void)
{
    return remote_debug;
}

// Levels of 0 and below pass whatever the setting is; with 0x102, level 2 passes and level 3 does
// not.
static bool shown(int level)
{
    return level <= 0 || level <= (remote_debug & 0xff);
}

static int colour_of(int level)
{
    static const int codes[] = {0, 32, 33, 36, 35, 4};
    // Handled first, since a negative level must not index the table.
    if (level < 0)
        return 31;
    return level <= 5 ? codes[level] : 0;
}

static void vmessage(int level, const char *fmt, va_list ap)
{
    bool colour = !(remote_debug & 0x100);
    if (colour)
        printf("\33[%dm", colour_of(level));
    char stamp[32];
    time_t now = time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    strftime(stamp, sizeof(stamp), "%m-%d %H:%M:%S", &tm);
    // Pads an empty string to the width, so depth 0 gives one space and depth 3 gives seven.
    printf("%s:%*s", stamp, 2 * indent + 1, "");
    vprintf(fmt, ap);
    if (colour)
        printf("\33[0m");
}

void remote_printf(int level, const char *fmt, ...)
{
    if (!shown(level))
        return;
    va_list ap;
    va_start(ap, fmt);
    vmessage(level, fmt, ap);
    va_end(ap);
    fflush(stdout);
}

void remote_perror(const char *fmt, ...)
{
    // Saved first, because the printing calls below may change errno.
    int err = errno;
    va_list ap;
    va_start(ap, fmt);
    vmessage(REMOTE_ERROR, fmt, ap);
    va_end(ap);
    printf(": %s\n", strerror(err));
    fflush(stdout);
}

static bool tracing(void)
{
    return (remote_debug & 0xff) >= 3;
}

void remote_trace_called(const char *fmt, ...)
{
    if (!tracing())
        return;
    va_list ap;
    va_start(ap, fmt);
    vmessage(3, fmt, ap);
    va_end(ap);
    fflush(stdout);
    indent++;
}

void remote_trace_return(const char *fmt, ...)
{
    if (!tracing())
        return;
    // Stepping back before printing puts the line level with its "Called" line; the test keeps
    // unmatched returns from going negative.
    if (indent > 0)
        indent--;
    va_list ap;
    va_start(ap, fmt);
    vmessage(3, fmt, ap);
    va_end(ap);
    fflush(stdout);
}
