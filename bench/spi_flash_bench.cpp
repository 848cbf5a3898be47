// Cost of writing the NPU's boot flash: npu-spi-flash -w of a 64 KiB image through the
// simulated USB-to-SPI bridge, against its floor, what the 256 page programs alone need: per
// page, the 64-byte report exchanges of one transfer (settings, five data reports of 60 bytes
// and a last one) and the bridge's pause after the transfer has started (1 ms at 1 MHz). Runs
// under boardsim on a board with the bridge (spi_flash_bench.sh).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace
{

constexpr int kPages = 256;
constexpr int kReportsPerPage = 7;

double now()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

[[noreturn]] void fail(const char *what)
{
    perror(what);
    exit(1);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: %s NPU-SPI-FLASH IMAGE\n", argv[0]);
        return 2;
    }
    double t0 = now();
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        execl(argv[1], argv[1], "-w", "-f", argv[2], static_cast<char *>(nullptr));
        _exit(127);
    }
    int status;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status))
        fail("npu-spi-flash -w");
    double t1 = now();

    int fd = open("/dev/hidraw3", O_RDWR);
    if (fd < 0)
        fail("/dev/hidraw3");
    unsigned char req[64] = {0x10}, resp[64];
    for (int page = 0; page < kPages; page++) {
        for (int i = 0; i < kReportsPerPage; i++)
            if (write(fd, req, 64) != 64 || read(fd, resp, 64) != 64)
                fail("report");
        usleep(1000);
    }
    double t2 = now();
    close(fd);

    double tool_ms = (t1 - t0) * 1000, floor_ms = (t2 - t1) * 1000;
    printf("64 KiB boot flash write through the simulated USB-to-SPI bridge:\n");
    printf("  npu-spi-flash -w       %.1f ms\n", tool_ms);
    printf("  %d page programs    %.1f ms (the floor: their reports and pauses)\n", kPages,
           floor_ms);
    printf("  ratio                  %.2f\n", tool_ms / floor_ms);
    return 0;
}
