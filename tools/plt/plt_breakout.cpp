// The breakout marker directory: markers are files named by the first eth of a QSFP port.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "breakout_dir.h"
#include "plt_steps.h"
#include "qel/raii.h"

namespace
{

using dir_ptr = qel::handle_ptr<DIR, closedir>;

constexpr int REMOVE_DEPTH = 64;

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

// Removes name inside parent without following links, a directory with everything in it.
int remove_tree(int parent, const char *name, int depth = 0)
{
    if (unlinkat(parent, name, 0) == 0 || errno == ENOENT)
        return 0;
    if (errno != EISDIR || depth > REMOVE_DEPTH)
        return -1;
    qel::unique_fd fd{openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
    qel::unique_fd walk_fd{fd ? dup(fd.get()) : -1};
    dir_ptr d{walk_fd ? fdopendir(walk_fd.get()) : nullptr};
    if (!d)
        return -1;
    walk_fd.release(); // the stream owns it now
    while (struct dirent *e = readdir(d.get())) {
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
            remove_tree(fd.get(), e->d_name, depth + 1);
    }
    return unlinkat(parent, name, AT_REMOVEDIR);
}

// Makes the directory name inside parent, or finds it in place: a directory of this user. Any
// other entry there (a link, a file, another user's directory) was put there by someone else
// in world-writable /tmp and is replaced, so that the markers are this user's alone.
int own_dir(int parent, const char *shown, const char *name)
{
    for (int tries = 0; tries < 3; tries++) {
        if (mkdirat(parent, name, 0755) == 0)
            return 0;
        if (errno != EEXIST)
            return -1;
        struct stat st;
        if (fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) < 0) {
            if (errno == ENOENT)
                continue;
            return -1;
        }
        if (S_ISDIR(st.st_mode) && st.st_uid == geteuid())
            return 0;
        fprintf(stderr, "Warning: replacing %s, which is not a directory of this user\n", shown);
        if (remove_tree(parent, name) < 0) {
            // What cannot be removed is moved out of the way.
            char aside[PLT_NAME_LEN];
            snprintf(aside, sizeof(aside), "%s.foreign.%d", name, int(getpid()));
            if (renameat(parent, name, parent, aside) < 0)
                return -1;
        }
    }
    errno = EEXIST;
    return -1;
}

} // namespace

int prepare_breakout_dir(qel_plt_handle *)
{
    qel::unique_fd tmp{open("/tmp", O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (!tmp || own_dir(tmp.get(), "/tmp/persistent", "persistent") < 0)
        return -1;
    qel::unique_fd persistent{
        openat(tmp.get(), "persistent", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
    if (!persistent || own_dir(persistent.get(), QEL_PLT_BREAKOUT_DIR, "breakouts") < 0)
        return -1;
    char cmd[PLT_NAME_LEN];
    snprintf(cmd, sizeof(cmd), "mkdir -p %s", QEL_PLT_BREAKOUT_DIR);
    if (system(cmd) < 0)
        return -1;
    dir_ptr dir = open_breakout_stream();
    if (!dir)
        return -1;
    // Only marker names survive; hidden entries are left alone. An entry that cannot be
    // removed (a directory with content) is left with a warning: it must not stop the build.
    int fd = dirfd(dir.get());
    while (struct dirent *e = readdir(dir.get())) {
        if (e->d_name[0] == '.' || all_digits(e->d_name))
            continue;
        if (unlinkat(fd, e->d_name, 0) < 0 &&
            (errno != EISDIR || unlinkat(fd, e->d_name, AT_REMOVEDIR) < 0))
            fprintf(stderr, "Warning: could not remove %s/%s. %s\n", QEL_PLT_BREAKOUT_DIR,
                    e->d_name, strerror(errno));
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
