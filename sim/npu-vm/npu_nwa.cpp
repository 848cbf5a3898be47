// The NPU's network agent for npu-sim (see npu_nwa.h). All fields are little-endian.
#include "npu_nwa.h"
#include "npu_le.h"

#include <cstring>

extern "C" {
#include "npu_shm.h"
}

namespace
{

// Answers one request at a time through registers and a buffer in a shared window. serve() is a
// polling step: when the host word is 1 it reads the request, lets answer() build the reply,
// writes that behind the request and sets the firmware word to 1; a host word of 2 then clears it.
// answer() and get() draw on the port table and on values stored by earlier set requests.
// command() gives tests the fault modes, the trace of requests and the port data. Nothing is
// locked, so serve() and command() must not overlap.
constexpr uint32_t kMagic = 0xcafebabe;
// kBadCmdOff is just announced in the register; requests are read from offset 52 regardless.
constexpr uint32_t kCmdOff = 52, kBadCmdOff = 60;
constexpr uint32_t kRegMagic = 0, kRegCmdOff = 4, kRegCmdLen = 8, kRegEvtOff = 12, kRegEvtLen = 16,
                   kRegHost = 24, kRegReqLen = 28, kRegFw = 32, kRegReplyLen = 36;
constexpr uint32_t kVersion = 0xaaaa0001;

} // namespace

uint32_t Nwa::ld(uint32_t off) const
{
    return __atomic_load_n(reinterpret_cast<const uint32_t *>(win_ + off), __ATOMIC_SEQ_CST);
}

void Nwa::st(uint32_t off, uint32_t v)
{
    __atomic_store_n(reinterpret_cast<uint32_t *>(win_ + off), v, __ATOMIC_SEQ_CST);
}

// Ports 1 (external), 2 (internal), 3 (LAG), then external ports from 4 on.
void Nwa::lay_ports(uint32_t count)
{
    static const uint16_t kFlags[3] = {1, 0, 2};

    ports_.clear();
    for (uint32_t i = 0; i < count; i++) {
        Port p{static_cast<uint16_t>(i + 1), static_cast<uint16_t>(i < 3 ? kFlags[i] : 1), 1, {}};
        // Values differ by port and index, so a mix-up shows: counter 3 of port 2 starts at 2003.
        for (size_t k = 0; k < p.counters.size(); k++)
            p.counters[k] = 1000 * (i + 1) + k;
        ports_.push_back(p);
    }
}

void Nwa::reset(uint32_t opts)
{
    // The magic is cleared with the rest and written last, after the registers that describe the
    // layout; with the hold option it waits for NPU_CMD_NWA_RELEASE.
    std::memset(win_, 0, size_);
    opts_ = opts;
    mode_ = 0;
    nics_ = 1;
    busy_ = false;
    values_.clear();
    trace_.clear();
    last_set_.clear();
    fec_reply_ = ~0u;
    lay_ports(3);
    st(kRegCmdOff, (opts & NPU_NWA_RESET_OFFSET_60) ? kBadCmdOff : kCmdOff);
    st(kRegCmdLen, size_ - kCmdOff - 0x1000);
    st(kRegEvtOff, size_ - 0x1000);
    st(kRegEvtLen, 0x1000);
    if (!(opts & NPU_NWA_RESET_HOLD))
        st(kRegMagic, kMagic);
}

Nwa::Port *Nwa::port(uint16_t id)
{
    for (auto &p : ports_)
        if (p.id == id)
            return &p;
    return nullptr;
}

