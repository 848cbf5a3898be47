// Look-ups that tie database ports to network interfaces and PCI devices through sysfs.

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include "plt_internal.h"
#include "qel/raii.h"

namespace
{

// A path that does not fit is detected by snprintf() returning at least this size, and the callers
// then give up instead of opening a cut path.
constexpr size_t PATH_LEN = 256;

// Reads up to max bytes of a file; -1 when it cannot be opened.
ssize_t read_small(const char *path, char *buf, size_t max)
{
    qel::unique_fd fd{open(path, O_RDONLY | O_CLOEXEC)};
    if (!fd)
        return -1;
    ssize_t n = read(fd.get(), buf, max);
    // The terminator goes to buf[n], so buf must hold max + 1 bytes: callers pass 17 for an
    // 18-byte buffer and 63 for a 64-byte one. A failed read leaves buf unwritten.
    if (n >= 0)
        buf[n] = 0;
    return n;
}

} // namespace

extern "C" {

// Returns 0 when the interface sits on PCI bus nic, else -1. A negative nic means no constraint
// and succeeds before netdev is looked at, so even a NULL name passes then.
QEL_EXPORT int qel_plt_check_nic_from_devname(const char *netdev, int nic)
{
    if (nic < 0)
        return 0;
    // An interface name is one path component.
    if (!netdev || !*netdev || strchr(netdev, '/'))
        return -1;
    char path[PATH_LEN];
    if (snprintf(path, sizeof(path), "/sys/class/net/%s", netdev) >= int(sizeof(path)))
        return -1;
    char real[PATH_MAX];
    if (!realpath(path, real))
        return -1;
    // A virtual interface resolves to a path without "pci". A USB adapter's path can hold both
    // words, because its host controller is itself a PCI device, hence the second test.
    if (!strstr(real, "pci") || strstr(real, "usb"))
        return -1;
    // .../<domain:bus:dev.fn>/net/<ifname>: drop the last two components.
    for (int i = 0; i < 2; i++) {
        char *slash = strrchr(real, '/');
        if (!slash || slash == real)
            return -1;
        *slash = 0;
    }
    char *fn = strrchr(real, '/');
    fn = fn ? fn + 1 : real;
    char *colon = strchr(fn, ':');
    if (!colon)
        return -1;
    char *end;
    // With fn "0000:03:00.0" the text after the first colon is "03:00.0". Parsing in base 16 stops
    // at the next colon and gives bus 3, while bus "10" would equal nic 16.
    long bus = strtol(colon + 1, &end, 16);
    if (end == colon + 1)
        return -1;
    return bus == nic ? 0 : -1;
}

// Returns the name of the first interface whose permanent address matches, or NULL. The name comes
// from strdup(), so the caller frees it.
QEL_EXPORT char *qel_plt_find_devname_from_mac(const char *mac)
{
    if (!mac)
        return nullptr;
    // The look-ups leave errno as it was, found or not.
    qel::errno_keeper keep;
    qel::handle_ptr<DIR, closedir> dir{opendir("/sys/class/net")};
    if (!dir)
        return nullptr;
    char *found = nullptr;
    while (struct dirent *de = readdir(dir.get())) {
        if (de->d_name[0] == '.')
            continue;
        char addr_path[PATH_LEN], type_path[PATH_LEN];
        if (snprintf(addr_path, sizeof(addr_path), "/sys/class/net/%s/address", de->d_name) >=
            int(sizeof(addr_path))) {
            fprintf(stderr, "Error creating macfilename\n");
            break;
        }
        if (snprintf(type_path, sizeof(type_path), "/sys/class/net/%s/addr_assign_type",
                     de->d_name) >= int(sizeof(type_path))) {
            fprintf(stderr, "Error creating mactypefilename\n");
            break;
        }
        char buf[18];
        // The file holds 0 for a permanent address. An empty file or another value skips the
        // interface, but one that cannot be read does not.
        ssize_t n = read_small(type_path, buf, 17);
        // Only the permanent address identifies a port.
        if (n >= 0 && (n == 0 || strtol(buf, nullptr, 0) != 0))
            continue;
        n = read_small(addr_path, buf, 17);
        // Exactly 17 characters, "aa:bb:cc:dd:ee:ff", must have been read. Letter case is ignored.
        if (n == 17 && strncasecmp(buf, mac, 17) == 0) {
            found = strdup(de->d_name);
            break;
        }
    }
    return found;
}

// Returns the name of the first PCI device whose port_association equals index, as a strdup() copy
// the caller frees, or NULL.
QEL_EXPORT char *qel_plt_find_pciei_from_index(int index)
{
    qel::errno_keeper keep;
    qel::handle_ptr<DIR, closedir> dir{opendir("/sys/bus/pci/devices")};
    if (!dir)
        return nullptr;
    char *found = nullptr;
    while (struct dirent *de = readdir(dir.get())) {
        if (de->d_name[0] == '.')
            continue;
        char path[PATH_LEN];
        if (snprintf(path, sizeof(path), "/sys/bus/pci/devices/%s/port_association", de->d_name) >=
            int(sizeof(path)))
            break;
        char real[PATH_MAX];
        // Devices without the attribute fail here and are passed over.
        if (!realpath(path, real))
            continue;
        char buf[64];
        if (read_small(real, buf, 63) <= 0)
            continue;
        // Base 0 accepts decimal as well as 0x-prefixed text.
        if (strtol(buf, nullptr, 0) == index) {
            found = strdup(de->d_name);
            break;
        }
    }
    return found;
}

} // extern "C"
