/*
 * Simulates a PHY port as a sparse register map whose reads and writes carry side effects. An
 * access passes the armed faults and the reset state first, then goes to the port itself, to the
 * port whose processor it shares, or on a write to the package for a broadcast. Words written
 * through the RAM window build an image, a start request picks what runs from the tag at its load
 * base, and a running loader copies RAM blocks into flash. Reset release and restart can boot the
 * application from that flash. Nothing runs in the background: timed results come from comparing
 * the shared clock with a stored time when a register is read.
 */
#include "phy_model.h"

#include "phy_image.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace physim
{

namespace
{

constexpr uint16_t kLoaderBusy = 0x300;
constexpr uint16_t kLoaderDone = 0x100;
constexpr uint16_t kLoaderFailed = 0x200;
constexpr uint16_t kVerifyFailed = 0x400;

// Bursts into the header table are bookkeeping for the firmware, not code to start.
bool in_header_table(uint32_t address)
{
    // Both ranges are half-open. A burst that starts here leaves load_base_ alone, so
    // start_request still looks for its tag where the last code burst began.
    return (address >= 0x0013FE80 && address < 0x00140000) ||
           (address >= 0x28000000 && address < 0x28001000);
}

} // namespace

PhyModel::PhyModel(Clock &clock, const PhyConfig &cfg)
    : config(cfg), flash(cfg.flash_size, 0xFF), clock_(&clock)
{
    regs_[(3u << 16) | 0x0000] = 0x2040;
    // The SerDes PCS status bits that latch an event until read; the line side exists on the
    // older families only.
    const bool line_side = cfg.family == 0x180 || cfg.family == 0x1A0;
    for (uint16_t mmd : {uint16_t(3), uint16_t(4)}) {
        if (mmd == 3 && !line_side)
            continue;
        // latch() seeds the held bits from the stored value, which is 0 here. A latched-low bit
        // therefore reads 0 once, even if set_status raises it before the first read.
        latch(mmd, 0x2001, 0x0004, 0);
        latch(mmd, 0x1001, 0x0004, 0);
        latch(mmd, 0x1008, 0, 0x0C00);
        latch(mmd, 0x1021, 0x8000, 0x4000);
    }
    // A configured version starts the application directly, without looking at the flash contents.
    if (config.firmware_version) {
        running_ = Running::Application;
        version_ = config.firmware_version;
        started_ = true;
    }
}

uint16_t PhyModel::id_register() const
{
    // Family 0x3F0 with 8 ports, index 3 and revision 1 gives 0xFC00 | 0x0380 | 0x0030 | 0x0001 =
    // 0xFFB1. The count is stored minus one so that 8 fits in three bits.
    return uint16_t(((config.family & 0x3F0) << 6) | (((config.port_count - 1) & 7) << 7) |
                    ((config.port_index & 7) << 4) | (config.revision & 0xF));
}

uint8_t PhyModel::ram_byte(uint32_t address) const
{
    auto it = ram_.find(address);
    return it == ram_.end() ? 0 : it->second;
}

uint16_t PhyModel::ram_word(uint32_t address) const
{
    // Little-endian: the byte at the lower address is the low half, matching store_ram_word.
    return uint16_t(ram_byte(address) | (ram_byte(address + 1) << 8));
}

bool PhyModel::fault_hits(uint16_t mmd, uint16_t reg, bool is_write)
{
    // Each fault fires once and is then removed; with skip = 2 the third matching access fails. A
    // fault still skipping lets the search go on, so one access can count down one fault and
    // trigger a later one on the same register.
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        if (it->mmd != mmd || it->reg != reg || !(is_write ? it->on_write : it->on_read))
            continue;
        if (it->skip) {
            it->skip--;
            continue;
        }
        faults_.erase(it);
        return true;
    }
    return false;
}

