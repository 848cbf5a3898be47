// qel-plt-test: checks the platform database for completeness and consistency, or at start-up
// logs the board's assembly and enforces the part numbers that need a class.

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>

#include <fcntl.h>
#include <getopt.h>
#include <strings.h>
#include <syslog.h>
#include <unistd.h>

#include "plt_steps.h"
#include "qel/raii.h"
#include "qel/stdout_status.h"
#include "qelbsp.h"

namespace
{

constexpr int MAX_ETHS = 128;
constexpr int MAX_BPS = 16;
// Room for the MACs of eths and bp ports together: 96 eths and 16 bps with two ports each fill it
// exactly (96 + 32 = 128). One more makes insert_string fail, and the test with it.
constexpr int MAC_SET_SIZE = 128;

void usage(const char *prog)
{
    printf("Usage: %s\n\n"
           "  -h           Display this help information.\n"
           "  -u           Start up tests.\n",
           prog);
}

const struct option long_options[] = {
    {"start-up", no_argument, nullptr, 'u'},
    {"help", no_argument, nullptr, 'h'},
    {nullptr, 0, nullptr, 0},
};

bool one_of(const char *value, std::initializer_list<const char *> accepted)
{
    for (const char *a : accepted) {
        if (!strcmp(value, a))
            return true;
    }
    return false;
}

bool is_number(qel_plt_handle *h, const char *key)
{
    int v;
    return qel_plt_get_int(h, key, &v) == 0;
}

// Six two-digit bytes and five separators make 17 characters, so a short form such as 0:1:2:3:4:5
// fails before it is decoded. value gives the length and key the bytes, so both must belong to the
// same entry.
bool mac_key_ok(qel_plt_handle *h, const char *key, const char *value, uint8_t mac[6])
{
    return strlen(value) == 17 && qel_plt_get_mac(h, key, mac) == 0;
}

bool is_port(const char *value)
{
    int a, b;
    return sscanf(value, "%i:%i", &a, &b) == 2;
}

// Returns how many eths the phy is split into, or -1 unless that is 1, 2 or 4: 4:5 gives 2, while
// 4:5:6 and an empty value give -1. Elements past the result are not filled, so callers must loop
// only up to it.
int parse_eth_list(const char *value, int eth[4])
{
    int n = sscanf(value, "%i:%i:%i:%i", &eth[0], &eth[1], &eth[2], &eth[3]);
    return n == 1 || n == 2 || n == 4 ? n : -1;
}

// A set of strings without duplicates, in insertion order.
int insert_string(const char **set, const char *text, int size)
{
    // Null marks the end of the set, so the array must start zeroed. Pointers are stored, not
    // copies, so the texts have to outlive the set.
    int i = 0;
    for (; i < size && set[i]; i++) {
        if (!strcmp(set[i], text)) {
            fprintf(stderr, "Error duplicate string %s\n", text);
            return -1;
        }
    }
    if (i == size) {
        fprintf(stderr, "%s: exceeded count\n", __func__);
        return -1;
    }
    set[i] = text;
    return 0;
}

// Checks one open database and stops at the first failure, after a message on standard error.
// get() is the way to the keys: it leaves the full key name in keybuf_, which the typed readers
// and many messages then use, so no other get() may come between a lookup and that use. The handle
// is borrowed and must stay open as long as the checker is in use.
class checker
{
  public:
    explicit checker(qel_plt_handle *h) : h_(h), me_(qel_plt_get_me(h)) {}

    int run();

  private:
    qel_plt_handle *h_;
    const char *me_;
    // The slot whose pool is held in pool_base_ and pool_last_. -1 equals neither 0, the base
    // board, nor a slot letter, so the first MAC checked loads its pool.
    int pool_slot_ = -1; // no pool loaded yet
    uint8_t pool_base_[6] = {}, pool_last_[6] = {};

    const char *get(const char *fmt, ...) __attribute__((format(printf, 2, 3)));
    const char *key_ = nullptr;
    char keybuf_[PLT_NAME_LEN];

