// The breakout marker directory: markers are files named by the first eth of a QSFP port.

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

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

// Removes an entry of the marker directory, a subdirectory as remove() would; one that cannot
// be removed is left with a warning.
void remove_entry(int dir_fd, const char *name)
{
    if (unlinkat(dir_fd, name, 0) < 0 &&
        (errno != EISDIR || unlinkat(dir_fd, name, AT_REMOVEDIR) < 0))
        fprintf(stderr, "Warning: could not remove %s/%s. %s\n", QEL_PLT_BREAKOUT_DIR, name,
                strerror(errno));
}

// The marker's one byte; 0 when it cannot be opened or is no regular file (it is left alone
// then), -1 when the read fails. A FIFO or a link in its place must not hang or steer the
// probe.
int read_marker(int dir_fd, int eth, char *byte)
{
    char name[16];
    snprintf(name, sizeof(name), "%d", eth);
    qel::unique_fd fd{openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
    if (!fd)
        return 0;
    struct stat st;
    if (fstat(fd.get(), &st) < 0 || !S_ISREG(st.st_mode))
        return 0;
    ssize_t n = read(fd.get(), byte, 1);
    if (n != 1) {
        if (n == 0)
            errno = EIO;
        return -1;
    }
    return 1;
}

struct breakout_kind {
    int ports, lanes, speed;
    unsigned mask;
};

// What the parent eth of a port holds before the breakout rewrites it.
struct parent_eth {
    int txpnsw = -1, rxpnsw = -1;
    std::string txconfig;
    bool has_txconfig = false;
    bool has_groups[3] = {};
    int groups[3][4][5] = {};
    uint8_t mac[6];
    int port[2];
};

const char *const TXCONFIG_KEYS[3] = {"txconfig1000", "txconfig10000", "txconfig25000"};

int read_hex_bits(qel_plt_handle *h, const char *key)
{
    const char *v = qel_plt_get(h, key);
    return v ? int(strtol(v, nullptr, 16) & 0xF) : -1;
}

int read_parent(qel_plt_handle *h, int eth, parent_eth *p)
{
    const char *me = qel_plt_get_me(h);
    char key[PLT_NAME_LEN];
    snprintf(key, sizeof(key), "%s.eth%d.txpnsw", me, eth);
    p->txpnsw = read_hex_bits(h, key);
    snprintf(key, sizeof(key), "%s.eth%d.rxpnsw", me, eth);
    p->rxpnsw = read_hex_bits(h, key);
    snprintf(key, sizeof(key), "%s.eth%d.txconfig", me, eth);
    if (const char *v = qel_plt_get(h, key)) {
        p->txconfig = v;
        p->has_txconfig = true;
    }
    for (int t = 0; t < 3; t++) {
        snprintf(key, sizeof(key), "%s.eth%d.%s", me, eth, TXCONFIG_KEYS[t]);
        const char *v = qel_plt_get(h, key);
        if (!v)
            continue;
        int(&g)[4][5] = p->groups[t];
        if (sscanf(v, "%i,%i,%i,%i,%i:%i,%i,%i,%i,%i:%i,%i,%i,%i,%i:%i,%i,%i,%i,%i", &g[0][0],
                   &g[0][1], &g[0][2], &g[0][3], &g[0][4], &g[1][0], &g[1][1], &g[1][2], &g[1][3],
                   &g[1][4], &g[2][0], &g[2][1], &g[2][2], &g[2][3], &g[2][4], &g[3][0], &g[3][1],
                   &g[3][2], &g[3][3], &g[3][4]) != 20) {
            fprintf(stderr, "Error decoding entry %s=%s\n", key, v);
            errno = EINVAL;
            return -1;
        }
        p->has_groups[t] = true;
    }
    snprintf(key, sizeof(key), "%s.eth%d.mac", me, eth);
    if (qel_plt_get_mac(h, key, p->mac) < 0) {
        fprintf(stderr, "Error getting %s\n", key);
        if (!errno)
            errno = ENOENT;
        return -1;
    }
    snprintf(key, sizeof(key), "%s.eth%d.port", me, eth);
    if (qel_plt_get_port(h, key, p->port) < 0) {
        fprintf(stderr, "Error getting %s\n", key);
        if (!errno)
            errno = ENOENT;
        return -1;
    }
    return 0;
}

// Sets "<me>.<name>" to the printf result; -1 when the key cannot be set.
__attribute__((format(printf, 3, 4))) int set_key(qel_plt_handle *h, const char *name,
                                                  const char *fmt, ...)
{
    char value[PLT_NAME_LEN];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(value, sizeof(value), fmt, ap);
    va_end(ap);
    char key[PLT_NAME_LEN];
    snprintf(key, sizeof(key), "%s.%s", qel_plt_get_me(h), name);
    return qel_plt_set(h, key, value);
}

std::string group_text(const int g[5])
{
    char t[64];
    snprintf(t, sizeof(t), "%d,%d,%d,%d,%d", g[0], g[1], g[2], g[3], g[4]);
    return t;
}

// Writes the sub-port that takes lanes L.. of the parent eth.
int write_sub_port(qel_plt_handle *h, int parent, int e, int phy, int lane, const breakout_kind &k,
                   const parent_eth &p)
{
    char name[PLT_NAME_LEN];
    auto key = [&](const char *what) {
        snprintf(name, sizeof(name), "eth%d.%s", e, what);
        return name;
    };
    if (set_key(h, key("phy"), "%d", phy) < 0 ||
        set_key(h, key("port"), "%d:%d", p.port[0], p.port[1] + lane) < 0 ||
        set_key(h, key("init_speed"), "%dG", k.speed) < 0 ||
        set_key(h, key("lifport"), "%d", parent + lane) < 0 ||
        set_key(h, key("lane"), "%d", lane) < 0 || set_key(h, key("lanes"), "%d", k.lanes) < 0)
        return -1;
    if (p.txpnsw >= 0 && set_key(h, key("txpnsw"), "%x", (p.txpnsw >> lane) & k.mask) < 0)
        return -1;
    if (p.rxpnsw >= 0 && set_key(h, key("rxpnsw"), "%x", (p.rxpnsw >> lane) & k.mask) < 0)
        return -1;
    if (p.has_txconfig && set_key(h, key("txconfig"), "%s", p.txconfig.c_str()) < 0)
        return -1;
    for (int t = 0; t < 3; t++) {
        if (!p.has_groups[t])
            continue;
        std::string v = group_text(p.groups[t][lane]);
        if (k.lanes == 2)
            v += ":" + group_text(p.groups[t][lane + 1]);
        if (set_key(h, key(TXCONFIG_KEYS[t]), "%s", v.c_str()) < 0)
            return -1;
    }
    uint8_t mac[6];
    mac_add(p.mac, uint32_t(lane), mac);
    snprintf(name, sizeof(name), "%s.eth%d.mac", qel_plt_get_me(h), e);
    return qel_plt_set_mac(h, name, mac);
}

// Splits the QSFP port phy, whose first eth is eth, as its marker asks.
int apply_breakout(qel_plt_handle *h, int dir_fd, int eth, int phy)
{
    const char *me = qel_plt_get_me(h);
    char key[PLT_NAME_LEN];
    snprintf(key, sizeof(key), "%s.phy%d.type", me, phy);
    const char *type_text = qel_plt_get(h, key);
    if (!type_text) {
        fprintf(stderr, "Error getting %s\n", key);
        errno = ENOENT;
        return -1;
    }
    bool qsfp28 = !strcmp(type_text, "QSFP28");
    snprintf(key, sizeof(key), "%s.phy%d.ratecap", me, phy);
    bool ratecap = qel_plt_get(h, key) != nullptr;
    snprintf(key, sizeof(key), "%s.phy%d.boflip", me, phy);
    const char *boflip = qel_plt_get(h, key);
    bool reversed = boflip && boflip[0] == '1';

    char byte;
    int rc = read_marker(dir_fd, eth, &byte);
    if (rc <= 0)
        return rc;

    breakout_kind k = qsfp28 && byte == '2' ? breakout_kind{2, 2, 50, 3}
                      : qsfp28              ? breakout_kind{4, 1, 25, 1}
                                            : breakout_kind{4, 1, 10, 1};
    char name[PLT_NAME_LEN];
    snprintf(name, sizeof(name), "phy%d.eth", phy);
    rc = k.ports == 2 ? set_key(h, name, "%d:%d", eth, eth + 2)
                      : set_key(h, name, "%d:%d:%d:%d", eth, eth + 1, eth + 2, eth + 3);
    if (rc < 0)
        return -1;
    snprintf(name, sizeof(name), "phy%d.ratecap", phy);
    if (ratecap && set_key(h, name, "%d000", k.speed) < 0)
        return -1;
    snprintf(name, sizeof(name), "phy%d.802_3ap.speed", phy);
    if ((byte == '2' || byte == '4') && set_key(h, name, "%s", byte == '2' ? "50000" : "25000") < 0)
        return -1;

    // Every value of the parent is read before its eth is rewritten as a sub-port.
    parent_eth parent;
    if (read_parent(h, eth, &parent) < 0)
        return -1;
    for (int lane = 0; lane < 4; lane += k.lanes) {
        // Reversed lanes put the last sub-port first. For two lanes each that keeps the
        // sub-ports on the eths the phy names: lanes 0-1 on E+2, lanes 2-3 on E.
        int e = eth + (reversed ? 4 - k.lanes - lane : lane);
        if (write_sub_port(h, eth, e, phy, lane, k, parent) < 0)
            return -1;
    }
    return 0;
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
        remove_entry(fd, e->d_name);
    }
    return 0;
}

