// The exit status of a tool whose output went nowhere.
//
// Header-only, like raii.h. A tool calls qel::check_stdout_at_exit() first thing in main: a
// write or flush of standard output that failed (a full disk, a closed pipe reader, /dev/full)
// then ends the program with status 1 and a message on standard error, whatever status main
// returned.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

namespace qel
{

inline void stdout_exit_check()
{
    bool failed = ferror(stdout) != 0;
    errno = 0;
    if (fflush(stdout) != 0)
        failed = true;
    if (failed) {
        int err = errno ? errno : EIO;
        fprintf(stderr, "Error writing standard output. %s\n", strerror(err));
        _exit(1);
    }
}

inline void check_stdout_at_exit()
{
    atexit(stdout_exit_check);
}

} // namespace qel
