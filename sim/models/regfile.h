// Register files of the CPLDs and PHYs: 8-, 16- or 32-bit registers with write masks,
// self-clearing bits, latched bits cleared by a read, registers that read back the inverse of
// another, registers that read a fixed value for a number of reads, and the CPLDs' I2C masters.
#pragma once

#include <cstdint>

#include "models.h"

namespace boardsim
{

constexpr int kRegFileRegs = 256;
constexpr int kNoInverse = -1;

struct RegFileState {
    uint32_t value[kRegFileRegs];
    uint32_t wmask[kRegFileRegs];     // writable bits
    uint32_t selfclear[kRegFileRegs]; // bits that act when written with 1 and read back 0
    uint32_t readclear[kRegFileRegs]; // latched bits that a read returns and clears
    int32_t inverse_of[kRegFileRegs]; // reads give the inverse of that register
    uint32_t stuck_value[kRegFileRegs];
    uint32_t stuck_reads[kRegFileRegs]; // reads left that give stuck_value
    uint32_t busy_left;                 // I2C master: status polls left that read busy
    uint32_t echo_fail;                 // main CPLD: register reads left whose echo is wrong
    uint32_t dyn_addr;                  // main CPLD on I3C: assigned dynamic address, 0 none
    uint32_t pointer;                   // main CPLD on I3C: register selected for the next read
    uint32_t signal_polls;              // I2C master: status reads left until signal_no is raised
    int32_t signal_no;                  //   in the reading process (0: none)
    uint32_t reserved[10];
};

// An I2C master built into a CPLD. "main": 32-bit command register 48, busy while its bits
// 26 and 27 are both set, data register 49. "mdio": command high half in 30 (busy bits 10
// and 11), low half in 28 (writing it starts the transfer), data in 29.
struct I2cMasterConfig {
    enum Kind { kNone, kMain, kMdio } kind = kNone;
    int first_bus = 0;       // virtual bus of master 0
    uint32_t busy_polls = 2; // status reads that show busy after each command
    uint32_t poll_us = 0;    // how long each status read takes
};
constexpr uint32_t kBusyForever = 0xffffffff; // busy_polls: the master never finishes

class Board;

class RegFile
{
  public:
    RegFile(int width, RegFileState &st, I2cMasterConfig master = {}, Board *board = nullptr)
        : width_(width), st_(st), master_(master), board_(board)
    {
    }
    uint32_t mask() const { return width_ == 32 ? 0xffffffffu : (1u << width_) - 1; }
    uint32_t read(uint8_t reg);
    void write(uint8_t reg, uint32_t value);
    RegFileState &state() { return st_; }

  private:
    void run_master(uint32_t cmd);
    void poll_status();
    int width_;
    RegFileState &st_;
    I2cMasterConfig master_;
    Board *board_;
};

// Initial state: every register plain, zero, no inverse.
void regfile_init(RegFileState &st, uint32_t mask);

} // namespace boardsim