void PhyModel::set_reset(bool asserted)
{
    // Only a change of level acts, so asserting reset twice does not rebuild the model again.
    if (asserted && !in_reset_) {
        // Reset clears everything but the flash (and the test's own settings).
        PhyConfig cfg = config;
        LoaderConfig ldr = loader;
        std::vector<uint8_t> keep = std::move(flash);
        auto faults = std::move(faults_);
        auto forced = std::move(forced_);
        auto latches = std::move(latches_);
        PhyPackage *package = package_;
        PhyModel *unit = unit_;
        PhyConfig cold = cfg;
        // The rebuild must not start the configured firmware. After a reset, what runs depends on
        // the flash alone, while config gets its original version back below.
        cold.firmware_version = 0;
        *this = PhyModel(*clock_, cold);
        config = cfg;
        loader = ldr;
        flash = std::move(keep);
        faults_ = std::move(faults);
        forced_ = std::move(forced);
        latches_ = std::move(latches);
        // The object keeps its address through the assignment, so the package's list and a paired
        // port's unit_ still point here. Only this port's own links need restoring; parallel write
        // goes back to off.
        package_ = package;
        unit_ = unit;
        in_reset_ = true;
        return;
    }
    if (!asserted && in_reset_) {
        in_reset_ = false;
        boot_from_flash();
    }
}

uint16_t PhyModel::peek(uint16_t mmd, uint16_t reg) const
{
    auto it = regs_.find(key(mmd, reg));
    return it == regs_.end() ? 0 : it->second;
}

uint16_t PhyModel::loader_status() const
{
    // With the defaults (accept 1 ms, busy 2 ms) a command reads back as itself at 0 ms, as 0x300
    // at 1 ms and as its final status from 2 ms. A busy time of 0 gives the final status at once,
    // whatever accept_ms says.
    const uint64_t elapsed = clock_->now_ms - command_at_;
    auto it = loader.busy_ms_for.find(command_);
    const uint64_t busy = it != loader.busy_ms_for.end() ? it->second : loader.busy_ms;
    if (elapsed < loader.accept_ms && elapsed < busy)
        return command_;
    if (elapsed < busy)
        return kLoaderBusy;
    return final_status_;
}

bool PhyModel::is_processor_register(uint16_t mmd, uint16_t reg)
{
    // These registers belong to the processor a pair shares: read and write redirect them to
    // unit_, and broadcast uses the same test to avoid delivering them twice.
    if (mmd == 1)
        return reg == 0xC001 || reg == 0xC011 || reg == 0xC012 || reg == 0xC050 ||
               (reg >= 0xC028 && reg <= 0xC02F);
    return mmd == 3 && reg >= 0xD0F0 && reg <= 0xD0F3;
}

void PhyModel::latch(uint16_t mmd, uint16_t reg, uint16_t latched_low, uint16_t latched_high)
{
    latches_[key(mmd, reg)] = {latched_low, latched_high, peek(mmd, reg)};
}

void PhyModel::set_status(uint16_t mmd, uint16_t reg, uint16_t live)
{
    const uint32_t k = key(mmd, reg);
    regs_[k] = live;
    auto it = latches_.find(k);
    if (it == latches_.end())
        return;
    Latch &l = it->second;
    const uint16_t keep = uint16_t(~(l.low | l.high));
    // For a latched-low bit, held 1 with live 0 becomes 0 and stays 0 when live returns to 1.
    // Latched-high bits work the other way round, through the OR.
    l.held = uint16_t((l.held & keep) | (l.held & live & l.low) | ((l.held | live) & l.high));
}

uint16_t PhyModel::read_status(uint32_t k, uint16_t v)
{
    auto it = latches_.find(k);
    if (it == latches_.end())
        return v;
    Latch &l = it->second;
    const uint16_t mask = uint16_t(l.low | l.high);
    const uint16_t out = uint16_t((v & ~mask) | (l.held & mask));
    // Held takes the live value, not 0, so a condition that still persists is reported again by
    // the next read.
    l.held = v; // reading reports the event and rearms the latch
    return out;
}

bool PhyModel::read(uint16_t mmd, uint16_t reg, uint16_t *value)
{
    // Faults are checked before reset, so an access during reset can also fail or use up a skip.
    if (fault_hits(mmd, reg, false))
        return false;
    if (in_reset_) {
        *value = 0xFFFF;
        return true;
    }
    // This calls the unit's read_local directly, so the faults consulted are those armed on the
    // port being accessed, not on its unit.
    if (unit_ && is_processor_register(mmd, reg))
        return unit_->read_local(mmd, reg, value);
    return read_local(mmd, reg, value);
}

