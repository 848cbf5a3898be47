// The board's USB-to-SPI bridge, as its hidraw node shows it: one 64-byte output report per
// write, one 64-byte input report per read. The preload shim serves the node with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <sys/types.h>

#include "board.h"
#include "spinor.h"

namespace boardsim
{

struct BridgeState;

class Mcp2210 : public Board::Part
{
  public:
    // The bridge of the board, or nullptr.
    static Mcp2210 *of(Board &b);
    int hidraw() const;
    // One report each way, with the board locked by the caller: the count or -errno.
    ssize_t write_report(const uint8_t *buf, size_t count);
    ssize_t read_report(uint8_t *buf, size_t count);

    bool open(Board &b, bool with_flash, std::string *err);
    BridgeState &state() { return *st_; }
    SpiNor *flash() { return flash_ ? &nor_ : nullptr; }
    // Whether the host drives GP3 and GP5 with the levels that give it the SPI bus.
    bool host_owns_bus() const;

  private:
    void command(const uint8_t *req, uint8_t *resp);
    void spi_data(const uint8_t *req, uint8_t *resp);
    void end_transfer();
    Board *b_ = nullptr;
    BridgeState *st_ = nullptr;
    SpiNor nor_;
    bool flash_ = false;
};

} // namespace boardsim
