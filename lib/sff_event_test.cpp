// The 25G default rule over module EEPROM images: which SFP and QSFP modules get
// auto-negotiation, and with which FEC.

#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "qelbsp.h"

namespace
{

using bytes = std::initializer_list<std::pair<int, int>>;

// A module EEPROM image of 256 bytes: zero everywhere except the identifier, the listed offset and
// value pairs, and the vendor name, so each table row states only the bytes that matter to it.
struct image {
    uint8_t b[256] = {};
    image(int id, bytes set, const char *vendor = "ACME CABLES")
    {
        b[0] = uint8_t(id);
        for (auto [off, v] : set)
            b[off] = uint8_t(v);
        // The name goes to offset 20 for identifier 3 and to 148 for the other identifiers. It is
        // copied after the pairs, so it overwrites a pair that falls in its range, and without a
        // terminator or padding.
        memcpy(b + (id == 3 ? 20 : 148), vendor, strlen(vendor));
    }
};

std::string defaults(const image &m, int present = 1)
{
    // Unit 7 and label "3" are fixed, which is why the expected texts begin with "port 3 phy7". A
    // NULL result becomes the text "NULL", since a std::string cannot be built from a null
    // pointer.
    const char *t = qel_sff_25g_defaults(7, "3", present, m.b);
    return t ? t : "NULL";
}

const std::string OFF = "port 3 phy7 25G default aneg=off FEC=off";
const std::string ON = "port 3 phy7 25G default aneg=on FEC=off";
const std::string RS = "port 3 phy7 25G default aneg=on FEC=rs";

TEST(Sff25gDefaults, SfpModules)
{
    struct c {
        const char *what;
        image m;
        std::string want;
    };
    // Rows differ from a neighbour by few bytes, so a failure points at one rule: connector 0x21
    // with code 13 gives ON, and code 11 in its place gives RS.
    const c cases[] = {
        {"passive copper pigtail, no FEC code", {3, {{2, 0x21}, {36, 13}}}, ON},
        {"passive copper pigtail, RS-FEC code", {3, {{2, 0x21}, {36, 11}}}, RS},
        {"copper code alone", {3, {{36, 12}}}, RS},
        {"passive cable bit", {3, {{8, 0x04}}}, RS},
        {"1000BASE-CX without copper", {3, {{6, 0x04}}}, RS},
        {"TIMBERCON cable", {3, {{2, 0x21}, {36, 13}}, "TIMBERCON INC"}, OFF},
        {"1000BASE-T", {3, {{2, 0x21}, {6, 0x08}}}, OFF},
        {"1000BASE-SX", {3, {{2, 0x21}, {6, 0x01}}}, OFF},
        {"10G Ethernet code", {3, {{2, 0x21}, {3, 0x10}}}, OFF},
        {"LC connector", {3, {{2, 7}, {36, 13}}}, OFF},
        {"optical 25G code", {3, {{2, 0x21}, {36, 2}}}, OFF},
        {"neither copper nor CX", {3, {}}, OFF},
    };
    for (const c &k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_EQ(defaults(k.m), k.want);
    }
}

TEST(Sff25gDefaults, QsfpModules)
{
    struct c {
        const char *what;
        image m;
        std::string want;
    };
    // The connector and the code sit at 130 and 192 here, against 2 and 36 in the SFP table.
    const c cases[] = {
        {"QSFP28 copper pigtail, no FEC code", {17, {{130, 0x21}, {192, 13}}}, ON},
        {"QSFP+ 40G copper cable", {13, {{131, 0x08}}}, RS},
        {"QSFP 1000BASE-CX", {12, {{134, 0x04}}}, RS},
        {"40GBASE-SR4", {17, {{130, 0x21}, {131, 0x04}}}, OFF},
        {"optical code 7", {17, {{130, 0x21}, {192, 7}}}, OFF},
        {"1000BASE-LX", {17, {{130, 0x21}, {134, 0x02}}}, OFF},
        {"TIMBERCON", {17, {{130, 0x21}}, "TIMBERCON"}, OFF},
        {"SFP offsets mean nothing here", {17, {{2, 0x21}, {36, 13}}}, OFF},
        {"another kind of module", {0x18, {{130, 0x21}, {192, 13}}}, OFF},
    };
    for (const c &k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_EQ(defaults(k.m), k.want);
    }
}

TEST(Sff25gDefaults, AbsentModuleAndBadArguments)
{
    // The same bytes give ON in the SFP table, so the OFF below comes from present = 0 alone.
    image cable(3, {{2, 0x21}, {36, 13}});
    EXPECT_EQ(defaults(cable, 0), OFF);
    errno = 0;
    EXPECT_EQ(qel_sff_25g_defaults(0, nullptr, 1, cable.b), nullptr);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(qel_sff_25g_defaults(0, "1", 1, nullptr), nullptr);
    // A long label is cut to the buffer.
    std::string label(300, 'x');
    // 127 characters of the 300-character label's line remain, which with the terminator makes 128
    // bytes.
    EXPECT_EQ(strlen(qel_sff_25g_defaults(0, label.c_str(), 1, cable.b)), 127u);
}

} // namespace
