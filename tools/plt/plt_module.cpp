// The module mode of the loader: the numbering state of a plug-in module and the fix-up codes
// that turn the templates of its plt db file into database keys and values.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "plt_module.h"
#include "plt_steps.h"

namespace
{

constexpr char ANY[] = "";

// The table entry is a starting point only: module_fixup_init copies st into the caller's state,
// and that copy is what the fix-up codes advance, so a second load of the same slot begins from
// the same numbers.
struct fixup_record {
    const char *parts[2]; // base part numbers (first eight characters) sharing the record
    char slot;
    module_fixup_state st;
};

// Fields not given here (next_phy, next_bp, the MAC pool) are set at load; polarity_lane and
// polarity_b start at 0 in every record.
constexpr module_fixup_state rec(int next_eth, int major, int minor, int step, int e, char slot,
                                 int g, int k, int l, int i0, int i1, int m0, int m1,
                                 const int (&pol)[8], int q, int r, int group_lanes,
                                 int group_count, char u, int v)
{
    module_fixup_state s{};
    s.next_eth = next_eth;
    s.port_major = major;
    s.port_minor = minor;
    s.lane_step = step;
    s.value_e = e;
    s.slot_letter = slot;
    s.count_g = g;
    s.value_k = k;
    s.value_l = l;
    s.pair_i[0] = i0;
    s.pair_i[1] = i1;
    s.pair_m[0] = m0;
    s.pair_m[1] = m1;
    for (int i = 0; i < 8; i++)
        s.polarity_a[i] = pol[i];
    s.value_q = q;
    s.count_r = r;
    s.group_lanes = group_lanes;
    s.group_count = group_count;
    s.match_u = u;
    s.value_v = v;
    return s;
}

// A 1 in a polarity table means the lane is swapped: polarity_bit and polarity_mask XOR the entry
// into the text's bit, so 0 leaves the text as it stands.
constexpr int POL0[8] = {0, 0, 0, 0, 0, 0, 0, 0};
constexpr int POL_A[8] = {0, 1, 0, 0, 1, 1, 1, 1};
constexpr int POL_B[8] = {0, 0, 0, 0, 1, 1, 0, 0};

// A value of -1 switches a feature off: with count_r, group_lanes or value_v below zero, codes R,
// T and V give empty text and the line sets nothing. The advance steps test for this too, so a
// disabled counter stays at -1 instead of creeping up to a valid number.
const fixup_record module_fixup_tables[] = {
    {{"VNKA0204", "VNKA0205"},
     'A',
     rec(28, 2, 52, 1, 16, 'A', 32, 46, 2, 0, 0, 0, 0, POL_A, 100, 0, 4, 2, 'C', -1)},
    {{"VNKA0204", "VNKA0205"},
     'B',
     rec(36, 2, 28, 1, 17, 'B', 48, 62, 3, 0, 0, 0, 0, POL_B, 101, 2, 4, 3, 'C', -1)},
    {{"VNKA0204", "VNKA0205"},
     'C',
     rec(44, 3, 0, 1, 24, 'C', 64, 0, 4, 2, 0, 3, 0, POL0, 0, -1, -1, 0, 'C', -1)},
    {{"VNKA0204", "VNKA0205"},
     'D',
     rec(60, 4, 0, 1, 32, 'D', 80, 0, 5, 2, 2, 4, 0, POL0, 0, -1, -1, 0, 'C', -1)},
    {{"VNKA0202", ANY},
     'A',
     rec(12, 0, 0, 1, 1, 'A', 32, 46, 1, 0, 0, 0, 0, POL0, 0, -1, -1, 0, 'A', 1)},
    {{"VNKA0203", "VNKA0228"},
     'A',
     rec(16, 2, 11, -1, 16, 'A', 32, 46, 3, 0, 0, 0, 0, POL0, 100, 0, 4, 0, 'B', -1)},
    {{"VNKA0203", "VNKA0228"},
     'B',
     rec(24, 3, 11, -1, 24, 'B', 48, 62, 2, 0, 0, 0, 0, POL0, 101, 2, 4, 0, 'B', -1)},
    {{"VNKA0225", "VNKA0226"},
     'A',
     rec(28, 2, 16, 1, 16, 'A', 32, 46, 2, 0, 0, 0, 0, POL_A, 100, 0, 4, 1, 'C', -1)},
    {{"VNKA0225", "VNKA0226"},
     'B',
     rec(36, 2, 8, 1, 17, 'B', 48, 62, 3, 0, 0, 0, 0, POL_B, 101, 2, 8, 0, 'C', -1)},
    {{"VNKA0225", "VNKA0226"},
     'C',
     rec(44, 3, 0, 1, 24, 'C', 64, 0, 4, 2, 56, 3, 0, POL0, 0, -1, -1, 0, 'C', -1)},
    {{"VNKA0004", ANY},
     'A',
     rec(16, 0, 7, -1, 3, 'A', 32, 46, 14, 0, 0, 0, 0, POL0, 255, -1, -1, 0, 'A', -1)},
};

// The NPU lane of each port_minor, for code S.
constexpr int lane_map[16] = {4, 5, 6, 7, 12, 13, 14, 15, 20, 21, 22, 23, 28, 29, 30, 31};

// Text longer than FIXUP_LEN - 1 characters is cut. Going through "%s" keeps percent signs in the
// text literal.
void copy_field(const char *text, char out[FIXUP_LEN])
{
    snprintf(out, FIXUP_LEN, "%s", text);
}

// Prints a module file's template with up to two integer arguments. The template is text of
// an installed file, never a printf format: only plain integer and character conversions
// (with flags, width and precision) are accepted, each turned into a format of our own.
// Anything else leaves the output empty.
bool format_template(const char *tmpl, const int *args, int nargs, char out[FIXUP_LEN])
{
    size_t len = 0;
    int used = 0;
    out[0] = 0;
    // Appends to out and keeps it terminated after every piece. Once the field is full, n becomes
    // 0 and further pieces are dropped without an error.
    auto put = [&](const char *s) {
        size_t n = strlen(s);
        if (len + n > FIXUP_LEN - 1)
            n = FIXUP_LEN - 1 - len; // cut to the field length
        memcpy(out + len, s, n);
        len += n;
        out[len] = 0;
    };
    for (const char *p = tmpl; *p;) {
        if (*p != '%') {
            char c[2] = {*p++, 0};
            put(c);
            continue;
        }
        if (p[1] == '%') {
            put("%");
            p += 2;
            continue;
        }
        // The longest accepted conversion fits: the percent sign, five flags, three width digits,
        // a point, three precision digits, the letter and the terminator make 15 characters.
        // Raising any of these limits means enlarging spec.
        char spec[16] = "%";
        size_t n = 1;
        const char *q = p + 1;
        while (*q && strchr("-+ #0", *q) && n < 6)
            spec[n++] = *q++;
        int digits = 0;
        while (*q >= '0' && *q <= '9' && digits < 3) {
            spec[n++] = *q++;
            digits++;
        }
        if (*q == '.') {
            spec[n++] = *q++;
            digits = 0;
            while (*q >= '0' && *q <= '9' && digits < 3) {
                spec[n++] = *q++;
                digits++;
            }
        }
        // The test for the end of the text must come first, since strchr also finds the
        // terminating zero and would accept a template ending in a bare "%". A template with more
        // conversions than arguments is refused here; one with fewer just ignores the rest.
        if (!*q || !strchr("diuxXoc", *q) || used >= nargs) {
            fprintf(stderr, "Refusing module template %s: unsupported conversion\n", tmpl);
            out[0] = 0;
            return false;
        }
        spec[n++] = *q++;
        spec[n] = 0;
        char piece[FIXUP_LEN + 1024];
        // spec is one conversion checked above, with a width and precision below 1000.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        snprintf(piece, sizeof(piece), spec, args[used++]);
#pragma GCC diagnostic pop
        put(piece);
        p = q;
    }
    return true;
}

void format1(const char *tmpl, int v, char out[FIXUP_LEN])
{
    format_template(tmpl, &v, 1, out);
}

// The arguments are taken in order, so a template with a single conversion prints a and never b.
void format2(const char *tmpl, int a, int b, char out[FIXUP_LEN])
{
    const int args[2] = {a, b};
    format_template(tmpl, args, 2, out);
}

// Lane advance by n, the state change of code X and part of a port advance.
void lane_advance(module_fixup_state *st, int n)
{
    // Lane groups hold 12 lanes, and the wrap happens on reaching exactly 12. Starting from
    // group_lanes 4 and group_count 2, two advances by 4 give 8 and then 12, which becomes lane 0
    // of group 3.
    if (st->group_lanes >= 0) {
        st->group_lanes += n;
        if (st->group_lanes == 12) {
            st->group_lanes = 0;
            st->group_count++;
        }
    }
    // Goes up by one for each call, whatever n is: it counts advances, not lanes.
    st->count_g++;
    if (st->polarity_lane >= 0)
        st->polarity_lane += n;
    // lane_step may be -1, for modules whose ports are numbered downwards: from port_minor 11 an
    // advance by 4 leads to 7.
    st->port_minor += n * st->lane_step;
}

// Codes Y and Z: the module's MAC address of the pool index in text, then a port advance by n.
void module_mac_fixup(module_fixup_state *st, const char *text, char out[FIXUP_LEN], int n)
{
    long index = strtol(text, nullptr, 10);
    if (index >= st->mac_pool_size)
        fprintf(stderr, "MAC index exceeds MAC pool size for slot %c\n", st->slot_letter);
    uint8_t mac[6];
    mac_add(st->mac_base, uint32_t(index), mac);
    snprintf(out, FIXUP_LEN, "%2.2x:%2.2x:%2.2x:%2.2x:%2.2x:%2.2x", mac[0], mac[1], mac[2], mac[3],
             mac[4], mac[5]);

    // The counters move only after the address is written, so the MAC line has to be the last line
    // of its port: each later line already gets the numbers of the next one. For example, code Y
    // takes next_eth from 28 to 32 and next_phy up by one.
    st->next_phy++;
    st->next_eth += n;
    st->count_r += st->count_r >= 0;
    lane_advance(st, n);
}

// Code H and N: bit b of the text's first character, swapped by the lane's polarity.
void polarity_bit(const module_fixup_state *st, const int32_t pol[8], const char *r,
                  char out[FIXUP_LEN])
{
    // The characters '0' and '1' differ in their lowest bit, so the mask yields the digit's value.
    // On lane 1 of POL_A a text of "0" comes out as "1"; lanes past the eighth keep the text's
    // bit.
    int b = r[0] & 1;
    int lane = st->polarity_lane;
    if (lane >= 0 && lane < 8)
        b ^= pol[lane];
    snprintf(out, FIXUP_LEN, "%d", b);
}

// Codes O and P: a four-lane swap mask, swapped by the polarity of the port's lanes.
void polarity_mask(const module_fixup_state *st, const int32_t pol[8], const char *r,
                   char out[FIXUP_LEN])
{
    // Bit i of the mask belongs to lane polarity_lane + i. With POL_A at lane 0 the entries 0, 1,
    // 0, 0 turn mask 0 into 2; at lane 4 all four are 1, and mask 5 becomes a.
    unsigned m = unsigned(strtol(r, nullptr, 16)) & 0xF;
    for (int i = 0; i < 4; i++) {
        int lane = st->polarity_lane + i;
        if (lane >= 0 && lane < 8)
            m ^= unsigned(pol[lane]) << i;
    }
    snprintf(out, FIXUP_LEN, "%x", m);
}

} // namespace

