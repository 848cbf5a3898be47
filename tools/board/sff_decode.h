// Field-by-field explanation of a cached SFP (SFF-8472 A0h) or QSFP (SFF-8636 upper page 00h)
// module EEPROM, with the code names of SFF-8024, SFF-8472 and SFF-8636.
#pragma once

#include <cstdint>

constexpr int SFF_EEPROM_SIZE = 256;

// Identifiers (byte 0) of the two layouts: SFF-8472 and the three of SFF-8636.
constexpr uint8_t SFF_ID_SFP = 3;
constexpr uint8_t SFF_ID_QSFP = 12;
constexpr uint8_t SFF_ID_QSFP_PLUS = 13;
constexpr uint8_t SFF_ID_QSFP28 = 17;

inline bool sff_id_is_qsfp(uint8_t id)
{
    return id == SFF_ID_QSFP || id == SFF_ID_QSFP_PLUS || id == SFF_ID_QSFP28;
}

// Prints the decode on standard output, each line naming the port's label and phy; a module
// that is not present gets one line. Returns 0.
int print_sff_decode(int phy, const char *label, int present,
                     const uint8_t eeprom[SFF_EEPROM_SIZE]);
