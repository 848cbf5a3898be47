// The SFF module EEPROM decode: every table below is indexed by the code it names, and a code
// past the end of its table shows the table's first entry.

#include "sff_decode.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace
{

// SFF-8024 identifiers (byte 0).
const char *const IDENTIFIERS[] = {
    "Unknown or unspecified",
    "GBIC",
    "Module/connector soldered to motherboard (using SFF-8472)",
    "SFP/SFP+/SFP28 and later",
    "300 pin XBI",
    "XENPAK",
    "XFP",
    "XFF",
    "XFP-E",
    "XPAK",
    "X2",
    "DWDM-SFP/SFP+ (not using SFF-8472)",
    "QSFP (INF-8438)",
    "QSFP+ or later with SFF-8636 or SFF-8436 management interface (SFF-8436, SFF-8635, SFF-8665, "
    "SFF-8685 et al.)",
    "CXP or later",
    "Shielded Mini Multilane HD 4X",
    "Shielded Mini Multilane HD 8X",
    "QSFP28 or later with SFF-8636 management interface (SFF-8665 et al.)",
    "CXP2 (aka CXP28) or later",
    "CDFP (Style 1/Style2)",
    "Shielded Mini Multilane HD 4X Fanout Cable",
    "Shielded Mini Multilane HD 8X Fanout Cable",
    "CDFP (Style 3)",
    "microQSFP",
    "QSFP-DD Double Density 8X Pluggable Transceiver (INF-8628)",
    "OSFP 8X Pluggable Transceiver",
    "SFP-DD Double Density 2X Pluggable Transceiver",
    "DSFP Dual Small Form Factor Pluggable Transceiver",
    "x4 MiniLink/OcuLink",
    "x8 MiniLink",
    "QSFP+ or later with Common Management Interface Specification (CMIS)",
};

// SFF-8024 connector types (SFP byte 2, QSFP byte 130).
const char *const CONNECTORS[] = {
    "Unknown or unspecified",
    "SC (Subscriber Connector)",
    "Fibre Channel Style 1 copper connector",
    "Fibre Channel Style 2 copper connector",
    "BNC/TNC (Bayonet/Threaded Neill-Concelman)",
    "Fibre Channel coax headers",
    "Fiber Jack",
    "LC (Lucent Connector)",
    "MT-RJ (Mechanical Transfer - Registered Jack)",
    "MU (Multiple Optical)",
    "SG",
    "Optical Pigtail",
    "MPO 1x12 (Multifiber Parallel Optic)",
    "MPO 2x16",
    "Reserved",
    "Reserved",
    "Reserved",
    "Reserved",
    "Reserved",
    "Reserved",
    "Reserved",
    "Reserved",
    "Reserved",
    "Reserved",
    "Reserved",
    "Reserved",
    "Reserved",
    "Reserved",
    "Reserved",
    "Reserved",
    "Reserved",
    "Reserved",
    "HSSDC II (High Speed Serial Data Connector)",
    "Copper pigtail",
    "RJ45 (Registered Jack)",
    "No separable connector",
    "MXC 2x16",
    "CS optical connector",
    "SN (previously Mini CS) optical connector",
    "MPO 2x12",
    "MPO 1x16",
};

// SFF-8024 extended compliance codes (SFP byte 36, QSFP byte 192).
const char *const EXTENDED_COMPLIANCE[] = {
    "Unspecified",
    "100G AOC (Active Optical Cable) or 25GAUI C2M AOC. Providing a worst BER of 5 \xC3\x97 10-5",
    "100GBASE-SR4 or 25GBASE-SR",
    "100GBASE-LR4 or 25GBASE-LR",
    "100GBASE-ER4 or 25GBASE-ER",
    "100GBASE-SR10",
    "100G CWDM4",
    "100G PSM4 Parallel SMF",
    "100G ACC (Active Copper Cable) or 25GAUI C2M ACC. Providing a worst BER of 5 \xC3\x97 10-5",
    "Obsolete (assigned before 100G CWDM4 MSA required FEC)",
    "Reserved",
    "100GBASE-CR4, 25GBASE-CR CA-25G-L or 50GBASE-CR2 with RS (Clause91) FEC",
    "25GBASE-CR CA-25G-S or 50GBASE-CR2 with BASE-R (Clause 74 Fire code) FEC",
    "25GBASE-CR CA-25G-N or 50GBASE-CR2 with no FEC",
    "10 Mb/s Single Pair Ethernet (802.3cg, Clause 146/147, 1000 m copper)",
    "Reserved",
    "40GBASE-ER4",
    "4 x 10GBASE-SR",
    "40G PSM4 Parallel SMF",
    "G959.1 profile P1I1-2D1 (10709 MBd, 2km, 1310 nm SM)",
    "G959.1 profile P1S1-2D2 (10709 MBd, 40km, 1550 nm SM)",
    "G959.1 profile P1L1-2D2 (10709 MBd, 80km, 1550 nm SM)",
    "10GBASE-T with SFI electrical interface",
    "100G CLR4",
    "100G AOC or 25GAUI C2M AOC. Providing a worst BER of 10-12 or below",
    "100G ACC or 25GAUI C2M ACC. Providing a worst BER of 10-12 or below",
    "100GE-DWDM2 (DWDM transceiver using 2 wavelengths on a 1550 nm DWDM grid with a reach up to "
    "80 km)",
    "100G 1550nm WDM (4 wavelengths)",
    "10GBASE-T Short Reach (30 meters)",
    "5GBASE-T",
    "2.5GBASE-T",
    "40G SWDM4",
    "100G SWDM4",
    "100G PAM4 BiDi",
    "4WDM-10 MSA (10km version of 100G CWDM4 with same RS(528,514) FEC in host system)",
    "4WDM-20 MSA (20km version of 100GBASE-LR4 with RS(528,514) FEC in host system)",
    "4WDM-40 MSA (40km reach with APD receiver and RS(528,514) FEC in host system)",
    "100GBASE-DR (Clause 140), CAUI-4 (no FEC)",
    "100G-FR or 100GBASE-FR1 (Clause 140), CAUI-4 (no FEC)",
    "100G-LR or 100GBASE-LR1 (Clause 140), CAUI-4 (no FEC)",
    "100G-SR1 (P802.3db, Clause tbd), CAUI-4 (no FEC)",
    "100GBASE-SR1, 200GBASE-SR2 or 400GBASE-SR4 (P802.3db, Clause tbd)",
    "100GBASE-FR1 (P802.3cu, Clause 140)",
    "100GBASE-LR1 (P802.3cu, Clause 140)",
    "Reserved",
    "Reserved",
    "Reserved",
    "Reserved",
    "Active Copper Cable with 50GAUI, 100GAUI-2 or 200GAUI-4 C2M. Providing a worst BER of 10-6 or "
    "below",
    "Active Optical Cable with 50GAUI, 100GAUI-2 or 200GAUI-4 C2M. Providing a worst BER of 10-6 "
    "or below",
    "Active Copper Cable with 50GAUI, 100GAUI-2 or 200GAUI-4 C2M. Providing a worst BER of "
    "2.6x10-4 for ACC, 10-5 for AUI, or below",
    "Active Optical Cable with 50GAUI, 100GAUI-2 or 200GAUI-4 C2M. Providing a worst BER of "
    "2.6x10-4 for AOC, 10-5 for AUI, or below",
    "Reserved",
    "Reserved",
    "Reserved",
    "Reserved",
    "Reserved",
    "Reserved",
    "Reserved",
    "Reserved",
    "Reserved",
    "Reserved",
    "Reserved",
    "100GBASE-CR1, 200GBASE-CR2 or 400GBASE-CR4 (P802.3ck, Clause 162)",
    "50GBASE-CR, 100GBASE-CR2, or 200GBASE-CR4",
    "50GBASE-SR, 100GBASE-SR2, or 200GBASE-SR4",
    "50GBASE-FR or 200GBASE-DR4",
    "200GBASE-FR4",
    "200G 1550 nm PSM4",
    "50GBASE-LR",
    "200GBASE-LR4",
    "400GBASE-DR4 (802.3, Clause 124), 100GAUI-1 C2M (Annex 120G)",
    "400GBASE-FR4 (802.3cu, Clause 151)",
    "400GBASE-LR4-6 (802.3cu, Clause 151)",
};

// Encodings: SFF-8472 (SFP byte 11) and SFF-8636 (QSFP byte 139) number them differently.
const char *const SFP_ENCODINGS[] = {
    "Unspecified", "8B/10B",          "4B/5B",   "NRZ",
    "Manchester",  "SONET Scrambled", "64B/66B", "256B/257B (transcoded FEC-enabled data)",
    "PAM4",
};
// The two tables part at codes 4 to 6: code 5 is 64B/66B here but SONET Scrambled in
// SFP_ENCODINGS, so each decode must use the table of its own module kind.
const char *const QSFP_ENCODINGS[] = {
    "Unspecified",
    "8B/10B",
    "4B/5B",
    "NRZ",
    "SONET Scrambled",
    "64B/66B",
    "Manchester",
    "256B/257B (transcoded FEC-enabled data)",
    "PAM4",
};

// QSFP byte 129, bits 7-6.
const char *const POWER_CLASSES[] = {
    "Power Class 1 Module (1.5W max. Power consumption)",
    "Power Class 2 Module (2.0W max. Power consumption)",
    "Power Class 3 Module (2.5W max. Power consumption)",
    "Power Class 4 Module (3.5W max. Power consumption)",
};

// QSFP byte 147, bits 7-4.
const char *const TRANSMITTER_TECHNOLOGIES[] = {
    "850 nm VCSEL",
    "1310 nm VCSEL",
    "1550 nm VCSEL",
    "1310 nm FP",
    "1310 nm DFB",
    "1550 nm DFB",
    "1310 nm EML",
    "1550 nm EML",
    "Others",
    "1490 nm DFB",
    "Copper cable unequalized",
    "Copper cable passive equalized",
    "Copper cable, near and far end limiting active equalizers",
    "Copper cable, far end limiting active equalizers",
    "Copper cable, near end limiting active equalizers",
    "Copper cable, linear active equalizers",
};

// The names of the bits of the compliance bytes, bit 0 first.
struct bit_names {
    // Matched by value in bit_name, so a row's place in the table does not matter.
    int byte;
    // Indexed by bit number, and printed with %s. A row with fewer than eight names would leave
    // null pointers at its end, which is why reserved bits have a text too.
    const char *bit[8];
};
// Bytes 3 to 10 and 62 belong to the SFP layout, 131 to 138 to the QSFP one. The two ranges do not
// overlap, so one table serves both, and the byte number alone finds the row.
const bit_names COMPLIANCE_BITS[] = {
    {3,
     {
         "Infiniband Compliance 1X Copper Passive",
         "Infiniband Compliance 1X Copper Active",
         "Infiniband Compliance 1X LX",
         "Infiniband Compliance 1X SX",
         "10G Ethernet Compliance 10GBASE-SR",
         "10G Ethernet Compliance 10GBASE-LR",
         "10G Ethernet Compliance 10GBASE-LRM",
         "10G Ethernet Compliance 10GBASE-ER",
     }},
    {4,
     {
         "SONET Compliance OC-48, short reach",
         "SONET Compliance OC-48, intermediate reach",
         "SONET Compliance OC-48, long reach",
         "SONET Compliance SONET reach specifier bit 2",
         "SONET Compliance SONET reach specifier bit 1",
         "SONET Compliance OC-192, short reach",
         "ESCON SMF, 1310nm Laser",
         "ESCON MMF, 1310nm LED",
     }},
    {5,
     {
         "SONET Compliance OC-3, short reach",
         "SONET Compliance OC-3, single mode, intermediate reach",
         "SONET Compliance OC-3, single mode, long reach",
         "byte 5 bit 3 Reserved",
         "SONET Compliance OC-12, short reach",
         "SONET Compliance OC-12, single mode, intermediate reach",
         "SONET Compliance OC-12, single mode, long reach",
         "byte 5 bit 7 Reserved",
     }},
    {6,
     {
         "Ethernet Compliance 1000BASE-SX",
         "Ethernet Compliance 1000BASE-LX",
         "Ethernet Compliance 1000BASE-CX",
         "Ethernet Compliance 1000BASE-T",
         "Ethernet Compliance 100BASE-LX/LX10",
         "Ethernet Compliance 100BASE-FX",
         "Ethernet Compliance BASE-BX10",
         "Ethernet Compliance BASE-PX",
     }},
    {7,
     {
         "Fibre Channel Technology Electrical inter-enclosure (EL)",
         "Fibre Channel Technology Longwave laser (LC)",
         "Fibre Channel Technology Shortwave laser, linear Rx (SA)",
         "Fibre Channel Link Length medium distance (M)",
         "Fibre Channel Link Length long distance (L)",
         "Fibre Channel Link Length intermediate distance (I)",
         "Fibre Channel Link Length short distance (S)",
         "Fibre Channel Link Length very long distance (V)",
     }},
    {8,
     {
         "byte 8 bit 0 Reserved",
         "byte 8 bit 1 Reserved",
         "SFP+ Cable Technology Passive Cable",
         "SFP+ Cable Technology Active Cable",
         "Fibre Channel Technology Longwave laser (LL)",
         "Fibre Channel Technology Shortwave laser with OFC (SL)",
         "Fibre Channel Technology Shortwave laser w/o OFC (SN)",
         "Fibre Channel Technology Electrical intra-enclosure (EL)",
     }},
    {9,
     {
         "Fibre Channel Transmission Media Single Mode (SM)",
         "byte 9 bit 1 Reserved",
         "Fibre Channel Transmission Media Multimode, 50um (M5, M5E)",
         "Fibre Channel Transmission Media Multimode, 62.5um (M6)",
         "Fibre Channel Transmission Media Video Coax (TV)",
         "Fibre Channel Transmission Media Miniature Coax (MI)",
         "Fibre Channel Transmission Media Twisted Pair (TP)",
         "Fibre Channel Transmission Media Twin Axial Pair (TW)",
     }},
    {10,
     {
         "Fibre Channel Speed 100 MBytes/sec",
         "Fibre Channel Speed See byte 62 Fibre Channel Speed 2",
         "Fibre Channel Speed 200 MBytes/sec",
         "Fibre Channel Speed 3200 MBytes/sec",
         "Fibre Channel Speed 400 MBytes/sec",
         "Fibre Channel Speed 1600 MBytes/sec",
         "Fibre Channel Speed 800 MBytes/sec",
         "Fibre Channel Speed 1200 MBytes/sec",
     }},
    {62,
     {
         "Fibre Channel Speed 2 64 GFC",
         "byte 62 bit 1 Reserved",
         "byte 62 bit 2 Reserved",
         "byte 62 bit 3 Reserved",
         "byte 62 bit 4 Reserved",
         "byte 62 bit 5 Reserved",
         "byte 62 bit 6 Reserved",
         "byte 62 bit 7 Reserved",
     }},
    {131,
     {
         "10/40G Ethernet Compliance 40G Active Cable (XLPPI)",
         "10/40G Ethernet Compliance 40GBASE-LR4",
         "10/40G Ethernet Compliance 40GBASE-SR4",
         "10/40G Ethernet Compliance 40GBASE-CR4",
         "10/40G Ethernet Compliance 10GBASE-SR",
         "10/40G Ethernet Compliance 10GBASE-LR",
         "10/40G Ethernet Compliance 10GBASE-LRM",
         "10/40G Ethernet Compliance Extended Codes",
     }},
    {132,
     {
         "SONET Compliance OC 48 short reach",
         "SONET Compliance OC 48, intermediate reach",
         "SONET Compliance OC 48, long reach",
         "SONET Compliance 40G OTN (OTU3B/OTU3C)",
         "byte 132 bit 4 Reserved",
         "byte 132 bit 5 Reserved",
         "byte 132 bit 6 Reserved",
         "byte 132 bit 7 Reserved",
     }},
    {133,
     {
         "byte 133 bit 0 Reserved",
         "byte 133 bit 1 Reserved",
         "byte 133 bit 2 Reserved",
         "byte 133 bit 3 Reserved",
         "SAS/SATA compliance SAS 3.0G",
         "SAS/SATA compliance SAS 6.0G",
         "byte 133 bit 6 Reserved SAS",
         "byte 133 bit 7 Reserved SAS",
     }},
    {134,
     {
         "Gigabit Ethernet Compliance 1000BASE-SX",
         "Gigabit Ethernet Compliance 1000BASE-LX",
         "Gigabit Ethernet Compliance 1000BASE-CX",
         "Gigabit Ethernet Compliance 1000BASE-T",
         "byte 134 bit 4 Reserved",
         "byte 134 bit 5 Reserved",
         "byte 134 bit 6 Reserved",
         "byte 134 bit 7 Reserved",
     }},
    {135,
     {
         "Fibre Channel Transmitter Technology Electrical inter-enclosure (EL)",
         "Fibre Channel Transmitter Technology Longwave laser (LC)",
         "byte 135 bit 2 Reserved",
         "Fibre Channel link length Medium (M)",
         "Fibre Channel link length Long distance (L)",
         "Fibre Channel link length Intermediate distance (I)",
         "Fibre Channel link length Short distance (S)",
         "Fibre Channel link length Very long distance (V)",
     }},
    {136,
     {
         "byte 136 bit 0 Reserved",
         "byte 136 bit 1 Reserved",
         "byte 136 bit 2 Reserved",
         "byte 136 bit 3 Reserved",
         "Fibre Channel Transmitter Technology Longwave Laser (LL)",
         "Fibre Channel Transmitter TechnologyShortwave laser w OFC (SL)",
         "Fibre Channel Transmitter Technology Shortwave laser w/o OFC (SN)",
         "Fibre Channel Transmitter Technology Electrical intra-enclosure",
     }},
    {137,
     {
         "Fibre Channel transmission media Single Mode (SM)",
         "Fibre Channel transmission media Multi-mode 50um (OM3)",
         "Fibre Channel transmission media Multi-mode 50m (M5)",
         "Fibre Channel transmission media Multi-mode 62.5m (M6)",
         "Fibre Channel transmission media Video Coax (TV)",
         "Fibre Channel transmission media Miniature Coax (MI)",
         "Fibre Channel transmission media Shielded Twisted Pair (TP)",
         "Fibre Channel transmission media Twin Axial Pair (TW)",
     }},
    {138,
     {
         "Fibre Channel Speed 100 Mbytes/Sec",
         "byte 138 bit 1 Reserved",
         "Fibre Channel Speed 200 Mbytes/Sec",
         "byte 138 bit 3 Reserved",
         "Fibre Channel Speed 400 Mbytes/Sec",
         "Fibre Channel Speed 1600 Mbytes/Sec",
         "Fibre Channel Speed 800 Mbytes/Sec",
         "Fibre Channel Speed 1200 Mbytes/Sec",
     }},
};

// A table's entry for a code, entry 0 for a code past its end.
template <size_t N> const char *name_of(const char *const (&table)[N], unsigned code)
{
    // N comes from the array itself, so a table can grow without a change here. SFP_ENCODINGS has
    // nine entries: code 8 gives "PAM4", code 9 and above give "Unspecified". Entry 0 must
    // therefore stay a text that suits an unknown code.
    return table[code < N ? code : 0];
}

// Finds the row by a linear search. bit must be 0 to 7, as the loop in print_bit_list ensures. A
// byte without a row gives an empty string, so its set bits would show as blank lines rather than
// fail.
const char *bit_name(int byte, int bit)
{
    for (const bit_names &b : COMPLIANCE_BITS)
        if (b.byte == byte)
            return b.bit[bit];
    return "";
}

// Prints the decode of one module straight to stdout. identifier() suits any module, but sfp() and
// qsfp() read the same array by different layouts, so the caller must choose by byte 0. Nothing
// here changes the data, so the methods can be called in any order; only the order of the output
// depends on it.
class decoder
{
  public:
    // Keeps both pointers without copying, so the label and the EEPROM bytes must outlive the
    // decoder.
    decoder(int phy, const char *label, const uint8_t *e) : phy_(phy), label_(label), e_(e) {}

    // Prints the raw byte next to its name, so a code past the table still shows its value: 0x03
    // gives "byte 0 0x03 SFP/SFP+/SFP28 and later".
    void identifier() const { line(0, "%s", name_of(IDENTIFIERS, e_[0])); }
    void sfp() const;
    void qsfp() const;

  private:
    // "LABEL phyN " and the rest of the line.
    __attribute__((format(printf, 2, 3))) void head(const char *fmt, ...) const
    {
        // Unlike line(), this adds no newline: the caller ends the line in its own format or with
        // a later printf, as the diagnostics text in sfp() does. In the format attribute the
        // hidden this counts as argument 1, so fmt is number 2.
        printf("%s phy%d ", label_, phy_);
        va_list ap;
        va_start(ap, fmt);
        vprintf(fmt, ap);
        va_end(ap);
    }
    // "LABEL phyN byte B 0xVV " and the rest of the line.
    __attribute__((format(printf, 3, 4))) void line(int byte, const char *fmt, ...) const
    {
        // The raw value is fetched here from the byte number, so callers pass only what they make
        // of it. Passing the wrong number would print a value that does not belong to the text
        // after it.
        printf("%s phy%d byte %d 0x%2.2x ", label_, phy_, byte, e_[byte]);
        va_list ap;
        va_start(ap, fmt);
        vprintf(fmt, ap);
        va_end(ap);
        printf("\n");
    }
    // Prints nothing at all for a zero byte.
    void print_bit_list(int byte) const;
    // first and last are both included in the field.
    void print_text_field(int first, int last, const char *caption) const;
    void vendor_oui(int first) const
    {
        // Reads three bytes from first on, in hex: 0x00, 0x01, 0x02 print as 00.01.02.
        printf("    Vendor OUI: %2.2x.%2.2x.%2.2x\n", e_[first], e_[first + 1], e_[first + 2]);
    }
    void sfp_lengths() const;
    void qsfp_wavelength() const;

    int phy_;
    const char *label_;
    // Offsets are those of the module's own memory map. The highest one read is 219, the end of
    // the QSFP date code, so the array must hold at least 220 bytes.
    const uint8_t *e_;
};

// A compliance byte that is not zero: its value and the name of every set bit.
void decoder::print_bit_list(int byte) const
{
    // Most modules fill few of these bytes, so zero ones are left out to keep the list short.
    if (!e_[byte])
        return;
    printf("    byte %d 0x%2.2x\n", byte, e_[byte]);
    // Walks from bit 0 up, the order of the names in the table: 0x30 in byte 3 prints 10GBASE-SR,
    // then 10GBASE-LR.
    for (int bit = 0; bit < 8; bit++)
        if (e_[byte] & (1u << bit))
            printf("        %s\n", bit_name(byte, bit));
}

// A text field without its trailing spaces and NULs; its first character always stays.
void decoder::print_text_field(int first, int last, const char *caption) const
{
    // Zero-filled, so the copied field is always followed by a NUL although the EEPROM text has
    // none. That holds for fields of up to 255 bytes; the longest one asked for here has 16.
    char text[256] = {};
    memcpy(text, e_ + first, size_t(last - first + 1));
    // Starts near the end of the buffer, not of the field, and first runs back over the zero fill.
    // It stops at the first other character, so spaces inside a name stay: "AB C" padded to 16
    // bytes prints as "AB C". A field of spaces alone prints as one space, because index 0 is not
    // touched.
    for (int i = 254; i > 0 && (text[i] == ' ' || text[i] == '\0'); i--)
        text[i] = '\0';
    printf("    %s: %s\n", caption, text);
}

// Bytes 14 to 19 have two meanings, chosen by bits 2 and 3 of byte 8, the passive and active cable
// bits in COMPLIANCE_BITS. In both cases a zero byte means no value is given, and its line is left
// out.
void decoder::sfp_lengths() const
{
    // Passive or active cables give their attenuation and length in the fibre lengths' place.
    if (e_[8] & 0x0c) {
        // Multipliers in metres for byte 19, picked by its top two bits; two bits give 0 to 3, so
        // the index stays inside the table.
        static const double UNITS[] = {0.1, 1, 10, 100};
        if (e_[14])
            line(14, "Copper Cable Attenuation at 12.9 GHz %d dB", e_[14]);
        if (e_[15])
            line(15, "Copper Cable Attenuation at 25.78 GHz %d dB", e_[15]);
        // Whole metres for a cable, where the fibre branch below counts the same byte in tens of
        // metres.
        if (e_[18])
            line(18, "Link Length (Active or Copper) %d m", e_[18]);
        // The low six bits are the count: 0x05 is 5 x 0.1 = 0.5 m, 0x43 is 3 x 1 = 3 m and 0x8a is
        // 10 x 10 = 100 m. The test is on the whole byte, so 0x40 still prints a line, with length
        // 0.
        if (e_[19])
            line(19, "Link Length (Active or Copper) %f m", (e_[19] & 0x3f) * UNITS[e_[19] >> 6]);
        // Without this return the same bytes would be printed a second time as fibre lengths.
        return;
    }
    // Bytes 14 and 15 give the single-mode reach in two units, kilometres and hundreds of metres.
    // A 10 km module may hold 10 and 100, and then shows both 10 km and 10000 m.
    if (e_[14])
        line(14, "Link Length (single mode) %d km", e_[14]);
    if (e_[15])
        line(15, "Link Length (single mode) %d m", e_[15] * 100);
    // From here on the unit is ten metres: a value of 30 prints as 300 m.
    if (e_[16])
        line(16, "Link Length (50 um, OM2) %d m", e_[16] * 10);
    if (e_[17])
        line(17, "Link Length (62.5 um, OM1) %d m", e_[17] * 10);
    if (e_[18])
        line(18, "Link Length (50 um, OM4) %d m", e_[18] * 10);
    if (e_[19])
        line(19, "Link Length (50 um, OM3) %d m", e_[19] * 10);
}

// Decodes by the SFF-8472 layout of the A0h page. The lines come out in a fixed order that is not
// quite that of the bytes: byte 36 leads the compliance codes, and byte 62 is listed with bytes 3
// to 10.
void decoder::sfp() const
{
    line(2, "Media Connector %s", name_of(CONNECTORS, e_[2]));
    head("Table 5-3 Tranceiver Compliance Codes\n");
    printf("    byte 36 0x%2.2x %s\n", e_[36], name_of(EXTENDED_COMPLIANCE, e_[36]));
    // Byte 62 extends the Fibre Channel speeds of byte 10, whose bit 1 refers to it, so it follows
    // directly.
    for (int byte : {3, 4, 5, 6, 7, 8, 9, 10, 62})
        print_bit_list(byte);
    line(11, "Encoding Mechanism %s", name_of(SFP_ENCODINGS, e_[11]));
    // 0xff is not a rate but says that byte 12 is too small for it. The largest rate the other
    // branch can show is 254 x 100 = 25400 MBd.
    if (e_[12] == 0xff) {
        head("Signaling Rate\n");
        printf("    byte 66 0x%2.2x Signaling Rate maximum %d MBd\n", e_[66], e_[66] * 250);
        printf("    byte 67 0x%2.2x Signaling Rate minimum %d MBd\n", e_[67], e_[67] * 250);
    } else {
        // Counts 100 MBd: 103 prints as 10300 MBd.
        line(12, "Signaling Rate nominal %d MBd", e_[12] * 100);
    }
    sfp_lengths();
    head("Vendor Fields\n");
    print_text_field(20, 35, "Vendor Name");
    // The three OUI bytes, 37 to 39, lie between the name and the part number and are binary, so
    // they cannot go through print_text_field.
    vendor_oui(37);
    print_text_field(40, 55, "Vendor PN");
    print_text_field(56, 59, "Vendor Rev");
    print_text_field(68, 83, "Vendor SN");
    print_text_field(84, 91, "Vendor Date Code");
    // Leaves the line open for the text below to finish. 0x40 is monitoring and 0x20 internal
    // calibration, the bits that qel-sff tests before it dumps live values. So 0x68 reads as
    // internally calibrated, and 0x50 as externally calibrated.
    head("byte 92 0x%2.2x Diagnostic Monitoring ", e_[92]);
    if (e_[92] & 0x40)
        printf("supported %s\n", e_[92] & 0x20 ? "internally calibrated" : "externally calibrated");
    else
        printf("not supported\n");
}

// Optical modules give their wavelength; copper cables (a media bit from 4 up in byte 137)
// their attenuation.
void decoder::qsfp_wavelength() const
{
    // Below 16 means that bits 4 to 7 are all clear, so a byte 137 of zero counts as optical too.
    // The choice matters because bytes 186 and 187 are one 16-bit wavelength on an optical module
    // but two separate attenuations on a cable.
    if (e_[137] < 16) {
        // High byte first, in units of 1/20 nm: 0x66 and 0x58 give 0x6658, which is 26200, so 1310
        // nm.
        unsigned wavelength = unsigned(e_[186] << 8 | e_[187]);
        // Ten times finer than the wavelength, at 1/200 nm: 0x0514 is 1300, so 6.5 nm.
        unsigned tolerance = unsigned(e_[188] << 8 | e_[189]);
        if (wavelength)
            head("bytes 186-187 0x%4.4x Wavelength %f nm\n", wavelength, wavelength / 20.0);
        if (tolerance)
            head("bytes 188-189 0x%4.4x Wavelength Tolerance %f nm\n", tolerance,
                 tolerance / 200.0);
        return;
    }
    // On a cable each byte is an attenuation in whole dB, and zero again leaves the line out.
    if (e_[186])
        line(186, "Copper Cable Attenuation at 2.5 GHz %d dB", e_[186]);
    if (e_[187])
        line(187, "Copper Cable Attenuation at 5.0 GHz %d dB", e_[187]);
}

// Decodes by the QSFP layout, where the module's description starts at byte 128; the bytes below
// that, apart from the identifier, are not used.
void decoder::qsfp() const
{
    // The shift leaves 0 to 3 and the table has four entries, so no range check is needed: 0xc0
    // gives index 3, Power Class 4.
    line(129, "%s", POWER_CLASSES[e_[129] >> 6]);
    line(130, "Media Connector %s", name_of(CONNECTORS, e_[130]));
    head("Table 33 Compliance Codes\n");
    printf("    byte 192 0x%2.2x %s\n", e_[192], name_of(EXTENDED_COMPLIANCE, e_[192]));
    // The compliance bytes are contiguous here, unlike in the SFP layout, so a plain range covers
    // them.
    for (int byte = 131; byte <= 138; byte++)
        print_bit_list(byte);
    line(139, "Encoding Mechanism %s", name_of(QSFP_ENCODINGS, e_[139]));
    // Counts 100 Mb/s: 103 prints as 10300.
    line(140, "SBit Rate nominal %d MBs", e_[140] * 100);
    // As for SFP modules, a zero length is left out. The units differ from byte to byte:
    // kilometres here, 2 m steps for OM3, single metres for the rest.
    if (e_[142])
        line(142, "Link Length (single mode) %d km", e_[142]);
    // 2 m steps: 75 prints as 150 m.
    if (e_[143])
        line(143, "Link Length (OM3) %d m", e_[143] * 2);
    if (e_[144])
        line(144, "Link Length (OM2) %d m", e_[144]);
    if (e_[145])
        line(145, "Link Length (OM1) %d m", e_[145]);
    if (e_[146])
        line(146, "Link Length (Copper or active cable) %d m", e_[146]);
    // Two fields in one byte: the low four bits are separate flags, the high four a technology
    // code. 0xa0 has no flag set and code 10, "Copper cable unequalized".
    uint8_t tech = e_[147];
    // Prints the raw byte as a heading; the indented lines below explain it.
    line(147, "Device Technology");
    printf(tech & 0x01 ? "    Transmitter tunable\n" : "    Transmitter not tunable\n");
    printf(tech & 0x02 ? "    APD detector\n" : "    Pin detector\n");
    printf(tech & 0x04 ? "    Cooled transmitter device\n" : "    Uncooled transmitter device\n");
    printf(tech & 0x08 ? "    Active wavelength control\n" : "    No wavelength control\n");
    // Four bits can only give 0 to 15 and the table has all 16 entries, so it is indexed directly,
    // without name_of.
    printf("    %s\n", TRANSMITTER_TECHNOLOGIES[tech >> 4]);
    head("Vendor Fields\n");
    print_text_field(148, 163, "Vendor Name");
    vendor_oui(165);
    print_text_field(168, 183, "Vendor PN");
    // Only two bytes long in this layout, against four for SFP. The bytes right after it, from 186
    // on, are the ones qsfp_wavelength reads.
    print_text_field(184, 185, "Vendor Rev");
    print_text_field(196, 211, "Vendor SN");
    print_text_field(212, 219, "Vendor Date Code");
    qsfp_wavelength();
    // Shown as raw hex only, with no decode of the bits. Byte 192 appears a second time here,
    // after its compliance name further up.
    for (int byte = 192; byte <= 195; byte++)
        line(byte, "Option Values");
}

} // namespace

// Entry point of the decode: prints to stdout and returns 0 on every path, an empty cage and an
// unknown module kind included. label goes to a %s, so it must be a valid string.
int print_sff_decode(int phy, const char *label, int present, const uint8_t eeprom[SFF_EEPROM_SIZE])
{
    // Tested before anything else, so the EEPROM bytes of an empty cage are not looked at.
    if (!present) {
        printf("port %s phy%d is not present.\n", label, phy);
        return 0;
    }
    decoder d(phy, label, eeprom);
    d.identifier();
    // Byte 0 picks the layout. Reading a module by the wrong one would print plausible but
    // meaningless values, as the same offsets hold different things.
    if (eeprom[0] == SFF_ID_SFP)
        d.sfp();
    else if (sff_id_is_qsfp(eeprom[0]))
        d.qsfp();
    // other module kinds: the identifier alone
    return 0;
}
