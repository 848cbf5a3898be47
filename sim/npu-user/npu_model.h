// A simulated OCTEON TX / TX2 NPU as seen through its BAR0: the SLI (TX) or SDP (TX2) window
// registers, the MAC-number register, and behind the window a CSR space with the registers
// a chip reset and core start touch. Every CSR access is reported to a trace sink.
#pragma once

#include <cstdint>
#include <map>
#include <string>

struct npu_config {
    bool tx2 = false;
    unsigned mac_busy = 0;                    // reads of the MAC number that answer all ones first
    uint32_t mac_number = 0;                  // low 8 bits: the PCIe port
    std::map<uint64_t, uint64_t> csr;         // CSR values at start
    std::map<uint64_t, uint64_t> after_reset; // CSR values a chip reset loads
};

// Takes one "key value..." line of a scenario file; false when the key is not the model's.
// Sets *error when the key is the model's but its values do not parse.
bool npu_config_line(npu_config &cfg, const std::string &line, bool *error);

using npu_trace_sink = void (*)(void *ctx, const char *line);

class npu_model
{
  public:
    npu_model(const npu_config &cfg, const char *name, npu_trace_sink sink, void *ctx);

    // One access of 1, 2, 4 or 8 bytes at a BAR0 offset.
    uint64_t read(uint64_t offset, unsigned width);
    void write(uint64_t offset, unsigned width, uint64_t value);

    uint64_t csr(uint64_t address) const;

  private:
    uint64_t reg(uint64_t offset) const;
    void reg_written(uint64_t offset, uint64_t value);
    void csr_write(uint64_t address, uint64_t value, unsigned mask);
    void chip_reset();
    void trace(const char *fmt, ...) __attribute__((format(printf, 2, 3)));

    npu_config cfg_;
    std::string name_;
    npu_trace_sink sink_;
    void *ctx_;
    uint64_t win_; // first window register
    uint64_t mac_offset_;
    unsigned mac_reads_ = 0;
    std::map<uint64_t, uint64_t> bar0_; // qword-aligned register contents
    std::map<uint64_t, uint64_t> csrs_;
    uint64_t rd_data_ = 0;
};
