// Model of one port of an 88X3610-family PHY as seen over clause-45 MDIO: identification
// registers, boot and download state, the RAM window, the header table, boot from flash and
// the flash loader's mailbox, with switches for the faults the control layer must survive.
// Time is virtual: the owner advances the clock, so multi-second time-outs run instantly.
#ifndef SIM_PHY_MODEL_H
#define SIM_PHY_MODEL_H

#include <cstdint>
#include <map>
#include <unordered_map>
#include <vector>

namespace physim
{

struct Clock {
    uint64_t now_ms = 0;
    void advance(uint32_t ms) { now_ms += ms; }
};

struct PhyConfig {
    uint16_t family = 0x3F0; // family as it appears in the device word (bits 4-9)
    uint8_t port_count = 1;
    uint8_t port_index = 0;
    uint8_t revision = 1;
    uint16_t fw_status = 0; // 1.0xC00C
    uint32_t fuse[4] = {};  // raw fuse words as read through 3.0xD813/0xD814
    bool fuse_never_ready = false;
    uint32_t serial_fuse = 0;      // bit i: bit 11 of 31.0xF0F5 in clock round i of the serial read
    uint16_t id_b1fe = 0;          // 1.0xB1FE
    uint8_t ext_id = 0;            // high byte of 3.0xDB01
    uint16_t run_c001 = 0;         // 1.0xC001 while application firmware runs
    uint16_t pma_0004 = 0;         // 1.0x0004
    int32_t run_c04e = -1;         // identity the firmware reports; -1: derived from the above
    uint32_t firmware_version = 0; // non-zero: application firmware runs at power-on
    uint32_t flash_size = 512 * 1024;
    int16_t temperature_c = 40;      // what the package's sensor reads once it runs
    uint16_t payload_capacity = 128; // generator length registers read back this, in words
    uint32_t cable_diag_ms = 100;    // a cable diagnostics run is busy this long
    uint16_t cable_results[3] = {};  // 1.0xC00E to 1.0xC010 after a run
    int64_t line_measure_ms = 1000;  // a line measurement takes this long; < 0: never ends
    uint16_t line_words[20] = {};    // 1.0xC013 to 1.0xC026 after a measurement
};

// A final status for a loader command, replacing the normal one.
struct StatusFault {
    uint16_t command;
    unsigned occurrence; // 1-based; 0 = every time
    uint16_t status;
};

struct LoaderConfig {
    uint16_t buffer_words = 0x800;
    uint32_t buffer_address = 0x00108000;
    // After a command is written, its status reads as the command itself for accept_ms, then
    // 0x300 (busy) until busy_ms; per-command entries in busy_ms_for replace busy_ms.
    uint32_t accept_ms = 1;
    uint32_t busy_ms = 2;
    std::map<uint16_t, uint64_t> busy_ms_for;
    std::vector<StatusFault> status_faults;
    int16_t sum_skew = 0;   // added to 1.0xC02F
    int16_t count_skew = 0; // added to 1.0xC02B
};

// An access to MMD.register that fails (the MDIO transaction reports an error).
struct AccessFault {
    uint16_t mmd, reg;
    bool on_read, on_write;
    unsigned skip; // matching accesses let through first
};

enum class Running { None, Loader, Stage, Application };

class PhyPackage;

class PhyModel
{
  public:
    explicit PhyModel(Clock &clock, const PhyConfig &config = {});

    // The MDIO device interface: false when the access fails.
    bool read(uint16_t mmd, uint16_t reg, uint16_t *value);
    bool write(uint16_t mmd, uint16_t reg, uint16_t value);

    void set_reset(bool asserted);
    void fail_access(const AccessFault &fault) { faults_.push_back(fault); }
    // A fixed value for a register, winning over its behaviour.
    void force_register(uint16_t mmd, uint16_t reg, uint16_t value)
    {
        forced_[key(mmd, reg)] = value;
    }
    void unforce_register(uint16_t mmd, uint16_t reg) { forced_.erase(key(mmd, reg)); }
    uint16_t peek(uint16_t mmd, uint16_t reg) const;
    // What a status register shows now. Its latched bits keep an event (a latched-low bit
    // that went to 0, a latched-high bit that went to 1) until the next read reports it.
    void set_status(uint16_t mmd, uint16_t reg, uint16_t live);
    void latch(uint16_t mmd, uint16_t reg, uint16_t latched_low, uint16_t latched_high);
    bool parallel_write() const { return parallel_; }
    // Words written to the copper generator's payload memory, by address.
    const std::vector<uint16_t> &copper_payload() const { return payload_; }

