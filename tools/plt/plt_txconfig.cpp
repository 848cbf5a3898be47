// txconfig files: SerDes TX settings per lane for the ports of plug-in modules that have no
// PHY chip of their own.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "plt_steps.h"
#include "qel/raii.h"

namespace
{

// Groups 0-15: 10 Gb/s settings of lane offsets 0-15; groups 16-31: 1 Gb/s of the same.
constexpr int ONE_G = 16;

// Commas separate the five values of a group and colons separate groups, as in
// "1,2,3,4,5:6,7,8,9,10". The caller must keep first + count within the table's 32 groups.
std::string group_list(const txconfig_table &t, int first, int count)
{
    std::string s;
    for (int g = first; g < first + count; g++) {
        char text[64];
        snprintf(text, sizeof(text), "%s%d,%d,%d,%d,%d", s.empty() ? "" : ":", t[g][0], t[g][1],
                 t[g][2], t[g][3], t[g][4]);
        s += text;
    }
    return s;
}

// Refuses a key that does not fit rather than setting a shortened one.
int set_eth_key(qel_plt_handle *h, int eth, const char *what, const std::string &value)
{
    char key[PLT_NAME_LEN];
    if (snprintf(key, sizeof(key), "%s.eth%d.%s", qel_plt_get_me(h), eth, what) >=
        int(sizeof(key))) {
        fprintf(stderr, "Error with string truncation\n");
        errno = ENAMETOOLONG;
        return -1;
    }
    if (qel_plt_set(h, key, value.c_str()) < 0) {
        fprintf(stderr, "Error setting %s=%s\n", key, value.c_str());
        return -1;
    }
    return 0;
}

// Picks the table groups by the port's distance from base. With base 16, a 40G port at eth20 has
// offset 4 and takes groups 4-7 for 10 Gb/s and 20-23 for 1 Gb/s.
int store_eth_txconfig(qel_plt_handle *h, const txconfig_table &t, int eth, int base)
{
    char key[PLT_NAME_LEN];
    snprintf(key, sizeof(key), "%s.eth%d.init_speed", qel_plt_get_me(h), eth);
    const char *speed_text = qel_plt_get(h, key);
    if (!speed_text) {
        fprintf(stderr, "Error missing entry %s\n", key);
        errno = ENOENT;
        return -1;
    }
    std::string speed = speed_text;
    bool single = speed == "10G" || speed == "1G", quad = speed == "40G";
    int d = eth - base, lanes = quad ? 4 : 1;
    // The table holds lane offsets 0-15; a port beyond it gets no settings at all.
    if ((single || quad) && (d < 0 || d + lanes > ONE_G)) {
        // This is only a warning: the port is skipped and the probe goes on. A 40G port at offset
        // 13 ends up here, as 13 + 4 exceeds 16.
        fprintf(stderr, "No txconfig settings for eth%d: lane offset %d outside the table\n", eth,
                d);
        return 0;
    }
    if (set_eth_key(h, eth, "txconfig", "1000;10000") < 0)
        return -1;
    // At any other speed the port keeps the txconfig entry just set but gets no group lists.
    if (!single && !quad)
        return 0;
    if (set_eth_key(h, eth, "txconfig10000", group_list(t, d, lanes)) < 0)
        return -1;
    return set_eth_key(h, eth, "txconfig1000", group_list(t, ONE_G + d, lanes));
}

} // namespace

int load_txconfig_file(const char *path, txconfig_table &t)
{
    // t is a reference to the array, so sizeof covers the whole table. Groups that a short file
    // does not reach stay zero, and such a file is accepted.
    memset(t, 0, sizeof(t));
    qel::handle_ptr<FILE, fclose> in{fopen(path, "r")};
    if (!in) {
        // Saved because fprintf may change errno before the caller reads it.
        int e = errno;
        fprintf(stderr, "Error opening file %s\n", path);
        errno = e;
        return -1;
    }
    char line[256];
    int groups = 0;
    // Reading stops after 32 groups; later lines are not looked at.
    while (groups < TXCONFIG_GROUPS && fgets(line, sizeof(line), in.get())) {
        // A line that starts with a space counts as a comment too, so settings must begin in the
        // first column.
        if (line[0] == '\n' || line[0] == ' ' || line[0] == '#')
            continue;
        int *g = t[groups];
        if (sscanf(line, "%i,%i,%i,%i,%i", &g[0], &g[1], &g[2], &g[3], &g[4]) != 5) {
            fprintf(stderr, "Error decoding working line %d %s of file %s\n", groups, line, path);
            errno = EINVAL;
            return -1;
        }
        groups++;
    }
    return 0;
}

