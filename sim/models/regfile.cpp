// CPLD and PHY register files.
#include "regfile.h"

#include <csignal>
#include <cstring>
#include <unistd.h>

#include "board.h"

namespace boardsim
{

void regfile_init(RegFileState &st, uint32_t mask)
{
    memset(&st, 0, sizeof st);
    for (int i = 0; i < kRegFileRegs; i++) {
        st.wmask[i] = mask;
        st.inverse_of[i] = kNoInverse;
    }
}

uint32_t RegFile::read(uint8_t reg)
{
    if (st_.stuck_reads[reg] > 0) {
        st_.stuck_reads[reg]--;
        return st_.stuck_value[reg] & mask();
    }
    uint32_t v =
        st_.inverse_of[reg] != kNoInverse ? ~st_.value[st_.inverse_of[reg] & 0xff] : st_.value[reg];
    st_.value[reg] &= ~st_.readclear[reg];
    bool status = (master_.kind == I2cMasterConfig::kMain && reg == 48) ||
                  (master_.kind == I2cMasterConfig::kMdio && reg == 30);
    if (status)
        poll_status();
    if (status && st_.busy_left > 0) {
        if (st_.busy_left != kBusyForever)
            st_.busy_left--;
        v |= master_.kind == I2cMasterConfig::kMain ? (3u << 26) : (3u << 10);
    }
    return v & mask();
}

// A status read of the I2C master: it takes its time, and may be the one a signal was
// armed for.
void RegFile::poll_status()
{
    if (master_.poll_us)
        usleep(master_.poll_us);
    if (st_.signal_polls > 0 && --st_.signal_polls == 0 && st_.signal_no > 0)
        raise(st_.signal_no);
}

void RegFile::write(uint8_t reg, uint32_t value)
{
    uint32_t keep = ~st_.wmask[reg];
    st_.value[reg] =
        ((st_.value[reg] & keep) | (value & st_.wmask[reg] & ~st_.selfclear[reg])) & mask();
    if (master_.kind == I2cMasterConfig::kMain && reg == 48)
        run_master(value);
    else if (master_.kind == I2cMasterConfig::kMdio && reg == 28)
        run_master((st_.value[30] & 0xffff) << 16 | (value & 0xffff));
    if (board_)
        board_->cpld_written(*this, reg, value);
}

// Command word: master in bits 28-31, device address in 9-15, bit 8 read, offset in 0-7.
// The transfer happens at once; the status reads busy for the configured number of polls.
void RegFile::run_master(uint32_t cmd)
{
    int master = static_cast<int>(cmd >> 28);
    uint16_t addr = (cmd >> 9) & 0x7f;
    bool is_read = cmd & 0x100;
    uint8_t offset = cmd & 0xff;
    uint8_t data_reg = master_.kind == I2cMasterConfig::kMain ? 49 : 29;
    st_.busy_left = master_.busy_polls;
    int bus = master_.first_bus + master;
    I2cTarget *t = board_ ? board_->target(bus, addr) : nullptr;
    uint8_t data[34] = {static_cast<uint8_t>(st_.value[data_reg] & 0xff)};
    std::string desc;
    int r = smbus_xfer(t, is_read ? 1 : 0, offset, 2, data, monotonic_ns(), &desc);
    if (is_read)
        st_.value[data_reg] = r == 0 ? data[0] : 0xff; // nothing answering reads as all ones
    if (board_) {
        char p[32];
        snprintf(p, sizeof p, "i2c-%d 0x%02x ", bus, addr);
        board_->trace(p + desc);
    }
}

} // namespace boardsim
