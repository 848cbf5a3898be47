// What a module monitor needs around the cages: which cages gained or lost a module since the
// last look (CPLD registers that latch presence changes, or GPIO present lines), the one-monitor
// lock, the cache files that leave each cage's presence and EEPROM for other programs, and a
// 25G port's default auto-negotiation and FEC for its module.
//
// The lock file and the cache files live in /tmp and are written as root (own_file.h).

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bus_util.h"
#include "own_file.h"
#include "plt_internal.h"
#include "plt_keys.h"
#include "sff_internal.h"

namespace
{

constexpr int EVENT_GROUPS = 3; // sff.event, sff.eventA, sff.eventB
constexpr int NO_REGISTER = -1;
constexpr int NO_PHY = -1;
constexpr int GPIO_GROUP_LINES = 2;
constexpr int SFF_KEY_LEN = 128;
constexpr int CACHE_PATH_LEN = 64;
constexpr int TEXT_LEN = 128;

struct event_group {
    int cpld;
    int reg; // NO_REGISTER: group absent, or the GPIO group
    int shift;
    int count;
    int mask;
    int phys[PLT_SFF_EV_MAX_PHYS];
    uint32_t previous;                    // GPIO group: presence at the last read
    qel_pin_spec lines[GPIO_GROUP_LINES]; // GPIO group: the phys' present lines
};

const char *const EVENT_KEYS[EVENT_GROUPS] = {"sff.event", "sff.eventA", "sff.eventB"};
const int GROUP_CPLD[EVENT_GROUPS] = {0, 'A', 'B'};

void cache_path(char (&path)[CACHE_PATH_LEN], int phy)
{
    snprintf(path, sizeof(path), QEL_SFF_CACHE_DIR "/%d", phy);
}

// The lettered form: the slot's phys, in phy order, fill the positions that the mask marks;
// the list ends at the last marked position that received a phy.
void assign_slot_phys(qel_plt_handle *db, const plt_sff_event &e, event_group *g)
{
    int width = e.shift;
    int mask = e.mask & ((1 << width) - 1);
    const char *me = qel_plt_get_me(db);
    int phy_count = qel_plt_get_phy_count(db);
    int pos = 0;
    g->count = 0;
    for (int n = 0; n < phy_count && pos < width; n++) {
        char key[SFF_KEY_LEN];
        snprintf(key, sizeof(key), "%s.phy%d.mod", me, n);
        const char *slot = qel_plt_get(db, key);
        if (!slot || slot[0] != e.cpld || slot[1] != '\0')
            continue;
        while (pos < width && !(mask & (1 << pos)))
            pos++;
        if (pos == width)
            break;
        g->phys[pos++] = n;
        g->count = pos;
    }
}

// Fills group i from its key; -1 when the value fits no form for this key (errno as it was,
// or EINVAL for a GPIO group's present line that is no pin spec).
int parse_group(qel_plt_handle *db, int i, event_group *g)
{
    const char *v = qel_plt_me_get(db, EVENT_KEYS[i]);
    if (!v)
        return 0; // group absent
    plt_sff_event e;
    if (plt_parse_sff_event(v, &e) < 0)
        return -1;
    switch (e.kind) {
    case PLT_SFF_EV_CPLD:
        *g = {GROUP_CPLD[i], e.reg, e.shift, e.count, 0, {}, 0, {}};
        for (int k = 0; k < PLT_SFF_EV_MAX_PHYS; k++)
            g->phys[k] = k < e.count ? e.phys[k] : NO_PHY;
        return 0;
    case PLT_SFF_EV_LETTERED:
        if (i == 0 || e.cpld != GROUP_CPLD[i] || e.shift < 0 || e.shift > PLT_SFF_EV_MAX_PHYS)
            return -1;
        *g = {e.cpld, e.reg, e.shift, 0, e.mask, {}, 0, {}};
        for (int &p : g->phys)
            p = NO_PHY;
        assign_slot_phys(db, e, g);
        return 0;
    case PLT_SFF_EV_PHYS: {
        if (i != 0)
            return -1;
        *g = {0, NO_REGISTER, 0, e.count, 0, {}, 0, {}};
        for (int &p : g->phys)
            p = NO_PHY;
        for (int k = 0; k < e.count; k++) {
            char key[SFF_KEY_LEN];
            snprintf(key, sizeof(key), "phy%d.pin.present", e.phys[k]);
            const char *pin = qel_plt_me_get(db, key);
            if (!pin)
                return -1;
            if (plt_parse_pin(pin, &g->lines[k]) < 0)
                return qel::fail_with(EINVAL);
            g->phys[k] = e.phys[k];
        }
        return 0;
    }
    }
    return -1;
}

// SFP (SFF-8472) and QSFP (SFF-8636) fields the 25G rule looks at.
struct module_fields {
    int compliance; // extended specification compliance code
    int connector;
    int eth_1g;        // 1000BASE-SX/-LX(/-T) bits that rule the cable out
    int eth_1g_cx;     // the 1000BASE-CX bit
    bool optical_code; // an optical 10G/40G code
    bool copper_code;  // a passive or active copper cable code
    int vendor;        // offset of the vendor name
};

bool in_range(int v, int lo, int hi)
{
    return v >= lo && v <= hi;
}

bool aneg_for_module(const uint8_t *e, int *compliance)
{
    module_fields f;
    if (e[0] == 3) {
        int code = e[36];
        f = {code,
             e[2],
             e[6] & 0x0B,
             e[6] & 0x04,
             e[3] >= 0x10 || in_range(code, 1, 4),
             (e[8] & 0x04) != 0,
             20};
    } else if (e[0] == 12 || e[0] == 13 || e[0] == 17) {
        int code = e[192];
        f = {code,
             e[130],
             e[134] & 0x03,
             e[134] & 0x04,
             (e[131] & 0x77) != 0 || in_range(code, 1, 4) || code == 7,
             (e[131] & 0x08) != 0,
             148};
    } else {
        return false;
    }
    *compliance = f.compliance;
    bool timbercon = memcmp(e + f.vendor, "TIMBERCON", 9) == 0;
    bool optical = f.optical_code || f.connector == 7;
    bool copper = in_range(f.compliance, 11, 13) || f.connector == 0x21 || f.copper_code;
    return !f.eth_1g && !timbercon && !optical && (copper || f.eth_1g_cx);
}

} // namespace

