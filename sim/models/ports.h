// The host's port-I/O chips: the embedded controller behind its index/data window at
// 0xA04-0xA07 and the super-I/O chip (configuration at 0x2E/0x2F, pin block at 0xA00-0xA03).
#pragma once

#include <cstdint>
#include <string>

namespace boardsim
{

struct PortState {
    // Embedded controller.
    uint8_t ec_index;
    uint8_t ec_step; // 0: index written, 1: 0 written to 0xA05, 2: then 1 to 0xA06
    uint8_t ec_regs[256];
    // Super-I/O chip.
    uint8_t sio_keys;   // 0x87 written in a row to 0x2E
    uint8_t sio_config; // in configuration mode
    uint8_t sio_index;
    uint8_t sio_global[0x30]; // 0x07 is the logical device number
    uint8_t sio_ld[16][256];
    uint8_t gpio_index;
    uint8_t gpio_regs[256]; // index 0: the eight pin levels
    uint8_t pad[6];
    uint64_t ec_busy_until_ns; // the controller takes 10 ms to act on a data write
};
constexpr uint64_t kEcWriteNs = 10000000;

class Board;

// One port access of the given width (1, 2 or 4 bytes, taken a byte a port). Accesses to
// ports nothing decodes read all ones. Records raw accesses and what the chips made of them.
class PortBus
{
  public:
    PortBus(PortState &st, bool ec, bool superio, Board *board)
        : st_(st), ec_(ec), sio_(superio), board_(board)
    {
    }
    uint32_t in(uint16_t port, int width);
    void out(uint16_t port, uint32_t value, int width);

  private:
    uint8_t in8(uint16_t port);
    void out8(uint16_t port, uint8_t v);
    void note(const std::string &what);
    void ec_check_busy();
    PortState &st_;
    bool ec_, sio_;
    Board *board_;
};

} // namespace boardsim
