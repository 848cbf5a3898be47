/*
 * Turns text and raw netlink bytes into plain values. For netlink, walk_link_messages steps
 * through a buffer, read_link takes the address and name of each new-link message with
 * find_rtattr, and the callback receives the result before the walk moves on. Nothing is kept
 * between calls.
 */
#include "ledd_parse.h"

#include <cstdio>
#include <cstring>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>

namespace ledd
{

namespace
{

constexpr int MAC_LEN = 6;
constexpr int NLMSG_HEADER_LEN = 16;
constexpr int LINK_ATTRS_OFFSET = 32; // message header plus the interface record
constexpr int RTA_HEADER_LEN = 4;

int align4(int n)
{
    // Netlink pads to 4 bytes: 13 becomes 16, 16 stays 16.
    return (n + 3) & ~3;
}

} // namespace

bool parse_led_spec_text(const char *text, led_spec *spec)
{
    int a = 0, b = 0;
    bool matched = false;
    // The prefix must match from the first character, so ngpio:5 does not also match the gpio
    // form. %i takes decimal, 0x hex or leading-zero octal.
    if (sscanf(text, "iopec:%i", &a) == 1) {
        spec->kind = LED_IOPEC;
        spec->ec_reg = uint32_t(a);
        matched = true;
    }
    if (sscanf(text, "ngpio:%i", &a) == 1) {
        spec->kind = LED_NGPIO;
        spec->pin = uint32_t(a);
        matched = true;
    }
    if (sscanf(text, "gpio:%i:%i", &a, &b) == 2) {
        spec->kind = LED_GPIO;
        spec->gpio_chip = uint32_t(a);
        spec->pin = uint32_t(b);
        matched = true;
    }
    return matched;
}

const void *find_rtattr(int type, const void *first, int bytes)
{
    const auto *p = static_cast<const uint8_t *>(first);
    while (bytes > RTA_HEADER_LEN - 1) {
        rtattr a;
        memcpy(&a, p, sizeof a);
        // A length below the header could stall the loop, and one above bytes would reach past the
        // data.
        if (a.rta_len < RTA_HEADER_LEN || a.rta_len > bytes)
            return nullptr;
        if (a.rta_type == type)
            return p;
        // The last attribute may lack its padding: 13 bytes left minus a step of 16 gives -3,
        // which ends the loop.
        int step = align4(a.rta_len);
        p += step;
        bytes -= step;
    }
    return nullptr;
}

namespace
{

link_info read_link(const uint8_t *msg, int len)
{
    link_info info;
    const uint8_t *attrs = msg + LINK_ATTRS_OFFSET;
    int bytes = len - LINK_ATTRS_OFFSET;
    if (bytes <= 0)
        return info;
    // The kernel's attributes are trusted no further than their own lengths say.
    if (const void *a = find_rtattr(IFLA_ADDRESS, attrs, bytes)) {
        rtattr h;
        memcpy(&h, a, sizeof h);
        if (h.rta_len - RTA_HEADER_LEN >= MAC_LEN) {
            memcpy(info.address, static_cast<const uint8_t *>(a) + RTA_HEADER_LEN, MAC_LEN);
            info.has_address = true;
        }
    }
    if (const void *a = find_rtattr(IFLA_IFNAME, attrs, bytes)) {
        rtattr h;
        memcpy(&h, a, sizeof h);
        const char *name = static_cast<const char *>(a) + RTA_HEADER_LEN;
        // The payload length bounds the name, so a missing terminator does not read into the next
        // attribute.
        info.name.assign(name, strnlen(name, h.rta_len - RTA_HEADER_LEN));
        info.has_name = true;
    }
    return info;
}

} // namespace

void walk_link_messages(const void *buf, int len,
                        const std::function<void(const link_info &)> &on_link)
{
    const auto *p = static_cast<const uint8_t *>(buf);
    int remaining = len;
    while (remaining >= NLMSG_HEADER_LEN) {
        nlmsghdr h;
        // Copied out so that p need not be aligned for the header type.
        memcpy(&h, p, sizeof h);
        if (h.nlmsg_len < NLMSG_HEADER_LEN || h.nlmsg_len > uint32_t(remaining))
            break;
        int mlen = int(h.nlmsg_len);
        if (h.nlmsg_type == RTM_NEWLINK)
            on_link(read_link(p, mlen));
        int step = align4(mlen);
        p += step;
        remaining -= step;
    }
}

unsigned long disk_counter(const char *stat_text)
{
    unsigned long v[8] = {};
    sscanf(stat_text, "%lu %lu %lu %lu %lu %lu %lu %lu", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5],
           &v[6], &v[7]);
    // Numbers missing from the text stay zero; "1 2 30 4 5 6 70 8" gives 100.
    return v[2] + v[6];
}

std::string format_mac(const uint8_t mac[6])
{
    // Twelve hex digits, five colons and the terminator make 18.
    char text[18];
    snprintf(text, sizeof text, "%2.2x:%2.2x:%2.2x:%2.2x:%2.2x:%2.2x", mac[0], mac[1], mac[2],
             mac[3], mac[4], mac[5]);
    return text;
}

} // namespace ledd
