// An 88X3610 PHY on a simulated MDIO bus: the PHY model of sim/phy behind the MDIO device
// interface, with its hardware reset wired to a CPLD register bit. While the bit is off its
// release value the PHY is in reset and reads 0xFFFF; releasing it boots the PHY from its
// flash.
//
// The flash, the running firmware version and the test switches live in the device's state
// file, so they persist between programs and `boardsim ctl` can change them. A program keeps
// its model (RAM, download mode, the loader's mailbox) for as long as no other program
// touched the PHY in between; otherwise the model is rebuilt from the state file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <memory>
#include <string>

#include "mdio.h"

namespace physim
{
class PhyModel;
struct Clock;
} // namespace physim

namespace boardsim
{

class Board;

constexpr uint32_t kPhy3610Magic = 0x33363130;
constexpr size_t kPhy3610FlashSize = 512 * 1024;
constexpr int kPhy3610Forced = 16;
constexpr int kPhy3610StatusFaults = 8;
constexpr int kPhy3610AccessFaults = 8;

struct Phy3610State {
    uint32_t magic;
    uint32_t sequence;        // bumped by every access and every change from outside
    uint32_t running_version; // version of the running application firmware, 0: none
    uint32_t in_reset;        // the reset state the PHY last saw
    uint8_t revision;
    uint8_t pad[3];
    struct {
        uint16_t mmd, reg, value, used;
    } forced[kPhy3610Forced]; // registers that read a fixed value
    struct {
        uint16_t command, status;
        uint32_t occurrence; // 1-based; 0 every time; used when status != 0
    } status_faults[kPhy3610StatusFaults];
    struct {
        uint16_t mmd, reg;
        uint8_t on_read, on_write, used, pad;
        uint32_t skip;
    } access_faults[kPhy3610AccessFaults];
    int16_t sum_skew, count_skew;
    uint32_t reserved[8];
    uint8_t flash[kPhy3610FlashSize];
};

// Where the reset comes from: CPLD id ('0', 'A', 'B'), register, bit and the bit's value that
// lets the PHY out of reset.
struct Phy3610Reset {
    char cpld = '0';
    int reg = 0;
    int bit = 0;
    int release = 1;
};

std::string phy3610_state_path(const std::string &dir, int bus, int addr);
// A fresh state: flash erased, or holding a generated application image of flash_version.
void phy3610_init(Phy3610State &st, uint8_t revision, uint32_t flash_version);

class Phy3610 : public MdioDevice
{
  public:
    // Maps the state file; false (errno set) when it is missing or too short.
    bool open(const std::string &path);
    Phy3610(Board &board, const Phy3610Reset &reset);
    ~Phy3610() override;

    int read22(uint8_t reg, uint16_t *value) override;
    int write22(uint8_t reg, uint16_t value) override;
    int read45(uint8_t mmd, uint16_t reg, uint16_t *value) override;
    int write45(uint8_t mmd, uint16_t reg, uint16_t value) override;

    Phy3610State &state() { return *st_; }
    // Marks a change made from outside, so that every program rebuilds its model.
    void changed();
    // Brings the state up to the reset line as it is now (a PHY released since its last
    // access boots from the flash it had then).
    void settle();

  private:
    physim::PhyModel &model();
    physim::PhyModel &ready();
    void sync(bool flash_may_change);
    bool reset_asserted();

    Board &board_;
    Phy3610Reset reset_;
    Phy3610State *st_ = nullptr;
    size_t map_len_ = 0;
    std::unique_ptr<physim::Clock> clock_;
    std::unique_ptr<physim::PhyModel> model_;
    uint32_t seen_sequence_ = 0;
};

} // namespace boardsim
