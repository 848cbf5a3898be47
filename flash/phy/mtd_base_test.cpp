/*
 * Checks the control API of the PHY layer from the caller's side. Pure helpers are called
 * directly, while the other tests drive the API through callbacks, mostly those of a Bench that
 * holds simulated ports. A test adds a model at a port number, may alter its configuration or
 * registers, then loads the driver or calls one operation. Results are judged by return code, by
 * the load error code, by the fields left in the context, and by the recorded trace of register
 * accesses.
 */
#include "mtd_api.h"
#include "mtd_test_bench.h"

#include <gtest/gtest.h>

using physim::PhyConfig;

// A field that runs past the top of the word is cut there: 0xF0F0 from bit 12 with length 8 has
// only four bits left and gives 0xF. Length 0 gives 0.
TEST(MtdBits, FieldsAreCutAtBit15)
{
    struct {
        uint16_t word;
        uint8_t start, length;
        uint16_t field;
    } cases[] = {
        {0xF0F0, 4, 4, 0xF}, {0xF0F0, 12, 8, 0xF}, {0xABCD, 0, 16, 0xABCD},
        {0x8000, 15, 1, 1},  {0xFFFF, 3, 0, 0},
    };
    for (const auto &c : cases) {
        // The preset value makes a call that never writes its output fail, even in the row that
        // expects 0.
        uint16_t f = 0xDEAD;
        EXPECT_EQ(0, mtdGetBitsOfWord(c.word, c.start, c.length, &f));
        EXPECT_EQ(c.field, f) << int(c.start) << "/" << int(c.length);
    }
    uint16_t out;
    mtdPutBitsInWord(0x0000, 0xFF, 12, 8, &out); // only bits 12-15 change
    EXPECT_EQ(0xF000, out);
    // Value 2 in bits 4-5 clears bit 4 and sets bit 5, so 0xFFFF becomes 0xFFEF and the neighbours
    // stay as they were.
    mtdPutBitsInWord(0xFFFF, 0x2, 4, 2, &out);
    EXPECT_EQ(0xFFEF, out);
}

// Bits 2n and 2n+1 of the input are ORed into bit n of the result. In 0x80000002, bit 31 lands in
// bit 15 and bit 1 in bit 0, giving 0x8001.
TEST(MtdBits, CollapseBitPairs)
{
    EXPECT_EQ(0x0000, mtdCollapseBitPairs(0));
    EXPECT_EQ(0x8001, mtdCollapseBitPairs(0x80000002u));
    EXPECT_EQ(0xFFFF, mtdCollapseBitPairs(0x55555555u));
    EXPECT_EQ(0x0003, mtdCollapseBitPairs(0x0000000Cu | 0x1));
}

// The register is forced to 1 while the poll wants 0, so the poll must run out. A timeout of 0
// still costs one read, and the clock advances one millisecond per wait.
TEST(MtdPoll, ReadsOnceMoreThanItWaits)
{
    for (uint32_t timeout : {0u, 1u, 500u}) {
        Bench b;
        b.add(0).force_register(1, 0x1234, 0x0001);
        // Setting the callbacks by hand is enough for register access; the context need not be
        // loaded.
        b.ctx.read = Bench::read;
        b.ctx.write = Bench::write;
        b.ctx.wait = Bench::wait;
        EXPECT_EQ(1, mtdPollMmdField(&b.ctx, 0, 1, 0x1234, 0, 1, 0, timeout));
        EXPECT_EQ(timeout + 1, b.count('r', 1, 0x1234));
        EXPECT_EQ(timeout, b.waits());
        EXPECT_EQ(timeout, b.clock.now_ms);
    }
}

// A return of 1 from a callback means failure, while another nonzero value such as -1 still counts
// as success. A missing callback also yields 1.
TEST(MtdAccess, CallbackFailsOnlyOnExactlyOne)
{
    mtd_context ctx{};
    uint16_t v;
    EXPECT_EQ(1, mtdReadMmdReg(&ctx, 0, 1, 0, &v)); // no callbacks at all
    EXPECT_EQ(1, mtdDelayMs(&ctx, 1));
    ctx.read = [](mtd_context *, uint16_t, uint16_t, uint16_t, uint16_t *out) {
        *out = 7;
        return -1;
    };
    ctx.write = [](mtd_context *, uint16_t, uint16_t, uint16_t, uint16_t) { return 1; };
    EXPECT_EQ(0, mtdReadMmdReg(&ctx, 0, 1, 0, &v));
    EXPECT_EQ(7, v);
    EXPECT_EQ(1, mtdWriteMmdReg(&ctx, 0, 1, 0, 0));
    // The read callback counts as successful, so this 1 comes from the write. The write is
    // attempted even though bit 0 of the value read, 7, is already set.
    EXPECT_EQ(1, mtdWriteMmdField(&ctx, 0, 1, 0, 0, 1, 1));
}

