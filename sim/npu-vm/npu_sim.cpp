// npu-sim: plays the NPU for the kernel test VM.
//
// It is the ivshmem server of one qemu ivshmem-doorbell device: it hands qemu the shared
// region and one eventfd per MSI-X vector, lays the NPU's side of the region (barmap, facility
// windows, handshake record, published doorbells), counts and answers the host's doorbell
// writes, and raises target-to-host vectors. Tests steer it through a mailbox in the region
// (npu_shm.h). With --ram it maps the guest's RAM file, so guest-physical addresses (DMA
// addresses without an IOMMU) can be read and written: the management link's queues live
// there, and a small peer (npu_peer.h) answers the host's ARP and ICMP echo requests on it.
//
//   npu-sim --socket PATH [--vectors N] [--scenario BITS] [--ram FILE]

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <getopt.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "npu_giu.h"
#include "npu_nwa.h"
#include "qel/raii.h"

extern "C" {
#include "npu_peer.h"
#include "npu_shm.h"
}

namespace
{

constexpr uint32_t kBarmapVersion = 5;
constexpr uint32_t kBarmapMagic = 0xd0fac10d;
constexpr uint32_t kCookie = 0xafacafac;
constexpr uint32_t kFlagInitDone = 1u << 0;
constexpr uint32_t kFlagPublished = 1u << 2;

// Window of each facility: selector (0 BAR0 mapping, 1 BAR2 window), offset, size.
struct Window {
    uint32_t type, bar, offset, size;
};
// Listed out of type order on purpose: the host matches entries by type.
constexpr std::array<Window, 5> kWindows{{
    {4, 0, 0x1000, 0x10000}, // giu
    {0, 1, 0x0, 0x1000},     // ctrl
    {2, 1, 0x81000, NPU_NWA_WIN_LEN}, // nwa
    {1, 1, 0x1000, 0x80000}, // mvmgmt
    {3, 0, 0x11000, 0x2000}, // rpc
}};

volatile sig_atomic_t stop;

// A frame for the host: its bytes (at most one buffer) and the length its descriptor claims.
struct Frame {
    std::vector<uint8_t> data;
    uint32_t len;
};

// The NPU's port 0 of the management link.
struct Mgmt {
    uint32_t mode = 0;
    bool own_stop = false; // the 0x81 in the window is ours, for the host to answer
    uint64_t rxq = 0, txq = 0;
    npu_peer peer;
    std::deque<Frame> to_host;
    std::array<uint32_t, 5> stat{};
};

struct Sim {
    qel::unique_mapping shm;
    std::vector<qel::unique_fd> vectors;
    std::string ram_path;
    qel::unique_fd ram_fd;
    qel::unique_mapping ram;
    uint32_t scenario = 0;
    std::array<uint32_t, NPU_DBELL_NR> rings{};
    Mgmt mgmt;
    std::unique_ptr<Giu> giu; // the host NIC
    std::unique_ptr<Nwa> nwa; // the network agent's mailbox
};

uint32_t *word(Sim &s, uint32_t off)
{
    return reinterpret_cast<uint32_t *>(s.shm.get() + off);
}

uint32_t load(Sim &s, uint32_t off)
{
    return __atomic_load_n(word(s, off), __ATOMIC_SEQ_CST);
}

void store(Sim &s, uint32_t off, uint32_t v)
{
    __atomic_store_n(word(s, off), v, __ATOMIC_SEQ_CST);
}

uint32_t ld32(const uint8_t *p)
{
    return __atomic_load_n(reinterpret_cast<const uint32_t *>(p), __ATOMIC_SEQ_CST);
}

uint64_t ld64(const uint8_t *p)
{
    return ld32(p) | static_cast<uint64_t>(ld32(p + 4)) << 32;
}

void st32(uint8_t *p, uint32_t v)
{
    __atomic_store_n(reinterpret_cast<uint32_t *>(p), v, __ATOMIC_SEQ_CST);
}

// The host updates the flags word by read-modify-write; ours must not lose its bits.
void flags_or(Sim &s, uint32_t bits)
{
    __atomic_fetch_or(word(s, NPU_WIN_START + 4), bits, __ATOMIC_SEQ_CST);
}

uint32_t ctrl_start()
{
    return NPU_WIN_START + 0x0;
}

void publish_dbells(Sim &s)
{
    uint32_t hs = ctrl_start();

    for (uint32_t k = 0; k < NPU_DBELL_NR; k++) {
        uint64_t addr = NPU_DBELL_OFFSET(k);

        if (k == 4 && (s.scenario & NPU_SC_MISSING_DBELL))
            addr = 0;
        if (k == 3 && (s.scenario & NPU_SC_BAD_DBELL))
            addr = NPU_BAR4_LEN;
        store(s, hs + 24 + 16 * k, NPU_DBELL_DATA(k));
        store(s, hs + 20 + 16 * k, static_cast<uint32_t>(addr >> 32));
        store(s, hs + 16 + 16 * k, static_cast<uint32_t>(addr));
    }
    store(s, hs + 8, NPU_DBELL_NR);
    flags_or(s, kFlagPublished);
}

// Lays the NPU's side of the region afresh, as the firmware does after a reset: the
// windows and the handshake record first, the barmap magic last.
void lay(Sim &s, uint32_t scenario)
{
    s.scenario = scenario;
    s.rings.fill(0);
    s.mgmt = Mgmt{};
    npu_peer_init(&s.mgmt.peer);
    std::memset(s.shm.get() + NPU_BARMAP, 0, 0x1000);
    std::memset(s.shm.get() + NPU_WIN_START, 0, 0x2000);
    std::memset(s.shm.get() + NPU_BAR4_START, 0, NPU_BAR4_LEN);
    s.giu->reset(0);
    s.nwa->reset(0);

    for (size_t n = 0; n < kWindows.size(); n++) {
        Window w = kWindows[n];
        if ((w.type == 0 && (scenario & NPU_SC_NO_CTRL)) ||
            (w.type == 2 && (scenario & NPU_SC_NO_NWA)))
            w.type = 0xff;
        if (w.type == 1 && (scenario & NPU_SC_BAD_WINDOW))
            w.size = 0x103000;
        if (w.type == 0 && (scenario & NPU_SC_SHORT_CTRL))
            w.size = 64;
        uint32_t e = NPU_BARMAP + 8 + 16 * n;
        store(s, e, w.bar);
        store(s, e + 4, w.type);
        store(s, e + 8, w.offset);
        store(s, e + 12, w.size);
    }
    if (!(scenario & NPU_SC_NO_COOKIE))
        store(s, ctrl_start(), kCookie);
    flags_or(s, kFlagInitDone);
    if (!(scenario & NPU_SC_DEFER_PUBLISH))
        publish_dbells(s);
    store(s, NPU_BARMAP, (scenario & NPU_SC_BAD_VERSION) ? 0x00010005 : kBarmapVersion);
    if (!(scenario & NPU_SC_HOLD))
        store(s, NPU_BARMAP + 4, kBarmapMagic);
    std::fprintf(stderr, "npu-sim: laid out, scenario %#x\n", scenario);
}

bool raise_vector(Sim &s, uint32_t v)
{
    uint64_t one = 1;

    if (v >= s.vectors.size())
        return false;
    return write(s.vectors[v].get(), &one, sizeof(one)) == sizeof(one);
}

// Guest RAM at a guest-physical address, len bytes, or nullptr outside it.
uint8_t *ram_ptr(Sim &s, uint64_t gpa, size_t len)
{
    if (!s.ram.get()) {
        struct stat st;
        qel::unique_fd fd(open(s.ram_path.c_str(), O_RDWR | O_CLOEXEC));
        if (fd.get() < 0 || fstat(fd.get(), &st) < 0)
            return nullptr;
        s.ram = qel::unique_mapping(
            mmap(nullptr, st.st_size, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0), st.st_size);
        if (!s.ram.get())
            return nullptr;
    }
    if (gpa > s.ram.size() || len > s.ram.size() - gpa)
        return nullptr;
    return s.ram.get() + gpa;
}

bool ram_read(Sim &s, uint64_t gpa, uint32_t *out)
{
    uint8_t *p = ram_ptr(s, gpa, 4);

    if (!p || gpa % 4)
        return false;
    *out = ld32(p);
    return true;
}

// The management link. The host's queue control records and descriptors are in guest RAM;
// a record is used only while it says it is ready, since the host frees them at removal.
constexpr uint32_t kMgmtEntries = 1024;
constexpr uint32_t kMgmtBuf = 2048;
constexpr uint32_t kMgmtReady = 0x1234567;
constexpr uint32_t kDescFull = 1u << 31;
constexpr uint32_t kDescTaken = 1u << 24;
constexpr uint32_t kLinkStop = 0x81, kLinkHostReady = 0x82, kLinkNpuReady = 0x83;
constexpr size_t kMgmtBacklog = 4096;

struct Queue {
    uint8_t *ctrl; // entries 16, push 24, pop 28, ready 32, descriptors 40
    uint64_t desc;
};

bool mgmt_queue(Sim &s, uint64_t gpa, Queue &q)
{
    q.ctrl = ram_ptr(s, gpa, 48);
    if (!q.ctrl || ld32(q.ctrl + 32) != kMgmtReady || ld32(q.ctrl + 16) != kMgmtEntries)
        return false;
    q.desc = ld64(q.ctrl + 40);
    return true;
}

uint32_t mgmt_next(uint32_t i)
{
    return i + 1 == kMgmtEntries ? 0 : i + 1;
}

void mgmt_to_host(Mgmt &m, const uint8_t *data, size_t n, uint32_t len)
{
    if (m.to_host.size() < kMgmtBacklog)
        m.to_host.push_back(Frame{std::vector<uint8_t>(data, data + n), len});
}

// Takes the host's frames from its transmit queue and hands them to the peer.
void mgmt_take_tx(Sim &s)
{
    Mgmt &m = s.mgmt;
    Queue q;
    uint8_t out[NPU_PEER_FRAME_MAX];

    if (!mgmt_queue(s, m.txq, q))
        return;
    uint32_t push = ld32(q.ctrl + 24), pop = ld32(q.ctrl + 28);
    while (push < kMgmtEntries && pop < kMgmtEntries && pop != push) {
        uint8_t *d = ram_ptr(s, q.desc + 32ull * pop, 32);
        if (!d)
            break;
        uint32_t flags = ld32(d), len = ld32(d + 4);
        uint8_t *buf = len <= kMgmtBuf ? ram_ptr(s, ld64(d + 8), len) : nullptr;
        if (buf && (flags & kDescFull)) {
            m.stat[NPU_MGMT_STAT_TX]++;
            uint32_t &min = m.stat[NPU_MGMT_STAT_TX_MIN_LEN];
            if (!min || len < min)
                min = len;
            size_t n = npu_peer_input(&m.peer, buf, len, out);
            if (n)
                mgmt_to_host(m, out, n, n);
        } else {
            std::fprintf(stderr, "npu-sim: mgmt tx descriptor %u: flags %#x length %u\n", pop,
                         flags, len);
        }
        st32(d, (flags | kDescTaken) & ~kDescFull);
        pop = mgmt_next(pop);
        st32(q.ctrl + 28, pop);
    }
}

// Puts waiting frames into the host's receive queue.
void mgmt_give_rx(Sim &s)
{
    Mgmt &m = s.mgmt;
    Queue q;

    if (!mgmt_queue(s, m.rxq, q))
        return;
    while (!m.to_host.empty()) {
        uint32_t push = ld32(q.ctrl + 24), pop = ld32(q.ctrl + 28);
        if (push >= kMgmtEntries || mgmt_next(push) == pop)
            break;
        uint8_t *d = ram_ptr(s, q.desc + 32ull * push, 32);
        const Frame &f = m.to_host.front();
        uint8_t *buf = d ? ram_ptr(s, ld64(d + 8), f.data.size()) : nullptr;
        if (!buf)
            break;
        std::memcpy(buf, f.data.data(), f.data.size());
        st32(d + 4, f.len);
        st32(d, (ld32(d) | kDescFull) & ~kDescTaken);
        st32(q.ctrl + 24, mgmt_next(push));
        m.stat[NPU_MGMT_STAT_RX]++;
        m.to_host.pop_front();
    }
}

// Answers the host's link states (0x82 with 0x83 once both queues are ready, 0x81 with 0) and
// moves frames while the link is up.
void serve_mgmt(Sim &s)
{
    Mgmt &m = s.mgmt;
    uint32_t state = load(s, NPU_MGMT_WIN + 16);
    bool change = load(s, NPU_MGMT_WIN + 20) & 0xff;
    Queue rq, tq;

    if (state != kLinkStop)
        m.own_stop = false;
    if (change && state == kLinkHostReady && !(m.mode & NPU_MGMT_MUTE_READY)) {
        m.rxq = load(s, NPU_MGMT_WIN) | static_cast<uint64_t>(load(s, NPU_MGMT_WIN + 4)) << 32;
        m.txq = load(s, NPU_MGMT_WIN + 8) | static_cast<uint64_t>(load(s, NPU_MGMT_WIN + 12)) << 32;
        if (mgmt_queue(s, m.rxq, rq) && mgmt_queue(s, m.txq, tq)) {
            store(s, NPU_MGMT_WIN + 16, kLinkNpuReady);
            std::fprintf(stderr, "npu-sim: mgmt link ready, queues %#llx %#llx\n",
                         static_cast<unsigned long long>(m.rxq),
                         static_cast<unsigned long long>(m.txq));
        }
    } else if (change && state == kLinkStop && !m.own_stop && !(m.mode & NPU_MGMT_MUTE_STOP)) {
        store(s, NPU_MGMT_WIN + 16, 0);
        __atomic_store_n(s.shm.get() + NPU_MGMT_WIN + 20, 0, __ATOMIC_SEQ_CST);
        m.to_host.clear();
        std::fprintf(stderr, "npu-sim: mgmt link stopped\n");
    }
    if (state != kLinkNpuReady)
        return;
    mgmt_take_tx(s);
    mgmt_give_rx(s);
}

uint32_t mgmt_command(Sim &s, uint32_t cmd, uint32_t arg)
{
    Mgmt &m = s.mgmt;
    uint8_t out[NPU_PEER_FRAME_MAX];

    switch (cmd) {
    case NPU_CMD_MGMT_PATTERN:
        store(s, NPU_MGMT_WIN + 24, arg);
        return 0;
    case NPU_CMD_MGMT_MODE:
        m.mode = arg;
        return 0;
    case NPU_CMD_MGMT_STATE:
        m.own_stop = arg == kLinkStop;
        store(s, NPU_MGMT_WIN + 16, arg);
        __atomic_store_n(s.shm.get() + NPU_MGMT_WIN + 20, 1, __ATOMIC_SEQ_CST);
        return 0;
    case NPU_CMD_MGMT_INJECT: {
        // A broadcast frame of a local experimental type, cut to one buffer.
        std::vector<uint8_t> f(std::min(arg, kMgmtBuf), 0);
        for (size_t i = 0; i < f.size() && i < 6; i++)
            f[i] = 0xff;
        if (f.size() >= 14) {
            std::memcpy(&f[6], m.peer.mac, 6);
            f[12] = 0x88;
            f[13] = 0xb5;
        }
        mgmt_to_host(m, f.data(), f.size(), arg);
        return 0;
    }
    case NPU_CMD_MGMT_PING:
        for (uint32_t i = 0; i < arg; i++) {
            size_t n = npu_peer_ping(&m.peer, out);
            if (!n)
                return 1;
            mgmt_to_host(m, out, n, n);
        }
        return 0;
    case NPU_CMD_MGMT_RX_PUSH: {
        Queue q;
        if (!mgmt_queue(s, m.rxq, q))
            return 0xffffffff;
        uint32_t old = ld32(q.ctrl + 24);
        st32(q.ctrl + 24, arg);
        return old;
    }
    case NPU_CMD_MGMT_STAT:
        switch (arg) {
        case NPU_MGMT_STAT_ECHO_SEEN:
            return m.peer.echo_replies_seen;
        case NPU_MGMT_STAT_ECHO_ANSWERED:
            return m.peer.echo_answered;
        case NPU_MGMT_STAT_STATE:
            return load(s, NPU_MGMT_WIN + 16);
        default:
            return arg < m.stat.size() ? m.stat[arg] : 0xffffffff;
        }
    default:
        return 0xffffffff;
    }
}

uint32_t run_command(Sim &s, uint32_t cmd, uint32_t arg)
{
    uint32_t v = 0;

    switch (cmd) {
    case NPU_CMD_SCENARIO:
        lay(s, arg);
        return 0;
    case NPU_CMD_RELEASE:
        store(s, NPU_BARMAP + 4, kBarmapMagic);
        return 0;
    case NPU_CMD_PUBLISH:
        publish_dbells(s);
        return 0;
    case NPU_CMD_RAISE:
        return raise_vector(s, arg) ? 0 : 1;
    case NPU_CMD_RINGS:
        return arg < s.rings.size() ? s.rings[arg] : 0;
    case NPU_CMD_RAM_READ:
        return ram_read(s, arg, &v) ? v : 0xffffffff;
    case NPU_CMD_FLAGS:
        return load(s, ctrl_start() + 4);
    case NPU_CMD_CLEAR_FLAGS:
        __atomic_fetch_and(word(s, ctrl_start() + 4), ~arg, __ATOMIC_SEQ_CST);
        return 0;
    default:
        if (s.giu->command(cmd, arg, v) || s.nwa->command(cmd, arg, v))
            return v;
        return mgmt_command(s, cmd, arg);
    }
}

void serve_mailbox(Sim &s, uint32_t &seen)
{
    uint32_t seq = load(s, NPU_MBOX + NPU_MBOX_SEQ);

    if (seq == seen)
        return;
    seen = seq;
    uint32_t r = run_command(s, load(s, NPU_MBOX + NPU_MBOX_CMD), load(s, NPU_MBOX + NPU_MBOX_ARG));
    store(s, NPU_MBOX + NPU_MBOX_RESULT, r);
    store(s, NPU_MBOX + NPU_MBOX_ACK, seq);
}

// A doorbell write lands in BAR4: count it, clear it and answer on the paired vector
// ("rpc" doorbell 0 on vector 0, "giu" doorbell j on vector 1 + j).
void serve_doorbells(Sim &s)
{
    for (uint32_t k = 0; k < NPU_DBELL_NR; k++) {
        uint32_t off = NPU_BAR4_START + NPU_DBELL_OFFSET(k);
        uint32_t v = load(s, off);

        if (!v)
            continue;
        store(s, off, 0);
        if (v != NPU_DBELL_DATA(k)) {
            std::fprintf(stderr, "npu-sim: doorbell %u written with %#x\n", k, v);
            continue;
        }
        s.rings[k]++;
        raise_vector(s, k);
    }
}

bool send_msg(int sock, int64_t value, int fd)
{
    struct msghdr msg = {};
    struct iovec iov = {&value, sizeof(value)};
    alignas(struct cmsghdr) char ctl[CMSG_SPACE(sizeof(int))] = {};

    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    if (fd >= 0) {
        msg.msg_control = ctl;
        msg.msg_controllen = sizeof(ctl);
        struct cmsghdr *c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(c), &fd, sizeof(int));
    }
    return sendmsg(sock, &msg, MSG_NOSIGNAL) == sizeof(value);
}

