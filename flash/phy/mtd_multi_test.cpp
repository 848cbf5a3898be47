/*
 * Runs the calls that serve several ports at once (RAM download, port selection, pair download
 * mode, loader commands, flash update) against simulated PHYs. Each test builds a MultiBench,
 * which adds a package of ports and loads the driver, then makes its calls and checks some of
 * three things: the return value and err, the code left for each port, and the accesses or memory
 * contents of the models. Access counts matter as much as results, because one broadcast write has
 * to serve the whole port list. Table-driven tests build a fresh bench for each case, so no fault
 * or count carries over.
 */
#include "mtd_api.h"
#include "mtd_test_bench.h"
#include "phy_image.h"

#include <gtest/gtest.h>

#include <functional>
#include <numeric>

using physim::PhyConfig;
using physim::Running;
using physim::Section;

namespace
{

// Eight initialisers fill the array, so it has no terminating zero and can't be used as a C
// string. The char() conversion is needed because 0xA5 does not fit a signed char, and braces
// reject a narrowing constant.
const char kRaw[8] = {char(0xA5), 1, 2, 3, 4, 5, 6, 7};

// Family 0x3C0 without bit 3 (pairs rule), 0x3F0 with 8 ports (pair package, octets rule).
PhyConfig f3c0()
{
    return phy_config(0x3C0, 1);
}
PhyConfig f3f0()
{
    return phy_config(0x3F0, 9);
}

// The second argument is a count, not an end: range(8, 12) gives ports 8 to 19.
std::vector<uint16_t> range(uint16_t first, uint16_t n)
{
    std::vector<uint16_t> v(n);
    std::iota(v.begin(), v.end(), first);
    return v;
}

// Both calls fill codes with 0xAAAA first, so a test can tell a code the driver wrote, even a 0,
// from one it left alone. The codes of the latest call stay in the bench for the test to read.
struct MultiBench : Bench {
    MultiBench(const PhyConfig &cfg, uint16_t base, uint8_t n)
    {
        // The package has to be on the bench before the driver is loaded through its first port,
        // base.
        add_package(base, cfg, n);
        load_on(base);
    }
    std::vector<uint16_t> codes;
    int load_ram(const std::vector<uint16_t> &ports, const std::vector<uint8_t> &image,
                 uint16_t *err)
    {
        // One entry more than there are ports: the last is a guard that must still read 0xAAAA
        // after the call.
        codes.assign(ports.size() + 1, 0xAAAA);
        return mtdLoadRamImageMulti(&ctx, ports.data(), image.data(), uint32_t(image.size()),
                                    uint16_t(ports.size()), codes.data(), err);
    }
    int update(const std::vector<uint16_t> &ports, const std::vector<uint8_t> &image, uint16_t *err)
    {
        codes.assign(ports.size(), 0xAAAA);
        return mtdUpdateFlashImageMulti(&ctx, ports.data(), image.data(), uint32_t(image.size()),
                                        uint16_t(ports.size()), codes.data(), err);
    }
};

// The single 256-byte section is flagged kDoNotStart, so a test can judge the download alone,
// without any code having to come up afterwards.
std::vector<uint8_t> load_only_image()
{
    Section s;
    s.flags = physim::kDoNotStart;
    s.data = physim::section_data(kRaw, 256);
    return physim::build_image({s});
}

// Compares byte by byte from address and stops at the first difference. Empty data counts as held,
// so the result means something only for a section with content.
bool ram_holds(physim::PhyModel &p, uint32_t address, const std::vector<uint8_t> &data)
{
    for (size_t i = 0; i < data.size(); i++)
        if (p.ram_byte(uint32_t(address + i)) != data[i])
            return false;
    return true;
}

} // namespace

