// qel-ftw: the fail-to-wire bypass pairs (arm, unarm, bypass on and off, status) and the
// hardware watchdog that triggers them.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <unistd.h>

#include "qel/raii.h"
#include "qelbsp.h"

namespace
{

// The three codes are zero or negative, outside the 1 to 31 seconds a timer can have, so one int
// holds either a command or a duration. set_timer tells them apart by value alone, so a further
// code must stay below zero.
constexpr int TIMER_NONE = 0;
constexpr int TIMER_RESET = -1;
constexpr int TIMER_DISABLE = -2;
constexpr int TIMER_MAX_SECONDS = 31;

void usage(const char *prog)
{
    printf(
        "Usage:\n\n%s [options] [<port>]\n"
        "   <port>                               Any port within a FTW bump pair\n\n"
        "Options:\n"
        "  -s, --status                          Get FTW status for the FTW bump pair (default)\n"
        "  -e, --enable-bypass                   Enable bypass on the FTW bump pair\n"
        "  -d, --disable-bypass                  Disable bypass on the FTW bump pair\n"
        "  -a, --arm                             Arm the FTW bump pair\n"
        "  -u, --unarm                           Unarm the FTW bump pair\n"
        "  -t, --timer {<seconds>|disable|reset} Arm/disable/reset watchdog timer\n\n"
        "Commands:\n"
        "  -h, --help                  show this help message and exit\n",
        prog);
}

// clang-format off
const struct option long_options[] = {
    {"status", no_argument, nullptr, 's'},
    {"enable-bypass", no_argument, nullptr, 'e'},
    {"disable-bypass", no_argument, nullptr, 'd'},
    {"arm", no_argument, nullptr, 'a'},
    {"unarm", no_argument, nullptr, 'u'},
    {"timer", required_argument, nullptr, 't'},
    {"help", no_argument, nullptr, 'h'},
    {nullptr, 0, nullptr, 0},
};
// clang-format on

struct requests {
    // Separate flags rather than one action, because a single run may combine them, for example
    // --arm with --enable-bypass. main rejects the two contradictory combinations before any of
    // this is acted on.
    int arm = 0, unarm = 0, enable = 0, disable = 0, status = 0;
    int timer = TIMER_NONE;
};

const char *bypass_text(int status)
{
    switch (status) {
    case QEL_FTW_BYPASS_DISABLED:
        return "disabled-bypass";
    case QEL_FTW_BYPASS_ENABLED:
        return "enabled-bypass";
    case QEL_FTW_BYPASS_UNKNOWN:
        return "unknown";
    default:
        return "error";
    }
}

// The argument counts disarming, so 0 is the armed state. The last argument of qel_ftw_arm runs
// the same way: 0 arms and 1 unarms.
const char *arm_text(int disarmed)
{
    switch (disarmed) {
    case 0:
        return "armed";
    case 1:
        return "unarmed";
    default:
        return "error";
    }
}

// Prints the failure itself, so callers just pass the -1 on. one_pair and all_pairs give a null
// disarmed because they need only the partner and the pair check.
int query_status(qel_ftw_handle *ftw, const char *label, const char **pair, int *disarmed,
                 int *status)
{
    if (qel_ftw_get_status(ftw, label, pair, disarmed, status) < 0) {
        fprintf(stderr, "Error: qel_ftw_get_status: %s\n", strerror(errno));
        return -1;
    }
    return 0;
}

// Applies the requested changes in a fixed order, arming state first and bypass second, and stops
// at the first failure. Changes already made are not undone, so -1 can leave the pair partly
// changed.
int apply_pair_action(qel_ftw_handle *ftw, const requests &want, const char *label)
{
    bool changed = false;
    if (want.arm) {
        if (qel_ftw_arm(ftw, label, 0) < 0) {
            fprintf(stderr, "Error arming port %s: %s\n", label, strerror(errno));
            return -1;
        }
        changed = true;
    }
    if (want.unarm) {
        if (qel_ftw_arm(ftw, label, 1) < 0) {
            fprintf(stderr, "Error unarming port %s: %s\n", label, strerror(errno));
            return -1;
        }
        changed = true;
    }
    if (want.disable) {
        if (qel_ftw_mode(ftw, label, 0) < 0) {
            fprintf(stderr, "Error setting port %s disabled: %s\n", label, strerror(errno));
            return -1;
        }
        changed = true;
    }
    if (want.enable) {
        if (qel_ftw_mode(ftw, label, 1) < 0) {
            fprintf(stderr, "Error setting port %s active: %s\n", label, strerror(errno));
            return -1;
        }
        changed = true;
    }
    // Without a status request nothing is read back, so the settling delay is skipped too.
    if (!want.status)
        return 0;
    // The relays take a moment to settle after a change.
    if (changed)
        sleep(1);
    const char *pair = nullptr;
    int disarmed, status;
    if (query_status(ftw, label, &pair, &disarmed, &status) < 0)
        return -1;
    if (status == QEL_FTW_NOT_A_PAIR) {
        fprintf(stderr, "Error: Port %s is not a FTW port\n", label);
        return -1;
    }
    // Both names go to strcmp and printf below, which need real strings.
    if (!pair)
        pair = "";
    // Puts the two labels in text order, so the pair prints alike whichever port was named. With
    // label "6" and pair "5", strcmp is positive, first becomes "5" and second "6".
    const char *first = strcmp(label, pair) <= 0 ? label : pair;
    const char *second = first == label ? pair : label;
    printf("Port %3s & %-3s: %-15s %-7s\n", first, second, bypass_text(status), arm_text(disarmed));
    return 0;
}

// Checks that the named port belongs to a pair before any change is tried, so a wrong label ends
// here with its own message.
int one_pair(qel_ftw_handle *ftw, const requests &want, const char *label)
{
    const char *pair;
    int status;
    if (query_status(ftw, label, &pair, nullptr, &status) < 0)
        return -1;
    if (status == QEL_FTW_NOT_A_PAIR) {
        fprintf(stderr, "Error: port %s is not within a bump pair\n", label);
        return -1;
    }
    return apply_pair_action(ftw, want, label);
}

// Each pair is handled once, at the lower of its two phys.
int all_pairs(qel_ftw_handle *ftw, const requests &want)
{
    qel_plt_handle *db = qel_ftw_get_platform_handle(ftw);
    int count = qel_plt_get_phy_count(db);
    int handled = 0;
    // A count of zero or less skips the loop and ends in the "No FTW ports found" error. A failure
    // part way returns at once, leaving the pairs already visited as changed.
    for (int phy = 0; phy < count; phy++) {
        const char *label = qel_plt_find_label_from_phy(db, phy);
        const char *pair = nullptr;
        int status;
        if (query_status(ftw, label, &pair, nullptr, &status) < 0)
            return -1;
        if (status == QEL_FTW_NOT_A_PAIR)
            continue;
        int pair_phy;
        if (qel_plt_find_phy_from_label(db, pair, &pair_phy) < 0)
            return -1;
        // With partners at phys 4 and 5, phy 4 sees pair_phy 5 and acts, while phy 5 sees 4 and
        // skips. Without this test each action and status line would come twice.
        if (pair_phy < phy)
            continue;
        if (apply_pair_action(ftw, want, label) < 0)
            return -1;
        handled++;
    }
    if (!handled) {
        fprintf(stderr, "No FTW ports found\n");
        return -1;
    }
    return 0;
}

// At most one of the three conditions can match, and the library call is made only when its
// condition does. TIMER_NONE matches none of them and returns 0 with the watchdog untouched.
int set_timer(qel_ftw_handle *ftw, int timer)
{
    if (timer == TIMER_RESET && qel_ftw_tickle_watchdog_timer(ftw) < 0) {
        fprintf(stderr, "Error resetting watchdog timer: %s\n", strerror(errno));
        return -1;
    }
    if (timer == TIMER_DISABLE && qel_ftw_disable_watchdog_timer(ftw) < 0) {
        fprintf(stderr, "Error disabling watchdog timer: %s\n", strerror(errno));
        return -1;
    }
    if (timer > 0 && qel_ftw_arm_watchdog_timer(ftw, uint32_t(timer)) < 0) {
        fprintf(stderr, "Error setting watchdog timer of %d seconds: %s\n", timer, strerror(errno));
        return -1;
    }
    return 0;
}

int print_watchdog(qel_ftw_handle *ftw)
{
    int state;
    uint32_t failure;
    if (qel_ftw_watchdog_timer_status(ftw, &state, &failure) < 0) {
        fprintf(stderr, "Error: qel_ftw_watchdog_timer_status: %s\n", strerror(errno));
        return -1;
    }
    const char *text = state == QEL_FTW_WDT_ARMED      ? "armed"
                       : state == QEL_FTW_WDT_DISABLED ? "disabled"
                       : state == QEL_FTW_WDT_EXPIRED  ? "expired"
                                                       : "error";
    printf("Watchdog timer: %s\n", text);
    // Bit 0 takes precedence over the other bits: a failure value of 3 reports the expired
    // watchdog, 2 reports a power fault, and 0 reports OK.
    if (failure & 1)
        puts("FTW trigger   : watchdog-timer-expired");
    else if (failure)
        puts("FTW trigger   : power-fault");
    else
        puts("FTW trigger   : OK");
    return 0;
}

// -t: a word beginning "res" or "dis", or 1 to 31 seconds; 0 after a message.
int parse_timer(const char *arg, int *timer)
{
    // Only the first three characters are compared, so "reset" and "res" are the same request. The
    // words must be tried before strtol, which would turn them into 0.
    if (strncmp(arg, "res", 3) == 0) {
        *timer = TIMER_RESET;
        return 0;
    }
    if (strncmp(arg, "dis", 3) == 0) {
        *timer = TIMER_DISABLE;
        return 0;
    }
    // Base 0 accepts decimal, hex and octal, so "0x1f" gives 31 and passes. Text without leading
    // digits gives 0 and is refused by the next test with -1.
    long seconds = strtol(arg, nullptr, 0);
    if (seconds < 1) {
        fprintf(stderr, "Error: timer must be > 0\n");
        return -1;
    }
    if (seconds > TIMER_MAX_SECONDS) {
        fprintf(stderr, "Error: timer must be <= 31 seconds\n");
        return -1;
    }
    *timer = int(seconds);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    requests want;
    int c;
    while ((c = getopt_long(argc, argv, "auedst:h", long_options, nullptr)) != -1) {
        switch (c) {
        case 'a':
            want.arm = 1;
            break;
        case 'u':
            want.unarm = 1;
            break;
        case 'e':
            want.enable = 1;
            break;
        case 'd':
            want.disable = 1;
            break;
        case 's':
            want.status = 1;
            break;
        case 't':
            if (parse_timer(optarg, &want.timer) < 0)
                return 1;
            break;
        case 'h':
            usage(argv[0]);
            return 0;
        default:
            usage(argv[0]);
            return 1;
        }
    }
    // The command line is checked in full before the library is opened, so a usage mistake never
    // reaches the hardware.
    if (argc - optind > 1) {
        fprintf(stderr, "Too many arguments\n");
        return 1;
    }
    if (want.arm && want.unarm) {
        fprintf(stderr, "--arm and --unarm flags are mutually exclusive\n");
        return 1;
    }
    if (want.enable && want.disable) {
        fprintf(stderr, "--enable-bypass and --disable-bypass flags are mutually exclusive\n");
        return 1;
    }
    // Status is the default only when nothing at all was asked for. A lone "-t 10" therefore sets
    // the timer without printing a status.
    if (!want.arm && !want.unarm && !want.enable && !want.disable && !want.status &&
        want.timer == TIMER_NONE)
        want.status = 1;

    qel::handle_ptr<qel_ftw_handle, qel_ftw_close> ftw{qel_ftw_open()};
    if (!ftw) {
        fprintf(stderr, "Error: qel_ftw_open: %s\n", strerror(errno));
        return 1;
    }
    const char *label = optind < argc ? argv[optind] : nullptr;
    // The pair step runs first, even for a lone timer request, and its failure ends the run before
    // the watchdog is touched.
    if ((label ? one_pair(ftw.get(), want, label) : all_pairs(ftw.get(), want)) < 0)
        return 1;
    if (set_timer(ftw.get(), want.timer) < 0)
        return 1;
    // Comes after set_timer so that the printed state includes a timer change made in the same
    // run.
    if (want.status && print_watchdog(ftw.get()) < 0)
        return 1;
    return 0;
}