bool PhyModel::read_local(uint16_t mmd, uint16_t reg, uint16_t *value)
{
    // A forced value returns before any side effect: the latch is not rearmed and the RAM checksum
    // is not cleared.
    auto forced = forced_.find(key(mmd, reg));
    if (forced != forced_.end()) {
        *value = forced->second;
        return true;
    }
    const bool app = running_ == Running::Application;
    const bool ldr = running_ == Running::Loader;
    uint16_t v = peek(mmd, reg);
    switch (key(mmd, reg)) {
    case (1u << 16) | 0x0002:
        v = 0x002B;
        break;
    case (1u << 16) | 0x0003:
        v = uint16_t(0x0BF0 | (config.revision & 0xF));
        break;
    case (1u << 16) | 0x0004:
        v = config.pma_0004;
        break;
    case (1u << 16) | 0xB1FE:
        v = config.id_b1fe;
        break;
    case (1u << 16) | 0xC00C:
        v = config.fw_status;
        // The done bit is worked out on each read. A negative line_measure_ms keeps it clear
        // however far the clock moves.
        if (measuring_ && config.line_measure_ms >= 0 && clock_->now_ms >= measure_done_at_)
            v |= 0x4000;
        break;
    case (1u << 16) | 0xC00D:
        // The run ends on the first read after its time is up: a start written as 0x8000 is stored
        // as 0x8800, and that read drops both bits.
        if (cable_busy_ && clock_->now_ms >= cable_done_at_) {
            cable_busy_ = false;
            regs_[key(mmd, reg)] = uint16_t(v & ~0x8800u);
        }
        v = peek(mmd, reg);
        break;
    case (1u << 16) | 0xC00E:
    case (1u << 16) | 0xC00F:
    case (1u << 16) | 0xC010:
        v = config.cable_results[reg - 0xC00E];
        break;
    case (3u << 16) | 0x8042:
        // At 40 degrees the low byte is 40 + 75 = 115, so the register reads 0x4573.
        if (sensor_on_ && (config.family == 0x1B0 || config.family == 0x3C0))
            v = uint16_t(0x4000 | 0x4500 | uint8_t(config.temperature_c + 75));
        break;
    case (31u << 16) | 0xF08A:
        if (config.family == 0x180 || config.family == 0x1A0)
            v = uint16_t((v & 0xFF00) | (sensor_on_ ? uint8_t(config.temperature_c + 75) : 0));
        break;
    case (3u << 16) | 0xDB09:
        if (config.family == 0x3F0)
            v = 3;
        break;
    case (3u << 16) | 0xDB0C:
        if (config.family == 0x3F0) {
            // degrees = (d * 905 + 1122000) / 10000, d a 12-bit signed reading
            const int32_t d = (int32_t(config.temperature_c) * 10000 - 1122000) / 905;
            v = uint16_t(d & 0xFFF);
        }
        break;
    case (3u << 16) | 0xDC94:
        v = config.payload_capacity;
        break;
    case (1u << 16) | 0xC001:
        v = app ? config.run_c001 : running_ == Running::Stage ? 0x0BFF : v;
        break;
    case (1u << 16) | 0xC04E:
        // The derived identity holds the port count itself modulo 8, not minus one as in
        // id_register: 8 ports, index 3 and revision 1 give 0x0181.
        if (!app)
            v = 0;
        else if (config.run_c04e >= 0)
            v = uint16_t(config.run_c04e);
        else
            v = uint16_t((config.revision & 0xF) | ((config.port_count & 7) << 4) |
                         ((config.port_index & 7) << 7));
        break;
    case (1u << 16) | 0xC011:
        v = app ? uint16_t(version_ >> 16) : 0;
        break;
    case (1u << 16) | 0xC012:
        v = app ? uint16_t(version_) : 0;
        break;
    case (1u << 16) | 0xC050:
        v = uint16_t((download_wait_ ? 0x0002 : 0) | (started_ ? 0x0010 : 0));
        break;
    case (3u << 16) | 0xD00D:
        v = id_register();
        break;
    case (3u << 16) | 0xDB01:
        v = uint16_t(config.ext_id << 8);
        break;
    case (3u << 16) | 0xD810:
        if (config.fuse_never_ready)
            v &= uint16_t(~2u);
        break;
    case (3u << 16) | 0xD813:
        v = fuse_lo_;
        break;
    case (3u << 16) | 0xD814:
        v = fuse_hi_;
        break;
    case (3u << 16) | 0xD0F2:
        // Reading leaves the RAM address where it is; only writes through this window advance it.
        v = ram_word(ram_address_);
        break;
    case (31u << 16) | 0xF0F5:
        // Round 0 comes after the first full clock pair and shows bit 0 of serial_fuse in bit 11.
        // Outside rounds 0 to 31 the stored value is returned.
        if (serial_round_ >= 0 && serial_round_ < 32)
            v = uint16_t((v & ~0x0800u) | (((config.serial_fuse >> serial_round_) & 1u) << 11));
        break;
    case (3u << 16) | 0xD0F3:
        // Reading clears the sum, so each read covers just the words written since the previous
        // one.
        v = ram_sum_;
        ram_sum_ = 0;
        break;
    default:
        break;
    }
    if (mmd == 1 && reg >= 0xC013 && reg <= 0xC026)
        v = config.line_words[reg - 0xC013];
    if ((mmd == 3 || mmd == 4) && (reg == 0xF016 || reg == 0xF916))
        v = config.payload_capacity; // the side generator's length register reads back this
    // Latching comes after the switch so that it sees the live value, and before the loader's
    // mailbox, whose values replace the result.
    v = read_status(key(mmd, reg), v);
    // While the loader runs, these registers mean different things by direction: 0xC02C and 0xC02D
    // read as the RAM buffer address, but writing them sets the flash offset.
    if (ldr && mmd == 1) {
        switch (reg) {
        case 0xC028:
            v = loader.buffer_words;
            break;
        case 0xC02A:
            v = loader_status();
            break;
        case 0xC02B:
            v = uint16_t(received_ + loader.count_skew);
            break;
        case 0xC02C:
            v = uint16_t(loader.buffer_address);
            break;
        case 0xC02D:
            v = uint16_t(loader.buffer_address >> 16);
            break;
        case 0xC02F:
            v = uint16_t(block_sum_ + loader.sum_skew);
            break;
        default:
            break;
        }
    }
    *value = v;
    return true;
}

