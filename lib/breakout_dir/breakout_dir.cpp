/*
 * Reaches the fixed path in two openat steps, because O_NOFOLLOW checks only the last component of
 * a path; the parent descriptor closes on return.
 */
#include "breakout_dir.h"

#include <cerrno>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>

#include "qel/raii.h"
#include "qelbsp.h"

// The function below spells this path as two literals, so they must change with it.
static_assert(std::string_view(QEL_PLT_BREAKOUT_DIR) == "/tmp/persistent/breakouts");

int plt_open_breakout_dir()
{
    constexpr int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    // A link opened with O_DIRECTORY|O_NOFOLLOW reads as "not a directory"; name it a link.
    auto open_component = [](int at, const char *name) {
        int fd = openat(at, name, flags);
        struct stat st;
        // Left as ENOTDIR, a link would pass for a missing directory in
        // qel_plt_clear_all_breakouts, which would then return 0.
        if (fd < 0 && errno == ENOTDIR && fstatat(at, name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(st.st_mode))
            errno = ELOOP;
        return fd;
    };
    qel::unique_fd parent{open_component(AT_FDCWD, "/tmp/persistent")};
    if (!parent)
        return -1;
    return open_component(parent.get(), "breakouts");
}