TEST(MtdLoad, ErrorCodes)
{
    uint16_t err = 0;
    EXPECT_EQ(1, mtdLoadDriver(Bench::read, Bench::write, Bench::wait, 0, 0, nullptr, &err));
    EXPECT_EQ(MTD_LOAD_NO_CONTEXT, err);

    {
        Bench b;
        b.add(0);
        EXPECT_EQ(0, b.load(0, &err));
        EXPECT_EQ(MTD_LOAD_OK, err);
        EXPECT_EQ(1u, b.ctx.loaded);
        // A loaded context refuses a second load until mtdReleaseDriver clears the loaded mark and
        // the callbacks.
        EXPECT_EQ(1, b.load(0, &err));
        EXPECT_EQ(MTD_LOAD_ALREADY_LOADED, err);
        EXPECT_EQ(0, mtdReleaseDriver(&b.ctx));
        EXPECT_EQ(0u, b.ctx.loaded);
        EXPECT_EQ(nullptr, b.ctx.read);
        EXPECT_EQ(0x4FF1u, b.ctx.device_word); // release keeps the identity
    }
    {
        Bench b;
        b.add(0);
        // This failure leaves the callbacks stored in the context, unlike the failed device lookup
        // below, which clears them.
        EXPECT_EQ(1, mtdLoadDriver(Bench::read, Bench::write, nullptr, 0, 0, &b.ctx, &err));
        EXPECT_EQ(MTD_LOAD_NO_WAIT, err);
        EXPECT_NE(nullptr, b.ctx.read); // stored callbacks stay in place
        EXPECT_EQ(0u, b.ctx.loaded);
    }
    // An identifier of all zeros or all ones is taken as an absent device.
    for (uint16_t id : {uint16_t(0), uint16_t(0xFFFF)}) {
        Bench b;
        b.add(0).force_register(3, 0x0000, id);
        EXPECT_EQ(1, b.load(0, &err));
        EXPECT_EQ(MTD_LOAD_NO_DEVICE, err);
        EXPECT_EQ(nullptr, b.ctx.read);
    }
    {
        Bench b; // nothing answers on the port
        EXPECT_EQ(1, b.load(3, &err));
        EXPECT_EQ(MTD_LOAD_NO_DEVICE, err);
    }
}

// The last load argument relaxes the check of the full word but not of the family. Family 0x180
// with revision 6 and the bits 0x0C00 forms 0x0D86, which passes only with tolerance 1; family
// 0x200 fails even then and leaves the device word at 0.
TEST(MtdLoad, ToleranceAcceptsUnknownWordOfKnownFamily)
{
    PhyConfig cfg;
    cfg.family = 0x180;
    cfg.revision = 6; // 0x0D86 is not a known word
    uint16_t err;
    {
        Bench b;
        b.add(0, cfg);
        EXPECT_EQ(1, b.load(0, &err, 0));
        EXPECT_EQ(MTD_LOAD_UNKNOWN_DEVICE, err);
    }
    {
        Bench b;
        b.add(0, cfg);
        EXPECT_EQ(0, b.load(0, &err, 1));
        EXPECT_EQ(0x0D86u, b.ctx.device_word);
    }
    cfg.family = 0x200;
    {
        Bench b;
        b.add(0, cfg);
        EXPECT_EQ(1, b.load(0, &err, 1));
        EXPECT_EQ(MTD_LOAD_UNKNOWN_DEVICE, err);
        EXPECT_EQ(0u, b.ctx.device_word);
    }
}

TEST(MtdCheck, KnownDeviceWords)
{
    unsigned known = 0;
    // The counter is wider than 16 bits because a uint16_t would wrap before the condition could
    // become false. The total guards against words being added to or dropped from the accepted set
    // unnoticed.
    for (uint32_t w = 0; w <= 0xFFFF; w++)
        known += mtdCheckDeviceWord(w) == 0;
    EXPECT_EQ(116u, known);
    EXPECT_EQ(0, mtdCheckDeviceWord(0x0583));
    EXPECT_EQ(0, mtdCheckDeviceWord(0x0D83));
    EXPECT_EQ(1, mtdCheckDeviceWord(0x0186));
    EXPECT_EQ(0, mtdCheckDeviceWord(0x27C8));
    EXPECT_EQ(1, mtdCheckDeviceWord(0x014FF1)); // extended identifier set
    // The family check takes the family code alone, and 0x3C8 is accepted beside the word 0x27C8
    // that carries it.
    EXPECT_EQ(0, mtdCheckFamily(0x3C8));
    EXPECT_EQ(1, mtdCheckFamily(0x200));
    EXPECT_EQ(1, mtdCheckFamily(0));
}