// Data of a get request: what a set stored, else the port's defaults.
std::vector<uint8_t> Nwa::get(uint32_t op, uint16_t id)
{
    std::vector<uint8_t> d(16, 0);
    Port *p = port(id);
    auto it = values_.find({id, op});

    if (it != values_.end())
        d = it->second;
    // Some cases overwrite a stored value, wholly or in part; an op with no case returns the
    // stored 16 bytes, or zeros.
    switch (op) {
    case 0: // port state: link up
        d.assign(1, p ? p->link : 0);
        break;
    case 3: // MAC address
        if (it == values_.end())
            d = {0x02, 0x00, 0x00, 0x00, 0x00, static_cast<uint8_t>(id)};
        break;
    case 4:
        if (it == values_.end())
            put32(d.data(), 10000);
        break;
    case 10:
        d[0] = 3; // fibre
        break;
    case 11: { // FEC: configured code, and the same code as the active one
        uint8_t code = it != values_.end() ? d[0] : 2;
        // The default 2 gives 0x02 | 0x20 | 0x80 = 0xa2, unless NPU_CMD_NWA_FEC has set a fixed
        // byte.
        d.assign(1,
                 fec_reply_ != ~0u ? static_cast<uint8_t>(fec_reply_) : (code | code << 4 | 0x80));
        break;
    }
    case 14:
        d.assign(256, 0);
        if (p)
            for (size_t k = 0; k < p->counters.size(); k++)
                put64(d.data() + 8 * k, p->counters[k]);
        break;
    case 64:
        put64(d.data(), 0x3f);
        break;
    case 68:
        put64(d.data(), 0x0c);
        break;
    case 82: // module: SFF-8079, 256 bytes of EEPROM
        put32(d.data(), 1);
        put32(d.data() + 4, 256);
        break;
    case 83:
        d.assign(256, 0);
        for (size_t i = 0; i < d.size(); i++)
            d[i] = static_cast<uint8_t>(i ^ 0x5a);
        d[0] = 0x03;
        break;
    default:
        break;
    }
    return d;
}

std::vector<uint8_t> Nwa::answer(const std::vector<uint8_t> &req)
{
    std::vector<uint8_t> r(8, 0);
    uint32_t type = req.size() >= 4 ? get32(req.data()) : 0;

    put32(r.data(), 20);
    if (mode_ & NPU_NWA_BAD_STATUS)
        put32(r.data() + 4, 5);
    if (type == 1) {
        r.resize(2020, 0);
        uint32_t n = ports_.size();
        put32(r.data() + 8, n);
        // 100 records of 20 bytes from offset 12 end at 2012, where the next field starts.
        for (uint32_t i = 0; i < n && i < 100; i++) {
            uint8_t *e = r.data() + 12 + 20 * i;
            put16(e, ports_[i].id);
            put16(e + 2, ports_[i].flags);
            put16(e + 4, 9000);
            put16(e + 6, 16);
            put16(e + 8, 32);
            put16(e + 10, 48);
            put32(e + 12, 3);
            put32(e + 16, 1);
        }
        r[2012] = nics_;
        uint32_t ver = kVersion;
        if (mode_ & NPU_NWA_VERSION_BIT16)
            ver ^= 1u << 16;
        if (mode_ & NPU_NWA_VERSION_OTHER)
            ver ^= 1u << 4;
        put32(r.data() + 2016, ver);
        trace_.push_back(1u << 24);
    } else if (type == 69 && req.size() >= 8) {
        uint32_t count = get32(req.data() + 4);
        // The request's length bounds the loop as well: 24 bytes hold two pairs even if count says
        // 5. A port that is not in the table gives a zero record.
        for (uint32_t i = 0; i < count && 8 + 8 * (i + 1) <= req.size(); i++) {
            std::vector<uint8_t> rec(264, 0);
            if (Port *p = port(static_cast<uint16_t>(get32(req.data() + 8 + 8 * i + 4)))) {
                rec[0] = p->link;
                for (size_t k = 0; k < p->counters.size(); k++)
                    put64(rec.data() + 8 + 8 * k, p->counters[k]);
            }
            r.insert(r.end(), rec.begin(), rec.end());
        }
        trace_.push_back(69u << 24);
    } else if ((type == 3 || type == 4) && req.size() >= 32) {
        uint32_t op = get32(req.data() + 4);
        uint16_t id = static_cast<uint16_t>(get32(req.data() + 8));
        // A set of op 3 on port 2 is traced as 0x03030002.
        trace_.push_back(type << 24 | (op & 0xff) << 16 | id);
        if (type == 3) {
            std::array<uint8_t, 16> v;
            std::memcpy(v.data(), req.data() + 16, 16);
            // Kept twice: by op for NPU_CMD_NWA_VALUE, and by port and op for later gets.
            last_set_[op] = v;
            values_[{id, op}] = std::vector<uint8_t>(v.begin(), v.end());
        } else {
            auto d = get(op, id);
            r.insert(r.end(), d.begin(), d.end());
        }
    } else {
        put32(r.data() + 4, 1);
        trace_.push_back(type << 24);
    }
    // Lengthens the reply past its normal size: a set from 8 to 16 bytes, a get to 300.
    if (mode_ & NPU_NWA_OVERSIZE)
        r.resize(type == 3 ? 16 : type == 4 ? 300 : r.size() + 8, 0);
    return r;
}

