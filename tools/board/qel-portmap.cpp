// qel-portmap: the board's port map from the platform database, one line per Ethernet
// interface of every front-panel port: its MAC address or network device with the port's
// label or lifport, or its switch index and PCIe device.

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <getopt.h>
#include <strings.h>
#include <unistd.h>

#include "board_common.h"

namespace
{

using board::KEY_LEN;
constexpr size_t MAC_LEN = 17;

enum class view { label, lifport, devname, grandridge };

void usage(const char *prog)
{
    printf("Usage: %s option\n\n"
           "  -b           Print port MAC addresses with labels\n"
           "  -f           Print port MAC addresses with lifport\n"
           "  -d           Print devnames with labels\n"
           "  -g           Print grand ridge index with lifport and PCIe id\n"
           "  -h           Display this help information.\n",
           prog);
}

const struct option long_options[] = {
    {"grandridge", no_argument, nullptr, 'g'}, {"label", no_argument, nullptr, 'b'},
    {"lifport", no_argument, nullptr, 'f'},    {"devname", no_argument, nullptr, 'd'},
    {"help", no_argument, nullptr, 'h'},       {nullptr, 0, nullptr, 0},
};

// Formats into a KEY_LEN buffer; false when the text does not fit.
[[gnu::format(printf, 2, 3)]] bool format_key(char (&key)[KEY_LEN], const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(key, KEY_LEN, fmt, ap);
    va_end(ap);
    return n >= 0 && size_t(n) < KEY_LEN;
}

using name_ptr = std::unique_ptr<char, decltype(&free)>;

// The interface on PCI bus nic whose address is mac, whatever its address assignment type:
// an interface whose address was set from the database no longer counts as permanent, but
// still belongs to the port when it sits on the port's NIC.
name_ptr find_devname_on_nic(const char *mac, int nic)
{
    qel::handle_ptr<DIR, closedir> dir{opendir("/sys/class/net")};
    if (!dir)
        return {nullptr, free};
    while (struct dirent *de = readdir(dir.get())) {
        if (de->d_name[0] == '.')
            continue;
        char path[KEY_LEN * 2];
        if (snprintf(path, sizeof path, "/sys/class/net/%s/address", de->d_name) >=
            int(sizeof path))
            continue;
        qel::unique_fd fd{open(path, O_RDONLY | O_CLOEXEC)};
        char addr[MAC_LEN + 1];
        if (!fd || read(fd.get(), addr, MAC_LEN) != ssize_t(MAC_LEN))
            continue;
        if (strncasecmp(addr, mac, MAC_LEN) == 0 &&
            qel_plt_check_nic_from_devname(de->d_name, nic) == 0)
            return {strdup(de->d_name), free};
    }
    return {nullptr, free};
}

class port_map
{
  public:
    port_map(qel_plt_handle *h, view v) : h_(h), me_(qel_plt_get_me(h)), view_(v) {}

    // One line for interface eth of the port labelled label+suffix; -1 stops the map.
    int print_eth_entry(int eth, const char *label, const char *suffix)
    {
        char name[KEY_LEN], key[KEY_LEN];
        if (!format_key(name, "%s%s", label, suffix) ||
            !format_key(key, "%s.eth%d.mac", me_, eth)) {
            fprintf(stderr, "Error with string truncation\n");
            return -1;
        }
        const char *mac = find_key(key);
        if (!mac)
            return -1;
        const char *lifport = nullptr;
        if (view_ == view::lifport || view_ == view::grandridge) {
            if (!format_key(key, "%s.eth%d.lifport", me_, eth)) {
                fprintf(stderr, "Error with string truncation\n");
                return -1;
            }
            if (!(lifport = find_key(key)))
                return -1;
        }
        switch (view_) {
        case view::label:
            printf("%s, %s\n", mac, name);
            return 0;
        case view::lifport:
            printf("%s, %s\n", mac, lifport);
            return 0;
        case view::devname:
            return print_devname(eth, mac, name);
        case view::grandridge:
            return print_grandridge(eth, lifport, name);
        }
        return 0;
    }

    // Every interface of the phy, in the order of its eth list; -1 stops the map.
    int print_phy(int phy)
    {
        char key[KEY_LEN];
        if (!format_key(key, "%s.phy%d.label", me_, phy)) {
            fprintf(stderr, "Error with string truncation\n");
            return -1;
        }
        const char *label = find_key(key);
        if (!label)
            return -1;
        if (!format_key(key, "%s.phy%d.eth", me_, phy)) {
            fprintf(stderr, "Error with string truncation\n");
            return -1;
        }
        const char *eth_list = find_key(key);
        if (!eth_list)
            return -1;
        int eth[4];
        int n = sscanf(eth_list, "%i:%i:%i:%i", &eth[0], &eth[1], &eth[2], &eth[3]);
        if (n != 1 && n != 2 && n != 4) {
            fprintf(stderr, "Error parsing eth entry %s for phy%d\n", eth_list, phy);
            return -1;
        }
        static const char *const suffixes[] = {"b1", "b2", "b3", "b4"};
        for (int i = 0; i < n; i++) {
            if (print_eth_entry(eth[i], label, n == 1 ? "" : suffixes[i]) < 0)
                return -1;
        }
        return 0;
    }

