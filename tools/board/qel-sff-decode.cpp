// qel-sff-decode: explains the SFP or QSFP module of one port from the cached copy of its
// EEPROM, without touching the module: a full decode, the speeds the port can run with the
// module (-t), or the 25G auto-negotiation and FEC defaults (-i).

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <getopt.h>

#include "board_common.h"
#include "sff_decode.h"

namespace
{

constexpr uint8_t CONNECTOR_LC = 0x07;
constexpr uint8_t CONNECTOR_COPPER_PIGTAIL = 0x21;
constexpr char CABLE_VENDOR[] = "TIMBERCON"; // its cables count as copper whatever they say

void usage(const char *prog)
{
    printf("Usage: %s [options] device_num\n\n"
           "  -l           Use label instead of device_num.\n"
           "  -t           Speed test info.\n"
           "  -i           25G SERDES info.\n"
           "  -h           Display this help information.\n",
           prog);
}

const struct option long_options[] = {
    {"label", no_argument, nullptr, 'l'},
    {"test", no_argument, nullptr, 't'},
    {"info", no_argument, nullptr, 'i'},
    {"help", no_argument, nullptr, 'h'},
    {nullptr, 0, nullptr, 0},
};

// What a module is, from its compliance codes, connector and vendor.
struct module_kind {
    // The flags are not exclusive: the kind functions set each one independently, and
    // print_sff_test_info decides which combinations make sense.
    bool optic_25g = false;
    bool optic_10g = false;
    bool optic_1g = false;
    // Also set by an LC connector alone, so it can be true while all three speed flags are false.
    bool optic = false;
    bool dac = false;
    bool base_t = false;
};

// Both ends are included.
bool in_range(uint8_t v, uint8_t lo, uint8_t hi)
{
    return v >= lo && v <= hi;
}

// name points at the vendor field inside the EEPROM image, which is padded text without a
// terminating NUL, hence memcmp. The comparison covers the 9 letters without the NUL of the
// constant, so whatever follows them in the field is ignored.
bool cable_vendor(const uint8_t *name)
{
    return memcmp(name, CABLE_VENDOR, sizeof(CABLE_VENDOR) - 1) == 0;
}

// SFF-8472 A0h.
module_kind sfp_kind(const uint8_t *e)
{
    module_kind k;
    // Byte 36 is tested twice with ranges that do not overlap: 1 to 4 marks a 25G optic here, 0x0b
    // to 0x0d marks a copper cable below.
    k.optic_25g = in_range(e[36], 1, 4);
    // True when any bit of the upper half of the byte is set: 0x10 counts, 0x0f does not.
    k.optic_10g = e[3] >= 0x10;
    k.optic_1g = (e[6] & 0x03) != 0;
    k.optic = k.optic_25g || k.optic_10g || k.optic_1g || e[2] == CONNECTOR_LC;
    // Any one of these signs is enough. None of them clears an optic flag set above, so
    // contradictory codes stay visible to the caller.
    k.dac = e[2] == CONNECTOR_COPPER_PIGTAIL || cable_vendor(e + 20) ||
            in_range(e[36], 0x0b, 0x0d) || (e[8] & 0x04) || (e[6] & 0x04);
    k.base_t = (e[6] & 0x08) != 0;
    return k;
}

// SFF-8636 upper page 00h.
module_kind qsfp_kind(const uint8_t *e)
{
    module_kind k;
    // The same rules as sfp_kind at the QSFP offsets, except that code 7 also counts as a 25G
    // optic.
    k.optic_25g = in_range(e[192], 1, 4) || e[192] == 7;
    // The mask leaves out bit 3, which the dac test below uses, and bit 7. A byte of 0x08
    // therefore gives dac without optic_10g, while 0x04 gives optic_10g.
    k.optic_10g = (e[131] & 0x77) != 0;
    k.optic_1g = (e[134] & 0x03) != 0;
    k.optic = k.optic_25g || k.optic_10g || k.optic_1g || e[130] == CONNECTOR_LC;
    k.dac = e[130] == CONNECTOR_COPPER_PIGTAIL || cable_vendor(e + 148) ||
            in_range(e[192], 0x0b, 0x0d) || (e[131] & 0x08) || (e[134] & 0x04);
    k.base_t = (e[134] & 0x08) != 0;
    return k;
}

// The speed list, in its fixed order, one bit each.
const char *const SPEEDS[] = {"1000on",  "1000off",  "10000on",  "10000off",
                              "25000on", "25000off", "40000on",  "40000off",
                              "50000on", "50000off", "100000on", "100000off"};
// Bit n stands for SPEEDS[n], and the printing loop relies on that. A new speed needs its string
// and its bit at the same position.
constexpr unsigned S1000_ON = 1u << 0;
constexpr unsigned S1000_OFF = 1u << 1;
constexpr unsigned S10000_ON = 1u << 2;
constexpr unsigned S10000_OFF = 1u << 3;
constexpr unsigned S25000_ON = 1u << 4;
constexpr unsigned S25000_OFF = 1u << 5;
constexpr unsigned S40000_ON = 1u << 6;
constexpr unsigned S40000_OFF = 1u << 7;
constexpr unsigned S50000_ON = 1u << 8;
constexpr unsigned S50000_OFF = 1u << 9;
constexpr unsigned S100000_ON = 1u << 10;
constexpr unsigned S100000_OFF = 1u << 11;
constexpr unsigned S1000 = S1000_ON | S1000_OFF;
constexpr unsigned S10000 = S10000_ON | S10000_OFF;
constexpr unsigned S25000 = S25000_ON | S25000_OFF;
constexpr unsigned S50000 = S50000_ON | S50000_OFF;
constexpr unsigned S100000 = S100000_ON | S100000_OFF;

// Exact and case-sensitive, so SFP28 does not match SFP+.
bool is(const char *type, const char *name)
{
    return strcmp(type, name) == 0;
}

// type and lanes describe the port, k the module in it. dac is tested first, so a copper cable
// that also declares 1000BASE-T gets the cable speeds. A lane count without a rule gives 0, which
// prints as an empty list.
unsigned speeds_for(const module_kind &k, const char *type, int lanes)
{
    if (k.dac) {
        // On a single lane the port type sets the ceiling: a cable in an SFP28 port gives bits 0
        // to 5, that is 1000, 10000 and 25000, each on and off. An unlisted type falls back to
        // 1000.
        if (lanes == 1) {
            if (is(type, "SFP28") || is(type, "QSFP28"))
                return S1000 | S10000 | S25000;
            if (is(type, "SFP+") || is(type, "QSFP"))
                return S1000 | S10000;
            return S1000;
        }
        if (lanes == 2)
            return S50000;
        // 40000off is always offered here, and a QSFP28 port adds both 100000 entries.
        if (lanes == 4)
            return S40000_OFF | (is(type, "QSFP28") ? S100000 : 0);
        return 0;
    }
    if (k.base_t)
        return lanes == 1 ? S1000 : 0;
    // Optics get both forms at 1000 but only the off form above it. On one lane, a module with 1G
    // and 10G codes gives 0x3 | 0x8 = 0xb: 1000on, 1000off, 10000off. On several lanes the
    // per-lane rate is multiplied: 25G makes 50000 on two lanes and 100000 on four, 10G makes
    // 40000 on four.
    unsigned s = 0;
    if (lanes == 1)
        s = (k.optic_1g ? S1000 : 0) | (k.optic_10g ? S10000_OFF : 0) |
            (k.optic_25g ? S25000_OFF : 0);
    else if (lanes == 2)
        s = k.optic_25g ? S50000_OFF : 0;
    else if (lanes == 4)
        s = (k.optic_10g ? S40000_OFF : 0) | (k.optic_25g ? S100000_OFF : 0);
    return s;
}

// db is borrowed from the handle in main, so a port must not outlive it. main fills phy and label
// first, then present and image from the cache, before passing it on.
struct port {
    qel_plt_handle *db;
    int phy;
    const char *label;
    int present;
    uint8_t image[SFF_EEPROM_SIZE];
};

// A classification that cannot be right: its line, then the full decode, so that the operator
// sees the fields that led to it.
int reject(const port &p, const char *why)
{
    // The result of the decode is ignored, so the caller always sees EINVAL. It is set last
    // because the printing before it may change errno.
    printf("port %s phy%d %s.\n", p.label, p.phy, why);
    print_sff_decode(p.phy, p.label, p.present, p.image);
    return qel::fail_with(EINVAL);
}

// Combines three sources: the port type and lane count from the database and the module kind from
// the image. A negative result comes with errno set for the message in main.
int print_sff_test_info(const port &p)
{
    if (!board::me_getf(p.db, "phy%d.sff", p.phy)) {
        printf("port %s phy%d is not an SFF port.\n", p.label, p.phy);
        return qel::fail_with(EINVAL);
    }
    const char *type = board::me_getf(p.db, "phy%d.type", p.phy);
    if (!type) {
        printf("port %s phy%d error reading type.\n", p.label, p.phy);
        return qel::fail_with(EINVAL);
    }
    // An empty port is a valid answer, not an error. The test must come before the image is used,
    // since there is then no module for it to describe.
    if (!p.present) {
        printf("port %s phy%d is not present.\n", p.label, p.phy);
        return 0;
    }
    module_kind k;
    // The first byte tells which of the two layouts the rest of the image follows, so it has to be
    // checked before any other offset is read.
    uint8_t id = p.image[0];
    if (id == SFF_ID_SFP) {
        k = sfp_kind(p.image);
    } else if (sff_id_is_qsfp(id)) {
        k = qsfp_kind(p.image);
    } else {
        printf("port %s phy%d unknown SFF type.\n", p.label, p.phy);
        return qel::fail_with(EINVAL);
    }
    // A copper cable may also declare 1000BASE-T; an optic may be nothing else.
    if (k.optic && (k.dac || k.base_t))
        return reject(p, "bad decode as more than 1 of optic, DAC or BaseT");
    if (!k.optic && !k.dac && !k.base_t)
        return reject(p, "bad decode as unknown");
    // This is the case of an LC connector with no known speed code. Without this test it would
    // reach speeds_for and print an empty list.
    if (k.optic && !k.optic_25g && !k.optic_10g && !k.optic_1g)
        return reject(p, "bad decode as optic with no speed");
    // The entry may list several interfaces separated by colons. Only the first is read, so
    // 4:5:6:7 gives 4, and the lane count of that interface is used for the whole port.
    const char *eth = board::me_getf(p.db, "phy%d.eth", p.phy);
    int first_eth;
    if (!eth || sscanf(eth, "%i", &first_eth) != 1) {
        printf("port %s phy%d bad read of eth.\n", p.label, p.phy);
        return qel::fail_with(EINVAL);
    }
    char key[board::KEY_LEN];
    snprintf(key, sizeof(key), "%s.eth%d.lanes", qel_plt_get_me(p.db), first_eth);
    int lanes;
    if (qel_plt_get_int(p.db, key, &lanes) < 0)
        return qel::fail_with(EINVAL);
    unsigned speeds = speeds_for(k, type, lanes);
    printf("port %s phy%d supported ", p.label, p.phy);
    // Empty until the first speed has been printed, so the commas fall only between entries.
    const char *sep = "";
    for (unsigned i = 0; i < sizeof(SPEEDS) / sizeof(SPEEDS[0]); i++) {
        if (speeds & (1u << i)) {
            printf("%s%s", sep, SPEEDS[i]);
            sep = ", ";
        }
    }
    printf("\n");
    return 0;
}

// Unlike the speed test, this does not stop at an empty port: present is handed on to
// qel_sff_25g_defaults together with the image.
int print_sff_25g_info(const port &p)
{
    if (!board::me_getf(p.db, "phy%d.sff", p.phy)) {
        printf("port %s phy%d Error not SFF port\n", p.label, p.phy);
        return qel::fail_with(EINVAL);
    }
    const char *type = board::me_getf(p.db, "phy%d.type", p.phy);
    if (!type) {
        printf("port %s phy%d Error getting type\n", p.label, p.phy);
        return qel::fail_with(EINVAL);
    }
    // The type is that of the port, not of the module. A port that cannot run 25G is a normal
    // answer and returns 0.
    if (!is(type, "SFP28") && !is(type, "QSFP28")) {
        printf("port %s phy%d is not 25G capable\n", p.label, p.phy);
        return 0;
    }
    const char *text = qel_sff_25g_defaults(p.phy, p.label, p.present, p.image);
    if (!text) {
        // Saved at once because printf may change errno. fail_with then reports the saved value to
        // main.
        int err = errno;
        printf("port %s phy%d 25G Error determining 25G defaults\n", p.label, p.phy);
        return qel::fail_with(err);
    }
    printf("%s\n", text);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    bool by_label = false, test = false, info = false;
    int c;
    while ((c = getopt_long(argc, argv, "ltih", long_options, nullptr)) != -1) {
        switch (c) {
        case 'l':
            by_label = true;
            break;
        case 't':
            test = true;
            break;
        case 'i':
            info = true;
            break;
        case 'h':
            usage(argv[0]);
            return 0;
        default:
            usage(argv[0]);
            return 1;
        }
    }
    // The two modes exclude each other. With neither, the full decode is printed.
    if (test && info) {
        fprintf(stderr, "%s: You can only have one of -t or -i\n", argv[0]);
        return 1;
    }
    if (argc - optind < 1) {
        fprintf(stderr, "%s: Too few arguments specified\n", argv[0]);
        return 1;
    }
    if (argc - optind > 1) {
        fprintf(stderr, "%s: Too many arguments specified\n", argv[0]);
        return 1;
    }
    const char *arg = argv[optind];
    board::plt_ptr db{qel_plt_open(O_RDONLY)};
    if (!db) {
        fprintf(stderr, "Error opening platform database. %s\n", strerror(errno));
        return 1;
    }
    // The braces zero every member, the whole image included, before the fields are filled one by
    // one.
    port p{};
    p.db = db.get();
    if (by_label) {
        if (qel_plt_find_phy_from_label(p.db, arg, &p.phy) < 0) {
            fprintf(stderr, "Error with label %s lookup. %s.\n", arg, strerror(errno));
            return 1;
        }
    } else {
        p.phy = int(strtol(arg, nullptr, 0));
    }
    // No range check on the phy number is made: a number without a label entry in the database is
    // refused here. With -l the label is also read back from the database, so both ways print the
    // same text.
    p.label = board::me_getf(p.db, "phy%d.label", p.phy);
    if (!p.label) {
        fprintf(stderr, "Error getting label for phy%d. %s\n", p.phy, strerror(ENOENT));
        return 1;
    }
    // Tested before the cache is read, so a port of another kind gets this plain message rather
    // than a cache error.
    if (!board::me_getf(p.db, "phy%d.sff", p.phy)) {
        printf("port %s phy%d is not an SFF port.\n", p.label, p.phy);
        return 1;
    }
    // Must succeed before any of the three modes below, as all of them work from present and
    // image.
    if (qel_sff_read_cache_file(p.phy, &p.present, p.image) < 0) {
        fprintf(stderr, "Error with qel_sff_read_cache_file. %s\n", strerror(errno));
        return 1;
    }
    if (test) {
        if (print_sff_test_info(p) < 0) {
            fprintf(stderr, "Error with print_sff_test_info. %s\n", strerror(errno));
            return 1;
        }
    } else if (info) {
        if (print_sff_25g_info(p) < 0) {
            fprintf(stderr, "Error with print_sff_25g_info. %s\n", strerror(errno));
            return 1;
        }
    } else if (print_sff_decode(p.phy, p.label, p.present, p.image) < 0) {
        fprintf(stderr, "Error with print_sff_decode. %s\n", strerror(errno));
        return 1;
    }
    return 0;
}
