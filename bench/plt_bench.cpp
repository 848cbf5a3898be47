// Look-up cost of the platform database: a database of 2,000 keys, the time of one qel_plt_get
// of its last key, and the whole-process time of qel-plt-get KEY against cat of the same file.
// Runs in a private /tmp (see CMakeLists.txt): it writes the default database file.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "qelbsp.h"

extern char **environ;

namespace
{

constexpr int KEYS = 2000;
constexpr int GETS = 200000;
constexpr int RUNS = 300;

// Mean wall time in microseconds of running argv RUNS times, output discarded.
double time_process(char *const argv[])
{
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    uint64_t t0 = qel_tickcount_us();
    for (int i = 0; i < RUNS; i++) {
        pid_t pid;
        int status;
        if (posix_spawn(&pid, argv[0], &fa, nullptr, argv, environ) != 0 ||
            waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            fprintf(stderr, "plt_bench: %s failed\n", argv[0]);
            exit(1);
        }
    }
    uint64_t t1 = qel_tickcount_us();
    posix_spawn_file_actions_destroy(&fa);
    return double(t1 - t0) / RUNS;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s PATH-OF-qel-plt-get\n", argv[0]);
        return 1;
    }
    unlink(QEL_PLT_DEFAULT_PATH);
    qel_plt_handle *w = qel_plt_open(O_RDWR);
    if (!w) {
        perror("plt_bench: open for writing");
        return 1;
    }
    char key[64], value[64];
    for (int i = 0; i < KEYS; i++) {
        snprintf(key, sizeof(key), "npu0.phy%d.pin.rate_select_%d", i / 2, i % 2);
        snprintf(value, sizeof(value), "cpldA:0x%02x.%d", i % 256, i % 8);
        if (qel_plt_set(w, key, value) < 0) {
            perror("plt_bench: set");
            return 1;
        }
    }
    qel_plt_close(w);
    struct stat st;
    stat(QEL_PLT_DEFAULT_PATH, &st);

    qel_plt_handle *r = qel_plt_open(O_RDONLY);
    if (!r || !qel_plt_get(r, key)) {
        fprintf(stderr, "plt_bench: database not readable\n");
        return 1;
    }
    uint64_t t0 = qel_tickcount_us();
    size_t sum = 0;
    for (int i = 0; i < GETS; i++)
        sum += size_t(qel_plt_get(r, key)[0]);
    uint64_t t1 = qel_tickcount_us();
    qel_plt_close(r);

    char get_path[4096], cat_path[] = "/bin/cat", db_path[] = QEL_PLT_DEFAULT_PATH;
    snprintf(get_path, sizeof(get_path), "%s", argv[1]);
    char *get_argv[] = {get_path, key, nullptr};
    char *cat_argv[] = {cat_path, db_path, nullptr};
    double get_us = time_process(get_argv);
    double cat_us = time_process(cat_argv);

    printf("database: %d keys, %lld bytes\n", KEYS, (long long)st.st_size);
    printf("qel_plt_get of the last key: %.1f ns per call%s\n", double(t1 - t0) * 1000.0 / GETS,
           sum ? "" : " ");
    printf("qel-plt-get KEY: %.0f us per run\n", get_us);
    printf("cat of the database (reference): %.0f us per run\n", cat_us);
    return 0;
}
