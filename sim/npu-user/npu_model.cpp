/*
 * Emulates the register side of an NPU's BAR0 in memory. npu_config_line fills a configuration
 * that the constructor copies; after that, read and write turn an access into a qword offset and a
 * bit shift. A write is merged into bar0_ and handed to reg_written, where the window's
 * read-address and write-data registers start CSR accesses on csrs_, and a CSR write may go on to
 * chip_reset. Code that drives the window must therefore set mask and write address before the
 * data, and the read address before it fetches the read data.
 */
#include "npu_model.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace
{

// Masking drops bits 48 to 63 and bits 0 to 2, so 0x800087E006001704 selects the CSR at
// 0x87E006001700.
constexpr uint64_t CSR_ADDRESS = 0x0000FFFFFFFFFFF8ull; // 48-bit, qword aligned
constexpr uint64_t BOOT_CTL = 0x87E006001600;
constexpr uint64_t RST_SOFT_RST = 0x87E006001680;
constexpr uint64_t RST_CHIP_DOMAIN_W1S = 0x87E006001810;

// Window register offsets from the first one.
constexpr uint64_t WR_ADDR = 0x00, RD_ADDR = 0x10, WR_DATA = 0x20, WR_MASK = 0x30, RD_DATA = 0x40;

bool number(std::istringstream &in, uint64_t &v)
{
    std::string s;
    if (!(in >> s))
        return false;
    char *end;
    v = strtoull(s.c_str(), &end, 0);
    // Base 0 accepts decimal, 0x hex and leading-zero octal. Text left after the digits makes the
    // parse fail, as in "12x".
    return *end == '\0';
}

uint64_t width_mask(unsigned width)
{
    // Shifting a 64-bit value by 64 is undefined, hence the separate case for 8. Width 2 gives
    // 0xFFFF.
    return width >= 8 ? ~0ull : (1ull << (8 * width)) - 1;
}

} // namespace

bool npu_config_line(npu_config &cfg, const std::string &line, bool *error)
{
    std::istringstream in(line);
    std::string key;
    in >> key;
    uint64_t a = 0, b = 0;
    *error = false;
    if (key == "family") {
        std::string f;
        in >> f;
        *error = f != "tx" && f != "tx2";
        cfg.tx2 = f == "tx2";
    } else if (key == "mac-busy") {
        *error = !number(in, a);
        cfg.mac_busy = unsigned(a);
    } else if (key == "mac-number") {
        *error = !number(in, a);
        cfg.mac_number = uint32_t(a);
    } else if (key == "csr" || key == "after-reset") {
        *error = !number(in, a) || !number(in, b);
        (key == "csr" ? cfg.csr : cfg.after_reset)[a & CSR_ADDRESS] = b;
    } else {
        return false;
    }
    return true;
}

npu_model::npu_model(const npu_config &cfg, const char *name, npu_trace_sink sink, void *ctx)
    : cfg_(cfg), name_(name), sink_(sink), ctx_(ctx), win_(cfg.tx2 ? 0x20000 : 0x2C000),
      mac_offset_(cfg.tx2 ? 0x2C100 : 0x2C050), csrs_(cfg.csr)
{
}

void npu_model::trace(const char *fmt, ...)
{
    if (!sink_)
        return;
    char line[256];
    int n = snprintf(line, sizeof(line), "%s ", name_.c_str());
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(line + n, sizeof(line) - size_t(n), fmt, ap);
    va_end(ap);
    sink_(ctx_, line);
}

uint64_t npu_model::csr(uint64_t address) const
{
    auto it = csrs_.find(address & CSR_ADDRESS);
    return it == csrs_.end() ? 0 : it->second;
}

uint64_t npu_model::reg(uint64_t offset) const
{
    auto it = bar0_.find(offset);
    return it == bar0_.end() ? 0 : it->second;
}

