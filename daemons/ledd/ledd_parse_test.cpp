/*
 * Feeds the ledd parsers literal spec and counter text, then hand-built netlink datagrams, and
 * compares the results with known values. Datagram writes the raw bytes: begin opens a message,
 * attr appends to it, and end fills in its length, so a message has no valid length until end has
 * run. walk passes the bytes to walk_link_messages and collects what it reports. Lengths can be
 * falsified in attr, end and walk, which is how the tests for broken input are made.
 */
#include "ledd_parse.h"

#include <cstring>
#include <vector>

#include <gtest/gtest.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>

using namespace ledd;

TEST(LedSpec, Forms)
{
    // The last three are the expected ec_reg, gpio_chip and pin. A rejected text must leave them
    // 0, as in a fresh led_spec. Numbers follow %i, so 0x52 is hexadecimal and 010 is octal,
    // giving 8.
    struct Case {
        const char *text;
        bool ok;
        int kind;
        uint32_t reg, chip, pin;
    } cases[] = {
        {"gpio:1:7", true, LED_GPIO, 0, 1, 7},
        {"ngpio:3", true, LED_NGPIO, 0, 0, 3},
        {"iopec:0x52", true, LED_IOPEC, 0x52, 0, 0},
        {"iopec:010 trailing", true, LED_IOPEC, 8, 0, 0},
        {"gpio:1", false, LED_NONE, 0, 0, 0},
        {"led:1", false, LED_NONE, 0, 0, 0},
        {"", false, LED_NONE, 0, 0, 0},
    };
    for (const auto &c : cases) {
        led_spec s;
        EXPECT_EQ(parse_led_spec_text(c.text, &s), c.ok) << c.text;
        EXPECT_EQ(s.kind, c.kind) << c.text;
        EXPECT_EQ(s.ec_reg, c.reg) << c.text;
        EXPECT_EQ(s.gpio_chip, c.chip) << c.text;
        EXPECT_EQ(s.pin, c.pin) << c.text;
    }
}

TEST(DiskCounter, SectorsReadPlusWritten)
{
    // The third and seventh numbers count: 20000 + 40000 = 60000. The next line gives 3 + 7 = 10
    // despite the leading blanks, and empty text counts as 0.
    EXPECT_EQ(disk_counter("1000 0 20000 500 2000 0 40000 1000 0 1500 1500\n"), 60000u);
    EXPECT_EQ(disk_counter("   1    2    3    4    5    6    7    8"), 10u);
    EXPECT_EQ(disk_counter(""), 0u);
}

namespace
{

// A datagram built message by message, attribute by attribute.
struct Datagram {
    std::vector<uint8_t> bytes;

    // Returns an offset, not a pointer, because a later resize may move the bytes.
    size_t begin(uint16_t type)
    {
        size_t at = bytes.size();
        bytes.resize(at + NLMSG_HDRLEN + sizeof(ifinfomsg));
        nlmsghdr h{};
        h.nlmsg_type = type;
        memcpy(&bytes[at], &h, sizeof h);
        return at;
    }
    // claimed replaces the length written in the header, while the real data is still appended. A
    // six-byte name has length 4 + 6 = 10 and takes 12 bytes with its padding.
    void attr(uint16_t type, const void *data, size_t len, int claimed = -1)
    {
        size_t at = bytes.size();
        bytes.resize(at + RTA_ALIGN(RTA_LENGTH(len)));
        rtattr a{uint16_t(claimed >= 0 ? claimed : RTA_LENGTH(len)), type};
        memcpy(&bytes[at], &a, sizeof a);
        memcpy(&bytes[at + RTA_LENGTH(0)], data, len);
    }
    void end(size_t at, int claimed = -1)
    {
        uint32_t len = claimed >= 0 ? uint32_t(claimed) : uint32_t(bytes.size() - at);
        // The length is the first member of nlmsghdr, so it goes at the very start of the message.
        memcpy(&bytes[at], &len, sizeof len);
    }
    std::vector<link_info> walk(int len = -1) const
    {
        std::vector<link_info> seen;
        walk_link_messages(bytes.data(), len >= 0 ? len : int(bytes.size()),
                           [&](const link_info &l) { seen.push_back(l); });
        return seen;
    }
};

const uint8_t kMac[6] = {0x00, 0x1b, 0xc5, 0x10, 0x20, 0x0a};

} // namespace