// Compares eight characters, so any suffix after the base part number is ignored, while a shorter
// part number does not match. The result points into the constant table, or is null if no record
// fits both part and slot.
const module_fixup_state *module_fixup_record(const char *partno, char slot)
{
    for (const fixup_record &r : module_fixup_tables) {
        for (const char *part : r.parts) {
            if (*part && strncmp(partno, part, 8) == 0 && r.slot == slot)
                return &r.st;
        }
    }
    return nullptr;
}

// A leading capital letter is a code and the rest of the field its argument; other fields are
// copied whole. Empty output is the signal to plt_module_set that nothing is to be set, and the
// return value is 0 in all cases. Codes W to Z change the state, so each field must be passed
// through exactly once and in file order.
int phymod_fix_line(module_fixup_state *st, const char *field, char out[FIXUP_LEN])
{
    char code = field[0];
    if (code < 'A' || code > 'Z') {
        copy_field(field, out);
        return 0;
    }
    const char *r = field + 1;
    // Codes that do not apply rely on this to leave empty text. It also means out must not share
    // memory with field, which is still to be read.
    out[0] = 0;
    switch (code) {
    // Needed for literal text that itself begins with a capital letter, which would otherwise be
    // taken as a code: "ABC" yields "BC".
    case 'A':
        copy_field(r, out);
        break;
    case 'B':
        format1(r, st->next_phy, out);
        break;
    case 'C':
        format1(r, st->next_eth, out);
        break;
    case 'D':
        format1(r, st->next_bp, out);
        break;
    case 'E':
        format1(r, st->value_e, out);
        break;
    case 'F':
        format1(r, st->slot_letter, out);
        break;
    case 'G':
        format1(r, st->count_g, out);
        break;
    case 'H':
        polarity_bit(st, st->polarity_a, r, out);
        break;
    case 'I':
        format2(r, st->pair_i[0], st->pair_i[1], out);
        break;
    case 'J':
        format2(r, st->port_major, st->port_minor, out);
        break;
    case 'K':
        format1(r, st->value_k, out);
        break;
    case 'L':
        format1(r, st->value_l, out);
        break;
    case 'M':
        format2(r, st->pair_m[0], st->pair_m[1], out);
        break;
    case 'N':
        polarity_bit(st, st->polarity_b, r, out);
        break;
    case 'O':
        polarity_mask(st, st->polarity_a, r, out);
        break;
    case 'P':
        polarity_mask(st, st->polarity_b, r, out);
        break;
    case 'Q': {
        // A file can offer both forms of a setting and the module picks one. With value_q 255 only
        // text without "%x" is copied; with another nonzero value only text with "%x" is used, so
        // 100 prints as 64; with 0 neither gives output.
        bool hex = strstr(r, "%x") != nullptr;
        if (st->value_q == 255) {
            if (!hex)
                copy_field(r, out);
        } else if (st->value_q != 0 && hex) {
            format1(r, st->value_q, out);
        }
        break;
    }
    case 'R':
        if (st->count_r >= 0)
            format1(r, st->count_r, out);
        break;
    case 'S':
        // The lane map covers port_minor 0 to 15; another port_minor has no lane.
        if (st->port_minor < 0 || st->port_minor >= 16) {
            fprintf(stderr, "No lane for port_minor %d in %s: nothing set\n", st->port_minor,
                    field);
            break;
        }
        format2(r, st->port_major, lane_map[st->port_minor], out);
        break;
    case 'T':
        if (st->group_lanes >= 0)
            format2(r, st->group_count, st->group_lanes, out);
        break;
    case 'U':
        // The letter after the code selects the module type. match_u is a nonzero letter in every
        // record, so a match proves that field + 2 is still within the string.
        if (r[0] == st->match_u)
            copy_field(field + 2, out);
        break;
    case 'V':
        if (st->value_v >= 0)
            format1(r, st->value_v, out);
        break;
    case 'W':
        // Rounds down to a multiple of four, the first port of a quad: 11 becomes 8. The output
        // stays empty.
        st->port_minor &= ~3;
        break;
    case 'X':
        // Only a '4' right after the code advances four lanes; any other text advances one.
        lane_advance(st, r[0] == '4' ? 4 : 1);
        break;
    case 'Y':
        module_mac_fixup(st, r, out, 4);
        break;
    case 'Z':
        module_mac_fixup(st, r, out, 1);
        break;
    }
    return 0;
}

