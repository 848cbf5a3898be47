// qel-eeprom: copies a file into an I2C EEPROM page by page, copies bytes out of one into a
// file, and checks that an EEPROM holds a valid VPD image.

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include "qel/raii.h"
#include "qelbsp.h"

namespace
{

using eeprom_ptr = qel::handle_ptr<qel_eeprom_handle, qel_eeprom_close>;

// The library moves at most this many bytes per call.
constexpr int MAX_CHUNK = 256;
// Both the number of bytes vpd_test reads and the upper limit for the length an image may claim.
constexpr uint32_t VPD_SIZE = 256;
// A sealed image holds at least its header and its check word.
constexpr uint32_t VPD_MIN_USED = 20;
// The write cycle after each page but the last.
constexpr uint32_t PAGE_PAUSE_US = 10000;

void usage(const char *prog)
{
    printf("Usage: %s -b bus -d device_addr [-a address_size] [-w file [-p pagesize]] [-r file "
           "[-l length]]\n"
           "\n"
           "  -b           Linux I2C bus to use. 0-15.\n"
           "  -d           I2C device address without the R/W bit. 0x00-0x7f\n"
           "  -a           EEPROM address size. 8 or 16 bit address device. default 8\n"
           "  -w           File to write to the EEPROM\n"
           "  -p           Page size for the write. Defaults to 0x10.\n"
           "  -r           File to read from the EEPROM\n"
           "  -l           Length of data to read\n"
           "  -t bus:addr  Test VPD EEPROM for signature and good checksum\n"
           "  -h           Display this help information.\n",
           prog);
}

const struct option long_options[] = {
    {"help", no_argument, nullptr, 'h'},         {"bus", required_argument, nullptr, 'b'},
    {"device", required_argument, nullptr, 'd'}, {"address_size", required_argument, nullptr, 'a'},
    {"write", required_argument, nullptr, 'w'},  {"page_size", required_argument, nullptr, 'p'},
    {"read", required_argument, nullptr, 'r'},   {"length", required_argument, nullptr, 'l'},
    {"test", required_argument, nullptr, 't'},   {nullptr, 0, nullptr, 0},
};

// Filled by main's option loop. -w and -r share file, which is unambiguous because main refuses a
// command line that has both.
struct options {
    int bus = 0; // also set by -t: the later of the two counts
    int device = 0;
    int address_size = 8;
    int page_size = 16;
    int length = 0;
    const char *file = nullptr;
    bool write = false, read = false, test = false;
    // Separate from device, so -t does not disturb the address given with -d.
    int test_device = 0;
};

// Assembles a little-endian value byte by byte, so neither the host's byte order nor alignment
// matters: 01 02 00 00 gives 0x201. The cast keeps a top byte of 0x80 or more from being shifted
// into an int's sign bit.
uint32_t rd32(const uint8_t *p)
{
    return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
}

// Offsets an EEPROM of this address size can reach.
long address_space(int address_size)
{
    // Any size other than 16 gets the 256-byte limit.
    return address_size == 16 ? 65536 : 256;
}

// Starts at offset 0 and steps by whole pages, so no write crosses a page boundary. 40 bytes with
// a page of 16 go out as 16 at 0, 16 at 16 and 8 at 32, with two pauses. The caller must make sure
// that page is positive.
int write_pages(qel_eeprom_handle *h, const uint8_t *data, int size, int page)
{
    int offset = 0, left = size;
    // Strictly less, so a last page that is exactly full is left to the write after the loop and
    // gets no pause: 32 bytes take one pass here and one final write.
    while (page < left) {
        if (qel_eeprom_write(h, data + offset, offset, uint32_t(page)) < 0)
            return -1;
        qel_usleep(PAGE_PAUSE_US);
        offset += page;
        left -= page;
    }
    // The test on left makes an empty file a success without any write.
    if (left > 0 && qel_eeprom_write(h, data + offset, offset, uint32_t(left)) < 0)
        return -1;
    return 0;
}

// Checks and loads the whole file before opening the EEPROM, so a missing, oversized or unreadable
// file leaves the device unchanged. Failures return -1 with the reason in errno, which main
// prints.
int eeprom_write(const options &o)
{
    // A page size of 0 would never advance, and a page above what one call carries always fails.
    if (o.page_size <= 0 || o.page_size > MAX_CHUNK) {
        errno = EINVAL;
        return -1;
    }
    qel::unique_fd fd{open(o.file, O_RDONLY)};
    if (!fd)
        return -1;
    struct stat st;
    if (fstat(fd.get(), &st) < 0)
        return -1;
    // Past the address space the writes would wrap over the start of the EEPROM.
    if (st.st_size > address_space(o.address_size)) {
        errno = EFBIG;
        return -1;
    }
    // The narrowing loses nothing, as the size is at most 65536 here.
    int size = int(st.st_size);
    std::unique_ptr<uint8_t[]> data{new (std::nothrow) uint8_t[size > 0 ? size : 1]};
    if (!data) {
        errno = ENOMEM;
        return -1;
    }
    ssize_t n = read(fd.get(), data.get(), size_t(size));
    if (n < 0)
        return -1;
    // A short read sets no errno, hence EIO. Going on would write uninitialised buffer bytes to
    // the EEPROM.
    if (n != size) {
        errno = EIO;
        return -1;
    }
    eeprom_ptr h{qel_eeprom_open(uint32_t(o.bus), o.address_size, o.device)};
    if (!h)
        return -1;
    return write_pages(h.get(), data.get(), size, o.page_size);
}

// Opens the output file first, so a path that cannot be opened fails before the bus is used.
// Failures are reported through errno, as in eeprom_write.
int eeprom_read(const options &o)
{
    qel::unique_fd fd{open(o.file, O_CREAT | O_RDWR, 0644)};
    if (!fd)
        return -1;
    // Without -l, or with a negative length, nothing is read from the EEPROM and the run still
    // succeeds.
    int length = o.length > 0 ? o.length : 0;
    std::unique_ptr<uint8_t[]> data{new (std::nothrow) uint8_t[length > 0 ? length : 1]};
    if (!data) {
        errno = ENOMEM;
        return -1;
    }
    eeprom_ptr h{qel_eeprom_open(uint32_t(o.bus), o.address_size, o.device)};
    if (!h)
        return -1;
    int offset = 0, left = length;
    // Full chunks go first and the rest follows after the loop: 600 bytes are read as 256 at 0,
    // 256 at 256 and 88 at 512. No pause is needed, since reads start no write cycle.
    while (left > MAX_CHUNK) {
        if (qel_eeprom_read(h.get(), data.get() + offset, offset, MAX_CHUNK) < 0)
            return -1;
        offset += MAX_CHUNK;
        left -= MAX_CHUNK;
    }
    if (left > 0 && qel_eeprom_read(h.get(), data.get() + offset, offset, uint32_t(left)) < 0)
        return -1;
    // Runs only after every chunk has arrived, so a failed EEPROM read puts no partial data in the
    // file.
    ssize_t n = write(fd.get(), data.get(), size_t(length));
    if (n < 0)
        return -1;
    if (n != length) {
        errno = EIO;
        return -1;
    }
    return 0;
}

// Prints its own messages and returns the exit status, unlike eeprom_read and eeprom_write, which
// leave both to main.
int vpd_test(int bus, int device)
{
    unsigned address = unsigned(device) & 0x7F;
    std::unique_ptr<uint8_t[]> image{new (std::nothrow) uint8_t[VPD_SIZE]};
    if (!image) {
        fprintf(stderr, "Error allocating memory for buffer %s\n", strerror(ENOMEM));
        return 1;
    }
    eeprom_ptr h{qel_eeprom_open(uint32_t(bus), 8, int(address))};
    if (!h) {
        fprintf(stderr, "Error opening EEPROM %d:0x%2.2x %s\n", bus, address, strerror(errno));
        return 1;
    }
    if (qel_eeprom_read(h.get(), image.get(), 0, VPD_SIZE) < 0) {
        fprintf(stderr, "Error reading 256B EEPROM %d:0x%2.2x %s\n", bus, address, strerror(errno));
        return 1;
    }
    // The image's length comes from the EEPROM: it must lie within the bytes read. (A bad
    // magic is the in-memory open's to report.)
    uint32_t used = rd32(image.get() + 4);
    // The low byte of the first word is masked off, so it plays no part in this comparison.
    bool magic = (rd32(image.get()) & ~0xFFu) == QEL_PLT_MAGIC;
    qel_plt_handle *vpd = nullptr;
    // With the magic present, a length of 300 is refused with EFBIG, while 20 to 256 go on to the
    // open. vpd stays null on refusal, so the check below reports both kinds of failure.
    if (magic && (used < VPD_MIN_USED || used > VPD_SIZE))
        errno = EFBIG;
    else
        vpd = qel_plt_open_pointer(image.get());
    if (!vpd) {
        fprintf(stderr, "Error with VPD data in EEPROM %d:0x%2.2x %s\n", bus, address,
                strerror(errno));
        return 1;
    }
    // The handle works on image in place, so it is closed while the buffer still exists.
    qel_plt_close(vpd);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    options o;
    int c;
    while ((c = getopt_long(argc, argv, "b:d:a:w:p:r:l:t:h", long_options, nullptr)) != -1) {
        switch (c) {
        case 'b':
            o.bus = int(strtol(optarg, nullptr, 0));
            break;
        case 'd':
            o.device = int(strtol(optarg, nullptr, 0));
            break;
        case 'a':
            o.address_size = int(strtol(optarg, nullptr, 0));
            break;
        case 'w':
            o.write = true;
            o.file = optarg;
            break;
        case 'p':
            o.page_size = int(strtol(optarg, nullptr, 0));
            break;
        case 'r':
            o.read = true;
            o.file = optarg;
            break;
        case 'l':
            o.length = int(strtol(optarg, nullptr, 0));
            break;
        case 't':
            // %i accepts decimal, 0x and octal forms, so 0:0x50 works. Both numbers must be
            // present.
            if (sscanf(optarg, "%i:%i", &o.bus, &o.test_device) != 2) {
                fprintf(stderr, "Test option -t must have bus:addr\n");
                return 1;
            }
            o.test = true;
            break;
        case 'h':
            usage(argv[0]);
            return 0;
        default:
            usage(argv[0]);
            return 1;
        }
    }
    // -t takes precedence: any -w or -r on the same command line is ignored.
    if (o.test)
        return vpd_test(o.bus, o.test_device);
    // Equal flags mean that both options were given or neither was.
    if (o.write == o.read) {
        fprintf(stderr, "You must use one of -w or -r options.\n");
        return 1;
    }
    // Used in the messages only; the open gets o.device unmasked.
    unsigned address = unsigned(o.device) & 0xFF;
    if (o.write) {
        if (eeprom_write(o) < 0) {
            fprintf(stderr, "Error writing EEPROM %d 0x%2.2x from %s %s\n", o.bus, address, o.file,
                    strerror(errno));
            return 1;
        }
        return 0;
    }
    if (eeprom_read(o) < 0) {
        fprintf(stderr, "Error reading EEPROM %d 0x%2.2x to %s %s\n", o.bus, address, o.file,
                strerror(errno));
        return 1;
    }
    return 0;
}