namespace
{

// One row of the identification table. The tweak may be null; word, count and index are compared
// only when err is MTD_LOAD_OK, so failing rows leave them at 0.
struct IdCase {
    const char *name;
    uint16_t port;
    PhyConfig cfg;
    void (*tweak)(physim::PhyModel &);
    uint16_t err;
    uint32_t word;
    uint8_t count, index;
};

// Gives the model a nonzero firmware version and the register values seen while firmware runs. The
// signed 32-bit type keeps the default -1 distinct from all 16-bit register values.
PhyConfig running(PhyConfig c, uint16_t c001, int32_t c04e = -1)
{
    c.firmware_version = 0x01020304;
    c.run_c001 = c001;
    c.run_c04e = c04e;
    return c;
}

PhyConfig fused(PhyConfig c, uint32_t fuse0)
{
    c.fuse[0] = fuse0;
    return c;
}

PhyConfig serial(PhyConfig c, uint32_t bits)
{
    c.serial_fuse = bits;
    return c;
}

// Without this value, family 0x180 revision 1 cannot be identified, as the row without a tweak
// shows.
void d007_ready(physim::PhyModel &p)
{
    p.force_register(3, 0xD007, 0x0040);
}
// A nonzero 0x8EC6 changes the outcome from 0x0D82 to 0x0D81 although the probe is ready.
void d007_ready_8ec6_used(physim::PhyModel &p)
{
    d007_ready(p);
    p.force_register(3, 0x8EC6, 0x1234);
}
void b1fe_bump(physim::PhyModel &p)
{
    p.config.id_b1fe = 0x1213;
}
void fuse_stuck(physim::PhyModel &p)
{
    p.config.fuse_never_ready = true;
}

} // namespace

TEST(MtdIdentify, DeviceWords)
{
    // The word combines family, revision and capability bits: 0x3F0, 1 and 0x4C00 give 0x4FF1. In
    // the 1A0 rows, serial fuse bit 17 removes 0x0800, bit 20 removes 0x0400 and bit 23 adds
    // 0x1000. Count and index may differ from the configured ones: a 1B0 at index 4 reports 2.
    const IdCase cases[] = {
        {"3F0 from fuses, none blown", 0, phy_config(0x3F0, 1), nullptr, 254, 0x4FF1, 1, 0},
        {"3F0 revision bump", 0, phy_config(0x3F0, 1), b1fe_bump, 254, 0x4FF2, 1, 0},
        {"3F0 fuse C", 0, fused(phy_config(0x3F0, 1), 0x3 | (0x3u << 10)), nullptr, 254, 0x5FF1, 1,
         0},
        {"3F0 fuse clears E", 0, fused(phy_config(0x3F0, 1), 0x1 | (0x1u << 8)), nullptr, 254,
         0x0FF1, 1, 0},
        {"3F0 fuses never ready", 0, phy_config(0x3F0, 1), fuse_stuck, 248, 0, 0, 0},
        {"3F0 extended identifier", 0,
         [] {
             PhyConfig c = phy_config(0x3F0, 1);
             c.ext_id = 1;
             return c;
         }(),
         nullptr, 248, 0, 0, 0},
        {"3F0 firmware, 8 ports", 3, running(phy_config(0x3F0, 9, 8, 3), 0x1000), nullptr, 254,
         0x07F9, 8, 3},
        {"3F0 firmware reports other index", 3,
         running(phy_config(0x3F0, 9, 8, 3), 0x1000, 9 | (0 << 4) | (4 << 7)), nullptr, 248, 0, 0,
         0},
        {"180 rev 1 probe passes", 0, phy_config(0x180, 1), d007_ready, 254, 0x0D82, 1, 0},
        {"180 rev 1 probe register in use", 0, phy_config(0x180, 1), d007_ready_8ec6_used, 254,
         0x0D81, 1, 0},
        {"180 rev 1 probe never ready", 0, phy_config(0x180, 1), nullptr, 248, 0, 0, 0},
        {"1A0 hardware", 0, phy_config(0x1A0, 3), nullptr, 254, 0x0DA3, 1, 0},
        {"1A0 serial fuse clears A", 0, serial(phy_config(0x1A0, 3), 1u << 17), nullptr, 254,
         0x05A3, 1, 0},
        {"1A0 serial fuse clears B", 0, serial(phy_config(0x1A0, 3), 1u << 20), nullptr, 254,
         0x09A3, 1, 0},
        {"1A0 serial fuse sets C", 0, serial(phy_config(0x1A0, 3), 1u << 23), nullptr, 254, 0x1DA3,
         1, 0},
        {"1A0 serial fuse outside the kept rounds", 0, serial(phy_config(0x1A0, 3), 0xFFFF),
         nullptr, 254, 0x0DA3, 1, 0},
        {"1B0 8 ports remapped", 4, phy_config(0x1B0, 1, 8, 4), nullptr, 254, 0x05B1, 8, 2},
        {"3C0 rev 3 hardware on port 5", 5, phy_config(0x3C0, 3, 4, 1), nullptr, 254, 0x07C3, 8, 5},
        {"3C0 rev 3 firmware count 0", 5, running(phy_config(0x3C0, 3, 4, 1), 0x1000, 3 | (6 << 7)),
         nullptr, 254, 0x07C3, 8, 6},
        {"1B0 firmware reports count 0", 4,
         running(phy_config(0x1B0, 1, 8, 4), 0x1000, 1 | (2 << 7)), nullptr, 254, 0x05B1, 8, 2},
        {"3C0 rev 7 with capability F", 5,
         running(phy_config(0x3C0, 7, 4, 1), 0x1000, 7 | (5 << 7)), nullptr, 254, 0x87C7, 8, 5},
        {"3C0 bit-3 variant", 0, phy_config(0x3C0, 8), nullptr, 254, 0x27C8, 1, 0},
        {"unknown family", 0, phy_config(0x200, 1), nullptr, 248, 0, 0, 0},
    };
    for (const IdCase &c : cases) {
        SCOPED_TRACE(c.name);
        Bench b;
        physim::PhyModel &p = b.add(c.port, c.cfg);
        // The tweak has to run before the load, which reads the model's registers.
        if (c.tweak)
            c.tweak(p);
        uint16_t err = 0;
        b.load(c.port, &err);
        EXPECT_EQ(c.err, err);
        if (c.err == MTD_LOAD_OK) {
            EXPECT_EQ(c.word, b.ctx.device_word);
            EXPECT_EQ(c.count, b.ctx.port_count);
            EXPECT_EQ(c.index, b.ctx.port_index);
        }
    }
}