  private:
    const char *find_key(const char *key)
    {
        const char *value = qel_plt_get(h_, key);
        if (!value)
            fprintf(stderr, "Error finding key %s\n", key);
        return value;
    }

    // The interface's phy and the NIC number recorded for it: 1 with *nic set, 0 when none is
    // recorded, -1 when the interface's phy is not a number (reported when report is set), -2
    // when a key does not fit.
    int recorded_nic(int eth, int *phy, int *nic, bool report)
    {
        char key[KEY_LEN];
        if (!format_key(key, "%s.eth%d.phy", me_, eth))
            return -2;
        if (qel_plt_get_int(h_, key, phy) < 0) {
            if (report)
                fprintf(stderr, "Error with plt_get of phy for eth%d\n", eth);
            return -1;
        }
        if (!format_key(key, "%s.phy%d.nic", me_, *phy))
            return -2;
        return qel_plt_get_int(h_, key, nic) == 0 ? 1 : 0;
    }

    int print_devname(int eth, const char *mac, const char *name)
    {
        int phy = -1, nic = -1;
        name_ptr dev{qel_plt_find_devname_from_mac(mac), free};
        if (!dev) {
            // An address set from the database (after a renumbering) no longer reads as
            // permanent: the port's interface is then the one on its NIC with that address.
            if (recorded_nic(eth, &phy, &nic, false) == 1 && nic >= 0)
                dev = find_devname_on_nic(mac, nic);
            if (!dev) {
                fprintf(stderr, "Error finding port with MAC %s\n", mac);
                return 0;
            }
        }
        int has_nic = recorded_nic(eth, &phy, &nic, true);
        if (has_nic == -1)
            return -1;
        if (has_nic == 1 && qel_plt_check_nic_from_devname(dev.get(), nic) != 0) {
            fprintf(stderr, "Error with qel_plt_check_nic_from_devname %s phy %d eth %d nic %d\n",
                    dev.get(), phy, eth, nic);
            has_nic = -2;
        }
        if (has_nic == -2) {
            fprintf(stderr, "Error with port NIC entry match for %s\n", dev.get());
            return -1;
        }
        printf("%s, %s\n", dev.get(), name);
        return 0;
    }

    int print_grandridge(int eth, const char *lifport, const char *name)
    {
        char key[KEY_LEN];
        if (!format_key(key, "%s.eth%d.port", me_, eth)) {
            fprintf(stderr, "Error with string truncation\n");
            return -1;
        }
        int pair[2];
        if (qel_plt_get_port(h_, key, pair) < 0) {
            fprintf(stderr, "Error reading key %s\n", key);
            return -1;
        }
        name_ptr pcie{qel_plt_find_pciei_from_index(pair[1]), free};
        if (!pcie) {
            fprintf(stderr, "Error finding pcie id from index %d\n", pair[1]);
            return 0;
        }
        printf("%3d, %3s, %s, Port%s\n", pair[1], lifport, pcie.get(), name);
        return 0;
    }

    qel_plt_handle *h_;
    const char *me_;
    view view_;
};

} // namespace

int main(int argc, char **argv)
{
    bool label = false, lifport = false, devname = false, grandridge = false;
    int c;
    while ((c = getopt_long(argc, argv, "gbfdh", long_options, nullptr)) != -1) {
        switch (c) {
        case 'g':
            grandridge = true;
            break;
        case 'b':
            label = true;
            break;
        case 'f':
            lifport = true;
            break;
        case 'd':
            devname = true;
            break;
        case 'h':
            usage(argv[0]);
            return 0;
        default:
            usage(argv[0]);
            return 1;
        }
    }
    if (label + lifport + devname + grandridge != 1) {
        fprintf(stderr, "You must select one of label (-b) or lifport (-f) or devname (-d) or "
                        "grandridge(-g).\n");
        usage(argv[0]);
        return 1;
    }
    view v = label     ? view::label
             : lifport ? view::lifport
             : devname ? view::devname
                       : view::grandridge;

    board::plt_ptr db{qel_plt_open(O_RDONLY)};
    if (!db) {
        fprintf(stderr, "Error opening platform database. %s\n", strerror(errno));
        return 1;
    }
    int count = qel_plt_get_phy_count(db.get());
    if (v == view::grandridge)
        puts(" gr, lif, pcie,         label");
    port_map map(db.get(), v);
    bool stopped = count < 0;
    for (int phy = 0; !stopped && phy < count; phy++)
        stopped = map.print_phy(phy) < 0;
    if (stopped) {
        fprintf(stderr, "Error searching database. %s\n", strerror(errno));
        return 1;
    }
    return 0;
}
