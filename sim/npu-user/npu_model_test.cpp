// The NPU model through its BAR0 alone, as the PCI protocol drives it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "npu_model.h"

namespace
{

void collect(void *ctx, const char *line)
{
    // The string made here copies the text, which the model builds in a buffer that ends with its
    // trace call.
    static_cast<std::vector<std::string> *>(ctx)->push_back(line);
}

npu_config config(const std::vector<std::string> &lines)
{
    npu_config cfg;
    for (const std::string &l : lines) {
        // Starting at true checks that npu_config_line itself clears the flag for a good line.
        bool bad = true;
        EXPECT_TRUE(npu_config_line(cfg, l, &bad)) << l;
        EXPECT_FALSE(bad) << l;
    }
    return cfg;
}

struct window {
    uint64_t wr_addr, rd_addr, wr_data, wr_mask, rd_data;
};
// Offsets are written out in full instead of taken from the model, so a changed window base there
// makes these tests fail.
const window sli = {0x2C000, 0x2C010, 0x2C020, 0x2C030, 0x2C040};
const window sdp = {0x20000, 0x20010, 0x20020, 0x20030, 0x20040};

} // namespace

TEST(NpuModel, WindowRegistersReachTheCsrs)
{
    for (bool tx2 : {false, true}) {
        std::vector<std::string> trace;
        npu_model m(config({tx2 ? "family tx2" : "family tx", "csr 0x87e006001740 0xffffff"}),
                    "npu", collect, &trace);
        const window &w = tx2 ? sdp : sli;

        // Bits 49, 50 and 63 are set on top of the address. The register must read back unchanged,
        // while the CSR lookup has to ignore them.
        m.write(w.rd_addr, 8, 0x87E006001740 | 1ull << 63 | 0x0006000000000000ull);
        EXPECT_EQ(m.read(w.rd_addr, 8), 0x87E006001740 | 1ull << 63 | 0x0006000000000000ull);
        EXPECT_EQ(m.read(w.rd_data, 8), 0xFFFFFFu);

        // Mask and address go first, because the write to the data register is what starts the CSR
        // write.
        m.write(w.wr_mask, 8, 0xFF);
        m.write(w.wr_addr, 8, 0x87E006001700 | 1ull << 63);
        m.write(w.wr_data, 8, 0x1234);
        EXPECT_EQ(m.csr(0x87E006001700), 0x1234u);

        // Only the lanes the mask selects change.
        m.write(w.wr_mask, 8, 0xF0);
        // The CSR holds 0x1234. Mask 0xF0 selects bytes 4 to 7, so 0xAAAAAAAA lands in the upper
        // half and 0x5555 is dropped.
        m.write(w.wr_data, 8, 0xAAAAAAAA00000000ull | 0x5555);
        EXPECT_EQ(m.csr(0x87E006001700), 0xAAAAAAAA00001234ull);

        // Comparing the whole list also proves that the window register accesses add no lines of
        // their own.
        EXPECT_EQ(trace, (std::vector<std::string>{
                             "npu csr read 0x87e006001740 0x0000000000ffffff",
                             "npu csr write 0x87e006001700 0x0000000000001234",
                             "npu csr write 0x87e006001700 0xaaaaaaaa00001234 mask 0xf0"}));
    }
}

TEST(NpuModel, MacNumberAnswersAllOnesWhileBusy)
{
    npu_model m(config({"family tx", "mac-busy 2", "mac-number 0x3"}), "npu", nullptr, nullptr);
    EXPECT_EQ(m.read(0x2C050, 4), 0xFFFFFFFFu);
    EXPECT_EQ(m.read(0x2C050, 4), 0xFFFFFFFFu);
    EXPECT_EQ(m.read(0x2C050, 4), 3u);
    // Without a mac-busy line the count is 0, so the very first read gives the number.
    npu_model tx2(config({"family tx2", "mac-number 0x1"}), "npu", nullptr, nullptr);
    EXPECT_EQ(tx2.read(0x2C100, 4), 1u);
}

TEST(NpuModel, ChipResetLoadsTheAfterResetValues)
{
    struct {
        const char *family;
        uint64_t reset_register;
    } cases[] = {{"family tx", 0x87E006001680}, {"family tx2", 0x87E006001810}};
    for (const auto &c : cases) {
        std::vector<std::string> trace;
        // Value 0x2 sets bit 1 of the boot register, which the trace must report as remote-boot=1.
        // The second CSR starts at 0, so 0xffffff can only come from the reset.
        npu_model m(config({c.family, "csr 0x87e006001600 0x2", "csr 0x87e006001740 0x0",
                            "after-reset 0x87e006001740 0xffffff"}),
                    "npu", collect, &trace);
        const window &w = std::string(c.family) == "family tx" ? sli : sdp;
        m.write(w.wr_mask, 8, 0xFF);
        m.write(w.wr_addr, 8, c.reset_register | 1ull << 63);
        m.write(w.wr_data, 8, 1);
        EXPECT_EQ(m.csr(0x87E006001740), 0xFFFFFFu) << c.family;
        // The CSR write is traced before the reset it causes, so the reset line is the last one.
        EXPECT_EQ(trace.back(), "npu reset remote-boot=1") << c.family;
    }
}

TEST(NpuModel, NarrowAccessesMergeIntoTheRegister)
{
    npu_model m(config({"family tx"}), "npu", nullptr, nullptr);
    m.write(0x100, 8, 0x1122334455667788ull);
    m.write(0x104, 4, 0xAABBCCDD);
    // The 4-byte write at 0x104 replaces bytes 4 to 7 only. Offset 0x106 then yields the top two
    // bytes, 0xAABB, and 0x101 the second lowest, 0x77.
    EXPECT_EQ(m.read(0x100, 8), 0xAABBCCDD55667788ull);
    EXPECT_EQ(m.read(0x106, 2), 0xAABBu);
    EXPECT_EQ(m.read(0x101, 1), 0x77u);
}

TEST(NpuModel, RejectsBadScenarioLines)
{
    npu_config cfg;
    bool bad = false;
    // These keys belong to the model but their values are bad or incomplete, so the call returns
    // true and sets the flag. The unknown key below must return false instead.
    for (const char *l : {"family tx3", "csr 0x10", "mac-busy x", "after-reset 1 zz"}) {
        EXPECT_TRUE(npu_config_line(cfg, l, &bad)) << l;
        EXPECT_TRUE(bad) << l;
    }
    EXPECT_FALSE(npu_config_line(cfg, "npu 0x1000 0x1000", &bad));
}
