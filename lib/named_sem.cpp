// Host-wide named semaphores with a bounded wait and recovery from a holder that died.

#include "named_sem.h"

#include "qel/raii.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// A waiter looks at the owner file this often.
constexpr uint32_t POLL_MS = 50;

uint64_t now_ms()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000;
}

// The owner file of a semaphore. -1 when it cannot be used.
int open_owner(const char *name)
{
    std::string path = std::string("/dev/shm/") + (name[0] == '/' ? name + 1 : name) + ".owner";
    int fd = open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;
    struct stat st;
    if (fstat(fd, &st) < 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return -1;
    }
    // Readable by every user, whatever the creator's umask: a flock needs only a read open.
    if (st.st_uid == geteuid() && (st.st_mode & 0777) != 0644)
        fchmod(fd, 0644);
    return fd;
}

// The owner file as this process holds it: a descriptor of its own, so that its lock is
// shared with no other handle, and none inherited across fork (the parent's lock).
int owner_of(named_sem &s)
{
    pid_t me = getpid();
    if (s.owner_fd >= 0 && s.owner_pid == me)
        return s.owner_fd;
    if (s.owner_fd >= 0)
        close(s.owner_fd); // the parent's: closing this copy leaves its lock alone
    s.owner_fd = open_owner(s.name);
    s.owner_pid = me;
    return s.owner_fd;
}

} // namespace

int named_sem_open(named_sem *s, const char *name)
{
    s->name = name;
    s->sem = sem_open(name, O_CREAT | O_RDWR, 0777, 1);
    return s->sem == SEM_FAILED ? -1 : 0;
}

void named_sem_close(named_sem *s)
{
    qel::errno_keeper keep;
    if (s->sem != SEM_FAILED)
        sem_close(s->sem); // never unlinked: other programs take it by name
    if (s->owner_fd >= 0)
        close(s->owner_fd);
    s->sem = SEM_FAILED;
    s->owner_fd = -1;
}

named_sem_hold::named_sem_hold(named_sem &s, named_sem_timing t) : s_(s)
{
    held_ = take(t);
}

bool named_sem_hold::take(named_sem_timing t)
{
    if (s_.sem == SEM_FAILED) {
        errno = EINVAL;
        return false;
    }
    // The stop signals stay blocked except inside the wait itself, so that one arriving while
    // the owner file is looked at is not lost to the program's handler, and none can end the
    // program between its taking the semaphore and its owner lock.
    sigset_t stop;
    sigemptyset(&stop);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP})
        sigaddset(&stop, sig);
    sigprocmask(SIG_BLOCK, &stop, &old_);
    owner_fd_ = owner_of(s_);
    if (sem_trywait(s_.sem) == 0) {
        if (owner_fd_ >= 0)
            flock(owner_fd_, LOCK_EX);
        return true;
    }
    uint64_t start = now_ms();
    uint64_t suspect_since = 0; // owner file free while the semaphore is taken, since then
    for (;;) {
        uint64_t now = now_ms();
        uint64_t until = std::min(now + POLL_MS, start + t.bound_ms);
        struct timespec ts = {time_t(until / 1000), long(until % 1000) * 1000000};
        sigprocmask(SIG_SETMASK, &old_, nullptr);
        int r = sem_clockwait(s_.sem, CLOCK_MONOTONIC, &ts);
        int err = errno;
        sigprocmask(SIG_BLOCK, &stop, nullptr);
        if (r == 0) {
            if (owner_fd_ >= 0)
                flock(owner_fd_, LOCK_EX);
            return true;
        }
        errno = err;
        if (err != ETIMEDOUT)
            break; // EINTR: the program was asked to stop
        if (stop_pending()) {
            errno = EINTR;
            break;
        }
        now = now_ms();
        if (owner_fd_ >= 0 && flock(owner_fd_, LOCK_EX | LOCK_NB) == 0) {
            // No live holder of ours. Either it died, or it is between its sem_wait and its
            // flock, which takes microseconds: only a free owner file over a whole period
            // counts as a dead holder, whose hold is then ours.
            if (!suspect_since)
                suspect_since = now;
            if (now - suspect_since >= t.dead_after_ms) {
                fprintf(stderr, "semaphore %s: its holder died; taking it over\n", s_.name);
                return true;
            }
            flock(owner_fd_, LOCK_UN);
        } else {
            suspect_since = 0;
        }
        if (now - start >= t.bound_ms) {
            fprintf(stderr, "semaphore %s: still taken after %u ms; giving up\n", s_.name,
                    unsigned(t.bound_ms));
            errno = ETIMEDOUT;
            break;
        }
    }
    qel::errno_keeper keep;
    sigprocmask(SIG_SETMASK, &old_, nullptr); // a stop that came meanwhile takes effect here
    return false;
}

// A stop signal that the program does not block came while it was held off.
bool named_sem_hold::stop_pending() const
{
    sigset_t pending;
    sigpending(&pending);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP}) {
        if (sigismember(&pending, sig) && !sigismember(&old_, sig))
            return true;
    }
    return false;
}

named_sem_hold::~named_sem_hold()
{
    if (!held_)
        return;
    qel::errno_keeper keep;
    // A holder taken over by mistake may post late; the value never goes above 1.
    int value = 0;
    if (sem_getvalue(s_.sem, &value) < 0 || value < 1)
        sem_post(s_.sem);
    if (owner_fd_ >= 0)
        flock(owner_fd_, LOCK_UN);
    sigprocmask(SIG_SETMASK, &old_, nullptr);
}
