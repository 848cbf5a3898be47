// pportctl: adds, changes, shows and deletes links of type "pport" over raw rtnetlink (the
// stock ip tool sends no link data for a kind it does not know). Test tooling.
//
//   pportctl add LOWER NAME [id ID] [flags FLAGS MASK] [mtu MTU] [addr HEX12] [nodata]
//   pportctl set NAME flags FLAGS MASK
//   pportctl show NAME            -> "id=ID flags=FLAGS" (flags absent: 0)
//   pportctl del NAME
//
// Prints the kernel's answer as a number (0 or the negative errno) and exits 0 when it is 0.
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{

// Attribute numbers inside IFLA_INFO_DATA; they must match the kernel driver. The ID is sent as 16
// bits, the flags as a pair of 32-bit words, flags then mask.
constexpr unsigned short kAttrId = 1, kAttrFlags = 2;

// A netlink request that grows as attributes are appended. Growing can move the buffer, so hdr()
// and ifi() compute their pointers anew and put() hands out offsets; do not keep a pointer across
// a put().
struct Msg {
    std::vector<char> buf;
    explicit Msg(unsigned short type, unsigned short flags)
    {
        // The new bytes are zero, so header fields not set later, such as the interface index,
        // count as unset.
        buf.resize(NLMSG_LENGTH(sizeof(ifinfomsg)));
        auto *h = hdr();
        h->nlmsg_type = type;
        // NLM_F_ACK makes the kernel answer success too, with an error message of code 0. talk()
        // would wait forever without it.
        h->nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK | flags;
        h->nlmsg_seq = 1;
    }
    nlmsghdr *hdr() { return reinterpret_cast<nlmsghdr *>(buf.data()); }
    ifinfomsg *ifi() { return static_cast<ifinfomsg *>(NLMSG_DATA(hdr())); }
    // Appends one attribute and returns its offset. rta_len excludes the padding, the buffer
    // includes it: the 6 bytes of "pport" give rta_len 10 but take 12 bytes.
    size_t put(unsigned short type, const void *data, size_t len)
    {
        size_t off = NLMSG_ALIGN(buf.size());
        buf.resize(off + RTA_SPACE(len));
        auto *a = reinterpret_cast<rtattr *>(buf.data() + off);
        a->rta_type = type;
        a->rta_len = RTA_LENGTH(len);
        if (len)
            memcpy(RTA_DATA(a), data, len);
        hdr()->nlmsg_len = buf.size();
        return off;
    }
    // Opens a nested attribute as an empty one; the returned offset goes to end() after its last
    // child is added.
    size_t begin(unsigned short type) { return put(type, nullptr, 0); }
    // Stretches the attribute over everything appended since begin(). With kind and ID, the data
    // part is 4 + 8 = 12 bytes and the link info 4 + 12 + 12 = 28.
    void end(size_t off)
    {
        reinterpret_cast<rtattr *>(buf.data() + off)->rta_len = buf.size() - off;
        hdr()->nlmsg_len = buf.size();
    }
};

// Sends the request; returns the kernel's error (0 on success). A reply of type
// RTM_NEWLINK is handed to on_link.
template <typename F> int talk(Msg &m, F on_link)
{
    int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0)
        return -errno;
    // Port ID 0 addresses the kernel.
    sockaddr_nl sa{};
    sa.nl_family = AF_NETLINK;
    // Needed for requests without attributes, as for del and show, where put() never set the
    // length.
    m.hdr()->nlmsg_len = m.buf.size();
    if (sendto(fd, m.buf.data(), m.buf.size(), 0, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)) <
        0) {
        close(fd);
        return -errno;
    }
    std::vector<char> rx(65536);
    // Reads until the acknowledgement or an error arrives. For show, the link message comes first
    // and the acknowledgement ends the loop.
    for (;;) {
        ssize_t n = recv(fd, rx.data(), rx.size(), 0);
        if (n < 0) {
            close(fd);
            return -errno;
        }
        // One datagram can hold several messages; NLMSG_NEXT also lowers n by the size of the one
        // passed.
        for (auto *h = reinterpret_cast<nlmsghdr *>(rx.data()); NLMSG_OK(h, n);
             h = NLMSG_NEXT(h, n)) {
            if (h->nlmsg_type == NLMSG_ERROR) {
                int err = static_cast<nlmsgerr *>(NLMSG_DATA(h))->error;
                close(fd);
                return err;
            }
            if (h->nlmsg_type == RTM_NEWLINK)
                on_link(h);
        }
    }
}

int usage()
{
    fprintf(stderr, "usage: pportctl add LOWER NAME [id ID] [flags FLAGS MASK] [mtu MTU] "
                    "[addr HEX12] [nodata] | set NAME flags FLAGS MASK | show NAME | del NAME\n");
    return 2;
}

// Returns the first attribute of the type, or null. RTA_OK stops the walk when the rest is too
// short for a whole attribute.
rtattr *find_attr(rtattr *a, int len, unsigned short type)
{
    for (; RTA_OK(a, len); a = RTA_NEXT(a, len))
        if (a->rta_type == type)
            return a;
    return nullptr;
}

// Base 0 accepts decimal, 0x and octal input; text that is no number gives 0.
unsigned long num(const char *s)
{
    return strtoul(s, nullptr, 0);
}

