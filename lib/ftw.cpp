// Fail-to-wire bypass pairs and the hardware watchdog that triggers their bypass, in CPLD
// registers named by the platform database. Every read-modify-write of a pair register and
// every watchdog write is serialised across processes by the "/ftw" semaphore; status reads
// take no lock.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>

#include "bus_util.h"
#include "named_sem.h"
#include "plt_internal.h"
#include "plt_keys.h"

struct qel_ftw_handle {
    qel_plt_handle *plt; // read-only, open for the handle's life and lent to the caller
    qel_cpld_handle *cplds;
    named_sem sem;
};

namespace
{

// Watchdog register bits.
constexpr uint32_t WDT_ENABLED = 1u << 31;
constexpr uint32_t WDT_TICKLE = 1u << 30;
constexpr uint32_t WDT_RUNNING = 1u << 29;
constexpr uint32_t WDT_ARM = 0x90000000;     // enable and load
constexpr uint32_t WDT_TIMEOUT_CLEAR = 0x3E; // the time-out field, cleared
constexpr uint32_t WDT_DISABLE = 0x1000003E; // load, disabled, time-out cleared
constexpr uint32_t WDT_MAX_SECONDS = 31;

// Every bit of a pair's cmd mask is written with one of these patterns.
constexpr uint32_t BYPASS_ACTIVE = 0x33333333;
constexpr uint32_t BYPASS_INACTIVE = 0x11111111;

constexpr int STATUS_IN_TRANSITION = 2;
constexpr int STATUS_POLLS = 1000;

constexpr size_t KEY_LEN = 80;

void ftw_release(qel_ftw_handle *h)
{
    named_sem_close(&h->sem);
    qel_cpld_close(h->cplds);
    qel_plt_close(h->plt);
    free(h);
}

// The lowest set bit of a mask; 0 for a mask of 0.
int mask_shift(uint32_t mask)
{
    return mask ? __builtin_ctz(mask) : 0;
}

// "%s.phy%d.ftwbump" as an integer; -1 when absent.
int ftw_bump(qel_plt_handle *plt, int phy, bool *found)
{
    char key[KEY_LEN];
    snprintf(key, sizeof key, "%s.phy%d.ftwbump", qel_plt_get_me(plt), phy);
    int bump = -1;
    *found = qel_plt_get(plt, key) != nullptr;
    if (*found)
        qel_plt_get_int(plt, key, &bump);
    return bump;
}

// The register and mask of a pair key ("arm", "cmd" or "status") of phy, or of the other phy
// of its pair when it has none of its own. -1 with errno untouched when neither has the key or
// its value fits no form.
int pair_reg(qel_plt_handle *plt, int phy, const char *what, plt_reg_mask *out)
{
    char key[KEY_LEN];
    snprintf(key, sizeof key, "phy%d.ftw%s", phy, what);
    const char *v = qel_plt_me_get(plt, key);
    if (!v) {
        bool found;
        int bump = ftw_bump(plt, phy, &found);
        snprintf(key, sizeof key, "phy%d.ftw%s", phy + bump, what);
        v = qel_plt_me_get(plt, key);
    }
    return plt_parse_reg_mask(v, out);
}

int find_phy(qel_ftw_handle *h, const char *label, int *phy)
{
    if (!h || !label)
        return qel::fail_with(EINVAL);
    return qel_plt_find_phy_from_label(h->plt, label, phy);
}

// A register spec key: ENOENT when absent, EINVAL when it is not "cpld:0x%x".
int register_key(qel_plt_handle *plt, const char *key, uint32_t *reg)
{
    if (!plt || !reg)
        return qel::fail_with(EINVAL);
    const char *v = qel_plt_me_get(plt, key);
    if (!v)
        return qel::fail_with(ENOENT);
    int r;
    if (plt_parse_register(v, &r) < 0)
        return qel::fail_with(EINVAL);
    *reg = uint32_t(r);
    return 0;
}

// A watchdog write operation: looks the register up, then runs op(register) under the
// semaphore.
template <typename Op> int watchdog_write(qel_ftw_handle *h, Op op)
{
    if (!h)
        return qel::fail_with(EINVAL);
    uint32_t reg;
    if (get_watchdog_reg(h->plt, &reg) < 0)
        return -1;
    named_sem_hold lock(h->sem);
    if (!lock.held())
        return -1;
    return op(uint8_t(reg)) < 0 ? -1 : 0;
}

// Arm and mode: a read-modify-write of the pair key's register under the semaphore.
int pair_write(qel_ftw_handle *h, const char *label, const char *what, int arg, bool arm)
{
    if (!h)
        return qel::fail_with(EINVAL);
    int phy;
    if (find_phy(h, label, &phy) < 0)
        return -1;
    plt_reg_mask rm;
    if (pair_reg(h->plt, phy, what, &rm) < 0)
        return -1;
    uint32_t mask = uint32_t(rm.mask);
    named_sem_hold lock(h->sem);
    if (!lock.held())
        return -1;
    uint32_t v;
    if (qel_cpld_read(h->cplds, rm.cpld, uint8_t(rm.reg), &v) < 0)
        return -1;
    if (arg != 0 && arg != 1)
        return qel::fail_with(EINVAL);
    uint32_t nv;
    if (arm)
        nv = arg == 0 ? v | mask : v & ~mask; // arg: unarm
    else
        nv = ((arg ? BYPASS_ACTIVE : BYPASS_INACTIVE) & mask) | (v & ~mask);
    return qel_cpld_write(h->cplds, rm.cpld, uint8_t(rm.reg), nv) < 0 ? -1 : 0;
}

} // namespace

