// The NPU's side of the host NIC for npu-sim (see npu_giu.h). All formats are little-endian;
// every ring lives in guest RAM and is reached by its DMA (guest-physical) address.
#include "npu_giu.h"
#include "npu_le.h"

#include <cstdio>
#include <cstring>

extern "C" {
#include "npu_shm.h"
}

namespace
{

// Plays the device end of a NIC whose management area is a shared window and whose rings are in
// guest RAM. Each serve() pass takes over newly announced management rings, runs the queued
// commands, posts what is due, then moves frames. Replies wait in notes_ until post_notes() writes
// them out; sent frames go to the peer, whose answers wait in to_host_ for give_rx(). command()
// lets a test switch faults on and read back what the host did. Nothing here takes a lock, so
// serve() and command() must not run at the same time.
constexpr uint32_t kStReady = 1u << 0, kStQueuesSet = 1u << 1, kStQueuesOk = 1u << 2;
constexpr uint32_t kFreeSlot = 0xffffffff;
// Stands in the command index field of notifications that answer no command.
constexpr uint16_t kNotifIdx = 0xffff;
constexpr uint8_t kNoReply = 1u << 5;
constexpr uint32_t kTagLen = 66;
// Caps notes_ in notify() and the peer's answers in take_tx(); what comes beyond it is dropped.
constexpr size_t kBacklog = 4096;
constexpr uint8_t kMac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};

} // namespace

uint32_t Giu::ld(uint32_t off) const
{
    return __atomic_load_n(reinterpret_cast<uint32_t *>(env_.win + off), __ATOMIC_SEQ_CST);
}

void Giu::st(uint32_t off, uint32_t v)
{
    // Sequentially consistent, so ring entries written before an index or status word are visible
    // to a host that sees the new word.
    __atomic_store_n(reinterpret_cast<uint32_t *>(env_.win + off), v, __ATOMIC_SEQ_CST);
}

// An index word the host announced, inside the window and not released.
bool Giu::index_ok(uint32_t off) const
{
    return off % 4 == 0 && off + 4 <= NPU_GIU_WIN_LEN && ld(off) != kFreeSlot;
}

void Giu::reset(uint32_t opts)
{
    uint32_t idx = (opts & NPU_GIU_RESET_IDX_FA00) ? 0xfa00 : 0x1000;

    opts_ = opts;
    mode_ = fail_code_ = 0;
    buf_size_ = 1588;
    dma_engines_ = 1;
    drop_host();
    log_.clear();
    payloads_ = {};
    stat_ = {};
    npu_peer_init(&peer_);
    peer_.mac[5] = 0x03;
    // The area up to the ring-index words; the words themselves belong to a loaded host.
    st(0, 0);
    // Bytes 4 to 91 are cleared and refilled while the status word is 0, so a half-built area is
    // not announced as ready. The ready bit comes last, or later through NPU_CMD_GIU_READY when it
    // is held.
    std::memset(env_.win + 4, 0, 88);
    std::memcpy(env_.win + 4, kMac, sizeof(kMac));
    st(88, idx);
    if (!(opts & NPU_GIU_RESET_HOLD))
        st(0, kStReady);
}

// Forgets the host's rings, its queues and whatever was on the way to it.
void Giu::drop_host()
{
    // The log, payloads, statistics and fault modes stay, so a test can still read them after the
    // host has gone.
    accepted_ = enabled_ = false;
    cmd_ = notif_ = Ring{};
    cmd_cons_ = notif_prod_ = 0;
    msg_.clear();
    rxq_.clear();
    txq_.clear();
    notes_.clear();
    to_host_.clear();
}

Giu::Ring Giu::ring_at(const uint8_t *p, int64_t size_off) const
{
    Ring r;
    r.addr = get64(p);
    r.prod_off = get32(p + 8);
    r.cons_off = get32(p + 12);
    // The size has no fixed place: size_off counts from p and may reach past another ring's
    // fields. In a code 6 message the receive ring at 0 with offset 32 and the pool at 16 with
    // offset 16 share one size word.
    r.size = get32(p + size_off);
    return r;
}

