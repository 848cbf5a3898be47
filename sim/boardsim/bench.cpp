// Benchmark run under `boardsim run`: SMBus byte reads through the shim beside a plain file
// read loop, and a full VPD scan of buses 0 to 7 at 0x57 as the database builder makes it.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "models.h"
#include "qel/raii.h"

namespace
{

// Measures three things in turn and prints them together: the rate of byte reads through the i2c
// device, the rate of one-byte preads from a temporary file, and the time of a scan over eight
// buses. Both rate loops run for about half a second. A failure in either ends the program with 1,
// while a bus that fails in the scan is just not counted.
struct SmbusIoctl {
    uint8_t read_write;
    uint8_t command;
    uint32_t size;
    uint8_t *data;
};

int read_byte_data(int fd, uint8_t cmd, uint8_t *out)
{
    uint8_t data[34];
    SmbusIoctl req{1, cmd, 2, data};
    if (ioctl(fd, 0x0720, &req) < 0)
        return -1;
    *out = data[0];
    return 0;
}

double seconds_since(uint64_t t0)
{
    return static_cast<double>(boardsim::monotonic_ns() - t0) / 1e9;
}

} // namespace

int main()
{
    const double span = 0.5;
    qel::unique_fd fd{open("/dev/i2c-0", O_RDWR)};
    if (!fd || ioctl(fd.get(), 0x0703, 0x57) < 0) {
        perror("boardsim-bench: /dev/i2c-0");
        return 1;
    }
    uint8_t b;
    long smbus = 0;
    uint64_t t0 = boardsim::monotonic_ns();
    // The clock is checked once per 64 reads, so its cost hardly weighs on the rate; the loop can
    // overrun the span by up to one batch.
    while (seconds_since(t0) < span)
        for (int i = 0; i < 64; i++, smbus++)
            if (read_byte_data(fd.get(), static_cast<uint8_t>(i), &b) < 0) {
                perror("boardsim-bench: read");
                return 1;
            }
    // The rate divides by the time really taken, overrun included, and not by span.
    double smbus_s = seconds_since(t0);
    fd.reset();

    const char *plain_path = "/tmp/boardsim-bench.bin";
    // The file gets one byte so that each pread at offset 0 can return 1; an empty file would
    // return 0 and end the run.
    qel::unique_fd pf{open(plain_path, O_RDWR | O_CREAT | O_TRUNC, 0600)};
    if (!pf || write(pf.get(), "\0", 1) != 1) {
        perror("boardsim-bench: plain file");
        return 1;
    }
    long plain = 0;
    t0 = boardsim::monotonic_ns();
    while (seconds_since(t0) < span)
        for (int i = 0; i < 64; i++, plain++)
            if (pread(pf.get(), &b, 1, 0) != 1) {
                perror("boardsim-bench: pread");
                return 1;
            }
    double plain_s = seconds_since(t0);
    pf.reset();
    unlink(plain_path);

    t0 = boardsim::monotonic_ns();
    int answered = 0;
    for (int bus = 0; bus < 8; bus++) {
        char path[32];
        snprintf(path, sizeof path, "/dev/i2c-%d", bus);
        qel::unique_fd f{open(path, O_RDWR)};
        if (!f)
            continue;
        ioctl(f.get(), 0x0703, 0x57);
        int ok = 1;
        // The first failed read ends this bus, so a bus counts as answered only after all 256
        // offsets were read. Time spent on failing buses is still part of the scan time.
        for (int off = 0; off < 256 && ok; off++)
            ok = read_byte_data(f.get(), static_cast<uint8_t>(off), &b) == 0;
        answered += ok;
    }
    double scan_s = seconds_since(t0);

    printf("SMBus byte reads through the shim: %.0f/s\n", smbus / smbus_s);
    printf("plain file reads (pread of 1 byte): %.0f/s\n", plain / plain_s);
    printf("VPD scan of buses 0-7 at 0x57 (256 byte reads each, %d answered): %.1f ms\n", answered,
           scan_s * 1e3);
    return 0;
}