void PhyModel::store_ram_word(uint16_t word)
{
    // The first word after an address write opens a burst and fixes the load base. The automatic
    // address step below does not close it, so a long image keeps the base of its first word.
    if (!burst_open_) {
        burst_open_ = true;
        if (!in_header_table(ram_address_))
            load_base_ = ram_address_;
    }
    ram_[ram_address_] = uint8_t(word);
    ram_[ram_address_ + 1] = uint8_t(word >> 8);
    // The sum adds single bytes, not words: 0x1234 adds 0x34 + 0x12 = 0x46. It wraps at 16 bits.
    ram_sum_ = uint16_t(ram_sum_ + (word & 0xFF) + (word >> 8));
    ram_words_written_++;
    // Only words that land in the loader's buffer count as received. With the defaults that is
    // 0x108000 up to but not including 0x109000, two bytes per word.
    if (running_ == Running::Loader && ram_address_ >= loader.buffer_address &&
        ram_address_ < loader.buffer_address + 2u * loader.buffer_words)
        received_++;
    ram_address_ += 2;
}

bool PhyModel::write(uint16_t mmd, uint16_t reg, uint16_t value)
{
    if (fault_hits(mmd, reg, true))
        return false;
    // A write during reset is dropped but still reported as a successful access.
    if (in_reset_)
        return true;
    if (package_ && parallel_)
        package_->broadcast(mmd, reg, value);
    else if (unit_ && is_processor_register(mmd, reg))
        unit_->write_local(mmd, reg, value);
    else
        write_local(mmd, reg, value);
    return true;
}