// Appends IFLA_LINKINFO with kind "pport" and the data attributes in args.
int put_linkinfo(Msg &m, char **args, int n)
{
    // Searched for beforehand, since "nodata" may follow the id or flags it suppresses.
    bool data = true;
    for (int i = 0; i < n; i++)
        if (!strcmp(args[i], "nodata"))
            data = false;
    size_t li = m.begin(IFLA_LINKINFO);
    // The length of 6 includes the closing NUL.
    m.put(IFLA_INFO_KIND, "pport", 6);
    size_t d = data ? m.begin(IFLA_INFO_DATA) : 0;
    for (int i = 0; i < n; i++) {
        std::string a = args[i];
        if (a == "id" && i + 1 < n) {
            uint16_t id = num(args[++i]);
            if (data)
                m.put(kAttrId, &id, sizeof(id));
        } else if (a == "flags" && i + 2 < n) {
            uint32_t f[2] = {static_cast<uint32_t>(num(args[i + 1])),
                             static_cast<uint32_t>(num(args[i + 2]))};
            i += 2;
            if (data)
                m.put(kAttrFlags, f, sizeof(f));
        } else if ((a == "mtu" || a == "addr") && i + 1 < n) {
            // Only skips the value: main has already added these two outside the link info.
            i++;
        } else if (a != "nodata") {
            // An unknown word or a missing value. The message is left half built, so callers must
            // not send it.
            return -1;
        }
    }
    // Both nested attributes end here, after their last child.
    if (data)
        m.end(d);
    m.end(li);
    return 0;
}

} // namespace

// Exits with 2 for wrong usage and 1 if the request failed.
int main(int argc, char **argv)
{
    if (argc < 3)
        return usage();
    std::string cmd = argv[1];
    int err;
    if (cmd == "add" && argc >= 4) {
        unsigned lower = if_nametoindex(argv[2]);
        // With NLM_F_EXCL an existing interface of that name is an error instead of being changed.
        Msg m(RTM_NEWLINK, NLM_F_CREATE | NLM_F_EXCL);
        m.ifi()->ifi_family = AF_UNSPEC;
        // An unknown lower device is not rejected here: the link attribute is left out and the
        // kernel decides.
        if (lower)
            m.put(IFLA_LINK, &lower, sizeof(lower));
        m.put(IFLA_IFNAME, argv[3], strlen(argv[3]) + 1);
        for (int i = 4; i + 1 < argc; i++) {
            if (!strcmp(argv[i], "mtu")) {
                uint32_t mtu = num(argv[i + 1]);
                m.put(IFLA_MTU, &mtu, sizeof(mtu));
            } else if (!strcmp(argv[i], "addr")) {
                unsigned char mac[6];
                if (strlen(argv[i + 1]) != 12)
                    return usage();
                // Takes two hex digits per byte, without separators: 020000002005 stands for
                // 02:00:00:00:20:05.
                for (int k = 0; k < 6; k++)
                    mac[k] = std::stoul(std::string(argv[i + 1] + 2 * k, 2), nullptr, 16);
                m.put(IFLA_ADDRESS, mac, sizeof(mac));
            }
        }
        if (put_linkinfo(m, argv + 4, argc - 4))
            return usage();
        err = talk(m, [](nlmsghdr *) {});
    } else if (cmd == "set" && argc == 6) {
        // Without NLM_F_CREATE the request can only change an existing link.
        Msg m(RTM_NEWLINK, 0);
        m.ifi()->ifi_index = if_nametoindex(argv[2]);
        if (!m.ifi()->ifi_index)
            err = -ENODEV;
        else if (put_linkinfo(m, argv + 3, argc - 3))
            return usage();
        else
            err = talk(m, [](nlmsghdr *) {});
    } else if (cmd == "del" && argc == 3) {
        Msg m(RTM_DELLINK, 0);
        m.ifi()->ifi_index = if_nametoindex(argv[2]);
        err = m.ifi()->ifi_index ? talk(m, [](nlmsghdr *) {}) : -ENODEV;
    } else if (cmd == "show" && argc == 3) {
        Msg m(RTM_GETLINK, 0);
        m.ifi()->ifi_index = if_nametoindex(argv[2]);
        unsigned id = 0, flags = 0;
        bool have_id = false;
        // Descends from the link info to its data and picks out both values. A link without such
        // data leaves the defaults.
        auto on_link = [&](nlmsghdr *h) {
            rtattr *info = find_attr(IFLA_RTA(NLMSG_DATA(h)), IFLA_PAYLOAD(h), IFLA_LINKINFO);
            rtattr *data = info ? find_attr(static_cast<rtattr *>(RTA_DATA(info)),
                                            RTA_PAYLOAD(info), IFLA_INFO_DATA)
                                : nullptr;
            if (!data)
                return;
            auto *first = static_cast<rtattr *>(RTA_DATA(data));
            if (rtattr *a = find_attr(first, RTA_PAYLOAD(data), kAttrId)) {
                id = *static_cast<uint16_t *>(RTA_DATA(a));
                have_id = true;
            }
            if (rtattr *a = find_attr(first, RTA_PAYLOAD(data), kAttrFlags))
                flags = *static_cast<uint32_t *>(RTA_DATA(a));
        };
        err = m.ifi()->ifi_index ? talk(m, on_link) : -ENODEV;
        // If the reply had no ID, the plain number is printed below instead.
        if (!err && have_id) {
            printf("id=%#x flags=%u\n", id, flags);
            return 0;
        }
    } else {
        return usage();
    }
    printf("%d\n", err);
    return err ? 1 : 0;
}