// Port 13 has index 5, so its package starts at port 8. The extended identifier must be read there
// once and never through port 13 itself.
TEST(MtdIdentify, ExtendedIdentifierReadOnPackageBase)
{
    Bench b;
    b.add(8, phy_config(0x3F0, 9, 8, 0));
    b.add(13, phy_config(0x3F0, 9, 8, 5));
    EXPECT_EQ(0, b.load(13));
    EXPECT_EQ(0x07F9u, b.ctx.device_word);
    EXPECT_EQ(1u, b.count('r', 3, 0xDB01, 8));
    EXPECT_EQ(0u, b.count('r', 3, 0xDB01, 13));
}

TEST(MtdIdentify, FuseWordWriteOrder)
{
    Bench b;
    b.add(0);
    b.ctx.read = Bench::read;
    b.ctx.write = Bench::write;
    b.ctx.wait = Bench::wait;
    b.phy(0).config.fuse[2] = 0x12345678;
    uint32_t v = 0;
    EXPECT_EQ(0, mtdReadFuseWord(&b.ctx, 0, 2, &v));
    EXPECT_EQ(0x12345678u, v);
    // Reads are filtered out of the trace so that the exact write sequence can be compared,
    // including the strobe of 0x400 and the final clearing of both registers.
    std::vector<std::pair<uint16_t, uint16_t>> writes;
    for (const Access &a : b.trace)
        if (a.kind == 'w')
            writes.emplace_back(a.reg, a.value);
    const std::vector<std::pair<uint16_t, uint16_t>> want = {
        {0xD811, 0x00A0},     {0xD812, 18}, {0xD811, 0x00E0}, {0xD811, 0x00A0},
        {0xD812, 18 | 0x400}, {0xD812, 18}, {0xD811, 0},      {0xD812, 0}};
    EXPECT_EQ(want, writes);

    // A failed access to 0xD813 must return 1 and replace the earlier 0x12345678 in the output
    // with 1.
    b.phy(0).fail_access({3, 0xD813, true, false, 0});
    EXPECT_EQ(1, mtdReadFuseWord(&b.ctx, 0, 0, &v));
    EXPECT_EQ(1u, v);
}

TEST(MtdHelpers, Bytes)
{
    uint8_t a[4] = {1, 2, 3, 4}, z[3] = {};
    uint8_t c[4];
    mtdCopyBytes(c, a, 4);
    EXPECT_EQ(0, mtdCompareBytes(a, c, 4));
    // The arrays now differ at index 2, 3 against 1, and the expected result is 2 rather than a
    // plain yes or no.
    c[2] = 1;
    EXPECT_EQ(2, mtdCompareBytes(a, c, 4));
    mtdFillBytes(c, 0, 4);
    EXPECT_EQ(1, mtdAllZero(c, 4));
    EXPECT_EQ(1, mtdAllZero(z, 3));
    EXPECT_EQ(0, mtdAllZero(a, 1));
    EXPECT_EQ(5u, mtdTextLength("hello"));
}
