/*
 * Runs the RAM loader and the version reader against a simulated PHY and checks return code, error
 * code, RAM contents, register traffic and simulated time. Images are built in memory, then often
 * damaged in one place and resealed so that the intended check is the one that fails. A bench
 * supplies the context whose callbacks reach the PHY model, records accesses in a trace and keeps
 * a clock that waits advance. Most chain behaviour sits in one table of cases, each run on a fresh
 * bench so that counts and RAM start clean.
 */
#include "mtd_api.h"
#include "mtd_test_bench.h"
#include "phy_image.h"

#include <gtest/gtest.h>

#include <functional>

using physim::PhyConfig;
using physim::Running;
using physim::Section;

namespace
{

// The load address also seeds the data: 0x2000 >> 12 gives 2, which is why later checks rebuild
// the expected bytes with a last argument of 2. Sections loaded at different pages can thus be
// told apart.
Section section(const char tag[8], size_t size, uint32_t load, uint8_t flags = 0, uint8_t skip = 0,
                uint32_t version = 0)
{
    Section s;
    s.load_address = load;
    s.flags = flags;
    s.skip_mask = skip;
    s.data = physim::section_data(tag, size, version, uint8_t(load >> 12));
    return s;
}

// Data with this tag loads normally but does not report itself as running once started, so it
// serves for load-only sections and for the not-started case.
const char kRaw[8] = {char(0xA5), 0, 0, 0, 0, 0, 0, 0};

// Compares byte by byte through the model, not through the RAM window, so the check adds no
// register accesses to the counts. Empty data gives true.
bool ram_holds(physim::PhyModel &p, uint32_t address, const std::vector<uint8_t> &data)
{
    for (size_t i = 0; i < data.size(); i++)
        if (p.ram_byte(uint32_t(address + i)) != data[i])
            return false;
    return true;
}

struct LoadedBench : Bench {
    explicit LoadedBench(const PhyConfig &cfg, uint16_t port = 0) { add_loaded(port, cfg); }
};

} // namespace

TEST(MtdRam, LoaderImageIsWrittenCheckedAndStarted)
{
    LoadedBench b(phy_config(0x180, 5));
    const auto image = physim::flash_loader_placeholder();
    // The image is one 32-byte header plus 11048 data bytes, which explains the slice and the word
    // count below.
    ASSERT_EQ(11080u, image.size());
    // A start value the loader does not use shows that success really writes 0 to err.
    uint16_t err = 0xAAAA;
    EXPECT_EQ(0, mtdLoadRamImage(&b.ctx, image.data(), uint32_t(image.size()), 0, &err));
    EXPECT_EQ(0, err);
    EXPECT_EQ(Running::Loader, b.phy(0).running());
    EXPECT_TRUE(
        ram_holds(b.phy(0), 0x00100000, std::vector<uint8_t>(image.begin() + 32, image.end())));
    EXPECT_EQ(11048u / 2, b.count('w', 3, 0xD0F2));
    EXPECT_EQ(250u, b.clock.now_ms); // 50 ms settle in download mode, one 200 ms start wait
    EXPECT_EQ(2u, b.waits());
}

TEST(MtdRam, WritePhyRamSumsAndChecks)
{
    LoadedBench b(phy_config(0x180, 5));
    const uint8_t bytes[] = {0x01, 0x02, 0xFF, 0xFF, 0x10};
    uint16_t bsum = 0, wsum = 0, err = 0;
    EXPECT_EQ(0, mtdWritePhyRam(&b.ctx, 0, bytes, 5, 0x2000, &bsum, &wsum, &err));
    // 0x01 + 0x02 + 0xFF + 0xFF + 0x10 = 0x211; the zero pad adds nothing.
    EXPECT_EQ(0x0211, bsum);
    // The words are 0x0201, 0xFFFF and 0x0010, and their sum wraps at 16 bits to 0x0210.
    EXPECT_EQ(uint16_t(0x0201 + 0xFFFF + 0x0010), wsum);
    EXPECT_EQ(0x10, b.phy(0).ram_byte(0x2004));
    EXPECT_EQ(0x00, b.phy(0).ram_byte(0x2005)); // odd tail padded with zero

    // Pinning the sum register to a wrong value makes the final comparison fail although each
    // write succeeds.
    b.phy(0).force_register(3, 0xD0F3, 0x1234);
    EXPECT_EQ(1, mtdWritePhyRam(&b.ctx, 0, bytes, 4, 0x2000, &bsum, &wsum, &err));
    EXPECT_EQ(MTD_ERR_RAM_SUM, err);
    b.phy(0).unforce_register(3, 0xD0F3);
    b.phy(0).fail_access({3, 0xD0F2, false, true, 1});
    EXPECT_EQ(1, mtdWritePhyRam(&b.ctx, 0, bytes, 4, 0x2000, &bsum, &wsum, &err));
    EXPECT_EQ(MTD_ERR_IO, err);
}

