// A SPI NOR flash with 3-byte addresses, as it answers on its bus: status with write in
// progress (WIP) and write enable latch (WEL), write enable, page program within the page,
// 4 KB, 32 KB, 64 KB and chip erase, RDID and SFDP reads. Its state and contents live in
// board state files; the bridge in front of it clocks bytes through it.
#pragma once

#include <cstdint>
#include <string>

namespace boardsim
{

class Board;

constexpr uint32_t kSpiNorMagic = 0x524f4e53; // "SNOR"
constexpr int kSfdpImageSize = 512;

struct SpiNorState {
    uint32_t magic;
    uint32_t size; // bytes of contents
    uint8_t id[3];
    uint8_t status;       // bit 0 WIP, bit 1 WEL
    int32_t busy_polls;   // status reads that show WIP after a program or block erase
    int32_t chip_polls;   // ... after a chip erase; -1 for ever (a dead flash)
    int32_t busy_left;    // of the current operation; -1 for ever
    uint32_t stuck;       // 1: from the next operation on, WIP never clears
    int32_t busy_pid;     // the process that started the operation in progress
    // The transaction in progress (chip select active).
    uint32_t pos;
    uint8_t opcode;
    uint8_t pad[3];
    uint32_t addr;
    uint32_t data_len;
    uint8_t data[256]; // page program data, wrapping within the page
    uint8_t sfdp[kSfdpImageSize];
};

class SpiNor
{
  public:
    // Maps the flash's state and contents; false with *err set.
    bool open(Board &b, std::string *err);
    void select();               // chip select goes active
    uint8_t clock(uint8_t mosi); // one byte each way
    void deselect();             // chip select goes inactive: the command takes effect
    SpiNorState &state() { return *st_; }
    uint8_t *contents() { return mem_; }

  private:
    Board *b_ = nullptr;
    SpiNorState *st_ = nullptr;
    uint8_t *mem_ = nullptr;
};

std::string spinor_state_path(const std::string &dir);
std::string spinor_contents_path(const std::string &dir);

} // namespace boardsim
