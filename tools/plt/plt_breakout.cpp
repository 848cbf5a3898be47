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
#include "qel/raii.h"

namespace
{

using dir_ptr = qel::handle_ptr<DIR, closedir>;

// The marker directory as a stream, opened without following a link planted in /tmp.
dir_ptr open_breakout_stream()
{
    qel::unique_fd fd{plt_open_breakout_dir()};
    if (!fd)
        return nullptr;
    dir_ptr d{fdopendir(fd.get())};
    if (d)
        fd.release(); // the stream owns it now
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
    dir_ptr dir = open_breakout_stream();
    if (!dir)
        return -1;
    // Only marker names survive; hidden entries are left alone.
    while (struct dirent *e = readdir(dir.get())) {
        if (e->d_name[0] == '.' || all_digits(e->d_name))
            continue;
        char path[PLT_NAME_LEN];
        if (snprintf(path, sizeof(path), "%s/%s", QEL_PLT_BREAKOUT_DIR, e->d_name) >=
            int(sizeof(path))) {
            errno = ENAMETOOLONG;
            return -1;
        }
        // Removed inside the directory that was opened, a subdirectory as remove() would.
        int fd = dirfd(dir.get());
        if (unlinkat(fd, e->d_name, 0) < 0 &&
            (errno != EISDIR || unlinkat(fd, e->d_name, AT_REMOVEDIR) < 0))
            return -1;
    }
    return 0;
}

int apply_breakout_markers(qel_plt_handle *)
{
    dir_ptr dir = open_breakout_stream();
    if (!dir)
        return -1;
    // Splitting ports by their markers is not built yet: markers stay in place, unapplied.
    return 0;
}