namespace
{

// One row of the table: err is the expected code, with 0 also meaning a return value of 0, and
// check may be empty when the codes say enough. The image is a function so that it is built only
// when its case runs.
struct ChainCase {
    const char *name;
    PhyConfig cfg;
    uint16_t port;
    std::function<std::vector<uint8_t>()> image;
    uint16_t err;
    std::function<void(Bench &)> check;
};

// Each section takes 32 + 64 = 96 bytes, so the second header is at offset 96, the image is 192
// bytes long and each section's data is 32 words. The cases below rely on these numbers.
std::vector<uint8_t> two_load_only()
{
    return physim::build_image({section(kRaw, 64, 0x1000, physim::kDoNotStart),
                                section(kRaw, 64, 0x2000, physim::kDoNotStart)});
}

// Changes bytes 12 to 15 of one header and reseals it; without the new checksum the loader would
// stop at the header check and not reach the changed offset.
std::vector<uint8_t> with_next(std::vector<uint8_t> img, unsigned index, uint32_t next)
{
    size_t h = physim::header_offset(img, index);
    physim::put_le32(img, h + 12, next);
    physim::reseal_header(img, h);
    return img;
}

} // namespace

TEST(MtdRam, SectionChains)
{
    const uint8_t dns = physim::kDoNotStart;
    const ChainCase cases[] = {
        {"two load-only sections", phy_config(0x180, 5), 0, two_load_only, 0,
         [](Bench &b) {
             EXPECT_TRUE(ram_holds(b.phy(0), 0x2000, physim::section_data(kRaw, 64, 0, 2)));
             EXPECT_EQ(0u, b.count('w', 1, 0xC050)); // nothing started
         }},
        {"three sections over the 0x180 limit", phy_config(0x180, 5), 0,
         [] {
             return physim::build_image({section(kRaw, 64, 0x1000, dns),
                                         section(kRaw, 64, 0x2000, dns),
                                         section(kRaw, 64, 0x3000, dns)});
         },
         MTD_ERR_CHAIN_LONG,
         [](Bench &b) {
             EXPECT_EQ(64u, b.count('w', 3, 0xD0F2)); // the first two went in
             EXPECT_EQ(0, b.phy(0).ram_byte(0x3010));
         }},
        {"a started section at the limit does not wait for a next stage", phy_config(0x180, 5), 0,
         [] {
             // The first stage hands over and the port enters download mode a second time. The
             // second section is the last one allowed, so it is started but not waited for; a
             // third restart would show that the loader had gone on to prepare for another
             // section.
             return physim::build_image({section(physim::kTagStage, 64, 0x1000),
                                         section(physim::kTagStage, 64, 0x1000),
                                         section(kRaw, 64, 0x3000, dns)});
         },
         MTD_ERR_CHAIN_LONG,
         [](Bench &b) {
             EXPECT_EQ(Running::Stage, b.phy(0).running());
             EXPECT_EQ(2u, b.phy(0).restarts());
         }},
        {"three sections fit on 0x3F0", phy_config(0x3F0, 4, 8, 2), 2,
         [] {
             return physim::build_image({section(kRaw, 64, 0x1000, dns),
                                         section(kRaw, 64, 0x2000, dns),
                                         section(kRaw, 64, 0x3000, dns)});
         },
         0, nullptr},
        {"next 0xFFFFFFFF ends the chain", phy_config(0x180, 5), 0,
         [] { return with_next(two_load_only(), 0, 0xFFFFFFFFu); }, 0,
         [](Bench &b) { EXPECT_EQ(0, b.phy(0).ram_byte(0x2010)); }},
        {"header checksum off by one", phy_config(0x180, 5), 0,
         [] {
             auto img = two_load_only();
             // Only the stored checksum of the second header changes, so the 32 words of the first
             // section are still written.
             img[physim::header_offset(img, 1) + 16]++;
             return img;
         },
         MTD_ERR_HEADER_CHECKSUM, [](Bench &b) { EXPECT_EQ(32u, b.count('w', 3, 0xD0F2)); }},
        {"data checksum off by one", phy_config(0x180, 5), 0,
         [] {
             auto img = two_load_only();
             // Byte 8 is the low byte of the stored data checksum. Resealing keeps the header
             // valid, so the load gets as far as comparing the data sum.
             img[8]++;
             physim::reseal_header(img, 0);
             return img;
         },
         MTD_ERR_DATA_CHECKSUM, nullptr},
        {"next header beyond the image", phy_config(0x180, 5), 0,
         [] { return with_next(two_load_only(), 0, 4096); }, MTD_ERR_HEADER_OFFSET, nullptr},
        {"next header leaves less than 32 bytes", phy_config(0x180, 5), 0,
         [] {
             auto img = two_load_only();
             // Offset 192 - 30 = 162 lies inside the image, but the header would end at 194.
             return with_next(img, 0, uint32_t(img.size() - 30));
         },
         MTD_ERR_HEADER_OFFSET, nullptr},
        {"section data runs past the image", phy_config(0x180, 5), 0,
         [] {
             auto img = two_load_only();
             size_t h = physim::header_offset(img, 1);
             // The second section's data starts at 128, and 128 + 66 = 194 is past the end at 192.
             physim::put_le32(img, h, 66);
             physim::reseal_header(img, h);
             return img;
         },
         MTD_ERR_HEADER_OFFSET,
         [](Bench &b) {
             EXPECT_EQ(32u, b.count('w', 3, 0xD0F2)); // the bad section wrote nothing
         }},
        {"odd section size that wraps when rounded up to a word", phy_config(0x180, 5), 0,
         [] {
             // Rounded to 32 bits this size would be an empty section with a matching checksum.
             auto img = two_load_only();
             size_t h = physim::header_offset(img, 1);
             physim::put_le32(img, h, 0xFFFFFFFFu);
             // 0xFFFF is the complement of a zero sum, the checksum that a section without data
             // would have.
             physim::put_le16(img, h + 8, 0xFFFF);
             physim::reseal_header(img, h);
             return img;
         },
         MTD_ERR_HEADER_OFFSET,
         [](Bench &b) { EXPECT_EQ(32u, b.count('w', 3, 0xD0F2)); }},
        {"odd section whose pad byte is past the image", phy_config(0x180, 5), 0,
         [] {
             // A header at an odd offset: 35 + 32 + 63 bytes end exactly at the image end.
             auto img = physim::build_image({section(kRaw, 2, 0x1000, dns)});
             // 32 + 2 bytes plus this one make 35, the odd offset for the second header. The whole
             // image is 35 + 95 = 130 bytes, so it passes the even-length test, while the padded
             // data would end at 67 + 64 = 131.
             img.push_back(0);
             auto second = physim::build_image({section(kRaw, 63, 0x2000, dns)});
             second.pop_back(); // drop the pad byte that build_image adds
             img.insert(img.end(), second.begin(), second.end());
             return with_next(img, 0, 35);
         },
         MTD_ERR_HEADER_OFFSET, nullptr},
        {"odd section carries the zero pad byte", phy_config(0x180, 5), 0,
         [] { return physim::build_image({section(kRaw, 63, 0x1000, dns)}); }, 0, nullptr},
        {"odd image length", phy_config(0x180, 5), 0,
         [] {
             // One extra byte makes the length odd. The empty trace shows that the refusal comes
             // before the first register access.
             auto img = two_load_only();
             img.push_back(0);
             return img;
         },
         MTD_ERR_ODD_SIZE, [](Bench &b) { EXPECT_TRUE(b.trace.empty()); }},
        // A package at MDIO address 3: port 4 is index 1, and the mask bit is port % count.
        {"skip mask bit of port modulo count", phy_config(0x3F0, 4, 8, 1), 4,
         [] {
             // Mask 0x10 is bit 4 and skips port 4; mask 0x02 is bit 1 and does not. A loader that
             // used the index within the package would do the opposite.
             return physim::build_image(
                 {section(kRaw, 64, 0x1000, 0, 0x10), section(kRaw, 64, 0x2000, dns, 0x02)});
         },
         0,
         [](Bench &b) {
             EXPECT_EQ(0, b.phy(4).ram_byte(0x1010)); // skipped: not written, not started
             EXPECT_TRUE(ram_holds(b.phy(4), 0x2000, physim::section_data(kRaw, 64, 0, 2)));
             EXPECT_EQ(0u, b.count('w', 1, 0xC050));
         }},
        {"started code that never says so", phy_config(0x180, 5), 0,
         [] { return physim::build_image({section(kRaw, 64, 0x1000)}); }, MTD_ERR_NOT_STARTED,
         nullptr},
        {"stage then application", phy_config(0x180, 5), 0,
         [] {
             // Both sections load at 0x1000, so the application overwrites the stage. This works
             // only if the loader waits for the handover and enters download mode again first.
             return physim::build_image({section(physim::kTagStage, 64, 0x1000),
                                         section(physim::kTagApp, 300, 0x1000, 0, 0, 0x01020304)});
         },
         0,
         [](Bench &b) {
             EXPECT_EQ(Running::Application, b.phy(0).running());
             EXPECT_EQ(0x01020304u, b.phy(0).running_version());
             EXPECT_EQ(2u, b.phy(0).restarts()); // download mode again for the second section
         }},
        {"stage that never hands over", phy_config(0x180, 5), 0,
         [] {
             // The first section starts properly, but as an application it never shows either of
             // the awaited state values, so all polling rounds are used up.
             return physim::build_image(
                 {section(physim::kTagApp, 300, 0x1000), section(physim::kTagApp, 300, 0x1000)});
         },
         MTD_ERR_NEXT_STAGE,
         [](Bench &b) {
             EXPECT_EQ(12000u, b.count('r', 1, 0xC001)); // 3000 rounds of two polls of two reads
             // The 50 ms settle time is taken off, leaving the 200 ms start wait and 6000 polls of
             // 1 ms.
             EXPECT_EQ(200u + 6000u, b.clock.now_ms - 50);
         }},
    };
    for (const ChainCase &c : cases) {
        SCOPED_TRACE(c.name);
        LoadedBench b(c.cfg, c.port);
        const auto img = c.image();
        uint16_t err = 0xAAAA;
        int rc = mtdLoadRamImage(&b.ctx, img.data(), uint32_t(img.size()), c.port, &err);
        EXPECT_EQ(c.err, err);
        EXPECT_EQ(c.err ? 1 : 0, rc);
        if (c.check)
            c.check(b);
    }
}

