// Costs of the platform database on a database of 2,000 keys, each beside a reference measured
// in the same run:
//   - qel_plt_get of the last key against a hash-map look-up of the same key;
//   - open and close of the file against reading it whole;
//   - the seal's CRC against the same CRC taken byte by byte (the simulator's);
//   - the processes qel-plt-get KEY and qel-plt-get (the listing) against cat of the file, run
//     alternately and quoted as medians.
// Runs in a private /tmp (see CMakeLists.txt): it writes the default database file.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "models.h" // the simulator's own cksum, one byte at a time
#include "qelbsp.h"

extern char **environ;

namespace
{

constexpr int KEYS = 2000;
constexpr int GETS = 200000;
constexpr int OPENS = 3000;
constexpr int CRCS = 2000;
constexpr int RUNS = 300;

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Wall time in microseconds of one run of argv, output discarded.
double run_once(char *const argv[])
{
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    uint64_t t0 = qel_tickcount_us();
    pid_t pid;
    int status;
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv, environ) != 0 ||
        waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "plt_bench: %s failed\n", argv[0]);
        exit(1);
    }
    uint64_t t1 = qel_tickcount_us();
    posix_spawn_file_actions_destroy(&fa);
    return double(t1 - t0);
}

// Medians of a and b run alternately, so that a drift of the machine touches both alike.
std::pair<double, double> alternate(char *const a[], char *const b[])
{
    std::vector<double> ta, tb;
    for (int i = 0; i < RUNS; i++) {
        ta.push_back(run_once(a));
        tb.push_back(run_once(b));
    }
    return {median(ta), median(tb)};
}

template <typename F> double ns_per_call(int calls, F f)
{
    uint64_t t0 = qel_tickcount_us();
    for (int i = 0; i < calls; i++)
        f();
    return double(qel_tickcount_us() - t0) * 1000.0 / calls;
}

volatile size_t sink;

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
    std::unordered_map<std::string, std::string> map;
    for (int i = 0; i < KEYS; i++) {
        snprintf(key, sizeof(key), "npu0.phy%d.pin.rate_select_%d", i / 2, i % 2);
        snprintf(value, sizeof(value), "cpldA:0x%02x.%d", i % 256, i % 8);
        map[key] = value;
        if (qel_plt_set(w, key, value) < 0) {
            perror("plt_bench: set");
            return 1;
        }
    }
    qel_plt_close(w);
    struct stat st;
    stat(QEL_PLT_DEFAULT_PATH, &st);
    size_t size = size_t(st.st_size);

    qel_plt_handle *r = qel_plt_open(O_RDONLY);
    if (!r || !qel_plt_get(r, key)) {
        fprintf(stderr, "plt_bench: database not readable\n");
        return 1;
    }
    double get_ns = ns_per_call(GETS, [&] { sink = sink + size_t(qel_plt_get(r, key)[0]); });
    qel_plt_close(r);
    const std::string map_key = key;
    double map_ns = ns_per_call(GETS, [&] { sink = sink + map.find(map_key)->second.size(); });

    std::vector<uint8_t> buf(size);
    std::vector<double> open_ns, read_ns;
    for (int round = 0; round < 10; round++) {
        open_ns.push_back(ns_per_call(OPENS / 10, [] {
            qel_plt_handle *h = qel_plt_open(O_RDONLY);
            sink = sink + (h != nullptr);
            qel_plt_close(h);
        }));
        read_ns.push_back(ns_per_call(OPENS / 10, [&] {
            int fd = open(QEL_PLT_DEFAULT_PATH, O_RDONLY);
            sink = sink + size_t(read(fd, buf.data(), size));
            close(fd);
        }));
    }

    int fd = open(QEL_PLT_DEFAULT_PATH, O_RDONLY);
    if (fd < 0 || read(fd, buf.data(), size) != ssize_t(size)) {
        fprintf(stderr, "plt_bench: cannot read the database\n");
        return 1;
    }
    close(fd);
    if (crc32_posix(buf.data(), size - 4) != boardsim::posix_cksum(buf.data(), size - 4)) {
        fprintf(stderr, "plt_bench: the two CRCs differ\n");
        return 1;
    }
    double crc_ns = ns_per_call(CRCS, [&] { sink = sink + crc32_posix(buf.data(), size - 4); });
    double crc1_ns =
        ns_per_call(CRCS, [&] { sink = sink + boardsim::posix_cksum(buf.data(), size - 4); });

    char get_path[4096], cat_path[] = "/bin/cat", db_path[] = QEL_PLT_DEFAULT_PATH;
    snprintf(get_path, sizeof(get_path), "%s", argv[1]);
    char *get_argv[] = {get_path, key, nullptr};
    char *dump_argv[] = {get_path, nullptr};
    char *cat_argv[] = {cat_path, db_path, nullptr};
    auto [get_us, cat_us] = alternate(get_argv, cat_argv);
    auto [dump_us, cat2_us] = alternate(dump_argv, cat_argv);

    printf("database: %d keys, %zu bytes\n", KEYS, size);
    printf("qel_plt_get of the last key: %.1f ns, hash-map look-up %.1f ns: %.1fx (goal 10x)\n",
           get_ns, map_ns, get_ns / map_ns);
    printf("open and close: %.1f us, reading the file %.1f us: %.2fx (goal 2x)\n",
           median(open_ns) / 1000, median(read_ns) / 1000, median(open_ns) / median(read_ns));
    printf("seal CRC of %zu bytes: %.1f us, byte by byte %.1f us: %.1fx faster\n", size - 4,
           crc_ns / 1000, crc1_ns / 1000, crc1_ns / crc_ns);
    printf("qel-plt-get KEY: %.0f us, cat %.0f us (medians): %.2fx\n", get_us, cat_us,
           get_us / cat_us);
    printf("qel-plt-get listing: %.0f us, cat %.0f us (medians): %.2fx (goal 2x)\n", dump_us,
           cat2_us, dump_us / cat2_us);
    return 0;
}