// The ivshmem server handshake: protocol version, the peer's id, the shared memory, then
// one eventfd per vector for the peer's own interrupts.
bool greet(Sim &s, int sock, int shm_fd)
{
    constexpr int64_t peer = 0;

    if (!send_msg(sock, 0, -1) || !send_msg(sock, peer, -1) || !send_msg(sock, -1, shm_fd))
        return false;
    for (const qel::unique_fd &v : s.vectors)
        if (!send_msg(sock, peer, v.get()))
            return false;
    return true;
}

void usage()
{
    std::fprintf(stderr,
                 "usage: npu-sim --socket PATH [--vectors N] [--scenario BITS] [--ram FILE]\n");
}

} // namespace

int main(int argc, char **argv)
{
    static const struct option opts[] = {
        {"socket", required_argument, nullptr, 's'},
        {"vectors", required_argument, nullptr, 'v'},
        {"scenario", required_argument, nullptr, 'c'},
        {"ram", required_argument, nullptr, 'r'},
        {nullptr, 0, nullptr, 0},
    };
    std::string sock_path;
    unsigned long nvec = 5;
    uint32_t scenario = 0;
    Sim s;
    int c;

    while ((c = getopt_long(argc, argv, "", opts, nullptr)) != -1) {
        switch (c) {
        case 's':
            sock_path = optarg;
            break;
        case 'v':
            nvec = std::strtoul(optarg, nullptr, 0);
            break;
        case 'c':
            scenario = std::strtoul(optarg, nullptr, 0);
            break;
        case 'r':
            s.ram_path = optarg;
            break;
        default:
            usage();
            return 2;
        }
    }
    struct sockaddr_un addr = {};
    if (sock_path.empty() || sock_path.size() >= sizeof(addr.sun_path) || nvec < 1 || nvec > 64) {
        usage();
        return 2;
    }

    struct sigaction sa = {};
    sa.sa_handler = [](int) { stop = 1; };
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);

    qel::unique_fd shm_fd(memfd_create("npu-shm", MFD_CLOEXEC));
    if (shm_fd.get() < 0 || ftruncate(shm_fd.get(), NPU_SHM_SIZE) < 0) {
        std::perror("npu-sim: shared memory");
        return 1;
    }
    s.shm = qel::unique_mapping(
        mmap(nullptr, NPU_SHM_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, shm_fd.get(), 0),
        NPU_SHM_SIZE);
    if (!s.shm.get()) {
        std::perror("npu-sim: mmap");
        return 1;
    }
    for (unsigned long i = 0; i < nvec; i++) {
        s.vectors.emplace_back(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
        if (s.vectors.back().get() < 0) {
            std::perror("npu-sim: eventfd");
            return 1;
        }
    }
    s.giu = std::make_unique<Giu>(GiuEnv{
        s.shm.get() + NPU_GIU_WIN,
        [&s](uint64_t gpa, size_t len) { return ram_ptr(s, gpa, len); },
        [&s](uint32_t v) { return raise_vector(s, v); },
    });
    s.nwa = std::make_unique<Nwa>(s.shm.get() + NPU_NWA_WIN, NPU_NWA_WIN_LEN);
    lay(s, scenario);

    qel::unique_fd listener(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, sock_path.c_str(), sock_path.size());
    unlink(sock_path.c_str());
    if (listener.get() < 0 ||
        bind(listener.get(), reinterpret_cast<struct sockaddr *>(&addr), sizeof(addr)) < 0 ||
        listen(listener.get(), 1) < 0) {
        std::perror("npu-sim: socket");
        return 1;
    }

    qel::unique_fd conn;
    uint32_t seen = load(s, NPU_MBOX + NPU_MBOX_SEQ);
    while (!stop) {
        struct pollfd p = {conn.get() >= 0 ? conn.get() : listener.get(), POLLIN, 0};
        int n = poll(&p, 1, 1);

        if (n < 0 && errno != EINTR)
            break;
        if (n > 0 && conn.get() < 0) {
            conn = qel::unique_fd(accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (conn.get() >= 0 && !greet(s, conn.get(), shm_fd.get())) {
                std::perror("npu-sim: greeting");
                return 1;
            }
            std::fprintf(stderr, "npu-sim: peer connected, %lu vectors\n", nvec);
        } else if (n > 0 && (p.revents & (POLLHUP | POLLERR | POLLIN))) {
            char buf[64];
            if (read(conn.get(), buf, sizeof(buf)) <= 0)
                break; // qemu went away
        }
        serve_mailbox(s, seen);
        serve_doorbells(s);
        serve_mgmt(s);
        s.giu->serve();
        s.nwa->serve();
    }
    unlink(sock_path.c_str());
    return 0;
}