extern "C" {

QEL_EXPORT uint32_t getbit(uint32_t word, uint32_t bit)
{
    return bit >= 32 ? 0 : (word >> bit) & 1;
}

QEL_EXPORT int get_watchdog_reg(qel_plt_handle *h, uint32_t *reg)
{
    return register_key(h, "ftw.wdt", reg);
}

QEL_EXPORT int get_failure_type_reg(qel_plt_handle *h, uint32_t *reg)
{
    return register_key(h, "ftw.trigger", reg);
}

QEL_EXPORT qel_ftw_handle *qel_ftw_open(void)
{
    auto *h = static_cast<qel_ftw_handle *>(calloc(1, sizeof(qel_ftw_handle)));
    if (!h) {
        errno = ENOMEM;
        return nullptr;
    }
    h->sem = named_sem{};
    if (!(h->plt = qel_plt_open(O_RDONLY)) || !(h->cplds = qel_cpld_open()) ||
        named_sem_open(&h->sem, QEL_FTW_SEM) < 0)
        return release_failed(h, ftw_release);
    return h;
}

QEL_EXPORT void qel_ftw_close(qel_ftw_handle *h)
{
    if (h)
        ftw_release(h);
}

QEL_EXPORT qel_plt_handle *qel_ftw_get_platform_handle(qel_ftw_handle *h)
{
    return h ? h->plt : nullptr;
}

QEL_EXPORT int qel_ftw_arm_watchdog_timer(qel_ftw_handle *h, uint32_t seconds)
{
    if (seconds < 1 || seconds > WDT_MAX_SECONDS)
        return qel::fail_with(EINVAL);
    return watchdog_write(h, [&](uint8_t reg) {
        if (qel_cpld_write(h->cplds, 0, reg, WDT_TIMEOUT_CLEAR) < 0)
            return -1;
        return qel_cpld_write(h->cplds, 0, reg, WDT_ARM | seconds * 2);
    });
}

QEL_EXPORT int qel_ftw_disable_watchdog_timer(qel_ftw_handle *h)
{
    return watchdog_write(
        h, [&](uint8_t reg) { return qel_cpld_write(h->cplds, 0, reg, WDT_DISABLE); });
}

QEL_EXPORT int qel_ftw_tickle_watchdog_timer(qel_ftw_handle *h)
{
    return watchdog_write(h, [&](uint8_t reg) {
        uint32_t v;
        if (qel_cpld_read(h->cplds, 0, reg, &v) < 0)
            return -1;
        return qel_cpld_write(h->cplds, 0, reg, v | WDT_TICKLE);
    });
}

QEL_EXPORT int qel_ftw_watchdog_timer_status(qel_ftw_handle *h, int *state, uint32_t *failure)
{
    if (!h || !state)
        return qel::fail_with(EINVAL);
    uint32_t reg, v;
    if (get_watchdog_reg(h->plt, &reg) < 0 || qel_cpld_read(h->cplds, 0, uint8_t(reg), &v) < 0)
        return -1;
    *state = !(v & WDT_ENABLED) ? QEL_FTW_WDT_DISABLED
             : v & WDT_RUNNING  ? QEL_FTW_WDT_ARMED
                                : QEL_FTW_WDT_EXPIRED;
    if (failure) {
        if (get_failure_type_reg(h->plt, &reg) < 0 ||
            qel_cpld_read(h->cplds, 0, uint8_t(reg), failure) < 0)
            return -1;
    }
    return 0;
}

QEL_EXPORT int qel_ftw_arm(qel_ftw_handle *h, const char *label, int unarm)
{
    return pair_write(h, label, "arm", unarm, true);
}

QEL_EXPORT int qel_ftw_mode(qel_ftw_handle *h, const char *label, int active)
{
    return pair_write(h, label, "cmd", active, false);
}

QEL_EXPORT int qel_ftw_get_status(qel_ftw_handle *h, const char *label, const char **pair_label,
                                  int *disarmed, int *status)
{
    if (!pair_label)
        return qel::fail_with(EINVAL);
    int phy;
    if (find_phy(h, label, &phy) < 0)
        return -1;
    bool paired;
    int bump = ftw_bump(h->plt, phy, &paired);
    if (!paired) {
        *pair_label = nullptr;
        if (disarmed)
            *disarmed = 1;
        if (status)
            *status = QEL_FTW_NOT_A_PAIR;
        return 0;
    }
    if (!(*pair_label = qel_plt_find_label_from_phy(h->plt, phy + bump)))
        return -1;
    plt_reg_mask rm;
    uint32_t v;
    if (disarmed) {
        if (pair_reg(h->plt, phy, "arm", &rm) < 0 ||
            qel_cpld_read(h->cplds, rm.cpld, uint8_t(rm.reg), &v) < 0)
            return -1;
        *disarmed = !getbit(v, uint32_t(mask_shift(uint32_t(rm.mask))));
    }
    if (status) {
        if (pair_reg(h->plt, phy, "status", &rm) < 0)
            return -1;
        int shift = mask_shift(uint32_t(rm.mask));
        int field = STATUS_IN_TRANSITION;
        for (int i = 0; i < STATUS_POLLS && field == STATUS_IN_TRANSITION; i++) {
            if (qel_cpld_read(h->cplds, rm.cpld, uint8_t(rm.reg), &v) < 0)
                return -1;
            field = int(v >> shift) & 3;
        }
        // 3 is no state the pair reports: it counts as unknown.
        *status = field == 3 ? QEL_FTW_BYPASS_UNKNOWN : field;
        if (field == STATUS_IN_TRANSITION)
            return qel::fail_with(EBUSY);
    }
    return 0;
}

} // extern "C"
