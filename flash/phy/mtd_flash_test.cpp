/*
 * Runs the flash update calls against a simulated PHY and checks the return value, the 16-bit
 * error code, the flash contents and the register accesses made on the way. FlashBench sets up one
 * simulated PHY on port 0, and its bench records accesses in a trace from which the tests count
 * loader commands and collect block offsets. Faults are planted in the PHY model or the context
 * before the call under test. The calls answer 0 for success and 1 for failure, with the reason in
 * the error code.
 */
#include "mtd_api.h"
#include "mtd_test_bench.h"
#include "phy_image.h"

#include <gtest/gtest.h>

#include <functional>

using physim::PhyConfig;
using physim::Running;

namespace
{

PhyConfig phy_3f0()
{
    return phy_config(0x3F0, 4);
}

struct FlashBench : Bench {
    explicit FlashBench(const PhyConfig &cfg = phy_3f0()) { add_loaded(0, cfg); }
    int update(const std::vector<uint8_t> &image, uint16_t *err)
    {
        return mtdUpdateFlashImage(&ctx, 0, image.data(), uint32_t(image.size()), err);
    }
    // Counts trace entries that write this value to 1.0xC02A, the loader's command register. Reads
    // of the same register, which poll for the status, are left out, so the result is the number
    // of commands issued.
    size_t commands(uint16_t command) const
    {
        size_t n = 0;
        for (const Access &a : trace)
            n += a.kind == 'w' && a.mmd == 1 && a.reg == 0xC02A && a.value == command;
        return n;
    }
};

} // namespace

TEST(MtdFlash, CompleteUpdateWritesTheImageAndBootsIt)
{
    FlashBench b;
    auto &p = b.phy(0);
    // 10000 lies between two buffers (8192) and three (12288), which is why three program commands
    // are expected below.
    const auto image = physim::application_image(0x01020304, 10000); // 2 buffers + remainder
    // A preset that is not 0 shows that a successful update writes the error code itself.
    uint16_t err = 0xAAAA;
    ASSERT_EQ(0, b.update(image, &err));
    EXPECT_EQ(0, err);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), p.flash.begin()));
    // The byte after the image must still read as erased, so the remainder block did not run past
    // its end.
    EXPECT_EQ(0xFF, p.flash[image.size()]);
    EXPECT_EQ(3u, b.commands(MTD_LOADER_CMD_PROGRAM));
    EXPECT_EQ(1u, b.commands(MTD_LOADER_CMD_ERASE));
    EXPECT_EQ(1u, b.commands(MTD_LOADER_CMD_VERIFY));
    EXPECT_EQ(Running::Loader, p.running()); // still in download mode with the loader

    // Leaving download mode is what starts the new image. The version 0x01020304 then reads back
    // from its high byte down, 1 in v[0] and 4 in v[3].
    EXPECT_EQ(0, mtdLeaveDownloadMode(&b.ctx, 0));
    EXPECT_EQ(Running::Application, p.running());
    uint8_t v[4];
    EXPECT_EQ(0, mtdGetFirmwareVersion(&b.ctx, 0, &v[0], &v[1], &v[2], &v[3]));
    EXPECT_EQ(1, v[0]);
    EXPECT_EQ(4, v[3]);
}

TEST(MtdFlash, WholeBuffersHaveNoRemainderBlock)
{
    FlashBench b;
    std::vector<uint8_t> image(3 * 4096);
    // This pattern repeats after 256 bytes, so the three 4096-byte blocks hold equal data. The
    // order of the blocks is therefore checked by the offsets below, not by comparing contents.
    for (size_t i = 0; i < image.size(); i++)
        image[i] = uint8_t(i * 7);
    uint16_t err = 0;
    ASSERT_EQ(0, b.update(image, &err));
    EXPECT_EQ(3u, b.commands(MTD_LOADER_CMD_PROGRAM));
    EXPECT_TRUE(std::equal(image.begin(), image.end(), b.phy(0).flash.begin()));
    // Each block names its flash offset.
    std::vector<uint16_t> offsets;
    // The three offsets fit in 16 bits, so the value written to 1.0xC02C shows them in full.
    for (size_t i = 0; i + 1 < b.trace.size(); i++)
        if (b.trace[i].kind == 'w' && b.trace[i].reg == 0xC02C && b.trace[i].mmd == 1)
            offsets.push_back(b.trace[i].value);
    EXPECT_EQ((std::vector<uint16_t>{0, 4096, 8192}), offsets);
}