void Giu::serve()
{
    // A host that released its management rings' index words is gone (unloaded, or its
    // probe failed): the next one announces its rings afresh.
    if (accepted_ && ld(cmd_.prod_off) == kFreeSlot && ld(notif_.cons_off) == kFreeSlot) {
        drop_host();
        // The queues-set bit goes as well, so the old addresses in the area are not accepted again
        // until a host sets it anew.
        __atomic_fetch_and(reinterpret_cast<uint32_t *>(env_.win), ~(kStQueuesSet | kStQueuesOk),
                           __ATOMIC_SEQ_CST);
        std::fprintf(stderr, "npu-sim: giu host gone\n");
    }
    if (!accepted_) {
        uint32_t status = ld(0);
        if (!(status & kStQueuesSet) || (opts_ & NPU_GIU_RESET_NO_ACCEPT))
            return;
        uint8_t area[64];
        std::memcpy(area, env_.win + 16, sizeof(area));
        cmd_ = ring_at(area, 16);
        notif_ = ring_at(area + 24, 16);
        if (cmd_.size != 256 || notif_.size != 256) {
            std::fprintf(stderr, "npu-sim: giu rings of %u and %u entries refused\n", cmd_.size,
                         notif_.size);
            // Stops the same refusal from being repeated in each pass; it lasts until the next
            // reset().
            opts_ |= NPU_GIU_RESET_NO_ACCEPT;
            return;
        }
        accepted_ = true;
        __atomic_fetch_or(reinterpret_cast<uint32_t *>(env_.win), kStQueuesOk, __ATOMIC_SEQ_CST);
        last_keepalive_ = Clock::now();
        std::fprintf(stderr, "npu-sim: giu management rings %#llx %#llx\n",
                     static_cast<unsigned long long>(cmd_.addr),
                     static_cast<unsigned long long>(notif_.addr));
    }
    run_commands();
    if (!(mode_ & NPU_GIU_NO_KEEPALIVE) &&
        Clock::now() - last_keepalive_ > std::chrono::seconds(1)) {
        last_keepalive_ = Clock::now();
        notify(kNotifIdx, 2, 0, 1, nullptr, last_keepalive_);
    }
    post_notes();
    if (enabled_) {
        // Sending first lets the peer's answers go back to the host in the same pass.
        take_tx();
        give_rx();
    }
}

// Takes the host's commands, a message being one descriptor or a first ... last run.
void Giu::run_commands()
{
    if (!index_ok(cmd_.prod_off) || !index_ok(cmd_.cons_off))
        return;
    uint32_t mask = cmd_.size - 1, prod = ld(cmd_.prod_off) & mask;
    while (cmd_cons_ != prod) {
        uint8_t *d = env_.ram(cmd_.addr + 64ull * cmd_cons_, 64);
        if (!d)
            return;
        uint8_t desc[64];
        std::memcpy(desc, d, sizeof(desc));
        cmd_cons_ = (cmd_cons_ + 1) & mask;
        // The slot is handed back after its copy is made, since the host may then overwrite it.
        st(cmd_.cons_off, cmd_cons_);
        if (msg_.empty())
            std::memcpy(msg_hdr_.data(), desc, 8);
        // Each descriptor adds the 56 bytes after its header, so a run of three gives 168 bytes.
        // An unfinished run stays in msg_ for the next pass.
        msg_.insert(msg_.end(), desc + 8, desc + 64);
        if ((desc[7] >> 6) & 1)
            continue;
        handle(msg_hdr_, msg_);
        msg_.clear();
    }
}