struct qel_sff_event_handle {
    int lock_fd;
    qel_cpld_handle *cplds;
    event_group groups[EVENT_GROUPS];
};

extern "C" {

QEL_EXPORT qel_sff_event_handle *qel_sff_start_event_monitoring(void)
{
    auto *h = static_cast<qel_sff_event_handle *>(calloc(1, sizeof(qel_sff_event_handle)));
    if (!h) {
        errno = ENOMEM;
        return nullptr;
    }
    for (event_group &g : h->groups)
        g.reg = NO_REGISTER;
    h->lock_fd = open_own_file(AT_FDCWD, QEL_SFF_EVENT_LOCK, O_CREAT | O_RDWR, 0600);
    if (h->lock_fd < 0 || flock(h->lock_fd, LOCK_EX | LOCK_NB) < 0)
        return release_failed(h, qel_sff_stop_event_monitoring);
    int r = 0;
    {
        qel::handle_ptr<qel_plt_handle, qel_plt_close> db{qel_plt_open(O_RDONLY)};
        if (!db)
            return release_failed(h, qel_sff_stop_event_monitoring);
        for (int i = 0; i < EVENT_GROUPS && r == 0; i++)
            r = parse_group(db.get(), i, &h->groups[i]);
    }
    if (r < 0)
        return release_failed(h, qel_sff_stop_event_monitoring);
    bool registers = false;
    for (const event_group &g : h->groups)
        registers = registers || g.reg != NO_REGISTER;
    if (registers && !(h->cplds = qel_cpld_open()))
        return release_failed(h, qel_sff_stop_event_monitoring);
    return h;
}

QEL_EXPORT void qel_sff_stop_event_monitoring(qel_sff_event_handle *h)
{
    if (!h)
        return;
    if (h->lock_fd >= 0) {
        flock(h->lock_fd, LOCK_UN);
        close(h->lock_fd);
    }
    qel_cpld_close(h->cplds);
    free(h);
}

QEL_EXPORT int qel_sff_read_events(qel_sff_event_handle *h, int group, uint32_t *changed,
                                   uint32_t *present, int *count, int **phys)
{
    if (!h || !changed || !present || !count || !phys || group < 0 || group >= EVENT_GROUPS)
        return qel::fail_with(EINVAL);
    event_group &g = h->groups[group];
    if (group > 0 && g.reg == NO_REGISTER)
        return qel::fail_with(EINVAL);
    *changed = 0;
    *present = 0;
    *count = 0;
    if (g.count == 0)
        return 0;
    *count = g.count;
    *phys = g.phys;
    uint64_t m = (uint64_t(1) << g.count) - 1;
    if (g.reg != NO_REGISTER) {
        uint32_t v;
        int r = qel_cpld_read(h->cplds, g.cpld, uint8_t(g.reg), &v);
        if (r < 0)
            return r;
        *changed = g.shift >= 0 && g.shift < 32 ? uint32_t((v >> g.shift) & m) : 0;
        *present = uint32_t(v & m);
        return 0;
    }
    uint32_t now = 0;
    for (int i = 0; i < g.count && i < GPIO_GROUP_LINES; i++) {
        uint32_t v;
        int r = sff_pin_read(h->cplds, &g.lines[i], &v);
        if (r < 0)
            return r;
        now |= (v & 1u) << i;
    }
    *present = now;
    *changed = now ^ g.previous;
    g.previous = now;
    return 0;
}

QEL_EXPORT int qel_sff_event_next(qel_sff_handle *h, int phy)
{
    if (!h || phy < 0 || phy >= h->port_count)
        return qel::fail_with(EINVAL);
    const qel_pin_spec &pin = h->ports[phy].pins[SFF_PIN_PRESENT];
    if (pin.kind != QEL_PIN_CPLD || pin.cpld == h->event_cpld)
        return 0;
    if (h->event_cpld != SFF_NO_EVENT_CPLD) {
        int r = qel_cpld_set_mode(h->cplds, h->event_cpld, 0);
        if (r < 0)
            return r;
    }
    int r = qel_cpld_set_mode(h->cplds, pin.cpld, 1);
    if (r < 0)
        return r;
    h->event_cpld = pin.cpld;
    return 0;
}

QEL_EXPORT int qel_sff_event_end(qel_sff_handle *h)
{
    if (!h)
        return qel::fail_with(EINVAL);
    if (h->event_cpld == SFF_NO_EVENT_CPLD)
        return 0;
    int r = qel_cpld_set_mode(h->cplds, h->event_cpld, 0);
    h->event_cpld = SFF_NO_EVENT_CPLD;
    return r;
}

QEL_EXPORT int qel_sff_write_cache_file(int phy, int present, const uint8_t eeprom[256])
{
    if (phy < 0 || !eeprom)
        return qel::fail_with(EINVAL);
    char path[CACHE_PATH_LEN];
    cache_path(path, phy);
    qel::unique_fd fd(open_own_file(AT_FDCWD, path, O_CREAT | O_RDWR, 0644));
    if (fd.get() < 0 || flock(fd.get(), LOCK_EX) < 0)
        return -1;
    uint8_t record[1 + SFF_CACHE_SIZE];
    record[0] = uint8_t(present & 1);
    memcpy(record + 1, eeprom, SFF_CACHE_SIZE);
    ssize_t n = write(fd.get(), record, sizeof(record));
    if (n < 0)
        return -1;
    return n == ssize_t(sizeof(record)) ? 0 : qel::fail_with(EIO);
}

QEL_EXPORT int qel_sff_read_cache_file(int phy, int *present, uint8_t eeprom[256])
{
    if (phy < 0 || !present || !eeprom)
        return qel::fail_with(EINVAL);
    char path[CACHE_PATH_LEN];
    cache_path(path, phy);
    qel::unique_fd fd(open_own_file(AT_FDCWD, path, O_RDWR, 0));
    if (fd.get() < 0 || flock(fd.get(), LOCK_SH) < 0)
        return -1;
    uint8_t p;
    ssize_t n = read(fd.get(), &p, 1);
    if (n < 0)
        return -1;
    if (n != 1)
        return qel::fail_with(EIO);
    *present = p;
    n = read(fd.get(), eeprom, SFF_CACHE_SIZE);
    if (n < 0)
        return -1;
    return n == SFF_CACHE_SIZE ? 0 : qel::fail_with(EIO);
}

QEL_EXPORT const char *qel_sff_25g_defaults(int phy, const char *label, int present,
                                            const uint8_t eeprom[256])
{
    static char text[TEXT_LEN];
    if (!label || !eeprom) {
        errno = EINVAL;
        return nullptr;
    }
    int compliance = 0;
    const char *mode = "aneg=off FEC=off";
    if (present && aneg_for_module(eeprom, &compliance))
        mode = compliance == 13 ? "aneg=on FEC=off" : "aneg=on FEC=rs";
    snprintf(text, sizeof(text), "port %s phy%d 25G default %s", label, phy, mode);
    return text;
}

} // extern "C"
