// The host's port-I/O chips, the embedded controller and the super-I/O chip: their models,
// their board-file sections (ec:, superio:) and board.conf line.
#include "ports.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "board.h"
#include "registry.h"

namespace boardsim
{

// Turns port accesses of one, two or four bytes into byte accesses on two modelled chips, and
// creates and loads the state those chips keep. in() and out() split an access into in8() and
// out8() calls on consecutive ports; these decode the port, work on the shared PortState and
// report through note(). The embedded controller's data port works only while its step counter
// stands at 2, and the super-I/O registers only after two 0x87 keys. parse_ports() writes the
// first PortState to state/ports, and load_ports() maps that file for the PortBus.
void PortBus::note(const std::string &what)
{
    if (board_)
        board_->trace(what);
}

uint32_t PortBus::in(uint16_t port, int width)
{
    uint32_t v = 0;
    // The lowest port gives the lowest byte: a two-byte read at 0x2e puts port 0x2e in bits 0-7
    // and port 0x2f in bits 8-15.
    for (int i = 0; i < width; i++)
        v |= static_cast<uint32_t>(in8(static_cast<uint16_t>(port + i))) << (8 * i);
    char buf[64];
    snprintf(buf, sizeof buf, "port in%c 0x%04x data=0x%0*x",
             width == 1   ? 'b'
             : width == 2 ? 'w'
                          : 'l',
             port, 2 * width, v);
    // The raw access can be traced only now that its data is known, so it follows the notes the
    // chips made while answering.
    note(buf);
    return v;
}

void PortBus::out(uint16_t port, uint32_t value, int width)
{
    char buf[64];
    snprintf(buf, sizeof buf, "port out%c 0x%04x data=0x%0*x",
             width == 1   ? 'b'
             : width == 2 ? 'w'
                          : 'l',
             port, 2 * width, value);
    // Traced before the bytes go out, so the chips' own notes follow the access that caused them.
    note(buf);
    // Ascending port order matters to the controller's sequence: a four-byte write of 0x5a010010
    // at 0xa04 sends index 0x10, then 0, then 1, then data 0x5a, which is one complete register
    // write.
    for (int i = 0; i < width; i++)
        out8(static_cast<uint16_t>(port + i), static_cast<uint8_t>(value >> (8 * i)));
}

uint8_t PortBus::in8(uint16_t port)
{
    char buf[64];
    // All four controller ports count as an access for the timing check, even 0xa04 to 0xa06,
    // whose reads then fall through to 0xff.
    if (ec_ && port >= 0xa04 && port <= 0xa07)
        ec_check_busy();
    if (ec_ && port == 0xa07) {
        // A good read leaves the step at 2, so the same register can be read again without
        // repeating the sequence.
        if (st_.ec_step != 2) {
            note("ec fault: read out of sequence");
            return 0xff;
        }
        uint8_t v = st_.ec_regs[st_.ec_index];
        snprintf(buf, sizeof buf, "ec read reg=0x%02x data=0x%02x", st_.ec_index, v);
        note(buf);
        return v;
    }
    if (sio_ && port == 0x2f) {
        if (!st_.sio_config)
            return 0xff; // outside the configuration window the chip does not answer
        uint8_t ldn = st_.sio_global[7] & 15;
        // Indexes below 0x30 are common to the chip; the rest go to the bank of the logical device
        // in the low four bits of global register 7. A value of 0x13 there selects bank 3.
        uint8_t v =
            st_.sio_index < 0x30 ? st_.sio_global[st_.sio_index] : st_.sio_ld[ldn][st_.sio_index];
        snprintf(buf, sizeof buf, "superio read ldn=0x%02x reg=0x%02x data=0x%02x", ldn,
                 st_.sio_index, v);
        note(buf);
        return v;
    }
    if (sio_ && port == 0xa02)
        return st_.gpio_regs[st_.gpio_index];
    if (sio_ && port == 0xa00)
        return st_.gpio_index;
    return 0xff;
}

// Reports an access made inside the 10 ms window after a data write. It only records the fault:
// the caller goes on and the access takes effect as usual.
void PortBus::ec_check_busy()
{
    uint64_t now = monotonic_ns();
    if (now < st_.ec_busy_until_ns) {
        char buf[80];
        // Elapsed time is the window less what remains of it: with 4 ms left the message says
        // 6.000 ms.
        snprintf(buf, sizeof buf, "ec fault: access %.3f ms after a write",
                 static_cast<double>(kEcWriteNs - (st_.ec_busy_until_ns - now)) / 1e6);
        note(buf);
        st_.ec_busy_until_ns = 0; // one report per write
    }
}

void PortBus::out8(uint16_t port, uint8_t v)
{
    char buf[80];
    if (ec_ && port >= 0xa04 && port <= 0xa07) {
        ec_check_busy();
        switch (port) {
        case 0xa04:
            st_.ec_index = v;
            // Writing an index restarts the sequence, and is the one way out of step 3.
            st_.ec_step = 0;
            return;
        case 0xa05:
            // A wrong value or a step out of turn parks the counter at 3, where data accesses are
            // refused until a new index is written.
            st_.ec_step = (st_.ec_step == 0 && v == 0) ? 1 : 3;
            return;
        case 0xa06:
            st_.ec_step = (st_.ec_step == 1 && v == 1) ? 2 : 3;
            return;
        default:
            if (st_.ec_step != 2) {
                note("ec fault: write out of sequence");
                return;
            }
            st_.ec_regs[st_.ec_index] = v;
            snprintf(buf, sizeof buf, "ec write reg=0x%02x data=0x%02x", st_.ec_index, v);
            note(buf);
            // The register already holds the new value; the deadline serves only to catch a next
            // access that comes too early.
            st_.ec_busy_until_ns = monotonic_ns() + kEcWriteNs;
            // Checked after each accepted write, whichever register it hit, so the fault repeats
            // for as long as both registers stay nonzero.
            if (st_.ec_regs[0xf2] && st_.ec_regs[0xf3])
                note("ec fault: registers 0xf2 and 0xf3 both set");
            return;
        }
    }
    if (sio_ && port == 0x2e) {
        if (!st_.sio_config) {
            // The keys must be consecutive: 0x87, 0x00, 0x87 leaves the count at 1 and the window
            // closed.
            st_.sio_keys = v == 0x87 ? static_cast<uint8_t>(st_.sio_keys + 1) : 0;
            if (st_.sio_keys >= 2) {
                st_.sio_config = 1;
                st_.sio_keys = 0;
                note("superio enter");
            }
            return;
        }
        // In configuration mode 0xaa always means exit, so it cannot be selected as an index.
        if (v == 0xaa) {
            st_.sio_config = 0;
            note("superio exit");
            return;
        }
        st_.sio_index = v;
        return;
    }
    if (sio_ && port == 0x2f) {
        if (!st_.sio_config)
            return;
        uint8_t ldn = st_.sio_global[7] & 15;
        if (st_.sio_index < 0x30)
            st_.sio_global[st_.sio_index] = v;
        else
            st_.sio_ld[ldn][st_.sio_index] = v;
        // A write to register 7 changes the logical device itself, so the trace shows the new
        // number: with device 2 selected, writing 5 logs ldn=0x05.
        snprintf(buf, sizeof buf, "superio write ldn=0x%02x reg=0x%02x data=0x%02x",
                 st_.sio_index == 7 ? v & 15 : ldn, st_.sio_index, v);
        note(buf);
        return;
    }
    if (sio_ && port == 0xa00) {
        st_.gpio_index = v;
        return;
    }
    if (sio_ && port == 0xa02)
        st_.gpio_regs[st_.gpio_index] = v;
}

// ---- board file, board.conf ----

namespace
{

// ec: {registers: {REG: V}} and superio: {global: {REG: V}, ld: {N: {REG: V}}, gpio: PINS},
// one state for both chips.
void parse_ports(InitContext &ctx, const YAML::Node &, const Site &)
{
    const YAML::Node ec = ctx.board["ec"], sio = ctx.board["superio"];
    // The parser runs for every board, so one with neither chip gets no state file and no ports
    // line.
    if (!ec && !sio)
        return;
    // Registers the board file does not list start at zero, as do both unlock sequences.
    PortState st{};
    auto byte = [](const YAML::Node &n, const std::string &where) {
        long v = num(n, where);
        if (v < 0 || v > 255)
            bad(where + ": not a byte");
        return static_cast<uint8_t>(v);
    };
    for (const auto &kv : ec["registers"])
        st.ec_regs[byte(kv.first, "ec.registers")] = byte(kv.second, "ec.registers");
    for (const auto &kv : sio["global"]) {
        uint8_t r = byte(kv.first, "superio.global");
        if (r >= 0x30)
            bad("superio.global: registers 0 to 0x2f");
        st.sio_global[r] = byte(kv.second, "superio.global");
    }
    for (const auto &ld : sio["ld"]) {
        uint8_t n = byte(ld.first, "superio.ld");
        if (n > 15)
            bad("superio.ld: logical devices 0 to 15");
        for (const auto &kv : ld.second)
            st.sio_ld[n][byte(kv.first, "superio.ld")] = byte(kv.second, "superio.ld");
    }
    if (sio["gpio"])
        st.gpio_regs[0] = byte(sio["gpio"], "superio.gpio");
    ctx.conf << "ports " << (ec ? 1 : 0) << " " << (sio ? 1 : 0) << "\n";
    // The file is the raw bytes of PortState, and load_ports() maps it at the same size, so both
    // must agree on the layout.
    int r = write_state_file(ctx.dir + "/state/ports", &st, sizeof st);
    if (r < 0)
        bad(std::string("ports: ") + strerror(-r));
}

int load_ports(Board &b, const std::string &, std::istream &in, std::string *err)
{
    int ec, sio;
    in >> ec >> sio;
    if (!in)
        return -EINVAL;
    void *p = b.map_state(b.dir() + "/state/ports", sizeof(PortState), err);
    if (!p)
        return -EINVAL;
    // The PortBus keeps a reference into the mapping, which therefore has to outlive it.
    b.set_ports(std::make_unique<PortBus>(*static_cast<PortState *>(p), ec != 0, sio != 0, &b));
    return 0;
}

} // namespace

// Not a section of its own: the parser reads ec: and superio:.
extern const DeviceKind kKindPorts = {
    "ports", Place::kSection, parse_ports, {"ports"}, load_ports, {}, {},
};

} // namespace boardsim
