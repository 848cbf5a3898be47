// Parsers of the value grammars that the database's keys share.

#include <cstdio>
#include <cstring>

#include "plt_keys.h"

namespace
{

// Turns the text values of database keys into structs and numbers by trying one sscanf pattern
// after another and counting the conversions. The parsers share no state and can be called in any
// order. Each scans into locals and copies to the caller at the end, so a half-matched form never
// reaches the output. Numbers read with %i may be decimal, 0x hexadecimal or 0-prefixed octal:
// "010" gives 8.
bool is_cpld_letter(char c)
{
    return c >= 'A' && c <= 'D';
}

} // namespace

int plt_parse_location(const char *value, plt_location *out)
{
    if (!value || !out)
        return -1;
    plt_location l{};
    int a, b, c;
    if (sscanf(value, "i3c:%i", &a) == 1) {
        l = {PLT_LOC_I3C, 1, a, 0, 0};
    } else if (sscanf(value, "mdio22:%i:%i", &a, &b) == 2) {
        l = {PLT_LOC_MDIO22, 2, a, b, 0};
    } else if (int n = sscanf(value, "mdio45:%i:%i:%i", &a, &b, &c); n >= 2) {
        // With two numbers sscanf leaves c unwritten, so it is read only when n is 3; "mdio45:2:3"
        // gives extra 0.
        l = {PLT_LOC_MDIO45, n, a, b, n == 3 ? c : 0};
    } else if (sscanf(value, "i2c1:%i:%i", &a, &b) == 2) {
        l = {PLT_LOC_I2C1, 2, a, b, 0};
    } else if (sscanf(value, "i2c4:%i:%i", &a, &b) == 2) {
        l = {PLT_LOC_I2C4, 2, a, b, 0};
    } else {
        return -1;
    }
    *out = l;
    return 0;
}

int plt_parse_pin(const char *value, plt_pin *out)
{
    if (!value || !out)
        return -1;
    plt_pin p{};
    // One minus is stripped here; a second one matches no form below and fails the parse.
    if (*value == '-') {
        p.invert = 1;
        value++;
    }
    char letter;
    // The main CPLD's form first: "cpld%c:" would otherwise take its colon for a letter.
    if (sscanf(value, "cpld:%i.%i", &p.reg, &p.bit) == 2) {
        p.kind = PLT_PIN_CPLD;
    } else if (sscanf(value, "cpld%c:%i.%i", &letter, &p.reg, &p.bit) == 3 &&
               is_cpld_letter(letter)) {
        p.kind = PLT_PIN_CPLD;
        p.cpld = letter;
    } else if (sscanf(value, "gpio:%i:%i", &p.chip, &p.line) == 2) {
        p.kind = PLT_PIN_GPIO;
    } else {
        // "cpldE:7.1" gets here with reg and bit already stored in p, which is harmless because p
        // is local.
        return -1;
    }
    *out = p;
    return 0;
}

int plt_parse_select_line(const char *value, plt_select_line *out)
{
    plt_select_line s;
    if (!value || !out || sscanf(value, "gpio:%i:%i:%i", &s.chip, &s.line, &s.value) != 3)
        return -1;
    *out = s;
    return 0;
}

int plt_parse_presence(const char *value, int *reg, int *bit)
{
    int r, b;
    if (!value || !reg || !bit || sscanf(value, "cpld:%i:%i", &r, &b) != 2)
        return -1;
    *reg = r;
    *bit = b;
    return 0;
}

int plt_parse_register(const char *value, int *reg)
{
    unsigned r;
    // The literal 0x makes the prefix mandatory: "cpld:0x1f" gives 31, while "cpld:31" fails.
    if (!value || !reg || sscanf(value, "cpld:0x%x", &r) != 1)
        return -1;
    *reg = int(r);
    return 0;
}