TEST(MtdMulti, GroupingRulesOfTheRamDownload)
{
    struct Case {
        const char *name;
        PhyConfig cfg;
        uint16_t base;
        std::vector<uint16_t> ports;
        uint16_t err;
    };
    // 33 is odd as well as over the limit, so this case also fixes the order of the checks: the
    // count is judged before the grouping, otherwise MTD_ERR_GROUPING would come back as it does
    // for three ports.
    std::vector<uint16_t> many = range(0, 33);
    const Case cases[] = {
        {"a complete pair", f3c0(), 0, {0, 1}, 0},
        {"two pairs in any order", f3c0(), 0, {3, 0, 2, 1}, 0},
        {"ports 0 and 2", f3c0(), 0, {0, 2}, MTD_ERR_GROUPING},
        {"an odd count", f3c0(), 0, {0, 1, 2}, MTD_ERR_GROUPING},
        {"a pair beyond port 31", f3c0(), 0, {32, 33}, MTD_ERR_GROUPING},
        {"the octet at 8", f3f0(), 8, range(8, 8), 0},
        {"ports 4 to 11", f3f0(), 8, range(4, 8), MTD_ERR_GROUPING},
        {"an octet and a half", f3f0(), 8, range(8, 12), MTD_ERR_GROUPING},
        {"33 ports", f3c0(), 0, many, MTD_ERR_TOO_MANY_PORTS},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The bench carries eight ports from base, while some lists name ports outside them, such
        // as 32 and 33, or 4 to 7 with base 8. Those lists must still fail with the grouping code,
        // not with an access error.
        MultiBench b(c.cfg, c.base, 8);
        uint16_t err = 0xAAAA;
        EXPECT_EQ(c.err ? 1 : 0, b.load_ram(c.ports, load_only_image(), &err));
        EXPECT_EQ(c.err, err);
        if (c.err) {
            EXPECT_EQ(0u, b.writes()) << "refused before anything is written";
            continue;
        }
        for (size_t i = 0; i < c.ports.size(); i++)
            EXPECT_EQ(0, b.codes[i]);
        EXPECT_EQ(0xAAAA, b.codes[c.ports.size()]) << "only the listed codes are touched";
    }
}