TEST(MtdFlash, SizeLimits)
{
    struct {
        uint16_t family;
        uint8_t rev;
        uint32_t limit;
    } cases[] = {
        {0x180, 5, 0x36040}, {0x1A0, 3, 0x36040}, {0x1B0, 1, 0x36040},
        {0x3C0, 3, 0x52100}, {0x3C0, 8, 0x52100}, {0x3F0, 4, 0x60100}};
    for (const auto &c : cases) {
        FlashBench b(phy_config(c.family, c.rev));
        EXPECT_EQ(c.limit, mtdGetFlashSizeLimit(&b.ctx));
        // One byte over an even limit is also an odd size. Expecting the too-large code shows that
        // the limit is checked before the evenness.
        std::vector<uint8_t> image(c.limit + 1);
        uint16_t err = 0;
        EXPECT_EQ(1, b.update(image, &err));
        EXPECT_EQ(MTD_ERR_TOO_LARGE, err);
        EXPECT_TRUE(b.trace.empty()); // refused before any access
    }
    // A zeroed context matches no family and gets limit 0. Even an empty image is then refused, so
    // a limit of 0 is itself an error.
    mtd_context none{};
    EXPECT_EQ(0u, mtdGetFlashSizeLimit(&none));
    uint16_t err = 0;
    uint8_t byte = 0;
    EXPECT_EQ(1, mtdUpdateFlashImage(&none, 0, &byte, 0, &err));
    EXPECT_EQ(MTD_ERR_TOO_LARGE, err);

    FlashBench b;
    // The loader has a size limit of its own, checked here with an empty flash image so that the
    // loader alone can be the cause.
    std::vector<uint8_t> big_loader(MTD_LOADER_MAX_SIZE + 2);
    EXPECT_EQ(1, mtdProgramFlashViaHelper(&b.ctx, 0, &byte, 0, big_loader.data(),
                                          uint32_t(big_loader.size()), &err));
    EXPECT_EQ(MTD_ERR_TOO_LARGE, err);
}

namespace
{

// One row of the fault table. An err of 0 means the update must succeed in spite of the setup, and
// an empty setup leaves the model as it is.
struct FaultCase {
    const char *name;
    std::function<void(physim::PhyModel &)> setup;
    size_t image_size;
    uint16_t err;
};

// The argument order differs from the struct's, so that occurrence can be left out. Occurrences
// count from 1: with 10000 bytes, program command 3 is the remainder block.
physim::StatusFault status(uint16_t command, uint16_t value, unsigned occurrence = 0)
{
    return {command, occurrence, value};
}

} // namespace

TEST(MtdFlash, LoaderProtocolFaults)
{
    using P = physim::PhyModel &;
    // Commands appear by number: 2 prepares, 6 programs, 7 verifies and 10 erases. Time-outs are
    // inclusive, so an erase busy for 30000 ms passes and one busy for 30001 ms fails. The meaning
    // of a status depends on the command: 0x200 is a plain failure for erase but an odd status for
    // verify, where 0x400 is the failure.
    const FaultCase cases[] = {
        {"erase exactly at its time-out", [](P p) { p.loader.busy_ms_for[10] = 30000; }, 10000, 0},
        {"erase one retry late", [](P p) { p.loader.busy_ms_for[10] = 30001; }, 10000,
         MTD_ERR_CMD_TIMEOUT},
        {"prepare exactly at its time-out", [](P p) { p.loader.busy_ms_for[2] = 500; }, 10000, 0},
        {"prepare one retry late", [](P p) { p.loader.busy_ms_for[2] = 501; }, 10000,
         MTD_ERR_CMD_TIMEOUT},
        {"program one retry late", [](P p) { p.loader.busy_ms_for[6] = 30001; }, 10000,
         MTD_ERR_CMD_TIMEOUT},
        {"verify exactly at its time-out", [](P p) { p.loader.busy_ms_for[7] = 15000; }, 10000, 0},
        {"verify one retry late", [](P p) { p.loader.busy_ms_for[7] = 15001; }, 10000,
         MTD_ERR_CMD_TIMEOUT},
        {"command never taken", [](P p) { p.loader.accept_ms = p.loader.busy_ms = ~0u; }, 10000,
         MTD_ERR_CMD_TIMEOUT},
        {"erase failed", [](P p) { p.loader.status_faults.push_back(status(10, 0x200)); }, 10000,
         MTD_ERR_ERASE_FAILED},
        {"erase odd status", [](P p) { p.loader.status_faults.push_back(status(10, 0x555)); },
         10000, MTD_ERR_ERASE_STATUS},
        {"buffer size 0", [](P p) { p.loader.buffer_words = 0; }, 10000, MTD_ERR_BUFFER_OR_VERIFY},
        {"prepare failed", [](P p) { p.loader.status_faults.push_back(status(2, 0x200, 2)); },
         10000, MTD_ERR_PREPARE},
        {"whole block program failed",
         [](P p) { p.loader.status_faults.push_back(status(6, 0x200, 1)); }, 10000,
         MTD_ERR_PROGRAM},
        {"remainder program failed",
         [](P p) { p.loader.status_faults.push_back(status(6, 0x200, 3)); }, 10000,
         MTD_ERR_PROGRAM_REMAINDER},
        {"remainder program odd status",
         [](P p) { p.loader.status_faults.push_back(status(6, 0x555, 3)); }, 10000,
         MTD_ERR_PROGRAM},
        {"block sum differs", [](P p) { p.loader.sum_skew = 1; }, 10000, MTD_ERR_BLOCK_SUM},
        {"block count differs", [](P p) { p.loader.count_skew = -1; }, 10000, MTD_ERR_BLOCK_COUNT},
        {"verify failed", [](P p) { p.loader.status_faults.push_back(status(7, 0x400)); }, 10000,
         MTD_ERR_VERIFY},
        {"verify odd status", [](P p) { p.loader.status_faults.push_back(status(7, 0x200)); },
         10000, MTD_ERR_BUFFER_OR_VERIFY},
        {"mailbox access fails",
         [](P p) {
             p.fail_access({1, 0xC02F, true, false, 1});
         },
         10000, MTD_ERR_IO},
        {"buffer address read fails",
         [](P p) {
             p.fail_access({1, 0xC02D, true, false, 0});
         },
         10000, MTD_ERR_IO},
        {"odd image size", nullptr, 10001, MTD_ERR_ODD_SIZE},
        {"empty image", nullptr, 0, 0},
    };
    for (const FaultCase &c : cases) {
        SCOPED_TRACE(c.name);
        FlashBench b;
        // Calling an empty std::function throws, and the last two rows have no setup.
        if (c.setup)
            c.setup(b.phy(0));
        std::vector<uint8_t> image = physim::application_image(0x01020304, 9968);
        // Brings the image to the exact size of the row, padding with 0x3C or cutting, down to
        // nothing for the empty image.
        image.resize(c.image_size, 0x3C);
        uint16_t err = 0xAAAA;
        EXPECT_EQ(c.err ? 1 : 0, b.update(image, &err));
        EXPECT_EQ(c.err, err);
    }
}

