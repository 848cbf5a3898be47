// A board instance: the state directory written by `boardsim init`, mapped by every process
// that uses the board. All device state lives in shared file mappings, and every bus
// transaction runs under one exclusive flock of the board, so concurrent programs on one
// board see one board.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "mdio.h"
#include "models.h"
#include "ports.h"
#include "regfile.h"

namespace boardsim
{

constexpr int kAdapters = 10;    // /dev/i2c-0 to /dev/i2c-9
constexpr int kSwitchBuses = 16; // 10 to 15: the switch's I2C buses
constexpr int kI2cBuses = 64;    // 16 to 63: the CPLDs' I2C masters
constexpr int kMdioBuses = 6;
constexpr int kGpioChips = 16;
constexpr int kGpioLines = 256; // per chip at most

// Adapter functionality bits (linux/i2c.h).
constexpr unsigned long kFuncI2c = 0x00000001;
constexpr unsigned long kFuncSmbusOnly =
    0x00010000 | 0x00060000 | 0x00180000 | 0x00600000 |
    0x03000000; // quick, byte, byte data, word data, block data
constexpr unsigned long kFuncFullI2c = kFuncI2c | 0x0fff0008; // plain I2C and every SMBus kind

struct GpioLine {
    uint8_t level;
    uint8_t output;
    uint8_t pad[2];
    int32_t owner; // pid holding the line requested, 0 when free
    char consumer[24];
};

// Armed faults outside the I2C devices, kept in the board state.
struct Fault {
    char key[24];
    uint32_t countdown;
    int32_t err;
};
constexpr int kFaults = 32;
constexpr int kFaultSigint = -2; // err value: raise SIGINT in place of failing
constexpr size_t kFaultStateSize = sizeof(Fault) * kFaults;

// The trace's bound unless the board file sets one, and the least a board file may set.
constexpr uint64_t kTraceMaxDefault = 64ull << 20;
constexpr uint64_t kTraceMaxLeast = 4096;

struct Adapter {
    bool present = false;
    bool full_i2c = false;
    unsigned long funcs = 0;
};

struct Cpld {
    char id = 0; // '0' main, 'A', 'B'
    int width = 32;
    I2cMasterConfig master;
    RegFileState *st = nullptr;
    std::unique_ptr<RegFile> regs;
};

struct MdioSlot {
    int bus = 0;
    int addr = 0;
    std::unique_ptr<MdioDevice> dev;
};

// A line of the board that a device answers on or a cage shows its module on: a GPIO line or
// a CPLD register bit, and its level while active.
struct BoardLine {
    char kind = 0; // 0 none, 'g' GPIO line, 'c' CPLD bit
    char cpld = '0';
    int chip = 0;
    int line = 0;
    int reg = 0;
    int bit = 0;
    int level = 1;
};

struct Device {
    int bus = 0;
    uint16_t addr = 0;
    std::string kind;    // the device kind's name ("eeprom")
    size_t data_len = 0; // bytes of contents at data (`ctl get`, `set`, `vpd`)
    BoardLine select;    // when set, the device answers only while this line is active
    EepromConfig eeprom;
    DeviceState *st = nullptr;
    uint8_t *data = nullptr;
    std::unique_ptr<I2cTarget> model;
};

class Board
{
  public:
    Board() = default;
    Board(const Board &) = delete;
    Board &operator=(const Board &) = delete;
    ~Board();

    // Maps the board in dir. Returns 0 or -errno; *err says what went wrong.
    int open(const std::string &dir, std::string *err = nullptr);
    const std::string &dir() const { return dir_; }

    const Adapter &adapter(int bus) const;
    Device *device(int bus, uint16_t addr);
    const std::vector<std::unique_ptr<Device>> &devices() const { return devices_; }

    // Whom one access to bus/addr reaches, with the board locked: nullptr when nothing
    // answers (absent device), a target failing with the armed errno when a fault fires,
    // else the device's model. Of several devices at bus/addr (modules of cages sharing a
    // bus), the first that is present and selected answers.
    I2cTarget *target(int bus, uint16_t addr);

    // Whether a line is at its active level (a missing line or CPLD never is), read as it
    // stands, without a register read's side effects; and driving it to or from that level.
    bool line_active(const BoardLine &l);
    void set_line(const BoardLine &l, bool active);

    void lock();
    void unlock();
    // Appends one record, stamped with CLOCK_MONOTONIC nanoseconds, to the trace, after
    // the calls of outside programs logged since the last record ("prog: ...").
    void trace(const std::string &line);
    void sync_programs();
    // Drops every record, and the calls of outside programs not yet moved in. 0 or -errno.
    int clear_trace();

    int gpio_lines(int chip) const; // -1 when the chip is absent
    GpioLine *gpio(int chip, int line);

    // A fault armed with `boardsim ctl DIR fail KEY N ERRNO` for keys other than I2C
    // devices ("mdio-0 0x01", "i3c"): the errno when this access is the Nth, else 0.
    int fault(const std::string &key);
    int arm_fault(const std::string &key, uint32_t n, int err);

    Cpld *cpld(char id); // '0', 'A' or 'B'; nullptr when the board has none
    int i3c_target() const { return i3c_target_; } // -1 without a main CPLD on I3C
    MdioDevice *mdio(int bus, int addr);
    bool switch_i2c_slots() const { return switch_i2c_slots_; }