TEST(MtdMulti, OneBroadcastLoadsEveryPortOfTheList)
{
    Section app;
    app.data = physim::section_data(physim::kTagApp, 1024, 0x01020304);
    const auto image = physim::build_image({app});
    const uint32_t words = 1024 / 2;
    struct Case {
        const char *name;
        PhyConfig cfg;
        uint8_t n;
        bool pairs;
    };
    const Case cases[] = {
        {"0x3C0, every port has its own processor", f3c0(), 4, false},
        {"0x3F0 octet, pairs share one", f3f0(), 8, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MultiBench b(c.cfg, 0, c.n);
        const auto ports = range(0, c.n);
        uint16_t err = 0xAAAA;
        ASSERT_EQ(0, b.load_ram(ports, image, &err));
        EXPECT_EQ(0, err);
        // Each data word crosses the bus once; each loading port's header table takes its
        // copy of the header (16 words) and its counter one at a time.
        const size_t loading = c.pairs ? c.n / 2 : c.n;
        // Both cases come to 580 writes: 1024 bytes are 512 words, and four ports load in each
        // case, adding 4 * 17 = 68. A download repeated per port would multiply the 512.
        EXPECT_EQ(words + 17 * loading, b.count('w', 3, 0xD0F2));
        for (uint16_t p : ports) {
            // In the octet the odd port of a pair must not hold the data in its own model, yet the
            // version query below has to succeed on it too.
            const bool loads = !(c.pairs && (p & 1));
            EXPECT_EQ(loads, ram_holds(b.phy(p), 0x00100000, app.data)) << "port " << p;
            uint8_t v[4];
            EXPECT_EQ(0, mtdGetFirmwareVersion(&b.ctx, p, &v[0], &v[1], &v[2], &v[3]));
            EXPECT_EQ(0x01, v[0]);
            EXPECT_FALSE(b.phy(p).parallel_write()) << "parallel write ends with the load";
        }
        // Each loading port's header table counts the section once.
        for (uint16_t p : ports) {
            if (c.pairs && (p & 1))
                continue;
            // Adding the two words lets the check pass whichever address holds the count, provided
            // the other one reads 0.
            EXPECT_EQ(1, b.phy(p).ram_word(0x0013FE8C) + b.phy(p).ram_word(0x28000130));
        }
    }
}

TEST(MtdMulti, SkipMaskLeavesAPortOutOfASection)
{
    MultiBench b(f3c0(), 0, 4);
    Section first, second;
    first.flags = second.flags = physim::kDoNotStart;
    first.skip_mask = 0x02; // not for the port with index 1
    first.load_address = 0x1000;
    first.data = physim::section_data(kRaw, 64, 0, 1);
    second.load_address = 0x2000;
    second.data = physim::section_data(kRaw, 64, 0, 2);
    uint16_t err;
    ASSERT_EQ(0, b.load_ram(range(0, 4), physim::build_image({first, second}), &err));
    for (uint16_t p = 0; p < 4; p++) {
        // Mask 0x02 takes port 1 out of the first section only. The second section sets no mask,
        // so port 1 has to receive it again after having been left out.
        EXPECT_EQ(p != 1, ram_holds(b.phy(p), 0x1000, first.data)) << "port " << p;
        EXPECT_TRUE(ram_holds(b.phy(p), 0x2000, second.data)) << "port " << p;
    }
    uint16_t selected[8], n;
    const uint16_t octet[] = {0, 1, 2, 3, 4, 5, 6, 7};
    MultiBench pairs(f3f0(), 0, 8);
    // Two rules meet here: the odd ports drop out because their even partner loads for them, and
    // mask 0x10 (bit 4) removes port 4. Of 0, 2, 4 and 6 that leaves three.
    ASSERT_EQ(0, mtdSelectPorts(&pairs.ctx, octet, 8, 0x10, selected, &n));
    EXPECT_EQ((std::vector<uint16_t>{0, 2, 6}), std::vector<uint16_t>(selected, selected + n));
}

TEST(MtdMulti, PairDownloadModeGoesThroughTheEvenPort)
{
    MultiBench b(f3f0(), 0, 8);
    // Port 3 is the odd half of the pair 2 and 3, so the call is refused without a write.
    EXPECT_EQ(1, mtdEnterDownloadModePair(&b.ctx, 3));
    EXPECT_EQ(0u, b.writes());
    EXPECT_EQ(0, mtdEnterDownloadModePair(&b.ctx, 2));
    EXPECT_EQ(0x20, b.phy(2).peek(31, 0xF008) & 0x20);
    EXPECT_EQ(0x20, b.phy(3).peek(31, 0xF008) & 0x20);
    // One write through port 2 has to bring both halves into download mode; a second one on port 3
    // would mean the pair was handled as two separate ports.
    EXPECT_EQ(1u, b.count('w', 31, 0xF001, 2));
    EXPECT_EQ(0u, b.count('w', 31, 0xF001, 3));
    uint16_t flag;
    for (uint16_t p : {2, 3}) {
        EXPECT_EQ(0, mtdInDownloadMode(&b.ctx, p, &flag));
        EXPECT_EQ(1, flag) << "port " << p;
    }
    EXPECT_EQ(0, mtdLeaveDownloadModePair(&b.ctx, 2));
    // Leaving through port 2 must release port 3 as well, so the odd half is the one queried.
    EXPECT_EQ(0, mtdInDownloadMode(&b.ctx, 3, &flag));
    EXPECT_EQ(0, flag);

    MultiBench plain(f3c0(), 0, 8);
    EXPECT_EQ(1, mtdEnterDownloadModePair(&plain.ctx, 0)); // not a pair package
}

TEST(MtdMulti, LoaderCommandCodesPerPort)
{
    struct Case {
        uint16_t command, status, code;
    };
    // The same final status maps to a different code for each command: 0x200 is an erase failure
    // after ERASE but a count error after PROGRAM. Statuses 0x400 and 0x555 give
    // MTD_ERR_ERASE_STATUS, even after VERIFY, and 0x100 is success.
    const Case cases[] = {
        {MTD_LOADER_CMD_ERASE, 0x200, MTD_ERR_ERASE_FAILED},
        {MTD_LOADER_CMD_ERASE, 0x555, MTD_ERR_ERASE_STATUS},
        {MTD_LOADER_CMD_PREPARE, 0x200, MTD_ERR_PREPARE},
        {MTD_LOADER_CMD_PROGRAM, 0x200, MTD_ERR_PORT_COUNT},
        {MTD_LOADER_CMD_VERIFY, 0x200, MTD_ERR_VERIFY},
        {MTD_LOADER_CMD_VERIFY, 0x400, MTD_ERR_ERASE_STATUS},
        {3, 0x200, MTD_ERR_PROGRAM},
        {MTD_LOADER_CMD_ERASE, 0x100, 0},
    };
    const auto loader = physim::flash_loader_placeholder();
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "command " << c.command << " status " << c.status);
        MultiBench b(f3c0(), 0, 2);
        const auto ports = range(0, 2);
        uint16_t codes[2] = {}, err;
        ASSERT_EQ(0, mtdLoadSectionsMulti(&b.ctx, loader.data(), uint32_t(loader.size()),
                                          ports.data(), 2, codes, &err));
        // Port 1 gets the status under test and port 0 a success, so a code that leaks from one
        // port to the other shows up.
        b.phy(1).loader.status_faults = {{c.command, 0, c.status}};
        b.phy(0).loader.status_faults = {{c.command, 0, 0x100}};
        // The call returns 0 even when a port fails; the failure is reported only in that port's
        // code.
        EXPECT_EQ(0, mtdLoaderCommandMulti(&b.ctx, c.command, ports.data(), 2, codes, 100));
        EXPECT_EQ(0, codes[0]);
        EXPECT_EQ(c.code, codes[1]);
        EXPECT_EQ(1u, b.count('w', 1, 0xC02A)) << "one broadcast command";
    }
}

