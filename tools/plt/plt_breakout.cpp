// The breakout marker directory: markers are files named by the first eth of a QSFP port.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dirent.h>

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
    dir_closer dir{opendir(QEL_PLT_BREAKOUT_DIR)};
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
        if (remove(path) < 0)
            return -1;
    }
    return 0;
}

int apply_breakout_markers(qel_plt_handle *)
{
    dir_closer dir{opendir(QEL_PLT_BREAKOUT_DIR)};
    if (!dir.d)
        return -1;
    // Splitting ports by their markers is not built yet: markers stay in place, unapplied.
    return 0;
}
