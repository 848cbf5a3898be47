// Internal view of the cage handle and the line calls, shared by the cage family and the
// module-event family.
#pragma once

#include <cstdint>

#include "qelbsp.h"

// The lines of a cage, in the order of their "phyN.pin.NAME" keys.
enum sff_pin_index {
    SFF_PIN_PRESENT,
    SFF_PIN_TX_FAULT,
    SFF_PIN_RX_LOS,
    SFF_PIN_IRQ,
    SFF_PIN_TX_DISABLE,
    SFF_PIN_RATE_SELECT_0,
    SFF_PIN_RATE_SELECT_1,
    SFF_PIN_LP_MODE,
    SFF_PIN_RESET,
    SFF_PIN_MODSEL,
    SFF_PINS
};

constexpr int SFF_CACHE_SIZE = 256;
constexpr int SFF_NO_EVENT_CPLD = -1;

struct qel_sff_port {
    int bus;            // virtual I2C bus of the module EEPROM
    int spec;           // 8431 or 8436; 0 for a phy without one
    int present;        // the last value read
    uint8_t identifier; // byte 0 of the module EEPROM at the last selection
    uint8_t *cache;     // SFF_CACHE_SIZE bytes; NULL for a phy that is no cage
    uint8_t type;
    qel_pin_spec pins[SFF_PINS];
};

struct qel_sff_handle {
    int port_count;
    qel_sff_port *ports;
    qel_cpld_handle *cplds; // NULL when no present line is a CPLD bit
    int event_cpld;         // CPLD in event mode, SFF_NO_EVENT_CPLD for none
};

// Reads a line's logical value (level XOR invert); EOPNOTSUPP for an unset line. cplds may be
// NULL when the line is no CPLD bit.
int sff_pin_read(qel_cpld_handle *cplds, const qel_pin_spec *pin, uint32_t *value);
// Drives a line to the logical value v & 1.
int sff_pin_drive(qel_cpld_handle *cplds, const qel_pin_spec *pin, int v);