TEST(MtdRam, DownloadModeFailures)
{
    const auto img = physim::flash_loader_placeholder();
    {
        LoadedBench b(phy_config(0x180, 5));
        // With this register held at zero the port does not report download mode, even though the
        // request to enter it went through.
        b.phy(0).force_register(1, 0xC050, 0x0000);
        uint16_t err = 0;
        EXPECT_EQ(1, mtdLoadRamImage(&b.ctx, img.data(), uint32_t(img.size()), 0, &err));
        EXPECT_EQ(MTD_ERR_NOT_DOWNLOAD, err);
    }
    {
        LoadedBench b(phy_config(0x180, 5));
        b.phy(0).fail_access({31, 0xF008, true, false, 0});
        uint16_t err = 0;
        EXPECT_EQ(1, mtdLoadRamImage(&b.ctx, img.data(), uint32_t(img.size()), 0, &err));
        EXPECT_EQ(MTD_ERR_IO, err);
    }
    {
        LoadedBench b(phy_config(0x180, 5));
        // The callback reports failure for each wait, so the load ends at the settle time, before
        // anything is written to RAM.
        b.ctx.wait = [](mtd_context *, uint32_t) { return 1; };
        uint16_t err = 0xAAAA;
        EXPECT_EQ(1, mtdLoadRamImage(&b.ctx, img.data(), uint32_t(img.size()), 0, &err));
        EXPECT_EQ(0, err); // a failed wait ends the load without a code
    }
}