    struct MemRegion {
        uint64_t base;
        uint64_t size;
        std::string path;
    };
    const std::vector<MemRegion> &mem_regions() const { return mem_; }
    // The region holding [addr, addr + len), or nullptr.
    const MemRegion *mem_region(uint64_t addr, uint64_t len) const;
    // NPUs on PCIe: the BAR0 ranges the NPU model serves (no path), and the same lookup.
    const std::vector<MemRegion> &npu_bars() const { return npu_; }
    const MemRegion *npu_bar(uint64_t addr, uint64_t len) const;
    PortBus *ports() { return ports_.get(); } // nullptr: no port-I/O chips

    // For the device kinds' loaders (registry.h). Every mapping lasts as long as the board.
    // Maps a state file of the board; nullptr with *err set when it is missing or shorter
    // than min_len.
    void *map_state(const std::string &path, size_t min_len, std::string *err);
    // Adds the I2C device at bus/addr with its state file mapped (a DeviceState, then at
    // least state_len bytes, of which the first data_len are its contents as `ctl get`
    // shows them); the caller makes its model. nullptr with *err set on failure. path: the
    // state file, when not the one of bus/addr.
    Device *add_device(const std::string &kind, int bus, uint16_t addr, size_t state_len,
                       size_t data_len, std::string *err, const std::string &path = "");
    void set_adapter(int bus, const Adapter &a);
    void set_gpio_lines(int chip, int lines);
    Cpld *cpld_slot_of(char id); // the slot of CPLD id whether loaded or not; nullptr: no id
    void set_i3c_target(int target) { i3c_target_ = target; }
    void add_mdio(int bus, int addr, std::unique_ptr<MdioDevice> dev);
    void add_mem_region(const MemRegion &m) { mem_.push_back(m); }
    void add_npu_bar(const MemRegion &m) { npu_.push_back(m); }
    void set_ports(std::unique_ptr<PortBus> bus) { ports_ = std::move(bus); }
    void set_switch_i2c_slots(bool on) { switch_i2c_slots_ = on; }
    void set_trace_max(uint64_t bytes) { trace_max_ = bytes; }

    // Models that act on what programs write into a CPLD's registers (the fail-to-wire relays
    // and watchdog on the main CPLD). Called after the register file took the value.
    struct CpldWriteHook {
        virtual ~CpldWriteHook() = default;
        virtual void written(Board &b, char id, uint8_t reg, uint32_t value) = 0;
    };
    void add_cpld_write_hook(CpldWriteHook *h) { cpld_hooks_.push_back(h); }
    void cpld_written(const RegFile &regs, uint8_t reg, uint32_t value);

    // Instances of a kind that are neither I2C targets nor MDIO devices, found by a key of
    // the kind's choosing ("hidraw-0").
    struct Part {
        virtual ~Part() = default;
    };
    void add_part(const std::string &key, std::unique_ptr<Part> part);
    template <class T> T *part(const std::string &key)
    {
        for (auto &[k, p] : parts_)
            if (k == key)
                return dynamic_cast<T *>(p.get());
        return nullptr;
    }

  private:
    void write_record(const std::string &line);
    std::string dir_;
    Adapter adapters_[kSwitchBuses];
    std::vector<std::unique_ptr<Device>> devices_;
    int gpio_lines_[kGpioChips];
    Cpld cplds_[3];
    int i3c_target_ = -1;
    std::vector<std::unique_ptr<MdioSlot>> mdio_;
    bool switch_i2c_slots_ = true;
    std::vector<MemRegion> mem_;
    std::vector<MemRegion> npu_;
    std::unique_ptr<PortBus> ports_;
    std::vector<std::pair<std::string, std::unique_ptr<Part>>> parts_;
    std::vector<CpldWriteHook *> cpld_hooks_;
    std::vector<std::pair<void *, size_t>> maps_;
    GpioLine *gpio_ = nullptr;
    struct Fault *faults_ = nullptr;
    int lock_fd_ = -1;
    int trace_fd_ = -1;
    uint64_t trace_max_ = kTraceMaxDefault;
    int lock_depth_ = 0;
    uint64_t programs_checked_ns_ = 0;
};

// The board named by BOARDSIM_DIR, opened on first use (one per loaded copy of the models);
// nullptr when there is none.
Board *board_from_env();

// RAII hold of the board lock.
class BoardLock
{
  public:
    explicit BoardLock(Board &b) : b_(b) { b_.lock(); }
    ~BoardLock() { b_.unlock(); }
    BoardLock(const BoardLock &) = delete;
    BoardLock &operator=(const BoardLock &) = delete;

  private:
    Board &b_;
};

// Files of a board directory.
std::string state_path(const std::string &dir, int bus, uint16_t addr);
std::string adapter_node_path(const std::string &dir, int bus);
std::string cpld_state_path(const std::string &dir, char id);
std::string mdio_state_path(const std::string &dir, int bus, int addr);
int cpld_slot(char id);
std::string mem_state_path(const std::string &dir,
                           uint64_t base); // 0, 1, 2 for '0', 'A', 'B'; -1 otherwise
// The NPU model's settings, one "key value..." line each; later lines win.
std::string npu_settings_path(const std::string &dir);
constexpr size_t kGpioStateSize = sizeof(GpioLine) * kGpioChips * kGpioLines;

// Creates a device state file holding data (the model's bytes after the header).
int create_device_state(const std::string &path, const std::vector<uint8_t> &data);
int write_state_file(const std::string &path, const void *data, size_t len);

} // namespace boardsim
