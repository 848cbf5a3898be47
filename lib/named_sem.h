// The library's host-wide named semaphores ("/cpld.i2c", "/qel-iop-ec", "/qel-nct-gpio", "/ftw").
//
// Each is a POSIX named semaphore created on first use with mode 0777 and value 1, never
// unlinked, so any program that drives the same hardware can take it the plain way. The library
// adds three things around sem_wait and sem_post:
//
// - a holder also holds an exclusive flock on an owner file beside the semaphore
//   ("/dev/shm/<name>.owner"), which the kernel drops when the holder dies; a waiter that finds
//   the semaphore taken and the owner file free for a while takes the semaphore over from the
//   dead holder instead of waiting for ever;
// - the wait is bounded (well above the longest hold of any of the library's operations) and
//   ends with a message on standard error and ETIMEDOUT;
// - the stop signals (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP) are blocked only while the
//   semaphore is held, so a waiting program can still be stopped, and a held one finishes its
//   port or register sequence and posts before a stop takes effect. A waiter whose program
//   catches one of them returns with EINTR.
#pragma once

#include <csignal>
#include <cstdint>
#include <semaphore.h>
#include <sys/types.h>

struct named_sem {
    const char *name = nullptr;
    sem_t *sem = SEM_FAILED;
    int owner_fd = -1; // the owner file, opened on first hold by owner_pid
    pid_t owner_pid = 0;
};

// Opens (creating) the semaphore. -1 with sem_open's errno.
int named_sem_open(named_sem *s, const char *name);
void named_sem_close(named_sem *s);

// How long a waiter waits, and how long the owner file must stay free while the semaphore stays
// taken before the holder counts as dead.
struct named_sem_timing {
    uint32_t bound_ms;
    uint32_t dead_after_ms;
};
constexpr named_sem_timing NAMED_SEM_TIMING = {10000, 1000};

// Holds the semaphore for one scope. held() false: errno says why (EINTR, ETIMEDOUT, or the
// errno of sem_timedwait).
class named_sem_hold
{
  public:
    explicit named_sem_hold(named_sem &s, named_sem_timing t = NAMED_SEM_TIMING);
    ~named_sem_hold();
    named_sem_hold(const named_sem_hold &) = delete;
    named_sem_hold &operator=(const named_sem_hold &) = delete;
    bool held() const { return held_; }

  private:
    bool take(named_sem_timing t);
    bool stop_pending() const;
    named_sem &s_;
    int owner_fd_ = -1; // s_'s owner file; -1: it cannot be used, no dead-holder detection
    sigset_t old_;
    bool held_ = false;
};