TEST(MtdRam, HeaderTableGetsEachLoadedHeader)
{
    LoadedBench b(phy_config(0x3F0, 4));
    auto &p = b.phy(0);
    // Slot counter at 0x0013FE8C starts at 3.
    b.ctx.write(&b.ctx, 0, 3, 0xD0F0, 0xFE8C);
    b.ctx.write(&b.ctx, 0, 3, 0xD0F1, 0x0013);
    // The counter is set through the same address and data registers that the loader uses, here by
    // hand.
    b.ctx.write(&b.ctx, 0, 3, 0xD0F2, 3);
    const auto img = physim::build_image({section(kRaw, 64, 0x1000, physim::kDoNotStart),
                                          section(physim::kTagApp, 300, 0x2000, 0, 0, 0x05060708)});
    uint16_t err = 0;
    EXPECT_EQ(0, mtdLoadRamImage(&b.ctx, img.data(), uint32_t(img.size()), 0, &err));
    // One bump for each loaded section, 3 to 5, whether or not the section is started.
    EXPECT_EQ(5, p.ram_word(0x0013FE8C));
    const size_t h1 = physim::header_offset(img, 1);
    // The headers land in slots 3 and 4, at 0x0013FF40 and 0x0013FF60.
    EXPECT_TRUE(ram_holds(p, 0x0013FEE0 + 32 * 3, {img.begin(), img.begin() + 32}));
    EXPECT_TRUE(ram_holds(p, 0x0013FEE0 + 32 * 4, {img.begin() + h1, img.begin() + h1 + 32}));
    EXPECT_EQ(0x05060708u, p.running_version()); // started code is the section, not the header
}

