// Value grammars of the platform database keys, shared by the device families.
// Library-internal: every parser returns 0 on success and -1 when the text fits none of its forms
// (errno untouched), and writes its result only on success.
#pragma once

#include <cstdint>

#include "qelbsp.h"

// Where a device is reached (location spec).
enum plt_loc_kind {
    PLT_LOC_I3C = 1, // i3c:TARGET
    PLT_LOC_MDIO22,  // mdio22:BUS:ADDR
    PLT_LOC_MDIO45,  // mdio45:BUS:ADDR[:EXTRA]
    PLT_LOC_I2C1,    // i2c1:VBUS:ADDR, byte registers
    PLT_LOC_I2C4,    // i2c4:BUS:ADDR, 32-bit registers
};

struct plt_location {
    plt_loc_kind kind;
    int nums; // how many numbers the value held (1 to 3)
    int bus;  // the I3C target for PLT_LOC_I3C
    int addr;
    int extra; // third number of mdio45:B:A:X
};

int plt_parse_location(const char *value, plt_location *out);

// One control or status line (pin spec): [-]cpld:REG.BIT, [-]cpldX:REG.BIT or [-]gpio:CHIP:LINE.
// The public qel_pin_spec; cpld is 0 for the main CPLD, else the letter 'A' to 'D'.
enum plt_pin_kind {
    PLT_PIN_UNSET = QEL_PIN_UNSET,
    PLT_PIN_GPIO = QEL_PIN_GPIO,
    PLT_PIN_CPLD = QEL_PIN_CPLD
};
using plt_pin = qel_pin_spec;

int plt_parse_pin(const char *value, plt_pin *out);

// gpio:CHIP:LINE:VALUE, the line driven before a slot's I2C devices are used.
struct plt_select_line {
    int chip;
    int line;
    int value;
};

int plt_parse_select_line(const char *value, plt_select_line *out);

// cpld:REG:BIT, main-CPLD bit that shows a module in a slot.
int plt_parse_presence(const char *value, int *reg, int *bit);

// cpld:0xREG, main-CPLD register number in hexadecimal.
int plt_parse_register(const char *value, int *reg);

// cpld:REG:MASK or cpldX:REG:MASK.
struct plt_reg_mask {
    int cpld; // 0 for the main CPLD, else 'A' to 'D'
    int reg;
    long long mask;
};

int plt_parse_reg_mask(const char *value, plt_reg_mask *out);

// cpld:<pol>REG.BIT or cpldX:<pol>REG.BIT; polarity '-' releases the reset by setting the bit.
struct plt_phy_reset {
    int cpld;
    int release_by_set;
    int reg;
    int bit;
};

int plt_parse_phy_reset(const char *value, plt_phy_reset *out);

// SFF event spec, one group: cpld:REG:SHIFT:COUNT:P0..., cpldX:REG:WIDTH:MASK or
// phys:COUNT:P0[:P1].
enum plt_sff_event_kind { PLT_SFF_EV_CPLD = 1, PLT_SFF_EV_LETTERED, PLT_SFF_EV_PHYS };

constexpr int PLT_SFF_EV_MAX_PHYS = 16;

struct plt_sff_event {
    plt_sff_event_kind kind;
    int cpld;  // the letter of the lettered form, else 0
    int reg;   // cpld forms
    int shift; // SHIFT of the cpld: form, WIDTH of the lettered form
    int mask;  // lettered form
    int count; // phys listed (cpld: and phys: forms)
    int phys[PLT_SFF_EV_MAX_PHYS];
};

// Tries the forms in the order cpld:, cpldX:, phys:. A listed form must carry exactly COUNT phys
// (at most 16; one or two for phys:).
int plt_parse_sff_event(const char *value, plt_sff_event *out);

// N:M.
int plt_parse_port_pair(const char *value, int pair[2]);

// One, two or four eth numbers separated by colons; returns how many, or -1.
int plt_parse_eth_list(const char *value, int eths[4]);
