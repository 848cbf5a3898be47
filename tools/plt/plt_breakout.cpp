// The breakout marker directory: markers are files named by the first eth of a QSFP port.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include "breakout_dir.h"
#include "plt_steps.h"

namespace
{

struct dir_closer {
    DIR *d;
    ~dir_closer()
    {
        if (d)
            closedir(d);
    }
};

// The marker directory as a stream, opened without following a link planted in /tmp.
DIR *open_breakout_stream()
{
    int fd = plt_open_breakout_dir();
    if (fd < 0)
        return nullptr;
    DIR *d = fdopendir(fd);
    if (!d) {
        int saved = errno;
        close(fd);
        errno = saved;
    }
    return d;
}

bool all_digits(const char *s)
{
    if (!*s)
        return false;
    for (; *s; s++) {
        if (*s < '0' || *s > '9')
            return false;
    }
    return true;
}

} // namespace

int prepare_breakout_dir(qel_plt_handle *)
{
    char cmd[PLT_NAME_LEN];
    snprintf(cmd, sizeof(cmd), "mkdir -p %s", QEL_PLT_BREAKOUT_DIR);
    if (system(cmd) < 0)
        return -1;
    dir_closer dir{open_breakout_stream()};
    if (!dir.d)
        return -1;
    // Only marker names survive; hidden entries are left alone.
    while (struct dirent *e = readdir(dir.d)) {
        if (e->d_name[0] == '.' || all_digits(e->d_name))
            continue;
        char path[PLT_NAME_LEN];
        if (snprintf(path, sizeof(path), "%s/%s", QEL_PLT_BREAKOUT_DIR, e->d_name) >=
            int(sizeof(path))) {
            errno = ENAMETOOLONG;
            return -1;
        }
        // Removed inside the directory that was opened, a subdirectory as remove() would.
        int fd = dirfd(dir.d);
        if (unlinkat(fd, e->d_name, 0) < 0 &&
            (errno != EISDIR || unlinkat(fd, e->d_name, AT_REMOVEDIR) < 0))
            return -1;
    }
    return 0;
}

int apply_breakout_markers(qel_plt_handle *)
{
    dir_closer dir{open_breakout_stream()};
    if (!dir.d)
        return -1;
    // Splitting ports by their markers is not built yet: markers stay in place, unapplied.
    return 0;
}