void PhyModel::clear_registers(uint16_t mmd, uint16_t first, uint16_t n)
{
    for (uint16_t i = 0; i < n; i++)
        regs_[key(mmd, uint16_t(first + i))] = 0;
}

// Counter clears and payload memory of the traffic test blocks.
void PhyModel::write_test_blocks(uint16_t mmd, uint16_t reg, uint16_t value)
{
    if (mmd == 3) {
        if (reg == 0xDC90 && ((value >> 4) & 7) == 6)
            clear_registers(3, 0xDC97, 6);
        else if (reg == 0xDCA0 && ((value >> 2) & 3) == 2)
            clear_registers(3, 0xDCA1, 9);
        else if (reg == 0x8030 && (value & 1))
            clear_registers(3, 0x8036, 10);
    }
    // The counters sit at a fixed distance from their control register: 0xF010 clears 0xF01B to
    // 0xF029, and 0xF910 clears 0xF91B to 0xF929.
    if ((mmd == 3 || mmd == 4) && (reg == 0xF010 || reg == 0xF910) && (value & 0x0040))
        clear_registers(mmd, uint16_t(reg + 0x0B), 15);
    if ((mmd == 3 || mmd == 4) && reg == 0xF030 && (value & 0x0040))
        clear_registers(mmd, 0xF031, 9);
}

void PhyModel::write_local(uint16_t mmd, uint16_t reg, uint16_t value)
{
    const bool ldr = running_ == Running::Loader;
    write_test_blocks(mmd, reg, value);
    switch (key(mmd, reg)) {
    case (1u << 16) | 0x0000:
        regs_[key(mmd, reg)] = uint16_t(value & 0x7FFF); // the port reset completes at once
        return;
    case (7u << 16) | 0x0000:
        regs_[key(mmd, reg)] = uint16_t(value & ~0x0200u); // restart of auto-negotiation
        return;
    case (1u << 16) | 0xC00B:
        // Only a rising bit 2 starts the timer; writing it again while set does not restart the
        // measurement. The old value is still readable here because the register is stored at the
        // end of this function.
        if ((value & 4) && !(peek(mmd, reg) & 4)) {
            measuring_ = true;
            measure_done_at_ =
                clock_->now_ms + uint64_t(std::max<int64_t>(config.line_measure_ms, 0));
        } else if (!(value & 4)) {
            measuring_ = false;
        }
        break;
    case (1u << 16) | 0xC00D:
        cable_busy_ = (value & 0x8000) != 0;
        cable_done_at_ = clock_->now_ms + config.cable_diag_ms;
        regs_[key(mmd, reg)] = cable_busy_ ? uint16_t(value | 0x0800) : value;
        return;
    case (3u << 16) | 0x8042:
    case (31u << 16) | 0xF08A:
        // Either register switches the sensor on with 0x45 in the high byte. Other values leave it
        // as it was, and a reset turns it off.
        if ((value >> 8) == 0x45)
            sensor_on_ = true;
        break;
    case (3u << 16) | 0xD101:
        parallel_ = (value & 0x4000) != 0;
        break;
    case (3u << 16) | 0xDC9E:
        payload_addr_ = value;
        return;
    case (3u << 16) | 0xDC9F:
        // Grows the memory to reach the address and fills any gap with zeros. The sum is done in
        // unsigned int, so address 0xFFFF gives a size of 0x10000 before the 16-bit address wraps
        // to 0.
        if (payload_.size() <= payload_addr_)
            payload_.resize(payload_addr_ + 1u);
        payload_[payload_addr_++] = value;
        return;
    case (1u << 16) | 0xC050:
        if (value & 0x0040)
            start_request();
        return;
    case (3u << 16) | 0xD0F0:
        // Each address half is replaced on its own. Closing the burst makes the next data word set
        // a new load base.
        ram_address_ = (ram_address_ & 0xFFFF0000u) | value;
        burst_open_ = false;
        return;
    case (3u << 16) | 0xD0F1:
        ram_address_ = (ram_address_ & 0xFFFFu) | (uint32_t(value) << 16);
        burst_open_ = false;
        return;
    case (3u << 16) | 0xD0F2:
        store_ram_word(value);
        return;
    case (3u << 16) | 0xD811:
        // The index must be in 0xD812 before this trigger is written. Indexes 16 to 19 select
        // config.fuse[0] to [3]; others leave the last fuse word in place.
        if (value == 0x00E0) {
            uint16_t w = peek(3, 0xD812);
            if (w >= 16 && w < 20) {
                fuse_lo_ = uint16_t(config.fuse[w - 16]);
                fuse_hi_ = uint16_t(config.fuse[w - 16] >> 16);
            }
        }
        break;
    case (31u << 16) | 0xF05E:
        // 0x0300 rewinds the read to idle. Other values keep the round but discard a half-finished
        // clock.
        serial_round_ = value == 0x0300 ? -1 : serial_round_;
        serial_low_ = false;
        break;
    case (31u << 16) | 0xF0F5:
        // 0x0413 then 0x0513 clocks the next fuse bit out.
        if (value == 0x0413) {
            serial_low_ = true;
        } else if (value == 0x0513 && serial_low_) {
            serial_round_++;
            serial_low_ = false;
        }
        break;
    case (31u << 16) | 0xF001:
        // The three action bits clear themselves. Bit 14 does a full reset, which wipes RAM and
        // registers, including the 0xF008 setting; bits 15 and 12 only restart, which keeps both.
        regs_[key(mmd, reg)] = uint16_t(value & ~0xD000u);
        if (value & 0x4000) {
            set_reset(true);
            set_reset(false);
        } else if (value & 0x9000) {
            restart();
        }
        return;
    default:
        break;
    }
    if (ldr && mmd == 1) {
        switch (reg) {
        case 0xC029:
            block_words_ = value;
            return;
        case 0xC02A:
            loader_command(value);
            return;
        case 0xC02C:
            flash_offset_ = (flash_offset_ & 0xFFFF0000u) | value;
            return;
        case 0xC02D:
            flash_offset_ = (flash_offset_ & 0xFFFFu) | (uint32_t(value) << 16);
            return;
        default:
            break;
        }
    }
    regs_[key(mmd, reg)] = value;
}