uint64_t npu_model::read(uint64_t offset, unsigned width)
{
    uint64_t q = offset & ~7ull;
    // A 2-byte read at 0x106 uses qword 0x100 and shift 48. The access is expected to stay within
    // one qword.
    unsigned shift = unsigned(offset & 7) * 8;
    uint64_t v;
    if (q == mac_offset_) {
        // The count advances on each read of this qword. With mac_busy 2, the first two reads give
        // all ones and the third the number.
        v = mac_reads_++ < cfg_.mac_busy ? 0xFFFFFFFFull : cfg_.mac_number;
        trace("mac-number read 0x%08" PRIx64, v & 0xFFFFFFFF);
    } else if (q == win_ + RD_DATA) {
        v = rd_data_;
    } else {
        v = reg(q);
        if (q < win_ || q > win_ + RD_DATA)
            trace("bar0 read 0x%" PRIx64 " %u 0x%" PRIx64, offset, width,
                  (v >> shift) & width_mask(width));
    }
    return (v >> shift) & width_mask(width);
}

void npu_model::write(uint64_t offset, unsigned width, uint64_t value)
{
    uint64_t q = offset & ~7ull;
    unsigned shift = unsigned(offset & 7) * 8;
    uint64_t m = width_mask(width) << shift;
    uint64_t merged = (reg(q) & ~m) | ((value << shift) & m);
    bar0_[q] = merged;
    if (q < win_ || q > win_ + RD_DATA)
        trace("bar0 write 0x%" PRIx64 " %u 0x%" PRIx64, offset, width, value & width_mask(width));
    // The merged qword is passed on, so a narrow write to the data register also starts a CSR
    // write.
    reg_written(q, merged);
}

void npu_model::reg_written(uint64_t q, uint64_t value)
{
    if (q == win_ + RD_ADDR) {
        uint64_t address = value & CSR_ADDRESS;
        // The value is latched when the address is written; a later change of the CSR shows only
        // after the address is written again.
        rd_data_ = csr(address);
        trace("csr read 0x%012" PRIx64 " 0x%016" PRIx64, uint64_t(value & 0xFFFFFFFFFFFFull),
              rd_data_);
    } else if (q == win_ + WR_DATA) {
        csr_write(reg(win_ + WR_ADDR) & CSR_ADDRESS, value, unsigned(reg(win_ + WR_MASK) & 0xFF));
    }
}

void npu_model::csr_write(uint64_t address, uint64_t value, unsigned mask)
{
    uint64_t lanes = 0;
    // Each mask bit opens one byte: 0xF0 gives lanes 0xFFFFFFFF00000000. A mask of 0 changes
    // nothing.
    for (int i = 0; i < 8; i++)
        if (mask & (1u << i))
            lanes |= 0xFFull << (8 * i);
    uint64_t v = (csr(address) & ~lanes) | (value & lanes);
    if (mask == 0xFF)
        trace("csr write 0x%012" PRIx64 " 0x%016" PRIx64, address, v);
    else
        trace("csr write 0x%012" PRIx64 " 0x%016" PRIx64 " mask 0x%02x", address, v, mask);
    // Store before the reset check, because chip_reset clears the reset register and a later store
    // would set its bit again.
    csrs_[address] = v;
    if (((!cfg_.tx2 && address == RST_SOFT_RST) || (cfg_.tx2 && address == RST_CHIP_DOMAIN_W1S)) &&
        (v & 1))
        chip_reset();
}

void npu_model::chip_reset()
{
    // Read BOOT_CTL before the loop below, which may replace it. CSRs without an after-reset value
    // keep their contents.
    trace("reset remote-boot=%d", int(csr(BOOT_CTL) >> 1 & 1));
    for (const auto &[address, value] : cfg_.after_reset)
        csrs_[address] = value;
    csrs_[cfg_.tx2 ? RST_CHIP_DOMAIN_W1S : RST_SOFT_RST] = 0;
}
