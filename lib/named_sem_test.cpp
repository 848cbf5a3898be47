// Named semaphores: a holder killed while it holds, waiters stopped or bounded.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "named_sem.h"

namespace
{

class NamedSem : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        name_ = "/qel-test-" + std::to_string(getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name();
        ASSERT_EQ(named_sem_open(&sem_, name_.c_str()), 0);
    }
    void TearDown() override
    {
        named_sem_close(&sem_);
        sem_unlink(name_.c_str());
        unlink(("/dev/shm" + name_ + ".owner").c_str());
    }
    int value()
    {
        int v = -1;
        sem_getvalue(sem_.sem, &v);
        return v;
    }
    // A child that takes the semaphore, says so on a pipe and then sleeps.
    pid_t holder()
    {
        int p[2];
        EXPECT_EQ(pipe(p), 0);
        pid_t pid = fork();
        if (pid == 0) {
            named_sem_hold hold(sem_);
            if (write(p[1], "h", 1) != 1 || !hold.held())
                _exit(1);
            sleep(30);
            _exit(0);
        }
        char c;
        EXPECT_EQ(read(p[0], &c, 1), 1);
        close(p[0]);
        close(p[1]);
        return pid;
    }
    std::string name_;
    named_sem sem_;
};

uint64_t ms_since(const timespec &t0)
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return uint64_t(t.tv_sec - t0.tv_sec) * 1000 + (t.tv_nsec - t0.tv_nsec) / 1000000;
}

TEST_F(NamedSem, HolderKilledIsTakenOverByTheNextUser)
{
    pid_t pid = holder();
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    ASSERT_EQ(value(), 0);

    timespec t0;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    testing::internal::CaptureStderr();
    {
        named_sem_hold hold(sem_, {5000, 200});
        EXPECT_TRUE(hold.held());
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "semaphore " + name_ + ": its holder died; taking it over\n");
    EXPECT_GE(ms_since(t0), 200u);
    EXPECT_LT(ms_since(t0), 2000u);
    EXPECT_EQ(value(), 1);
}

TEST_F(NamedSem, LiveHolderIsNotTakenOverAndTheWaitIsBounded)
{
    pid_t pid = holder();
    testing::internal::CaptureStderr();
    {
        named_sem_hold hold(sem_, {400, 100});
        EXPECT_FALSE(hold.held());
        EXPECT_EQ(errno, ETIMEDOUT);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "semaphore " + name_ + ": still taken after 400 ms; giving up\n");
    EXPECT_EQ(value(), 0);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

void on_term(int) {}

TEST_F(NamedSem, WaiterCanBeStopped)
{
    // A waiter dies of SIGTERM at once; one that catches it returns with EINTR.
    for (bool caught : {false, true}) {
        SCOPED_TRACE(caught ? "caught" : "default");
        named_sem_hold mine(sem_);
        ASSERT_TRUE(mine.held());
        int p[2];
        ASSERT_EQ(pipe(p), 0);
        pid_t pid = fork();
        if (pid == 0) {
            if (caught) {
                struct sigaction sa = {};
                sa.sa_handler = on_term;
                sigaction(SIGTERM, &sa, nullptr);
            }
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            if (write(p[1], "w", 1) != 1)
                _exit(3);
            named_sem_hold hold(sem_);
            _exit(!hold.held() && errno == EINTR ? 0 : 2);
        }
        char c;
        ASSERT_EQ(read(p[0], &c, 1), 1);
        close(p[0]);
        close(p[1]);
        // The child may not be waiting yet on a loaded machine, and a caught SIGTERM that
        // lands before the wait is simply handled: send it until the child is gone.
        int status;
        pid_t done = 0;
        for (int i = 0; i < 100 && done == 0; i++) {
            usleep(100000);
            kill(pid, SIGTERM);
            done = waitpid(pid, &status, WNOHANG);
        }
        if (done == 0)
            done = waitpid(pid, &status, 0);
        ASSERT_EQ(done, pid);
        if (caught)
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        else
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    }
    EXPECT_EQ(value(), 1);
}

TEST_F(NamedSem, StopSignalWaitsForTheRelease)
{
    pid_t pid = fork();
    if (pid == 0) {
        {
            named_sem_hold hold(sem_);
            raise(SIGTERM);
            usleep(50000); // still alive: the signal waits for the release
        }
        _exit(0); // not reached
    }
    int status;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    EXPECT_EQ(value(), 1);
}

} // namespace
