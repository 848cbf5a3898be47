// The SPI NOR flash behind the USB-to-SPI bridge (see spinor.h); the bridge kind
// (mcp2210.cpp) makes its state at init and drives it.
#include "spinor.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "board.h"

namespace boardsim
{

namespace
{

// Plays a SPI NOR flash one chip-select at a time: select() resets the command, clock() exchanges
// single bytes, and deselect() carries out what was collected. clock() only gathers the opcode,
// address and program data and returns read bytes; memory and the status bits change in
// deselect(), which also traces the command. Progress and status sit in mapped state, the contents
// in a second mapping, and open() must succeed before the other calls. Busy time is counted in
// status reads, not in clock time.
constexpr uint8_t kWip = 0x01, kWel = 0x02;

// Returns null for an unknown opcode. deselect() prints the name only in the read and erase
// branches, whose opcodes are all listed here.
const char *name_of(uint8_t op)
{
    switch (op) {
    case 0x02: return "program";
    case 0x03: return "read";
    case 0x05: return "rdsr";
    case 0x06: return "wren";
    case 0x04: return "wrdi";
    case 0x20: return "erase-4k";
    case 0x52: return "erase-32k";
    case 0xd8: return "erase-64k";
    case 0x60: case 0xc7: return "chip-erase";
    case 0x5a: return "sfdp";
    case 0x9f: return "rdid";
    default: return nullptr;
    }
}

} // namespace

std::string spinor_state_path(const std::string &dir)
{
    return dir + "/state/spi-nor";
}

std::string spinor_contents_path(const std::string &dir)
{
    return dir + "/state/spi-nor.bin";
}

bool SpiNor::open(Board &b, std::string *err)
{
    b_ = &b;
    st_ = static_cast<SpiNorState *>(b.map_state(spinor_state_path(b.dir()), sizeof(SpiNorState), err));
    if (!st_)
        return false;
    // Checked before st_->size is used as the length of the contents mapping.
    if (st_->magic != kSpiNorMagic) {
        *err = "spi-nor: bad state";
        return false;
    }
    mem_ = static_cast<uint8_t *>(b.map_state(spinor_contents_path(b.dir()), st_->size, err));
    return mem_ != nullptr;
}

void SpiNor::select()
{
    // Between two programs on the board the flash has had all the time it needs: an
    // operation ends by status reads within the process that started it, or for the next one.
    if ((st_->status & kWip) && st_->busy_left >= 0 && st_->busy_pid != getpid())
        st_->status &= static_cast<uint8_t>(~(kWip | kWel));
    st_->pos = 0;
    st_->opcode = 0;
    // clock() shifts address bytes into addr, so what is left of the last command must be cleared.
    st_->addr = 0;
    st_->data_len = 0;
}

uint8_t SpiNor::clock(uint8_t mosi)
{
    SpiNorState &s = *st_;
    uint32_t pos = s.pos++;
    if (pos == 0) {
        s.opcode = mosi;
        return 0xff;
    }
    const bool busy = s.status & kWip;
    // Comes before the busy test so that a caller can poll during an erase or program.
    if (s.opcode == 0x05)
        return s.status;
    if (busy)
        return 0xff; // nothing but the status read while busy
    if (s.opcode == 0x9f)
        return pos <= 3 ? s.id[pos - 1] : 0xff;
    // Three bytes, highest first: 01 23 45 gives 0x012345. Opcodes without an address also pass
    // through here, which does no harm as they ignore addr.
    if (pos <= 3) {
        s.addr = (s.addr << 8) | mosi;
        return 0xff;
    }
    uint32_t i = pos - 4;
    switch (s.opcode) {
    case 0x03:
        // Reading past the end goes on from address 0.
        return s.size ? mem_[(s.addr + i) % s.size] : 0xff;
    case 0x5a: // one dummy byte after the address
        if (i == 0)
            return 0xff;
        return s.addr + i - 1 < kSfdpImageSize ? s.sfdp[s.addr + i - 1] : 0xff;
    case 0x02:
        // Stored by the low address byte, so deselect() finds each byte under the same index.
        s.data[(s.addr + i) & 0xff] = mosi; // wraps within the page
        s.data_len = std::min<uint32_t>(s.data_len + 1, 256);
        return 0xff;
    default:
        return 0xff;
    }
}

void SpiNor::deselect()
{
    SpiNorState &s = *st_;
    if (s.pos == 0)
        return;
    const uint8_t op = s.opcode;
    char rec[96];
    const char *name = name_of(op);
    if (op == 0x05) {
        snprintf(rec, sizeof rec, "spi-nor rdsr status=0x%02x", s.status);
        b_->trace(rec);
        // Counts once per chip-select, however many status bytes were read. With busy_left 2, two
        // reads show busy and the third shows ready. A stuck flash has -1 and never gets there.
        if ((s.status & kWip) && s.busy_left > 0 && --s.busy_left == 0)
            s.status &= static_cast<uint8_t>(~(kWip | kWel));
        return;
    }
    if (s.status & kWip) {
        snprintf(rec, sizeof rec, "spi-nor ignored 0x%02x: busy", op);
        b_->trace(rec);
        return;
    }
    const bool erase = op == 0x20 || op == 0x52 || op == 0xd8;
    const bool chip = op == 0x60 || op == 0xc7;
    if (op == 0x06) {
        s.status |= kWel;
        b_->trace("spi-nor wren");
    } else if (op == 0x04) {
        s.status &= static_cast<uint8_t>(~kWel);
        b_->trace("spi-nor wrdi");
    } else if (op == 0x03 || op == 0x5a) {
        // pos counts every byte clocked, so a read with pos 20 returned 16 data bytes after the
        // opcode and address. SFDP also takes off its dummy byte.
        uint32_t n = s.pos > 4 ? s.pos - 4 - (op == 0x5a) : 0;
        snprintf(rec, sizeof rec, "spi-nor %s 0x%06x len=%u", name, s.addr, n);
        b_->trace(rec);
    } else if (op == 0x9f) {
        b_->trace("spi-nor rdid");
    } else if (op == 0x02 || erase || chip) {
        // An erase needs the opcode and 3 address bytes, and a program at least one data byte as
        // well, so 5. A refused command leaves write enable as it was.
        uint32_t need = op == 0x02 ? 4 : erase ? 4 : 1;
        if (s.pos < need + (op == 0x02)) {
            snprintf(rec, sizeof rec, "spi-nor ignored 0x%02x: short command", op);
        } else if (!(s.status & kWel)) {
            snprintf(rec, sizeof rec, "spi-nor ignored 0x%02x: no write enable", op);
        } else {
            if (op == 0x02) {
                uint32_t page = s.addr & ~0xffu, n = s.pos - 4;
                // Covers each byte of the page at most once. Programming 32 bytes at 0x0010F0
                // fills 0x0010F0 to 0x0010FF, then 0x001000 to 0x00100F. The &= can only clear
                // bits, as in NOR flash: 0xF0 programmed with 0x3C becomes 0x30, so an erase must
                // come first to get ones back.
                for (uint32_t i = 0; i < std::min<uint32_t>(n, 256); i++) {
                    uint32_t a = page | ((s.addr + i) & 0xff);
                    if (a < s.size)
                        mem_[a] &= s.data[a & 0xff];
                }
                snprintf(rec, sizeof rec, "spi-nor program 0x%06x len=%u", s.addr, n);
            } else if (erase) {
                uint32_t len = op == 0x20 ? 4096 : op == 0x52 ? 32768 : 65536;
                // Rounds down to the start of the block, which works because len is a power of
                // two: 0x012345 gives 0x012000 for 4K and 0x010000 for 64K.
                uint32_t from = s.addr & ~(len - 1);
                if (from < s.size)
                    memset(mem_ + from, 0xff, std::min(len, s.size - from));
                snprintf(rec, sizeof rec, "spi-nor %s 0x%06x", name, from);
            } else {
                memset(mem_, 0xff, s.size);
                snprintf(rec, sizeof rec, "spi-nor chip-erase");
            }
            s.status |= kWip;
            // Lets select() tell whether a later command comes from another process, which then
            // finds the operation finished.
            s.busy_pid = getpid();
            s.busy_left = s.stuck ? -1 : chip ? s.chip_polls : s.busy_polls;
            // With no polls configured the operation ends at once. Write enable drops together
            // with busy, so each program or erase needs its own wren.
            if (s.busy_left == 0)
                s.status &= static_cast<uint8_t>(~(kWip | kWel));
        }
        b_->trace(rec);
    } else {
        snprintf(rec, sizeof rec, "spi-nor unknown 0x%02x", op);
        b_->trace(rec);
    }
}

} // namespace boardsim
