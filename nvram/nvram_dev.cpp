// Where the store lies, how its mapping is found or created, and the open/close of the store.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "nvram.h"
#include "qel/raii.h"

__thread int nvram_fd = -1;
__thread uint32_t nvram_offset = 0;
__thread uint32_t nvram_size = 0;
__thread uint8_t *nvram_store = nullptr;

// Derivation word of the volume key, from the settings file.
static uint32_t derivation_word(bool *ok)
{
    nvram_secrets s;
    *ok = nvram_secrets_load(&s) == 0;
    uint32_t w = s.derive_word;
    nvram_secrets_wipe(&s);
    return *ok ? w : 0;
}

namespace
{

// atoi's reading of a decimal number (leading blanks, a sign, digits up to the first other
// character), but saturating instead of overflowing, so that out-of-range values can be refused.
bool env_number(const char *name, uint32_t *out)
{
    const char *s = getenv(name);
    if (!s)
        return true;
    while (*s == ' ' || (*s >= '\t' && *s <= '\r'))
        s++;
    bool neg = false;
    if (*s == '+' || *s == '-')
        neg = *s++ == '-';
    uint64_t v = 0;
    for (; *s >= '0' && *s <= '9'; s++)
        if (v <= UINT32_MAX)
            v = v * 10 + uint64_t(*s - '0');
    if (neg && v != 0)
        return false;
    if (v > UINT32_MAX)
        return false;
    *out = uint32_t(v);
    return true;
}

// The backup copy is mapped at byte nvram_size, so one copy must be a whole number of pages;
// the mapping starts on a sector of the backing device.
bool placement_sound()
{
    uint64_t page = uint64_t(sysconf(_SC_PAGESIZE));
    return nvram_size % page == 0 && nvram_offset % 512 == 0 &&
           (nvram_size == 0 || nvram_size > NVRAM_HEADER_SIZE);
}

uint64_t descriptor_size(int fd, const struct stat &st)
{
    return S_ISBLK(st.st_mode) ? blockdev_size(fd) : uint64_t(st.st_size);
}

} // namespace

void nvram_choose_placement(placement_wording wording)
{
    const char *mv = getenv("migrated_vomex");
    if (!mv) {
        fputs(wording == placement_wording::init
                  ? "Warning: nvram init may fail due to migrated_vomex missing\n"
                  : "nvram init failed due to migrated_vomex missing\n",
              stderr);
        return;
    }
    if (mv[0] == '1') {
        nvram_offset = 0x732000;
        nvram_size = 0x4B000;
    } else {
        nvram_offset = 0x1000000;
        nvram_size = 0x177000;
    }
}

uint64_t blockdev_size(int fd)
{
    uint64_t bytes;
    if (ioctl(fd, BLKGETSIZE64, &bytes) == 0)
        return bytes;
    unsigned long sectors;
    if (ioctl(fd, BLKGETSIZE, &sectors) == 0)
        return uint32_t(sectors * 512u);
    return 0;
}

int lock_nvram(int *fd)
{
    if (*fd < 0 || nvram_fd >= 0)
        return -1;
    struct flock fl = {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = nvram_size;
    while (fcntl(*fd, F_SETLKW, &fl) != 0) {
        if (errno == EINTR)
            continue;
        fprintf(stderr, "lock_nvram: failed: %s\n", strerror(errno));
        return -1;
    }
    nvram_fd = *fd;
    *fd = -1;
    return 0;
}

void unlock_nvram()
{
    if (nvram_fd < 0)
        return;
    struct flock fl = {};
    fl.l_type = F_UNLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = nvram_size;
    while (fcntl(nvram_fd, F_SETLKW, &fl) != 0) {
        if (errno == EINTR)
            continue;
        fprintf(stderr, "unlock_nvram: failed: %s\n", strerror(errno));
        break;
    }
    close(nvram_fd);
    nvram_fd = -1;
}

void nvram_close()
{
    nvram_choose_placement(placement_wording::command);
    if (nvram_store) {
        // The primary copy reaches the device before the lock is given up.
        msync(nvram_store, nvram_size, MS_SYNC);
        munmap(nvram_store, nvram_size);
    }
    nvram_store = nullptr;
    unlock_nvram();
}

int nvram_open()
{
    return nvram_init(0);
}

int nvram_init(int mode)
{
    if (nvram_store)
        return 0;

    bool offset_ok = env_number("NVRAM_OFFSET", &nvram_offset);
    bool size_ok = env_number("NVRAM_SIZE", &nvram_size);
    nvram_choose_placement(placement_wording::init);
    if (getenv("migrated_vomex"))
        offset_ok = size_ok = true; // the fixed placement replaced both numbers

    const char *device = NVRAM_ZT_DEVICE;
    qel::unique_fd backing{open(device, O_RDWR | O_CLOEXEC)};
    if (backing) {
        nvram_offset = 0;
        offset_ok = true;
    } else {
        device = getenv("zd");
        if (!device)
            return -1;
        backing.reset(open(device, O_RDWR | O_CLOEXEC));
        if (!backing)
            return -2;
    }

    int r = 0;
    qel::unique_fd node;
    struct stat st;
    if (fstat(backing.get(), &st) != 0) {
        r = -3;
    } else if (!offset_ok || !size_ok || !placement_sound() ||
               descriptor_size(backing.get(), st) < 2 * uint64_t(nvram_size) + nvram_offset) {
        r = -4;
    } else {
        dmcrypt_mknodes();
        node.reset(open(NVRAM_MAPPER_NODE, O_RDWR | O_CLOEXEC));
        if (!node) {
            bool ok;
            uint32_t word = derivation_word(&ok);
            if (!ok || dmcrypt_create(NVRAM_MAPPING, device, nvram_offset, 2 * uint64_t(nvram_size),
                                      512, word, NVRAM_MAPPING) != 0) {
                r = -9;
            } else {
                node.reset(open(NVRAM_MAPPER_NODE, O_RDWR | O_CLOEXEC));
                if (!node)
                    r = -10;
            }
        }
    }
    backing.reset();

    if (r == 0) {
        // A mapping left by an earlier run may have been made for a smaller store.
        struct stat nst;
        void *p = MAP_FAILED;
        if (fstat(node.get(), &nst) == 0 &&
            descriptor_size(node.get(), nst) >= 2 * uint64_t(nvram_size))
            p = mmap(nullptr, nvram_size, PROT_READ | PROT_WRITE, MAP_SHARED, node.get(), 0);
        if (p == MAP_FAILED)
            r = -6;
        else
            nvram_store = static_cast<uint8_t *>(p);
    }
    if (r == 0) {
        // Locked, the descriptor becomes the store's own (nvram_fd).
        int fd = node.get();
        if (lock_nvram(&fd) != 0)
            r = -5;
        else
            node.release();
    }
    if (r == 0 && !(mode & 1))
        r = nvram_validate();
    node.reset();
    if (r != 0)
        nvram_close();
    return r;
}