void Giu::handle(const std::array<uint8_t, 8> &hdr, const std::vector<uint8_t> &msg)
{
    uint16_t idx = hdr[0] | hdr[1] << 8;
    uint8_t code = hdr[4], resp[56] = {};
    const uint8_t *p = msg.data();
    auto due = Clock::now();

    log_.push_back(code);
    stat_[NPU_GIU_STAT_LAST_DESCS] = static_cast<uint32_t>(msg.size() / 56);
    // Keeps the last payload of codes 0 to 31, just its first 56 bytes, for NPU_CMD_GIU_PAYLOAD.
    if (code < payloads_.size())
        std::memcpy(payloads_[code].data(), p, 56);
    switch (code) {
    case 9:
        rxq_.clear();
        txq_.clear();
        break;
    case 6: {
        RxQueue q;
        q.ring = ring_at(p, 32);
        q.pool = ring_at(p + 16, 16);
        q.pool.size = q.ring.size;
        q.msix = get32(p + 36);
        // Indexes wrap with size - 1 as a mask, so a queue of zero or, say, 100 entries is not
        // added.
        if (q.ring.size && !(q.ring.size & (q.ring.size - 1)))
            rxq_.push_back(q);
        break;
    }
    case 4: {
        TxQueue q;
        q.ring = ring_at(p, 16);
        q.msix = get32(p + 28);
        if (q.ring.size && !(q.ring.size & (q.ring.size - 1)))
            txq_.push_back(q);
        break;
    }
    case 7:
        enabled_ = true;
        break;
    case 8:
        enabled_ = false;
        break;
    case 30:
        put32(resp + 5, buf_size_);
        resp[9] = static_cast<uint8_t>(dma_engines_);
        break;
    }
    if (hdr[6] == 3) // a custom client's message: the reply echoes it
        std::memcpy(resp, p, sizeof(resp));
    // The command has taken effect by now; just the answer is left out, and with it the
    // notification that follows code 7.
    if (hdr[7] & kNoReply)
        return;
    // The faults below hit each code when fail_code_ is 0, otherwise just that one.
    if (!fail_code_ || fail_code_ == code) {
        if (mode_ & NPU_GIU_MUTE)
            return;
        if (mode_ & NPU_GIU_BAD_STATUS)
            resp[0] = 5;
        if (mode_ & NPU_GIU_BAD_CMD_IDX)
            idx = 2000;
        // Only the answer is held back. post_notes() passes over it until it is due, so answers to
        // later commands can overtake it.
        if (mode_ & NPU_GIU_LATE)
            due += std::chrono::seconds(6);
    }
    notify(idx, code, hdr[5], hdr[6], resp, due);
    if (code == 7) {
        uint8_t up[56] = {1};
        // Queued behind the reply with the same due time, so the host gets the reply first.
        notify(kNotifIdx, 1, 0, 1, up, due);
    }
}

void Giu::notify(uint16_t cmd_idx, uint8_t code, uint8_t client_id, uint8_t type,
                 const uint8_t *payload, Clock::time_point due)
{
    Note n{due, {}};
    n.desc[0] = cmd_idx & 0xff;
    n.desc[1] = cmd_idx >> 8;
    n.desc[2] = 2;
    n.desc[4] = code;
    n.desc[5] = client_id;
    n.desc[6] = type;
    if (payload)
        std::memcpy(n.desc.data() + 8, payload, 56);
    if (notes_.size() < kBacklog)
        notes_.push_back(n);
}

// Posts the notifications that are due, in order, while the ring has room.
void Giu::post_notes()
{
    if (!index_ok(notif_.prod_off) || !index_ok(notif_.cons_off))
        return;
    uint32_t mask = notif_.size - 1;
    auto now = Clock::now();
    bool posted = false;
    for (auto it = notes_.begin(); it != notes_.end();) {
        if (it->due > now) {
            ++it;
            continue;
        }
        uint32_t cons = ld(notif_.cons_off) & mask;
        uint8_t *d = env_.ram(notif_.addr + 64ull * notif_prod_, 64);
        // One slot stays free, so that equal indexes mean empty: 255 of 256 entries can be
        // waiting.
        if (((notif_prod_ + 1) & mask) == cons || !d)
            break;
        std::memcpy(d, it->desc.data(), 64);
        notif_prod_ = (notif_prod_ + 1) & mask;
        posted = true;
        it = notes_.erase(it);
    }
    if (posted)
        st(notif_.prod_off, notif_prod_);
}

