// SIGINT and SIGTERM for the board tools that loop or hold a device: the first of them clears
// `running` and sets `signalled`, later ones change nothing. System calls under way are
// restarted, so the access in progress completes and the tool stops at its next check.
#pragma once

#include <csignal>

namespace stop_signal
{

inline volatile sig_atomic_t running = 1;
inline volatile sig_atomic_t signalled = 0;

inline void on_signal(int)
{
    if (signalled)
        return;
    running = 0;
    signalled = 1;
}

inline void install()
{
    struct sigaction sa = {};
    sa.sa_handler = on_signal;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

} // namespace stop_signal