    int check_vpd_fields(char slot);
    int check_mac_in_pool(char slot, const uint8_t mac[6]);
    int plt_test_for_labels();
    int check_phy(int n, const char **labels, int count);
    int check_eths();
    int check_eth(int e, int n, const char *eths, bool oxv);
    int check_back_references();
    int check_bps();
    int plt_test_duplicate_mac();
};

// The value of the key "<me>.<fmt...>", whose full name stays in keybuf_.
const char *checker::get(const char *fmt, ...)
{
    char name[PLT_NAME_LEN];
    va_list ap;
    va_start(ap, fmt);
    // A cut here needs no test of its own: name is then PLT_NAME_LEN - 1 characters long, and the
    // dot in front already makes the full key too long for keybuf_, so the next check turns it
    // down.
    vsnprintf(name, sizeof(name), fmt, ap);
    va_end(ap);
    if (snprintf(keybuf_, sizeof(keybuf_), "%s.%s", me_, name) >= int(sizeof(keybuf_)))
        return nullptr; // no key is that long
    // Callers keep the result across later lookups, and insert_string even stores it, so it has to
    // stay valid while the handle is open.
    return qel_plt_get(h_, keybuf_);
}

// Checks the identity keys of the base board (slot 0) or of one slot. The prefix p carries its own
// dot, so one format serves both: assembly.partno for the base board, slotB.assembly.partno for
// slot B.
int checker::check_vpd_fields(char slot)
{
    char p[16] = "";
    if (slot)
        snprintf(p, sizeof(p), "slot%c.", slot);
    const char *partno = get("%sassembly.partno", p);
    if (!partno) {
        fprintf(stderr, "Missing %s.%sassembly.partno\n", me_, p);
        return -1;
    }
    if (qel_plt_check_partno(partno) < 0) {
        fprintf(stderr, "Error with part number format.\n");
        return -1;
    }
    const char *rev = get("%sassembly.revision", p);
    if (!rev) {
        fprintf(stderr, "Missing %s.%sassembly.revision\n", me_, p);
        return -1;
    }
    if (strlen(rev) != 2) {
        fprintf(stderr, "Error %s.%sassembly.revision=%s should be 2 digits.\n", me_, p, rev);
        return -1;
    }
    if (!get("%sassembly.serial", p)) {
        fprintf(stderr, "Missing %s.%sassembly.serial\n", me_, p);
        return -1;
    }
    if (!get("%sassembly.vendor", p)) {
        fprintf(stderr, "Missing %s.%sassembly.vendor\n", me_, p);
        return -1;
    }
    const char *mac = get("%seth.mac", p);
    if (!mac) {
        fprintf(stderr, "Missing vpd mac entry for %s\n", keybuf_);
        return -1;
    }
    uint8_t m[6];
    if (!mac_key_ok(h_, keybuf_, mac, m)) {
        fprintf(stderr, "MAC entry incorrect for for %s.%seth.mac=%s\n", me_, p, mac);
        return -1;
    }
    return 0;
}

// Tests whether mac lies in the address range of its slot, given by eth.mac as the first address
// and eth.macs as the size. The range is kept between calls, so a run of MACs from one slot reads
// the two keys once.
int checker::check_mac_in_pool(char slot, const uint8_t mac[6])
{
    char p[16] = "";
    if (slot)
        snprintf(p, sizeof(p), "slot%c.", slot);
    if (slot != pool_slot_) {
        get("%seth.mac", p);
        // The get() above is called only for the name it leaves in keybuf_; a missing key shows as
        // a failure here.
        if (qel_plt_get_mac(h_, keybuf_, pool_base_) < 0) {
            fprintf(stderr, "Error getting MAC address base %s\n", keybuf_);
            return -1;
        }
        get("%seth.macs", p);
        int size;
        if (qel_plt_get_int(h_, keybuf_, &size) < 0) {
            fprintf(stderr, "Error getting MAC pool size %s\n", keybuf_);
            return -1;
        }
        // The last address is part of the pool: with a base ending in 10 and a size of 8 it ends
        // in 17, both hexadecimal. The slot is noted only after both keys were read.
        mac_add(pool_base_, uint32_t(size - 1), pool_last_);
        pool_slot_ = slot;
    }
    // The bytes run from most to least significant and memcmp compares them as unsigned, so its
    // order is the numeric one; both ends belong to the pool.
    if (memcmp(mac, pool_base_, 6) >= 0 && memcmp(mac, pool_last_, 6) <= 0)
        return 0;
    const uint8_t *a = mac, *b = pool_base_, *l = pool_last_;
    fprintf(stderr,
            "MAC address %2.2x:%2.2x:%2.2x:%2.2x:%2.2x:%2.2x is outside of %spool\n"
            "        %2.2x:%2.2x:%2.2x:%2.2x:%2.2x:%2.2x - %2.2x:%2.2x:%2.2x:%2.2x:%2.2x:%2.2x\n",
            a[0], a[1], a[2], a[3], a[4], a[5], p, b[0], b[1], b[2], b[3], b[4], b[5], l[0], l[1],
            l[2], l[3], l[4], l[5]);
    return -1;
}

// Checks the keys that describe one phy; its eth list is left to check_eths. labels is shared by
// the calls for the different phys, which is how a repeated label is found.
int checker::check_phy(int n, const char **labels, int count)
{
    const char *label = get("phy%d.label", n);
    if (!label) {
        fprintf(stderr, "Missing label for phy%d\n", n);
        return -1;
    }
    if (insert_string(labels, label, count) < 0) {
        fprintf(stderr, "Label error phy%d.label entry\n", n);
        return -1;
    }
    const char *lanes = get("phy%d.lanes", n);
    if (!lanes) {
        fprintf(stderr, "Missing phy%d.lanes entry\n", n);
        return -1;
    }
    if (!is_number(h_, keybuf_)) {
        fprintf(stderr, "Incorrect lanes entry for %s.phy%d.lanes=%s\n", me_, n, lanes);
        return -1;
    }
    const char *type = get("phy%d.type", n);
    if (!type) {
        fprintf(stderr, "Missing phy%d.type entry\n", n);
        return -1;
    }
    if (!one_of(type, {"RJ45", "SFP", "SFP+", "QSFP", "SFP28", "QSFP28"})) {
        fprintf(stderr, "Invalid phy%d.type=%s entry\n", n, type);
        return -1;
    }
    const char *model = get("phy%d.phy", n);
    const char *sff = get("phy%d.sff", n);
    if (!model && !sff) {
        fprintf(stderr, "Missing phy%d.phy or phy%d.sff entry\n", n, n);
        return -1;
    }
    // These three models need no address entry. For another, the model's name is itself a key:
    // phy3.phy=AQR412 requires phy3.AQR412.
    if (model && !one_of(model, {"MVL6193", "I210", "I226"})) {
        std::string m = model;
        const char *loc = get("phy%d.%s", n, m.c_str());
        if (!loc) {
            fprintf(stderr, "Missing %s\n", keybuf_);
            return -1;
        }
        int a, b, c;
        // Stays true for a model that none of the branches names, for which the entry only has to
        // exist.
        bool ok = true;
        if (m == "MVL1543")
            ok = sscanf(loc, "mdio%i:%i:%i", &a, &b, &c) == 3 && (a == 22 || a == 45);
        else if (m == "MVL5113")
            ok = sscanf(loc, "mdio45:%i:%i:%i", &a, &b, &c) == 3;
        else if (m == "AQR412" || m == "AQR415" || m == "MVL3610")
            ok = sscanf(loc, "mdio45:%i:%i", &a, &b) == 2;
        if (!ok) {
            fprintf(stderr, "Decode error for %s=%s\n", keybuf_, loc);
            return -1;
        }
        model = get("phy%d.phy", n);
    }
    // An I210 is done here, with neither FC keys nor an SFF entry asked for; an I226 skips only
    // the FC keys. A phy without a model, known by its sff entry alone, needs them.
    if (model && !strcmp(model, "I210"))
        return 0;
    if (!model || strcmp(model, "I226")) {
        for (const char *fc : {"AUTONEG", "TX", "RX"}) {
            if (!get("phy%d.FC.%s", n, fc)) {
                fprintf(stderr, "Missing phy%d.FC.%s entry\n", n, fc);
                return -1;
            }
        }
    }
    sff = get("phy%d.sff", n);
    if (sff) {
        std::string s = sff;
        // The sff value names the key: phy3.sff=8472 requires phy3.SFF-8472, and i2c1:2:0x50 there
        // reads as 2 and 80.
        const char *loc = get("phy%d.SFF-%s", n, s.c_str());
        if (!loc) {
            fprintf(stderr, "Missing %s\n", keybuf_);
            return -1;
        }
        int a, b;
        if (sscanf(loc, "i2c1:%i:%i", &a, &b) != 2) {
            fprintf(stderr, "Decode error for %s=%s\n", keybuf_, loc);
            return -1;
        }
    }
    return 0;
}

// Runs check_phy over the phys from phy0 up. A failed count is taken as no phys, and the test then
// passes.
int checker::plt_test_for_labels()
{
    int count = qel_plt_get_phy_count(h_);
    if (count < 0)
        count = 0;
    // The extra element keeps the array from being empty when count is 0, and the parentheses zero
    // it, as insert_string requires. nothrow turns a lack of memory into the null tested below.
    std::unique_ptr<const char *[]> labels { new (std::nothrow) const char *[count + 1]() };
    if (!labels) {
        fprintf(stderr, "%s: Error allocating memory\n", __func__);
        return -1;
    }
    for (int n = 0; n < count; n++) {
        if (check_phy(n, labels.get(), count) < 0)
            return -1;
    }
    return 0;
}

// Checks the keys of eth e, which phy n lists. n and eths serve only the messages; oxv drops the
// demand for lifport.
int checker::check_eth(int e, int n, const char *eths, bool oxv)
{
    if (!get("eth%d.phy", e)) {
        fprintf(stderr, "Missing phy entry for eth%d from phy%d=%s\n", e, n, eths);
        return -1;
    }
    const char *port = get("eth%d.port", e);
    if (!port) {
        fprintf(stderr, "Missing port entry for eth%d from phy%d=%s\n", e, n, eths);
        return -1;
    }
    if (!is_port(port)) {
        fprintf(stderr, "Error decoding port entry for %s.eth%d.port=%s from phy%d=%s\n", me_, e,
                port, n, eths);
        return -1;
    }
    const char *speed = get("eth%d.init_speed", e);
    if (!speed) {
        fprintf(stderr, "Missing init_speed entry for eth%d from phy%d=%s\n", e, n, eths);
        return -1;
    }
    if (!one_of(speed, {"1G", "10G", "50G", "2.5G", "40G", "25G", "100G"})) {
        fprintf(stderr, "Incorrect init_speed entry for %s.eth%d.init_speed=%s from phy%d=%s\n",
                me_, e, speed, n, eths);
        return -1;
    }
    const char *numbers[] = {oxv ? nullptr : "lifport", "lane", "lanes"};
    for (const char *what : numbers) {
        if (!what)
            continue;
        const char *v = get("eth%d.%s", e, what);
        if (!v) {
            fprintf(stderr, "Missing %s entry for eth%d from phy%d=%s\n", what, e, n, eths);
            return -1;
        }
        if (!is_number(h_, keybuf_)) {
            fprintf(stderr, "Incorrect %s entry for %s.eth%d.%s=%s from phy%d=%s\n", what, me_, e,
                    what, v, n, eths);
            return -1;
        }
    }
    const char *mac = get("eth%d.mac", e);
    if (!mac) {
        fprintf(stderr, "Missing mac entry for eth%d from phy%d=%s\n", e, n, eths);
        return -1;
    }
    uint8_t m[6];
    if (!mac_key_ok(h_, keybuf_, mac, m)) {
        fprintf(stderr, "MAC entry incorrect for for %s.eth%d.mac=%s\n", me_, e, mac);
        return -1;
    }
    const char *txconfig = get("eth%d.txconfig", e);
    if (txconfig) {
        std::string tc = txconfig;
        // Each pair holds the text looked for and the suffix of the key it calls for. The
        // semicolon tells 1000 from 10000: an eth3.txconfig of 10000;25000 contains 1000 but not
        // 1000 with a semicolon, so only eth3.txconfig10000 and eth3.txconfig25000 are required.
        const char *speeds[][2] = {{"1000;", "1000"}, {"10000", "10000"}, {"25000", "25000"}};
        for (auto &s : speeds) {
            if (tc.find(s[0]) != std::string::npos && !get("eth%d.txconfig%s", e, s[1])) {
                fprintf(stderr, "Missing txconfig%s entry for eth%d from phy%d=%s\n", s[1], e, n,
                        eths);
                return -1;
            }
        }
    }
    return 0;
}

// Walks from the phys to their eths: phy2.eth=4:5 makes check_eth look at eth4 and eth5. With a
// negative count the loop does not run.
int checker::check_eths()
{
    bool oxv = false;
    if (const char *dev = get("device0"))
        oxv = !strcmp(dev, "OXV");
    int count = qel_plt_get_phy_count(h_);
    for (int n = 0; n < count; n++) {
        const char *eths = get("phy%d.eth", n);
        if (!eths) {
            fprintf(stderr, "Missing eth entry for phy%d\n", n);
            return -1;
        }
        int eth[4];
        int k = parse_eth_list(eths, eth);
        if (k < 0) {
            fprintf(stderr, "Error parsing phy%d.eth=%s\n", n, eths);
            return -1;
        }
        for (int i = 0; i < k; i++) {
            if (check_eth(eth[i], n, eths, oxv) < 0)
                return -1;
        }
    }
    return 0;
}

// Walks the other way, from each eth with a phy key to that phy's list, and so also reaches eths
// that no phy lists. The list must parse, and each eth in it must have a phy key of its own.
int checker::check_back_references()
{
    for (int e = 0; e < MAX_ETHS; e++) {
        const char *phy = get("eth%d.phy", e);
        if (!phy)
            continue;
        int p = int(strtol(phy, nullptr, 0));
        const char *eths = get("phy%d.eth", p);
        if (!eths) {
            fprintf(stderr, "Missing eth entry for phy%d from eth%d.phy=%s\n", p, e, phy);
            return -1;
        }
        int eth[4];
        int k = parse_eth_list(eths, eth);
        if (k < 0) {
            fprintf(stderr, "Error parsing phy%d.eth=%s\n", p, eths);
            return -1;
        }
        for (int i = 0; i < k; i++) {
            if (!get("eth%d.phy", eth[i])) {
                fprintf(stderr, "Missing phy entry for eth%d from phy%d=%s\n", eth[i], p, eths);
                return -1;
            }
        }
    }
    return 0;
}

// Checks bp0 to bp15, of which there may be none. init_speed decides whether a bp exists, so one
// without it counts as missing even when it has other keys.
int checker::check_bps()
{
    bool gap = false;
    for (int k = 0; k < MAX_BPS; k++) {
        const char *speed = get("bp%d.init_speed", k);
        if (!speed) {
            gap = true;
            continue;
        }
        // Missing numbers are allowed only at the end: with bp0, bp1 and bp3 present, bp2 sets gap
        // and bp3 fails.
        if (gap) {
            fprintf(stderr, "Sequence discontinuity in bp entries at bp%d\n", k);
            return -1;
        }
        if (!one_of(speed, {"1G", "10G", "5G", "50G", "2.5G", "40G", "25G", "100G"})) {
            fprintf(stderr, "Incorrect init_speed entry for %s=%s\n", keybuf_, speed);
            return -1;
        }
        for (int port = 0; port < 2; port++) {
            const char *v = get("bp%d.port%d", k, port);
            if (!v) {
                fprintf(stderr, "Missing port entry for %s\n", keybuf_);
                return -1;
            }
            if (!is_port(v)) {
                fprintf(stderr, "Error decoding port entry for %s=%s\n", keybuf_, v);
                return -1;
            }
        }
        for (int port = 0; port < 2; port++) {
            const char *v = get("bp%d.port%d.mac", k, port);
            uint8_t m[6];
            if (!v) {
                fprintf(stderr, "Missing mac entry for %s\n", keybuf_);
                return -1;
            }
            if (!mac_key_ok(h_, keybuf_, v, m)) {
                fprintf(stderr, "MAC entry incorrect for for %s=%s\n", keybuf_, v);
                return -1;
            }
        }
        for (const char *what : {"lane", "lanes"}) {
            const char *v = get("bp%d.%s", k, what);
            if (!v) {
                fprintf(stderr, "Missing %s entry for %s\n", what, keybuf_);
                return -1;
            }
            if (!is_number(h_, keybuf_)) {
                fprintf(stderr, "Incorrect %s entry for %s=%s\n", what, keybuf_, v);
                return -1;
            }
        }
    }
    return 0;
}

// Puts the MACs of eths and bp ports into one set, so that a clash between the two kinds is found
// as well, and checks each one against the pool of its slot.
int checker::plt_test_duplicate_mac()
{
    std::unique_ptr<const char *[]> macs { new (std::nothrow) const char *[MAC_SET_SIZE]() };
    if (!macs) {
        fprintf(stderr, "%s: Error allocating memory\n", __func__);
        return -1;
    }
    for (int e = 0; e < MAX_ETHS; e++) {
        const char *phy = get("eth%d.phy", e);
        if (!phy)
            continue;
        int p = int(strtol(phy, nullptr, 0));
        const char *mac = get("eth%d.mac", e);
        if (!mac) {
            fprintf(stderr, "Missing mac entry for %s.eth%d.mac\n", me_, e);
            return -1;
        }
        if (insert_string(macs.get(), mac, MAC_SET_SIZE) < 0) {
            fprintf(stderr, "MAC address error (duplicate) %s.eth%d.mac=%s\n", me_, e, mac);
            return -1;
        }
        uint8_t m[6];
        // keybuf_ must still name the MAC key here, so the mod lookup has to stay below.
        if (!mac_key_ok(h_, keybuf_, mac, m)) {
            fprintf(stderr, "MAC address error decoding %s=%s\n", keybuf_, mac);
            return -1;
        }
        const char *mod = get("phy%d.mod", p);
        // mod names the slot by its first letter: A selects the pool of slotA. Without it, or with
        // an empty one, the argument is 0 and the base board's pool applies.
        if (check_mac_in_pool(mod ? mod[0] : 0, m) < 0)
            return -1;
    }
    for (int k = 0; k < MAX_BPS; k++) {
        if (!get("bp%d.init_speed", k))
            continue;
        for (int port = 0; port < 2; port++) {
            const char *mac = get("bp%d.port%d.mac", k, port);
            if (!mac) {
                fprintf(stderr, "Missing mac entry for %s.bp%d.port%d.mac\n", me_, k, port);
                return -1;
            }
            if (insert_string(macs.get(), mac, MAC_SET_SIZE) < 0) {
                fprintf(stderr, "MAC address error (duplicate) %s.bp%d.port%d.mac=%s\n", me_, k,
                        port, mac);
                return -1;
            }
            uint8_t m[6];
            if (!mac_key_ok(h_, keybuf_, mac, m)) {
                fprintf(stderr, "MAC address error decoding %s=%s\n", keybuf_, mac);
                return -1;
            }
            const char *mod = get("bp%d.mod", k);
            if (check_mac_in_pool(mod ? mod[0] : 0, m) < 0)
                return -1;
        }
    }
    return 0;
}

// The first failure ends the run with -1. device0 is made sure of before check_eths, which would
// treat a missing one as a device other than OXV.
int checker::run()
{
    if (check_vpd_fields(0) < 0)
        return -1;
    for (char slot = 'A'; slot <= 'D'; slot++) {
        const char *present = get("slot%c.present", slot);
        // A slot's keys are demanded only when its present key is exactly 1; an absent key or
        // another value skips the slot.
        if (present && !strcmp(present, "1") && check_vpd_fields(slot) < 0)
            return -1;
    }
    if (plt_test_for_labels() < 0)
        return -1;
    if (!get("device0")) {
        fprintf(stderr, "Missing eth entry for device0\n");
        return -1;
    }
    if (check_eths() < 0 || check_back_references() < 0 || check_bps() < 0 ||
        plt_test_duplicate_mac() < 0)
        return -1;
    return 0;
}

// Prints a line on standard output and logs it (without its newline) at LOCAL6.
__attribute__((format(printf, 2, 3))) void report(int level, const char *fmt, ...)
{
    char text[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof(text), fmt, ap);
    va_end(ap);
    fputs(text, stdout);
    text[strcspn(text, "\n")] = 0;
    // The text goes through %s, so a percent sign from the database is not read as a format.
    syslog(LOG_LOCAL6 | level, "%s", text);
}

// One line that mentions ubuntu, in upper or lower case, is enough, so a distribution that names
// it only in ID_LIKE counts too. A file that cannot be opened counts as no.
bool os_release_is_ubuntu()
{
    qel::handle_ptr<FILE, fclose> in{fopen("/etc/os-release", "r")};
    if (!in)
        return false;
    char line[80];
    while (fgets(line, sizeof(line), in.get())) {
        if (strcasestr(line, "ubuntu"))
            return true;
    }
    return false;
}

// 0 when the database is kept, 1 otherwise.
int start_up(qel_plt_handle *h)
{
    // A missing field or a malformed part number also ends with 1, but leaves the database file in
    // place.
    const char *partno_v = qel_plt_me_get(h, "assembly.partno");
    if (!partno_v) {
        fprintf(stderr, "Error retrieving part number.\n");
        return 1;
    }
    std::string partno = partno_v;
    if (qel_plt_check_partno(partno.c_str()) < 0) {
        fprintf(stderr, "Error with part number format.\n");
        return 1;
    }
    const char *cls = qel_plt_me_get(h, "class");
    const char *rev = qel_plt_me_get(h, "assembly.revision");
    if (!rev) {
        fprintf(stderr, "Error retrieving revision.\n");
        return 1;
    }
    const char *serial = qel_plt_me_get(h, "assembly.serial");
    if (!serial) {
        fprintf(stderr, "Error retrieving serial number.\n");
        return 1;
    }
    // Only the first letter counts, and it must be lower case.
    if (cls && (cls[0] == 'a' || cls[0] == 'b')) {
        report(LOG_INFO, "%s %s %s %s\n", partno.c_str(), rev, cls, serial);
        return 0;
    }
    report(LOG_INFO, "%s %s %s\n", partno.c_str(), rev, serial);
    if (!one_of(partno.c_str(), {"VNKA0226-0001", "VNKA0205-0001", "VNKA0228-0003", "VNKA0004-0002",
                                 "VNKA0004-0003"}))
        return 0;
    report(LOG_ERR, "Error %s %s %s requires class a or b to be set\n", partno.c_str(), rev,
           serial);
    // On Ubuntu the error is only reported. Elsewhere the file is removed, so that later programs
    // find no database at the default path; the handle still open here is closed by main
    // afterwards.
    if (os_release_is_ubuntu())
        return 0;
    unlink(QEL_PLT_DEFAULT_PATH);
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    qel::check_stdout_at_exit();
    bool startup = false;
    int c;
    while ((c = getopt_long(argc, argv, "uh", long_options, nullptr)) != -1) {
        switch (c) {
        case 'u':
            startup = true;
            break;
        case 'h':
            usage(argv[0]);
            return 0;
        default:
            usage(argv[0]);
            return 1;
        }
    }
    // getopt_long moves words that are no option to the end, so optind finds a stray one wherever
    // it was typed.
    if (optind < argc) {
        fprintf(stderr, "Unexpected argument after options\n");
        return 1;
    }
    // The owner closes the handle on the returns below, once start_up or the checker is done with
    // it.
    qel::handle_ptr<qel_plt_handle, qel_plt_close> h{qel_plt_open(O_RDONLY)};
    if (!h) {
        fprintf(stderr, "Error opening platform db. %s\n", strerror(errno));
        return 1;
    }
    if (startup)
        return start_up(h.get());
    return checker(h.get()).run() < 0 ? 1 : 0;
}