int module_fixup_init(qel_plt_handle *h, char slot, module_fixup_state *st)
{
    const char *partno = qel_plt_me_get(h, "assembly.partno");
    if (!partno) {
        errno = ENOENT;
        return -1;
    }
    const module_fixup_state *record = module_fixup_record(partno, slot);
    if (!record) {
        fprintf(stderr, "Could not find correct module info for %s slot %c\n", partno, slot);
        errno = ENOENT;
        return -1;
    }
    *st = *record;

    const char *me = qel_plt_get_me(h);
    char key[PLT_NAME_LEN];
    // Numbering continues at the first index without an entry, so the board's and earlier modules'
    // entries must already be in the database when this runs. A gap in the numbering ends the
    // search there.
    for (st->next_phy = 0;; st->next_phy++) {
        snprintf(key, sizeof(key), "%s.phy%d.label", me, st->next_phy);
        if (!qel_plt_get(h, key))
            break;
    }
    for (st->next_bp = 0;; st->next_bp++) {
        snprintf(key, sizeof(key), "%s.bp%d.init_speed", me, st->next_bp);
        if (!qel_plt_get(h, key))
            break;
    }

    snprintf(key, sizeof(key), "%s.slot%c.eth.mac", me, st->slot_letter);
    if (qel_plt_get_mac(h, key, st->mac_base) < 0) {
        if (!errno)
            errno = ENOENT;
        fprintf(stderr, "Error with module MAC address pool %s %s\n", key, strerror(errno));
        return -1;
    }
    snprintf(key, sizeof(key), "%s.slot%c.eth.macs", me, st->slot_letter);
    // Cleared so that a stale errno is not taken for the cause. If the call leaves it at 0, a key
    // that exists is reported as EINVAL and an absent one as ENOENT.
    errno = 0;
    if (qel_plt_get_int(h, key, &st->mac_pool_size) < 0) {
        if (!errno)
            errno = qel_plt_get(h, key) ? EINVAL : ENOENT;
        fprintf(stderr, "Error with module MAC address pool size %s %s\n", key, strerror(errno));
        return -1;
    }
    return 0;
}

// The key is fixed before the value, so a MAC code in the value advances the state only after the
// key has its number. Both are always run, even if the key comes out empty: a line such as "X4=1"
// sets nothing but still moves the lanes on by four. A later failure does not undo these advances.
int plt_module_set(qel_plt_handle *h, const char *key, const char *value, module_fixup_state *st)
{
    char k[FIXUP_LEN], v[FIXUP_LEN];
    phymod_fix_line(st, key, k);
    phymod_fix_line(st, value, v);
    if (!k[0] || !v[0])
        return 0;
    char full[PLT_NAME_LEN];
    // A result as long as the buffer or longer means the key was cut, and setting it would store
    // the value under a wrong name.
    if (snprintf(full, sizeof(full), "%s.%s", qel_plt_get_me(h), k) >= int(sizeof(full))) {
        fprintf(stderr, "%s Error with key creation.\n", __func__);
        errno = ENAMETOOLONG;
        return -1;
    }
    if (qel_plt_set(h, full, v) < 0) {
        fprintf(stderr, "%s Error with key insertion. %s=%s\n", __func__, k, v);
        return -1;
    }
    return 0;
}