void Giu::take_tx()
{
    uint8_t out[NPU_PEER_FRAME_MAX];

    for (TxQueue &q : txq_) {
        if (!index_ok(q.ring.prod_off) || !index_ok(q.ring.cons_off))
            continue;
        uint32_t mask = q.ring.size - 1, prod = ld(q.ring.prod_off) & mask, n = 0;
        while (q.cons != prod) {
            uint8_t *d = env_.ram(q.ring.addr + 32ull * q.cons, 32);
            if (!d)
                break;
            uint32_t len = d[6] | d[7] << 8;
            uint8_t *f = env_.ram(get64(d + 16), len);
            stat_[NPU_GIU_STAT_TX]++;
            stat_[NPU_GIU_STAT_TX_CMD] = get32(d);
            stat_[NPU_GIU_STAT_TX_VLAN] = d[5];
            stat_[NPU_GIU_STAT_TX_LEN] = len;
            // The tag plus an Ethernet header: 80 bytes at least.
            if (f && len >= kTagLen + 14) {
                last_port_ = f[0] << 8 | f[1];
                size_t r = npu_peer_input(&peer_, f + kTagLen, len - kTagLen, out);
                if (r && to_host_.size() < kBacklog) {
                    std::vector<uint8_t> t(kTagLen + r, 0);
                    // The port bytes of the sent frame go into the answer's tag, so it returns to
                    // the same port; the other 64 tag bytes are zero.
                    t[0] = f[0];
                    t[1] = f[1];
                    std::memcpy(t.data() + kTagLen, out, r);
                    to_host_.push_back(std::move(t));
                }
            }
            q.cons = (q.cons + 1) & mask;
            n++;
        }
        if (!n)
            continue;
        // With the mode set, an index of 5 is written as 0xffff0005, so a host has to mask it.
        st(q.ring.cons_off, q.cons | ((mode_ & NPU_GIU_TX_CONS_HIGH) ? 0xffff0000u : 0));
        if (q.msix)
            env_.raise(q.msix);
    }
    stat_[NPU_GIU_STAT_ECHO] = peer_.echo_answered;
    stat_[NPU_GIU_STAT_ECHO_SEEN] = peer_.echo_replies_seen;
}

// Puts the frames for the host into receive queue 0, one pool buffer each.
void Giu::give_rx()
{
    if (rxq_.empty())
        return;
    RxQueue &q = rxq_[0];
    if (!index_ok(q.ring.prod_off) || !index_ok(q.ring.cons_off) || !index_ok(q.pool.prod_off) ||
        !index_ok(q.pool.cons_off))
        return;
    uint32_t mask = q.ring.size - 1;
    bool raised = false;
    while (!to_host_.empty()) {
        // A full ring leaves the frame queued, whereas an empty pool, tested next, drops and
        // counts it.
        if (((q.prod + 1) & mask) == (ld(q.ring.cons_off) & mask))
            break;
        std::vector<uint8_t> f = std::move(to_host_.front());
        to_host_.pop_front();
        if (q.pool_cons == (ld(q.pool.prod_off) & mask)) {
            stat_[NPU_GIU_STAT_RX_DROP]++;
            continue;
        }
        uint8_t *pd = env_.ram(q.pool.addr + 16ull * q.pool_cons, 16);
        uint8_t *rd = env_.ram(q.ring.addr + 32ull * q.prod, 32);
        if (!pd || !rd)
            break;
        uint64_t buf = get64(pd), cookie = get64(pd + 8);
        uint32_t len = static_cast<uint32_t>(f.size());
        q.pool_cons = (q.pool_cons + 1) & mask;
        st(q.pool.cons_off, q.pool_cons);

        uint8_t *dst = env_.ram(buf, f.size());
        if (mode_ & NPU_GIU_RX_NO_BUF)
            buf = 0xcafe000000000000ull;
        else if (dst)
            std::memcpy(dst, f.data(), f.size());
        if (mode_ & NPU_GIU_RX_BAD_COOKIE)
            cookie = 0xdeaddead;
        if (mode_ & NPU_GIU_RX_FOREIGN)
            cookie += 4;
        if (mode_ & NPU_GIU_RX_BAD_LEN)
            len = 4000;
        // The four receive faults are one-shot: they spoil this frame and the next is normal,
        // while the other mode bits stay.
        mode_ &=
            ~(NPU_GIU_RX_NO_BUF | NPU_GIU_RX_BAD_COOKIE | NPU_GIU_RX_FOREIGN | NPU_GIU_RX_BAD_LEN);

        uint8_t desc[32] = {};
        put32(desc, 1u << 30 | 1u << 25); // checksums good
        desc[6] = len & 0xff;
        desc[7] = len >> 8;
        put32(desc + 12, 0x5a5a0000u | len);
        put64(desc + 16, buf);
        put64(desc + 24, cookie);
        std::memcpy(rd, desc, sizeof(desc));
        q.prod = (q.prod + 1) & mask;
        // Published for each frame after its descriptor and data are written, while the interrupt
        // is raised once for the whole batch.
        st(q.ring.prod_off, q.prod);
        stat_[NPU_GIU_STAT_RX]++;
        raised = true;
    }
    if (raised && q.msix)
        env_.raise(q.msix);
}