TEST(MtdMulti, LoaderCommandTimesOutPerPortAndSkipsFailedPorts)
{
    const auto loader = physim::flash_loader_placeholder();
    MultiBench b(f3c0(), 0, 4);
    const auto ports = range(0, 4);
    uint16_t codes[4] = {}, err;
    ASSERT_EQ(0, mtdLoadSectionsMulti(&b.ctx, loader.data(), uint32_t(loader.size()), ports.data(),
                                      4, codes, &err));
    b.phy(1).loader.busy_ms_for[MTD_LOADER_CMD_ERASE] = 1u << 30; // never final
    // A nonzero code on entry marks the port as out: it must not be polled, and its old code must
    // survive the command.
    codes[3] = MTD_ERR_RAM_SUM;                                   // already failed
    // Loading the loader has already made accesses and may have moved the clock, so both are
    // cleared for the counts below to cover the command alone.
    b.trace.clear();
    b.clock.now_ms = 0;
    EXPECT_EQ(0, mtdLoaderCommandMulti(&b.ctx, MTD_LOADER_CMD_ERASE, ports.data(), 4, codes, 30));
    EXPECT_EQ((std::vector<uint16_t>{0, MTD_ERR_CMD_TIMEOUT, 0, MTD_ERR_RAM_SUM}),
              std::vector<uint16_t>(codes, codes + 4));
    EXPECT_EQ(30u, b.clock.now_ms);
    EXPECT_EQ(0u, b.count('r', 1, 0xC02A, 3));
    // Polls at 0, 2, 4 and so on up to 30 ms make 30 / 2 + 1 = 16 reads.
    EXPECT_EQ(16u, b.count('r', 1, 0xC02A, 1)) << "polled every 2 ms, at 0 and at the time-out";
}