void PhyModel::restart()
{
    restarts_++;
    started_ = false;
    running_ = Running::None;
    version_ = 0;
    // Bit 5 of 31.0xF008 holds the processor waiting for a download instead of booting from flash.
    if (peek(31, 0xF008) & 0x0020) {
        download_wait_ = true;
        return;
    }
    boot_from_flash();
}

void PhyModel::boot_from_flash()
{
    // State is cleared first, so each early return below leaves nothing running and nothing
    // started.
    download_wait_ = false;
    started_ = false;
    running_ = Running::None;
    version_ = 0;
    std::vector<ParsedSection> chain;
    if (!parse_chain(flash.data(), flash.size(), 8, &chain))
        return;
    const ParsedSection *app = application_section(chain);
    const size_t at = app->offset + kHeaderSize + kVersionOffset;
    if (app->size < kVersionOffset + 4)
        return;
    // The version is stored high byte first, unlike the little-endian words of the RAM window. A
    // version of 0 counts as no firmware.
    version_ = (uint32_t(flash[at]) << 24) | (uint32_t(flash[at + 1]) << 16) |
               (uint32_t(flash[at + 2]) << 8) | flash[at + 3];
    if (version_) {
        running_ = Running::Application;
        started_ = true;
    }
}

void PhyModel::start_request()
{
    char tag[8];
    // The tag is read from the start of the last code burst, so header table writes made after the
    // code do not disturb it.
    for (int i = 0; i < 8; i++)
        tag[i] = char(ram_byte(load_base_ + i));
    if (std::memcmp(tag, kTagLoader, 8) == 0) {
        running_ = Running::Loader;
        received_ = 0;
        // The verify reference starts as a copy of the flash, so areas the loader does not touch
        // compare equal.
        programmed_.assign(flash.begin(), flash.end());
    } else if (std::memcmp(tag, kTagStage, 8) == 0) {
        running_ = Running::Stage;
    } else if (std::memcmp(tag, kTagApp, 8) == 0) {
        running_ = Running::Application;
        version_ = (uint32_t(ram_byte(load_base_ + 256)) << 24) |
                   (uint32_t(ram_byte(load_base_ + 257)) << 16) |
                   (uint32_t(ram_byte(load_base_ + 258)) << 8) | ram_byte(load_base_ + 259);
    } else {
        return; // unknown code never reports itself started
    }
    started_ = true;
}