void Nwa::serve()
{
    uint32_t host = ld(kRegHost), fw = ld(kRegFw);

    // fw keeps the value read above, so this pass still ends at the test below and the next
    // request waits for another pass.
    if (fw == 1 && host == 2 && !(mode_ & NPU_NWA_STUCK))
        st(kRegFw, 0);
    if (fw == 0 && host != 1)
        busy_ = false; // the host gave up waiting for the last reply
    if (fw != 0 || host != 1)
        return;
    uint32_t len = ld(kRegReqLen);
    uint32_t max = ld(kRegCmdLen);
    // A length above the announced maximum gives an empty request, which answer() refuses with
    // status 1.
    std::vector<uint8_t> req(len <= max ? len : 0);
    std::memcpy(req.data(), win_ + kCmdOff, req.size());
    // Another request than the pending one: the host gave up on that and posted anew, its
    // host state 2 in between come and gone within one pass.
    if (!busy_ || req != req_) {
        // answer() stores values and adds to the trace, so it runs once per pending request; later
        // passes wait with the finished reply.
        req_ = req;
        reply_ = answer(req);
        set_ = req.size() >= 4 && get32(req.data()) == 3;
        busy_ = true;
        due_ = Clock::now() + std::chrono::milliseconds((mode_ & NPU_NWA_DELAY) ? 1500 : 0);
    }
    // Checked in each pass, so clearing a mute mode lets the waiting reply out. A muted set has
    // been stored all the same.
    if ((mode_ & NPU_NWA_MUTE) || ((mode_ & NPU_NWA_MUTE_SET) && set_) || Clock::now() < due_)
        return;
    size_t room = size_ > kCmdOff + len ? size_ - kCmdOff - len : 0;
    std::memcpy(win_ + kCmdOff + len, reply_.data(), reply_.size() < room ? reply_.size() : room);
    st(kRegReplyLen, reply_.size());
    busy_ = false;
    // Set last: it tells the host that the reply and its length are in place.
    st(kRegFw, 1);
}

bool Nwa::command(uint32_t cmd, uint32_t arg, uint32_t &result)
{
    result = 0;
    switch (cmd) {
    case NPU_CMD_NWA_RESET:
        reset(arg);
        return true;
    case NPU_CMD_NWA_RELEASE:
        st(kRegMagic, kMagic);
        return true;
    case NPU_CMD_NWA_MODE:
        mode_ = arg;
        if (!(arg & NPU_NWA_STUCK) && ld(kRegFw) == 1 && ld(kRegHost) == 2)
            st(kRegFw, 0);
        return true;
    case NPU_CMD_NWA_PORTS:
        lay_ports(arg & 0xffff);
        // 0x00020005 lays five ports and sets nics_ to 2; an upper half of 0 means 1.
        nics_ = arg >> 16 ? arg >> 16 : 1;
        return true;
    case NPU_CMD_NWA_TRACE:
        result = arg < trace_.size() ? trace_[arg] : ~0u;
        return true;
    case NPU_CMD_NWA_TRACE_COUNT:
        result = trace_.size();
        return true;
    case NPU_CMD_NWA_VALUE: {
        auto it = last_set_.find(arg >> 8);
        // 0x0304 reads bytes 4 to 7 of the last value set for op 3, on whichever port.
        uint32_t off = arg & 0xff;
        result = it != last_set_.end() && off + 4 <= 16 ? get32(it->second.data() + off) : ~0u;
        return true;
    }
    case NPU_CMD_NWA_COUNT:
        for (auto &p : ports_)
            for (auto &c : p.counters)
                c += arg;
        return true;
    case NPU_CMD_NWA_FEC:
        fec_reply_ = arg;
        return true;
    default:
        return false;
    }
}
