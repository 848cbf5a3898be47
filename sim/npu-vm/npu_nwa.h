// The NPU firmware's network agent for npu-sim: the request/reply mailbox in the "nwa" window
// (register block, command buffer at 52), its port list, bulk port information and the get and
// set operations of every port, with a trace of requests and failure knobs.
#ifndef NPU_NWA_H
#define NPU_NWA_H

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

class Nwa
{
  public:
    Nwa(uint8_t *win, uint32_t size) : win_(win), size_(size) {}
    // Lays the register block afresh with the default ports (NPU_NWA_RESET_* options).
    void reset(uint32_t opts);
    // One pass: answer a posted request, return to idle once the host took the reply.
    void serve();
    // A mailbox command of the NPU_CMD_NWA_* range; false when cmd is none of them.
    bool command(uint32_t cmd, uint32_t arg, uint32_t &result);

  private:
    using Clock = std::chrono::steady_clock;
    struct Port {
        uint16_t id, flags;
        uint8_t link;
        std::array<uint64_t, 32> counters;
    };

    uint32_t ld(uint32_t off) const;
    void st(uint32_t off, uint32_t v);
    void lay_ports(uint32_t count);
    std::vector<uint8_t> answer(const std::vector<uint8_t> &req);
    std::vector<uint8_t> get(uint32_t op, uint16_t id);
    Port *port(uint16_t id);

    uint8_t *win_;
    uint32_t size_;
    uint32_t opts_ = 0, mode_ = 0, nics_ = 1;
    bool busy_ = false;
    bool set_ = false; // the pending request is a set request
    Clock::time_point due_{};
    std::vector<uint8_t> req_, reply_; // the pending request and its answer
    std::vector<Port> ports_;
    std::map<std::pair<uint16_t, uint32_t>, std::vector<uint8_t>> values_; // set values
    std::vector<uint32_t> trace_; // type << 24 | op << 16 | id
    std::map<uint32_t, std::array<uint8_t, 16>> last_set_;
    uint32_t fec_reply_ = ~0u;
};

#endif // NPU_NWA_H