    PhyConfig config;
    LoaderConfig loader;
    std::vector<uint8_t> flash;

    Running running() const { return running_; }
    uint32_t running_version() const { return version_; }
    bool in_download_wait() const { return download_wait_; }
    uint8_t ram_byte(uint32_t address) const;
    uint16_t ram_word(uint32_t address) const;
    uint64_t ram_words_written() const { return ram_words_written_; }
    unsigned restarts() const { return restarts_; }

  private:
    friend class PhyPackage;
    struct Latch {
        uint16_t low, high, held;
    };

    static uint32_t key(uint16_t mmd, uint16_t reg) { return (uint32_t(mmd) << 16) | reg; }
    static bool is_processor_register(uint16_t mmd, uint16_t reg);
    bool read_local(uint16_t mmd, uint16_t reg, uint16_t *value);
    void write_local(uint16_t mmd, uint16_t reg, uint16_t value);
    uint16_t read_status(uint32_t k, uint16_t v);
    void write_test_blocks(uint16_t mmd, uint16_t reg, uint16_t value);
    void clear_registers(uint16_t mmd, uint16_t first, uint16_t n);
    bool fault_hits(uint16_t mmd, uint16_t reg, bool is_write);
    void restart();
    void boot_from_flash();
    void start_request();
    void loader_command(uint16_t command);
    uint16_t loader_status() const;
    uint16_t id_register() const;
    void store_ram_word(uint16_t word);

    Clock *clock_;
    std::unordered_map<uint32_t, uint16_t> regs_;
    std::unordered_map<uint32_t, uint16_t> forced_;
    std::vector<AccessFault> faults_;
    std::unordered_map<uint32_t, uint8_t> ram_;

    bool in_reset_ = false;
    bool download_wait_ = false;
    bool started_ = false;
    Running running_ = Running::None;
    uint32_t version_ = 0;

    uint32_t ram_address_ = 0;
    bool burst_open_ = false;
    uint32_t load_base_ = 0;
    uint16_t ram_sum_ = 0;
    uint64_t ram_words_written_ = 0;
    unsigned restarts_ = 0;

    // Package membership: parallel write, and for the odd port of a pair the even port whose
    // processor (boot state, RAM window, loader mailbox) it shares.
    PhyPackage *package_ = nullptr;
    PhyModel *unit_ = nullptr;
    bool parallel_ = false;
    std::unordered_map<uint32_t, Latch> latches_;

    // Test blocks run by the firmware.
    uint64_t cable_done_at_ = 0;
    bool cable_busy_ = false;
    bool measuring_ = false;
    uint64_t measure_done_at_ = 0;
    bool sensor_on_ = false;
    std::vector<uint16_t> payload_;
    uint16_t payload_addr_ = 0;

    uint16_t fuse_lo_ = 0, fuse_hi_ = 0;
    int serial_round_ = -1; // clock rounds of the MMD 31 serial fuse read, -1 when idle
    bool serial_low_ = false;

    // Loader mailbox.
    uint16_t command_ = 0;
    uint64_t command_at_ = 0;
    uint16_t final_status_ = 0;
    std::map<uint16_t, unsigned> command_counts_;
    uint32_t flash_offset_ = 0;
    uint16_t block_words_ = 0;
    uint16_t received_ = 0;
    uint16_t block_sum_ = 0;
    std::vector<uint8_t> programmed_;
};

// Ports of one PHY package. A write made through a port with parallel write on (3.0xD101 bit
// 14) reaches every port of the package that has it on. On pair packages (family 0x3F0 with 8
// ports, and 0x3C0 with bit 3) the odd port of each pair shares the even port's processor.
class PhyPackage
{
  public:
    explicit PhyPackage(bool pairs) : pairs_(pairs) {}
    PhyPackage(const PhyPackage &) = delete;
    // Members in package order, the port with index 0 first.
    void add(PhyModel &port);
    bool pairs() const { return pairs_; }
    uint64_t broadcasts() const { return broadcasts_; }

  private:
    friend class PhyModel;
    void broadcast(uint16_t mmd, uint16_t reg, uint16_t value);

    bool pairs_;
    std::vector<PhyModel *> ports_;
    uint64_t broadcasts_ = 0;
};

} // namespace physim

#endif
