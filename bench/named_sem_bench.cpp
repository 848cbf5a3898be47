// Cost of one hold of a library semaphore (bounded wait, owner flock, stop signals held off)
// against a plain sem_wait and sem_post of the same semaphore, uncontended, in one run.

#include <cstdio>
#include <ctime>
#include <semaphore.h>
#include <string>
#include <unistd.h>

#include "named_sem.h"

namespace
{

constexpr int HOLDS = 200000;

double now_ns()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) * 1e9 + double(ts.tv_nsec);
}

} // namespace

int main()
{
    std::string name = "/qel-bench-" + std::to_string(getpid());
    named_sem s;
    if (named_sem_open(&s, name.c_str()) < 0) {
        perror("named_sem_bench: sem_open");
        return 1;
    }
    double t0 = now_ns();
    for (int i = 0; i < HOLDS; i++) {
        sem_wait(s.sem);
        sem_post(s.sem);
    }
    double t1 = now_ns();
    for (int i = 0; i < HOLDS; i++) {
        named_sem_hold hold(s);
        if (!hold.held())
            return 1;
    }
    double t2 = now_ns();
    named_sem_close(&s);
    sem_unlink(name.c_str());
    unlink(("/dev/shm" + name + ".owner").c_str());
    double plain = (t1 - t0) / HOLDS, held = (t2 - t1) / HOLDS;
    printf("semaphore: sem_wait + sem_post %.0f ns, library hold %.0f ns (%.1fx)\n", plain, held,
           held / plain);
    return 0;
}