TEST(MtdMulti, FlashUpdateOfSeveralPorts)
{
    const auto image = physim::application_image(0x02030405, 10000); // 2 buffers + remainder
    const uint32_t loader_words = 11048 / 2;
    struct Case {
        const char *name;
        // Runs after the driver is loaded and before the update, so the faults it sets up meet the
        // update itself.
        std::function<void(MultiBench &)> arrange;
        std::vector<uint16_t> codes;
        uint16_t err;
    };
    // A fault on one port must leave the others to finish, with MTD_ERR_PORT_FAILED as the overall
    // result. A failed access is different: it ends the whole call with MTD_ERR_IO. The zeros
    // expected there also show that the call clears the codes itself, since update() had filled
    // them with 0xAAAA.
    const Case cases[] = {
        {"all ports", [](MultiBench &) {}, {0, 0, 0, 0}, 0},
        {"verify never final on port 2",
         [](MultiBench &b) { b.phy(2).loader.busy_ms_for[MTD_LOADER_CMD_VERIFY] = 1u << 30; },
         {0, 0, MTD_ERR_CMD_TIMEOUT, 0},
         MTD_ERR_PORT_FAILED},
        {"port 1 received fewer words",
         [](MultiBench &b) { b.phy(1).loader.count_skew = -1; },
         {0, MTD_ERR_PORT_COUNT, 0, 0},
         MTD_ERR_PORT_FAILED},
        {"program fails on port 3 in the second block",
         [](MultiBench &b) {
             b.phy(3).loader.status_faults = {{MTD_LOADER_CMD_PROGRAM, 2, 0x200}};
         },
         {0, 0, 0, MTD_ERR_PORT_COUNT},
         MTD_ERR_PORT_FAILED},
        {"the loader never starts on port 0",
         [](MultiBench &b) { b.phy(0).force_register(1, 0xC050, 0x0002); },
         {MTD_ERR_NOT_STARTED, 0, 0, 0},
         MTD_ERR_PORT_FAILED},
        {"an access fails",
         [](MultiBench &b) {
             b.phy(2).fail_access({1, 0xC02B, true, false, 1});
         },
         {0, 0, 0, 0},
         MTD_ERR_IO},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MultiBench b(f3c0(), 0, 4);
        c.arrange(b);
        uint16_t err = 0xAAAA;
        EXPECT_EQ(c.err ? 1 : 0, b.update(range(0, 4), image, &err));
        EXPECT_EQ(c.err, err);
        EXPECT_EQ(c.codes, b.codes);
        // The update was cut short, so zero codes say nothing about the flash here and its
        // contents are not compared.
        if (c.err == MTD_ERR_IO)
            continue;
        for (uint16_t p = 0; p < 4; p++) {
            if (b.codes[p])
                continue;
            EXPECT_TRUE(std::equal(image.begin(), image.end(), b.phy(p).flash.begin()))
                << "port " << p;
        }
        // The loader and the image each cross the bus once for all four ports: 5524 loader words,
        // 68 header table writes and 5000 image words make 10592.
        if (!c.err)
            EXPECT_EQ(loader_words + 4 * 17 + image.size() / 2, b.count('w', 3, 0xD0F2));
    }
}

TEST(MtdMulti, FlashRefusalsBeforeAnyWrite)
{
    MultiBench b(f3f0(), 0, 8);
    const auto ports = range(0, 8);
    std::vector<uint16_t> codes(33);
    uint16_t err;
    // The limit is 0x60100 = 393472 bytes, so this image has 393473.
    const std::vector<uint8_t> big(0x60100 + 1, 0); // one byte over the family's limit
    EXPECT_EQ(1, mtdUpdateFlashImageMulti(&b.ctx, ports.data(), big.data(), uint32_t(big.size()), 8,
                                          codes.data(), &err));
    EXPECT_EQ(MTD_ERR_TOO_LARGE, err);
    const auto many = range(0, 33);
    // Only the first 10 bytes are offered, which keeps the size check out of play and leaves the
    // port count as the reason for refusal.
    EXPECT_EQ(
        1, mtdUpdateFlashImageMulti(&b.ctx, many.data(), big.data(), 10, 33, codes.data(), &err));
    EXPECT_EQ(MTD_ERR_TOO_MANY_PORTS, err);
    // Covers both refusals above; it has to stand before the next call, which gets past the count
    // check.
    EXPECT_EQ(0u, b.writes());
    // 32 ports pass the count check (and fail where the bench has no PHY).
    EXPECT_EQ(
        1, mtdUpdateFlashImageMulti(&b.ctx, many.data(), big.data(), 10, 32, codes.data(), &err));
    EXPECT_EQ(MTD_ERR_IO, err);
}

TEST(MtdMulti, FlashUpdateOfAnOctetWithPairs)
{
    MultiBench b(f3f0(), 0, 8);
    const auto image = physim::application_image(0x02030405, 6000);
    uint16_t err = 0xAAAA;
    ASSERT_EQ(0, b.update(range(0, 8), image, &err));
    EXPECT_EQ(0, err);
    EXPECT_EQ(std::vector<uint16_t>(8, 0), b.codes);
    // Only even ports are compared because the odd port of a pair shares its partner's flash. The
    // odd ports still need a code of 0, which the check of all eight codes covers.
    for (uint16_t p = 0; p < 8; p += 2)
        EXPECT_TRUE(std::equal(image.begin(), image.end(), b.phy(p).flash.begin())) << p;
}
