// The NPU's side of the host NIC ("giu" window) for npu-sim: the management area, the command
// engine with its replies and notifications, and the data rings in guest RAM, with a peer that
// answers ARP and ICMP echo behind the port tag.
#ifndef NPU_GIU_H
#define NPU_GIU_H

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

extern "C" {
#include "npu_peer.h"
}

struct GiuEnv {
    uint8_t *win;                                           // the "giu" window in the region
    std::function<uint8_t *(uint64_t gpa, size_t len)> ram; // guest RAM, or nullptr outside it
    std::function<bool(uint32_t vector)> raise;             // raise an MSI-X vector
};

class Giu
{
  public:
    explicit Giu(GiuEnv env) : env_(std::move(env)) {}
    // Forgets the host NIC and lays the management area afresh (NPU_GIU_RESET_* options).
    void reset(uint32_t opts);
    // One pass: accept the management rings, run commands, post replies and notifications,
    // move frames.
    void serve();
    // A mailbox command of the NPU_CMD_GIU_* range; false when cmd is none of them.
    bool command(uint32_t cmd, uint32_t arg, uint32_t &result);

  private:
    using Clock = std::chrono::steady_clock;
    struct Ring {
        uint64_t addr = 0;
        uint32_t prod_off = 0, cons_off = 0, size = 0;
    };
    struct RxQueue {
        Ring ring, pool;
        uint32_t msix = 0, prod = 0, pool_cons = 0;
    };
    struct TxQueue {
        Ring ring;
        uint32_t msix = 0, cons = 0;
    };
    struct Note {
        Clock::time_point due;
        std::array<uint8_t, 64> desc;
    };

    uint32_t ld(uint32_t off) const;
    void st(uint32_t off, uint32_t v);
    bool index_ok(uint32_t off) const;
    void drop_host();
    Ring ring_at(const uint8_t *p, int64_t size_off) const;
    void run_commands();
    void handle(const std::array<uint8_t, 8> &hdr, const std::vector<uint8_t> &msg);
    void notify(uint16_t cmd_idx, uint8_t code, uint8_t client_id, uint8_t type,
                const uint8_t *payload, Clock::time_point due);
    void post_notes();
    void take_tx();
    void give_rx();

    GiuEnv env_;
    uint32_t opts_ = 0, mode_ = 0, fail_code_ = 0;
    uint32_t buf_size_ = 1588, dma_engines_ = 1;
    bool accepted_ = false, enabled_ = false;
    Ring cmd_, notif_;
    uint32_t cmd_cons_ = 0, notif_prod_ = 0;
    std::array<uint8_t, 8> msg_hdr_{};
    std::vector<uint8_t> msg_;
    std::vector<uint8_t> log_;
    std::array<std::array<uint8_t, 56>, 32> payloads_{};
    std::vector<RxQueue> rxq_;
    std::vector<TxQueue> txq_;
    std::deque<Note> notes_;
    std::deque<std::vector<uint8_t>> to_host_;
    Clock::time_point last_keepalive_{};
    npu_peer peer_{};
    uint16_t last_port_ = 0;
    std::array<uint32_t, 16> stat_{};
};

#endif // NPU_GIU_H