int apply_breakout_markers(qel_plt_handle *h)
{
    dir_ptr dir = open_breakout_stream();
    if (!dir)
        return -1;
    const char *me = qel_plt_get_me(h);
    while (struct dirent *e = readdir(dir.get())) {
        // Other names are entries the clean-up could not remove; it has said so.
        if (e->d_name[0] == '.' || !all_digits(e->d_name))
            continue;
        int eth = int(strtol(e->d_name, nullptr, 10));
        char key[PLT_NAME_LEN], path[PLT_NAME_LEN];
        snprintf(key, sizeof(key), "%s.eth%d.phy", me, eth);
        const char *phy_text = qel_plt_get(h, key);
        if (snprintf(path, sizeof(path), "%s/%s", QEL_PLT_BREAKOUT_DIR, e->d_name) >=
            int(sizeof(path))) {
            fprintf(stderr, "Error with string truncation\n");
            errno = ENAMETOOLONG;
            return -1;
        }
        bool qsfp = false;
        if (phy_text) {
            if (snprintf(key, sizeof(key), "phy%s.type", phy_text) >= int(sizeof(key))) {
                fprintf(stderr, "Error with string truncation\n");
                errno = ENAMETOOLONG;
                return -1;
            }
            const char *type = qel_plt_me_get(h, key);
            qsfp = type && (!strcmp(type, "QSFP") || !strcmp(type, "QSFP28"));
        }
        // A marker whose port is gone, or is no QSFP port, is stale.
        if (!qsfp) {
            remove_entry(dirfd(dir.get()), e->d_name);
            continue;
        }
        if (apply_breakout(h, dirfd(dir.get()), eth, int(strtol(phy_text, nullptr, 10))) < 0)
            return -1;
    }
    return 0;
}