void PhyModel::loader_command(uint16_t command)
{
    // The command's work is done at once; only the status is delayed, by loader_status from the
    // time saved here.
    command_ = command;
    command_at_ = clock_->now_ms;
    const unsigned occurrence = ++command_counts_[command];
    uint16_t status = kLoaderDone;
    switch (command) {
    case 10:
        std::fill(flash.begin(), flash.end(), 0xFF);
        programmed_.assign(flash.size(), 0xFF);
        break;
    case 2:
        received_ = 0;
        break;
    case 6: {
        // This sums 16-bit words modulo 0x10000, unlike ram_sum_, which adds bytes.
        uint16_t sum = 0;
        for (uint32_t i = 0; i < block_words_; i++)
            sum = uint16_t(sum + ram_word(loader.buffer_address + 2 * i));
        block_sum_ = sum;
        // The sum is 64-bit because a 32-bit one could wrap: offset 0xFFFFFFF0 plus 0x1000 bytes
        // would become 0xFF0 and pass the size check.
        const uint64_t end = uint64_t(flash_offset_) + 2u * block_words_;
        if (end > flash.size()) {
            status = kLoaderFailed;
            break;
        }
        for (uint32_t i = 0; i < 2u * block_words_; i++) {
            const uint8_t b = ram_byte(loader.buffer_address + i);
            // Writing 0xF0 over 0x0F leaves 0x00 in flash while programmed_ records 0xF0, so
            // command 7 then reports 0x400. A block needs erased flash to verify.
            flash[flash_offset_ + i] &= b; // programming only clears bits
            programmed_[flash_offset_ + i] = b;
        }
        break;
    }
    case 7:
        status = flash == programmed_ ? kLoaderDone : kVerifyFailed;
        break;
    default:
        status = kLoaderFailed;
        break;
    }
    // A fault changes only the reported status; the work above has already been done. If several
    // match, the last one wins.
    for (const StatusFault &f : loader.status_faults) {
        if (f.command == command && (f.occurrence == 0 || f.occurrence == occurrence))
            status = f.status;
    }
    final_status_ = status;
}

void PhyPackage::add(PhyModel &port)
{
    port.package_ = this;
    // An odd number of members means the new port completes a pair, and the one added just before
    // it becomes its unit. Adding ports out of order would pair the wrong ones.
    if (pairs_ && ports_.size() % 2 == 1)
        port.unit_ = ports_.back();
    ports_.push_back(&port);
}

void PhyPackage::broadcast(uint16_t mmd, uint16_t reg, uint16_t value)
{
    broadcasts_++;
    // Who has parallel write on is decided before the write, which may switch it off.
    PhyModel *targets[64];
    size_t n = 0;
    const bool shared = PhyModel::is_processor_register(mmd, reg);
    for (PhyModel *p : ports_) {
        if (!p->parallel_ || p->in_reset_ || n == std::size(targets))
            continue;
        // A pair's shared processor takes a broadcast register write once.
        PhyModel *to = shared && p->unit_ ? p->unit_ : p;
        // Without this check, a RAM data write with both ports of a pair listening would store the
        // word twice and move the address by 4 instead of 2.
        if (std::find(targets, targets + n, to) == targets + n)
            targets[n++] = to;
    }
    // Delivery uses write_local, so it does not broadcast again, and faults armed on the receiving
    // ports are not consulted.
    for (size_t i = 0; i < n; i++)
        targets[i]->write_local(mmd, reg, value);
}

} // namespace physim