int plt_parse_reg_mask(const char *value, plt_reg_mask *out)
{
    if (!value || !out)
        return -1;
    plt_reg_mask m{};
    char letter;
    if (sscanf(value, "cpld:%i:%lli", &m.reg, &m.mask) == 2) {
        m.cpld = 0;
    } else if (sscanf(value, "cpld%c:%i:%lli", &letter, &m.reg, &m.mask) == 3 &&
               is_cpld_letter(letter)) {
        m.cpld = letter;
    } else {
        return -1;
    }
    *out = m;
    return 0;
}

int plt_parse_phy_reset(const char *value, plt_phy_reset *out)
{
    if (!value || !out)
        return -1;
    plt_phy_reset r{};
    char letter, pol;
    // The %c must take the polarity before %i runs, or the minus in "cpld:-0x40.2" would be read
    // as the register's sign.
    if (sscanf(value, "cpld:%c%i.%i", &pol, &r.reg, &r.bit) == 3) {
        r.cpld = 0;
    } else if (sscanf(value, "cpld%c:%c%i.%i", &letter, &pol, &r.reg, &r.bit) == 4 &&
               is_cpld_letter(letter)) {
        r.cpld = letter;
    } else {
        return -1;
    }
    r.release_by_set = pol == '-';
    *out = r;
    return 0;
}

int plt_parse_sff_event(const char *value, plt_sff_event *out)
{
    if (!value || !out)
        return -1;
    plt_sff_event e{};
    int *p = e.phys;
    int n = sscanf(value, "cpld:%i:%i:%i:%i:%i:%i:%i:%i:%i:%i:%i:%i:%i:%i:%i:%i:%i:%i:%i", &e.reg,
                   &e.shift, &e.count, &p[0], &p[1], &p[2], &p[3], &p[4], &p[5], &p[6], &p[7],
                   &p[8], &p[9], &p[10], &p[11], &p[12], &p[13], &p[14], &p[15]);
    if (n >= 3) {
        // The range test comes first, so 3 + e.count cannot overflow. "cpld:0x60:8:3:4:5:6"
        // converts 6 numbers, 3 + 3, and passes; without the last phy it converts 5 and fails.
        if (e.count < 0 || e.count > PLT_SFF_EV_MAX_PHYS || n != 3 + e.count)
            return -1;
        e.kind = PLT_SFF_EV_CPLD;
        *out = e;
        return 0;
    }
    char letter;
    if (sscanf(value, "cpld%c:%i:%i:%i", &letter, &e.reg, &e.shift, &e.mask) == 4 &&
        is_cpld_letter(letter)) {
        e.kind = PLT_SFF_EV_LETTERED;
        e.cpld = letter;
        *out = e;
        return 0;
    }
    n = sscanf(value, "phys:%i:%i:%i", &e.count, &p[0], &p[1]);
    // n counts COUNT itself plus the phys, so "phys:2:0:1" needs n == 3.
    if (n >= 1 && e.count >= 1 && e.count <= 2 && n == 1 + e.count) {
        e.kind = PLT_SFF_EV_PHYS;
        *out = e;
        return 0;
    }
    return -1;
}

int plt_parse_port_pair(const char *value, int pair[2])
{
    int a, b;
    if (!value || !pair || sscanf(value, "%i:%i", &a, &b) != 2)
        return -1;
    pair[0] = a;
    pair[1] = b;
    return 0;
}

int plt_parse_eth_list(const char *value, int eths[4])
{
    int e[4];
    if (!value || !eths)
        return -1;
    int n = sscanf(value, "%i:%i:%i:%i", &e[0], &e[1], &e[2], &e[3]);
    // Three numbers are refused, and so is an empty string, for which sscanf returns EOF.
    if (n != 1 && n != 2 && n != 4)
        return -1;
    // Only the first n elements of e were set, so only those are copied; the caller's remaining
    // elements keep their values.
    memcpy(eths, e, sizeof(int) * size_t(n));
    return n;
}