TEST(LinkMessages, NameAndAddressOfEachNewLink)
{
    Datagram d;
    size_t m = d.begin(RTM_NEWLINK);
    d.attr(IFLA_IFNAME, "Port3", 6);
    d.attr(IFLA_ADDRESS, kMac, 6);
    d.end(m);
    m = d.begin(RTM_DELLINK); // other types are skipped
    d.attr(IFLA_IFNAME, "eth9", 5);
    d.end(m);
    m = d.begin(RTM_NEWLINK);
    // An attribute of no interest stands first, so the address is found only by stepping over it.
    d.attr(IFLA_MTU, "\0\0\0\0", 4);
    d.attr(IFLA_ADDRESS, kMac, 6);
    d.end(m);

    auto seen = d.walk();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_TRUE(seen[0].has_name);
    EXPECT_EQ(seen[0].name, "Port3");
    EXPECT_TRUE(seen[0].has_address);
    EXPECT_EQ(format_mac(seen[0].address), "00:1b:c5:10:20:0a");
    EXPECT_FALSE(seen[1].has_name);
    EXPECT_TRUE(seen[1].has_address);
}

TEST(LinkMessages, BadMessageLengthsEndTheWalk)
{
    // 8 and 15 are below the 16-byte header and 4096 exceeds the datagram. The valid second
    // message must stay unreported too.
    for (int claimed : {8, 15, 4096}) {
        Datagram d;
        size_t m = d.begin(RTM_NEWLINK);
        d.attr(IFLA_IFNAME, "Port1", 6);
        d.end(m, claimed);
        m = d.begin(RTM_NEWLINK);
        d.attr(IFLA_IFNAME, "Port2", 6);
        d.end(m);
        EXPECT_TRUE(d.walk().empty()) << claimed;
    }
    // A message cut off by the end of what was received is not read past the end.
    Datagram d;
    size_t m = d.begin(RTM_NEWLINK);
    d.attr(IFLA_IFNAME, "Port1", 6);
    d.end(m);
    EXPECT_TRUE(d.walk(int(d.bytes.size()) - 4).empty());
    EXPECT_TRUE(d.walk(15).empty());
    // A new-link message with no room for attributes names nothing.
    Datagram h;
    m = h.begin(RTM_NEWLINK);
    // 20 covers the 16-byte header but not the 16-byte ifinfomsg behind it. The link is still
    // reported, with nothing known about it.
    h.end(m, 20);
    auto seen = h.walk();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_FALSE(seen[0].has_name);
    EXPECT_FALSE(seen[0].has_address);
}

TEST(LinkMessages, ShortOrBrokenAttributes)
{
    // An address of fewer than six bytes is no address.
    Datagram a;
    size_t m = a.begin(RTM_NEWLINK);
    a.attr(IFLA_ADDRESS, kMac, 2);
    a.end(m);
    auto seen = a.walk();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_FALSE(seen[0].has_address);

    // A name without its terminator ends with its attribute.
    Datagram n;
    m = n.begin(RTM_NEWLINK);
    n.attr(IFLA_IFNAME, "Port7XYZ", 5);
    n.attr(IFLA_ADDRESS, kMac, 6);
    n.end(m);
    seen = n.walk();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].name, "Port7");

    // An attribute that claims less than its header, or more than the message holds, ends
    // the attribute walk: nothing after it is found.
    for (int claimed : {2, 200}) {
        Datagram b;
        m = b.begin(RTM_NEWLINK);
        b.attr(IFLA_MTU, "\0\0\0\0", 4, claimed);
        b.attr(IFLA_IFNAME, "Port1", 6);
        b.end(m);
        seen = b.walk();
        ASSERT_EQ(seen.size(), 1u) << claimed;
        EXPECT_FALSE(seen[0].has_name) << claimed;
    }
}