TEST(MtdRam, StartRefusedOnGroupedPackages)
{
    LoadedBench b(phy_config(0x3F0, 4, 8, 0));
    const auto img = physim::flash_loader_placeholder();
    uint16_t err = 0;
    EXPECT_EQ(1, mtdStartRamImage(&b.ctx, 0, img.data(), uint32_t(img.size()), &err));
    EXPECT_EQ(MTD_ERR_USE_MULTI, err);
    EXPECT_TRUE(b.trace.empty());

    LoadedBench single(phy_config(0x3F0, 4));
    // A 0x3F0 device that is not grouped goes on to the normal load, so the refusal depends on the
    // package and not on the family.
    EXPECT_EQ(0, mtdStartRamImage(&single.ctx, 0, img.data(), uint32_t(img.size()), &err));
}

TEST(MtdImage, Version)
{
    uint8_t v[4];
    auto get = [&](const std::vector<uint8_t> &img) {
        return mtdGetImageVersion(img.data(), uint32_t(img.size()), &v[0], &v[1], &v[2], &v[3]);
    };
    auto expect_version = [&](uint32_t want) {
        EXPECT_EQ(want, (uint32_t(v[0]) << 24) | (v[1] << 16) | (v[2] << 8) | v[3]);
    };
    // This section carries the version to be found; the others carry 0x09090909, so picking the
    // wrong section shows up in the value.
    const auto app = section(physim::kTagApp, 300, 0x1000, 0, 0, 0x02030405);
    const auto other = section(physim::kTagApp, 300, 0x1000, 0, 0, 0x09090909);
    auto dns = other;
    dns.flags = physim::kDoNotStart;

    EXPECT_EQ(0, get(physim::build_image({app})));
    expect_version(0x02030405);
    EXPECT_EQ(0, get(physim::build_image({dns, app})));
    expect_version(0x02030405);
    EXPECT_EQ(0, get(physim::build_image({app, other})));
    expect_version(0x02030405);
    EXPECT_EQ(0, get(physim::build_image({other, other, app})));
    expect_version(0x02030405);

    // 32 + 263 = 295 bytes, and the pad byte brings the image to 296, the shortest length
    // accepted.
    auto img = physim::build_image({section(kRaw, 263, 0x1000)});
    ASSERT_EQ(296u, img.size());
    EXPECT_EQ(0, get(img));
    img.pop_back();
    EXPECT_EQ(1, get(img)); // 295 bytes

    auto bad = physim::build_image({app});
    // Flips a bit in the size field without resealing, so the header checksum no longer matches.
    bad[3] ^= 1;
    EXPECT_EQ(1, get(bad));
    auto short_next = physim::build_image({app, app});
    // The offset is below the image length, but only 16 of the 32 header bytes are left there.
    EXPECT_EQ(1, get(with_next(short_next, 0, uint32_t(short_next.size() - 16))));
}

TEST(MtdRam, NullInputsAreRefused)
{
    LoadedBench b(phy_config(0x180, 5));
    uint16_t err = 0;
    // The stated length of 64 is ignored for a null image, so the failure is the header range
    // check.
    EXPECT_EQ(1, mtdLoadRamImage(&b.ctx, nullptr, 64, 0, &err));
    EXPECT_EQ(MTD_ERR_HEADER_OFFSET, err);
    const auto img = physim::flash_loader_placeholder();
    EXPECT_EQ(0, mtdLoadRamImage(&b.ctx, img.data(), uint32_t(img.size()), 0, nullptr));
    EXPECT_EQ(1, mtdLoadRamImage(nullptr, img.data(), uint32_t(img.size()), 0, &err));

    mtd_context unloaded{}; // port count 0: the skip test must not divide by it
    unloaded.handle = &b;
    unloaded.read = Bench::read;
    unloaded.write = Bench::write;
    unloaded.wait = Bench::wait;
    EXPECT_EQ(0, mtdLoadRamImage(&unloaded, img.data(), uint32_t(img.size()), 0, &err));
}