bool Giu::command(uint32_t cmd, uint32_t arg, uint32_t &result)
{
    uint8_t out[NPU_PEER_FRAME_MAX];

    result = 0;
    switch (cmd) {
    case NPU_CMD_GIU_RESET:
        reset(arg);
        return true;
    case NPU_CMD_GIU_READY:
        __atomic_fetch_or(reinterpret_cast<uint32_t *>(env_.win), kStReady, __ATOMIC_SEQ_CST);
        return true;
    case NPU_CMD_GIU_MODE:
        mode_ = arg;
        return true;
    case NPU_CMD_GIU_FAIL_CODE:
        fail_code_ = arg;
        return true;
    case NPU_CMD_GIU_CAPS:
        // An arg of 0x00020800 gives 2048-byte buffers and 2 engines, reported by the next code
        // 30.
        buf_size_ = arg & 0xffff;
        dma_engines_ = arg >> 16;
        return true;
    case NPU_CMD_GIU_LOG:
        result = arg < log_.size() ? log_[arg] : 0xffffffff;
        return true;
    case NPU_CMD_GIU_LOG_COUNT:
        result = static_cast<uint32_t>(log_.size());
        return true;
    case NPU_CMD_GIU_NOTIFY: {
        uint8_t p[56] = {};
        put32(p, arg & 0xffff);
        // Bypasses the fault modes, which handle() applies: 0x00050001 posts code 5 with a first
        // payload word of 1.
        notify(kNotifIdx, static_cast<uint8_t>(arg >> 16), 0, 1, p, Clock::now());
        return true;
    }
    case NPU_CMD_GIU_STAT:
        if (arg == NPU_GIU_STAT_ENABLED)
            result = enabled_;
        else if (arg == NPU_GIU_STAT_RX_QUEUES)
            result = static_cast<uint32_t>(rxq_.size());
        else if (arg == NPU_GIU_STAT_TX_QUEUES)
            result = static_cast<uint32_t>(txq_.size());
        else
            result = arg < stat_.size() ? stat_[arg] : 0xffffffff;
        return true;
    case NPU_CMD_GIU_PAYLOAD: {
        // word is a byte offset, at most 52: 0x0620 reads offset 32 of the last code 6, the
        // receive ring's size.
        uint32_t code = arg >> 8, word = arg & 0xff;
        result =
            code < payloads_.size() && word + 4 <= 56 ? get32(&payloads_[code][word]) : 0xffffffff;
        return true;
    }
    case NPU_CMD_GIU_PING:
        for (uint32_t i = 0; i < arg; i++) {
            size_t n = npu_peer_ping(&peer_, out);
            // Frames from earlier rounds stay queued; result 1 tells that the peer gave no more.
            if (!n) {
                result = 1;
                return true;
            }
            std::vector<uint8_t> t(kTagLen + n, 0);
            t[0] = last_port_ >> 8;
            t[1] = last_port_ & 0xff;
            std::memcpy(t.data() + kTagLen, out, n);
            to_host_.push_back(std::move(t));
        }
        return true;
    default:
        return false;
    }
}
