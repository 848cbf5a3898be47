// Stand-in for the device-mapper library on machines without device-mapper: a created mapping
// is a plain file of the mapping's length under the test device folder, and every call is
// appended to dm.log there so that tests can check the table the store asked for. A file
// dm.fail in that folder makes every task fail.
//
// It also stands in for a device whose writes fail: the environment variable
// NVRAM_FAKE_WRITEFAIL names the write-back calls that report EIO, any of "msync-primary" (msync
// of the primary copy), "msync-backup" (msync of any other mapping) and "fdatasync". It names
// as well the copies whose writes are lost without an error: "lost-primary" and "lost-backup"
// make a read of that copy from the device return zeros.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <libdevmapper.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "../nvram.h"

struct dm_task {
    int type;
    std::string name;
    std::string table;
    uint64_t sectors = 0;
    bool secure = false;
};

namespace
{

std::string dev_path(const char *leaf)
{
    return std::string(NVRAM_DEV_DIR) + "/" + leaf;
}

void log_line(const std::string &line)
{
    FILE *f = fopen(dev_path("dm.log").c_str(), "a");
    if (f) {
        fprintf(f, "%s\n", line.c_str());
        fclose(f);
    }
}

bool write_fails(const char *call)
{
    const char *calls = getenv("NVRAM_FAKE_WRITEFAIL");
    if (!calls)
        return false;
    std::size_t n = strlen(call);
    for (const char *p = strstr(calls, call); p; p = strstr(p + 1, call))
        if ((p == calls || p[-1] == ' ') && (p[n] == '\0' || p[n] == ' '))
            return true;
    return false;
}

} // namespace

extern "C" {

int msync(void *addr, size_t len, int flags)
{
    if (write_fails(addr == nvram_store ? "msync-primary" : "msync-backup")) {
        errno = EIO;
        return -1;
    }
    return int(syscall(SYS_msync, addr, len, flags));
}

int fdatasync(int fd)
{
    if (write_fails("fdatasync")) {
        errno = EIO;
        return -1;
    }
    return int(syscall(SYS_fdatasync, fd));
}

ssize_t pread(int fd, void *buf, size_t count, off_t offset)
{
    ssize_t n = syscall(SYS_pread64, fd, buf, count, offset);
    if (n > 0 && write_fails(offset == 0 ? "lost-primary" : "lost-backup"))
        std::memset(buf, 0, std::size_t(n));
    return n;
}

struct dm_task *dm_task_create(int type)
{
    return new dm_task{type, {}, {}};
}

void dm_task_destroy(struct dm_task *dmt)
{
    delete dmt;
}

int dm_task_set_name(struct dm_task *dmt, const char *name)
{
    dmt->name = name;
    return 1;
}

int dm_task_secure_data(struct dm_task *dmt)
{
    dmt->secure = true;
    return 1;
}

int dm_task_add_target(struct dm_task *dmt, uint64_t start, uint64_t size, const char *ttype,
                       const char *params)
{
    dmt->table = std::to_string(start) + " " + std::to_string(size) + " " + ttype + " " + params;
    dmt->sectors = size;
    return 1;
}

int dm_task_run(struct dm_task *dmt)
{
    if (access(dev_path("dm.fail").c_str(), F_OK) == 0)
        return 0;
    std::string node = dev_path("mapper/") + dmt->name;
    if (dmt->type == DM_DEVICE_CREATE) {
        log_line("create " + dmt->name + " " + dmt->table +
                 (dmt->secure ? " secure" : " insecure"));
        if (dmt->sectors == 0)
            return 0;
        mkdir(dev_path("mapper").c_str(), 0755);
        int fd = open(node.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        if (fd < 0)
            return 0;
        int ok = ftruncate(fd, off_t(dmt->sectors * 512)) == 0;
        close(fd);
        return ok;
    }
    if (dmt->type == DM_DEVICE_REMOVE) {
        log_line("remove " + dmt->name);
        return unlink(node.c_str()) == 0;
    }
    return 0;
}

int dm_mknodes(const char *name)
{
    log_line("mknodes");
    return 1;
}

void dm_lib_release(void) {}

void dm_log_with_errno_init(dm_log_with_errno_fn fn) {}

} // extern "C"