TEST(MtdFlash, OddImageFailsAfterTheLoaderBeforeTheFlash)
{
    FlashBench b;
    std::vector<uint8_t> image(101);
    uint16_t err = 0;
    EXPECT_EQ(1, b.update(image, &err));
    EXPECT_EQ(MTD_ERR_ODD_SIZE, err);
    // The failure leaves the loader running. Returning to the application takes a separate
    // mtdLeaveDownloadMode call.
    EXPECT_EQ(Running::Loader, b.phy(0).running());
    EXPECT_EQ(0u, b.commands(MTD_LOADER_CMD_ERASE));
}

TEST(MtdFlash, LoaderThatDoesNotStart)
{
    FlashBench b;
    auto loader = physim::flash_loader_placeholder();
    loader[10] = physim::kDoNotStart; // loaded but never started
    // Without a new seal the changed byte would fail the checksum, and the test would not reach
    // the start of the loader.
    physim::reseal_header(loader, 0);
    std::vector<uint8_t> image(64);
    uint16_t err = 0;
    EXPECT_EQ(1, mtdProgramFlashViaHelper(&b.ctx, 0, image.data(), 64, loader.data(),
                                          uint32_t(loader.size()), &err));
    EXPECT_EQ(MTD_ERR_LOADER_NOT_STARTED, err);

    loader[32] ^= 1; // its data no longer matches its checksum
    EXPECT_EQ(1, mtdProgramFlashViaHelper(&b.ctx, 0, image.data(), 64, loader.data(),
                                          uint32_t(loader.size()), &err));
    EXPECT_EQ(MTD_ERR_DATA_CHECKSUM, err);
}

TEST(MtdFlash, LoaderCommandWaitsThroughBusyStates)
{
    FlashBench b;
    auto loader = physim::flash_loader_placeholder();
    uint16_t err = 0;
    ASSERT_EQ(0, mtdLoadRamImage(&b.ctx, loader.data(), uint32_t(loader.size()), 0, &err));
    auto &p = b.phy(0);
    p.loader.accept_ms = 3; // reads back as the command, then busy, then done
    p.loader.busy_ms = 10;
    // Drops the accesses of the load, so the count below covers one command.
    b.trace.clear();
    uint16_t st = 0;
    EXPECT_EQ(0, mtdLoaderCommand(&b.ctx, 0, 2, &st, 10));
    EXPECT_EQ(MTD_LOADER_DONE, st);
    // One read at once and one after each of ten waits make 11. The count must be taken before the
    // second command adds its own reads.
    EXPECT_EQ(11u, b.count('r', 1, 0xC02A));
    EXPECT_EQ(1, mtdLoaderCommand(&b.ctx, 0, 2, &st, 9));
    EXPECT_EQ(MTD_LOADER_BUSY, st);
}

TEST(MtdFlash, FailedWaitInACommandIsAnAccessFailure)
{
    FlashBench b;
    auto loader = physim::flash_loader_placeholder();
    uint16_t err = 0;
    ASSERT_EQ(0, mtdLoadRamImage(&b.ctx, loader.data(), uint32_t(loader.size()), 0, &err));
    // Replaced after the load, which still needs a working wait.
    b.ctx.wait = [](mtd_context *, uint32_t) { return 1; };
    std::vector<uint8_t> image(64);
    EXPECT_EQ(1, mtdHelperWriteFlash(&b.ctx, 0, image.data(), 64, &err));
    EXPECT_EQ(MTD_ERR_IO, err);
    // The wait still fails here, yet the answer is not the access error, so the null image is
    // refused before any wait.
    EXPECT_EQ(1, mtdHelperWriteFlash(&b.ctx, 0, nullptr, 64, &err));
    EXPECT_EQ(MTD_ERR_TOO_LARGE, err);
}
