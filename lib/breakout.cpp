// Breakout markers: an operator's request, kept in /tmp, that the next database build split a
// QSFP cage into two or four ports.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "breakout_dir.h"
#include "own_file.h"
#include "plt_internal.h"
#include "qel/raii.h"

namespace
{

constexpr size_t KEY_LEN = 128;

bool is_qsfp(const char *type)
{
    return strcmp(type, "QSFP") == 0 || strcmp(type, "QSFP28") == 0;
}

const char *phy_key(qel_plt_handle *h, int phy, const char *field)
{
    char key[KEY_LEN];
    snprintf(key, sizeof(key), "%s.phy%d.%s", qel_plt_get_me(h), phy, field);
    return qel_plt_get(h, key);
}

bool phy_in_range(qel_plt_handle *h, int phy)
{
    int count = qel_plt_get_phy_count(h);
    return phy >= 0 && phy < count;
}

// The marker is named by the first eth of the phy.
int first_eth(const char *eth_list, int *eth)
{
    return sscanf(eth_list, "%i", eth) == 1 ? 0 : -1;
}

void marker_name(char *buf, size_t len, int eth)
{
    snprintf(buf, len, "%d", eth);
}

int write_marker(qel_plt_handle *h, int phy, char ways)
{
    const char *eth_list = phy_key(h, phy, "eth");
    int eth;
    if (!eth_list || first_eth(eth_list, &eth) < 0) {
        errno = EINVAL;
        return -1;
    }
    char name[KEY_LEN];
    marker_name(name, sizeof(name), eth);
    qel::unique_fd dir{plt_open_breakout_dir()};
    if (!dir)
        return -1;
    qel::unique_fd fd{open_own_file(dir.get(), name, O_CREAT | O_RDWR, 0644)};
    if (!fd)
        return -1;
    ssize_t n = write(fd.get(), &ways, 1);
    if (n < 0)
        return -1;
    return n == 1 ? 0 : qel::fail_with(EIO);
}

} // namespace

extern "C" {

QEL_EXPORT int qel_plt_set_breakout(qel_plt_handle *h, int phy)
{
    if (!h)
        return -1;
    const char *type;
    if (!phy_in_range(h, phy) || !(type = phy_key(h, phy, "type")) || !is_qsfp(type)) {
        errno = EINVAL;
        return -1;
    }
    return write_marker(h, phy, '4');
}

QEL_EXPORT int qel_plt_set_two_breakout(qel_plt_handle *h, int phy)
{
    if (!h)
        return -1;
    if (!phy_in_range(h, phy)) {
        errno = EINVAL;
        return -1;
    }
    const char *type = phy_key(h, phy, "type");
    if (!type || strcmp(type, "QSFP28") != 0)
        return -1;
    // A rate-limited port cannot be split in two.
    if (phy_key(h, phy, "ratecap")) {
        errno = EINVAL;
        return -1;
    }
    return write_marker(h, phy, '2');
}

QEL_EXPORT int qel_plt_clear_breakout(qel_plt_handle *h, int phy)
{
    if (!h)
        return -1;
    if (!phy_in_range(h, phy)) {
        errno = EINVAL;
        return -1;
    }
    const char *type = phy_key(h, phy, "type");
    if (!type)
        return -1;
    if (!is_qsfp(type)) {
        errno = EINVAL;
        return -1;
    }
    const char *eth_list = phy_key(h, phy, "eth");
    if (!eth_list)
        return -1;
    int eth;
    if (first_eth(eth_list, &eth) < 0) {
        errno = EINVAL;
        return -1;
    }
    char name[KEY_LEN];
    marker_name(name, sizeof(name), eth);
    // A marker that is not there, or a directory that is not there, is already cleared.
    qel::errno_keeper keep;
    qel::unique_fd dir{plt_open_breakout_dir()};
    if (dir)
        unlinkat(dir.get(), name, 0);
    return 0;
}

QEL_EXPORT int qel_plt_clear_all_breakouts(qel_plt_handle *h)
{
    if (!h)
        return -1;
    // The same as "rm -f" of every visible entry, without a shell and without following a
    // link planted in /tmp: a missing directory has nothing to clear, and an entry that cannot
    // be removed (a directory, for one) fails the call after the others are gone.
    qel::unique_fd dir{plt_open_breakout_dir()};
    if (!dir) {
        if (errno == ENOENT || errno == ENOTDIR)
            return 0;
        return qel::fail_with(EINVAL);
    }
    qel::unique_fd walk_fd{dup(dir.get())};
    qel::handle_ptr<DIR, closedir> d{walk_fd ? fdopendir(walk_fd.get()) : nullptr};
    if (!d)
        return qel::fail_with(EINVAL);
    walk_fd.release(); // the stream owns it now
    bool failed = false;
    while (struct dirent *e = readdir(d.get())) {
        if (e->d_name[0] != '.' && unlinkat(dir.get(), e->d_name, 0) < 0)
            failed = true;
    }
    if (failed) {
        errno = EINVAL;
        return -1;
    }
    return 0;
}

} // extern "C"