// Chooses the newest file that is not newer than the board: with board revision 3 and files R05,
// R04 and R02, it loads R02. Finding no file is a success with *loaded false.
int find_and_load_txconfig_file(qel_plt_handle *h, txconfig_table &t, bool *loaded)
{
    *loaded = false;
    const char *partno_text;
    int board_rev;
    if (vpd_partno_revision(h, __func__, 0, &partno_text, &board_rev) < 0)
        return -1;
    std::string partno = partno_text;

    char cmd[PLT_NAME_LEN];
    snprintf(cmd, sizeof(cmd), "cd " PLT_DB_DIR "; ls -1r TC%s*.txt 2> /dev/null", partno.c_str());
    // Must be set before popen, as the shell inherits it: ls then sorts by byte value, and the
    // reversed list puts the highest two-digit revision first. The setting stays in force for the
    // rest of the process.
    setenv("LC_ALL", "C", 1);
    int chosen = -1;
    {
        qel::handle_ptr<FILE, pclose> listing{popen(cmd, "r")};
        if (!listing)
            return 0; // no file
        char line[256];
        // Stops at the first revision that fits, which relies on the descending order of the
        // listing.
        while (chosen < 0 && fgets(line, sizeof(line), listing.get())) {
            line[strcspn(line, "\n")] = 0;
            int rev =
                strncmp(line, "TC", 2) ? -1 : plt_db_name_revision(line + 2, partno.c_str(), "");
            if (rev >= 0 && rev <= board_rev)
                chosen = rev;
        }
    }
    if (chosen < 0)
        return 0;
    char path[PLT_NAME_LEN];
    snprintf(path, sizeof(path), PLT_DB_DIR "/TC%sR%2.2d.txt", partno.c_str(), chosen);
    if (load_txconfig_file(path, t) < 0) {
        fprintf(stderr, "Error with load_txconfig_file file %s %s\n", path, strerror(errno));
        return -1;
    }
    *loaded = true;
    return 0;
}

int load_txconfig(qel_plt_handle *h)
{
    // Left unset here; it is read only after loaded has come back true.
    txconfig_table table;
    bool loaded;
    if (find_and_load_txconfig_file(h, table, &loaded) < 0)
        return -1;
    if (!loaded)
        return 0;
    const char *me = qel_plt_get_me(h);
    int phys = qel_plt_get_phy_count(h);
    // Set from the first port that passes the tests below, and the lane offsets of all later ports
    // are counted from it, so the order of the phys matters.
    int base = -1;
    for (int p = 0; p < phys; p++) {
        char key[PLT_NAME_LEN];
        snprintf(key, sizeof(key), "%s.phy%d.mod", me, p);
        const char *mod = qel_plt_get(h, key);
        // Only ports whose mod entry begins with A or B are handled; a port without the entry is
        // skipped.
        if (!mod || (mod[0] != 'A' && mod[0] != 'B'))
            continue;
        snprintf(key, sizeof(key), "%s.phy%d.phy", me, p);
        if (qel_plt_get(h, key))
            continue; // the port's PHY chip drives its lanes
        snprintf(key, sizeof(key), "%s.phy%d.eth", me, p);
        const char *eth_text = qel_plt_get(h, key);
        if (!eth_text) {
            fprintf(stderr, "Entry %s not found\n", key);
            errno = ENOENT;
            return -1;
        }
        int eth[4];
        int count = sscanf(eth_text, "%i:%i:%i:%i", &eth[0], &eth[1], &eth[2], &eth[3]);
        // A port has either one eth number or four, such as "16:17:18:19"; two or three are
        // refused as malformed.
        if (count != 1 && count != 4) {
            fprintf(stderr, "Error decoding entry %s=%s\n", key, eth_text);
            errno = EINVAL;
            return -1;
        }
        if (base < 0)
            base = eth[0];
        // Each eth number is stored by itself: with base 16, the four above get offsets 0 to 3.
        for (int i = 0; i < count; i++) {
            if (store_eth_txconfig(h, table, eth[i], base) < 0)
                return -1;
        }
    }
    return 0;
}
