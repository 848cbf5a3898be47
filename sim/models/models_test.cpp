/*
 * Drives the EEPROM, register, SMBus, PHY and port models directly in memory and compares the
 * bytes and error codes they give; one test instead builds a whole board from YAML in a temporary
 * directory. The I2C fixtures own the state and memory that a model refers to, so a test can set a
 * cell and read it over the bus, or write over the bus and look at the cell. Time is passed in as
 * a number, so write cycles need no sleeping. Steps within a test depend on their order, because
 * pointers, selected pages and poll counts carry over between accesses.
 */
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include <gtest/gtest.h>

#include "board.h"
#include "mdio.h"
#include "models.h"
#include "ports.h"
#include "regfile.h"
#include "registry.h"

using namespace boardsim;

namespace
{

struct EepromFixture {
    explicit EepromFixture(EepromConfig c) : cfg(c), mem(c.size, 0xff), dev(cfg, st, mem) {}
    int write(std::vector<uint8_t> bytes, uint64_t now = 0)
    {
        I2cMsg m{false, false, bytes.data(), static_cast<uint16_t>(bytes.size())};
        return dev.transfer(std::span<I2cMsg>(&m, 1), now);
    }
    // Sends the address and reads in one transfer, so the pointer is set by the first message and
    // used by the second. The address is one or two bytes, matching offset_bytes.
    int read_at(std::vector<uint8_t> addr, uint8_t *out, uint16_t n, uint64_t now = 0)
    {
        I2cMsg m[2] = {{false, false, addr.data(), static_cast<uint16_t>(addr.size())},
                       {true, false, out, n}};
        return dev.transfer(std::span<I2cMsg>(m, 2), now);
    }
    // dev must stay last: members are initialised in declaration order, and its constructor takes
    // references to st and mem.
    EepromConfig cfg;
    DeviceState st{};
    std::vector<uint8_t> mem;
    Eeprom dev;
};

TEST(Eeprom, SixteenBitPointerTakesHighByteFirst)
{
    // The values are size, address bytes, page size and write time; a write time of 0 leaves the
    // chip ready at once after a write.
    EepromFixture e({4096, 2, 32, 0});
    e.mem[0x0123] = 0xab;
    e.mem[0x0124] = 0xcd;
    uint8_t buf[2];
    ASSERT_EQ(e.read_at({0x01, 0x23}, buf, 2), 0);
    EXPECT_EQ(buf[0], 0xab);
    EXPECT_EQ(buf[1], 0xcd);
}

TEST(Eeprom, PageWriteRollsOverWithinThePage)
{
    EepromFixture e({256, 1, 8, 0});
    ASSERT_EQ(e.write({0x06, 1, 2, 3, 4}), 0);
    EXPECT_EQ(e.mem[6], 1);
    EXPECT_EQ(e.mem[7], 2);
    EXPECT_EQ(e.mem[0], 3); // back to the page start, not on to 8
    EXPECT_EQ(e.mem[1], 4);
    EXPECT_EQ(e.mem[8], 0xff);
}

TEST(Eeprom, SequentialReadWrapsAtTheEndOfMemory)
{
    EepromFixture e({256, 1, 16, 0});
    e.mem[255] = 0x11;
    e.mem[0] = 0x22;
    uint8_t buf[2];
    ASSERT_EQ(e.read_at({0xff}, buf, 2), 0);
    EXPECT_EQ(buf[0], 0x11);
    EXPECT_EQ(buf[1], 0x22);
}

TEST(Eeprom, WriteCycleNacksUntilItEnds)
{
    EepromFixture e({256, 1, 16, 5000});
    // 5000 us is 5000000 ns, so the chip is still busy at t0 + 4999999 and answers from exactly t0
    // + 5000000.
    const uint64_t t0 = 1000000000;
    ASSERT_EQ(e.write({0x10, 0x42}, t0), 0);
    uint8_t b;
    EXPECT_EQ(e.read_at({0x10}, &b, 1, t0 + 4999999), -ENXIO);
    ASSERT_EQ(e.read_at({0x10}, &b, 1, t0 + 5000000), 0);
    EXPECT_EQ(b, 0x42);
    // Setting the pointer alone starts no write cycle.
    ASSERT_EQ(e.write({0x00}, t0 + 6000000), 0);
    EXPECT_EQ(e.read_at({0x00}, &b, 1, t0 + 6000001), 0);
}

TEST(RegisterDevice, MasksDecideWhatAWriteChanges)
{
    DeviceState st{};
    std::vector<uint8_t> regs(256, 0), mask(256, 0xff);
    regs[1] = 0x5a;
    mask[1] = 0x00; // read-only
    regs[2] = 0xf0;
    mask[2] = 0x0f; // only the low nibble is writable
    RegisterDevice dev(st, regs, mask);
    // The first byte sets the pointer to 0 and the other three go to registers 0, 1 and 2; the
    // pointer moves on even past the read-only one. Register 2 keeps its high nibble and takes the
    // low one: 0xf0 and 0x33 give 0xf3.
    uint8_t w[] = {0x00, 0x11, 0xff, 0x33};
    I2cMsg m{false, false, w, 4};
    ASSERT_EQ(dev.transfer(std::span<I2cMsg>(&m, 1), 0), 0);
    EXPECT_EQ(regs[0], 0x11);
    EXPECT_EQ(regs[1], 0x5a);
    EXPECT_EQ(regs[2], 0xf3);
}

struct SmbusFixture {
    SmbusFixture() : regs(256), mask(256, 0xff), dev(st, regs, mask)
    {
        // XOR with a constant gives each register a different value, so a read from the wrong
        // register shows up.
        for (int i = 0; i < 256; i++)
            regs[i] = static_cast<uint8_t>(i ^ 0xa5);
    }
    DeviceState st{};
    std::vector<uint8_t> regs, mask;
    RegisterDevice dev;
    uint8_t data[34] = {};
    std::string desc;
};

TEST(Smbus, TransactionsReachTheDeviceAsTheKernelFramesThem)
{
    SmbusFixture f;
    // The arguments are the kernel's i2c-dev numbers: 1 reads and 0 writes; size 0 is quick, 1
    // byte, 2 byte data, 3 word data, 5 block and 8 I2C block.
    ASSERT_EQ(smbus_xfer(&f.dev, 1, 0x10, 3, f.data, 0, &f.desc), 0);
    EXPECT_EQ(f.data[0] | f.data[1] << 8, (0x11 ^ 0xa5) << 8 | (0x10 ^ 0xa5)); // LSB first
    EXPECT_EQ(f.desc, "read-word-data reg=0x10 data=b5b4");

    f.data[0] = 0x77;
    ASSERT_EQ(smbus_xfer(&f.dev, 0, 0x20, 2, f.data, 0, &f.desc), 0);
    EXPECT_EQ(f.regs[0x20], 0x77);
    EXPECT_EQ(f.desc, "write-byte-data reg=0x20 data=77");

    // Read byte continues from where the pointer was left.
    ASSERT_EQ(smbus_xfer(&f.dev, 1, 0, 1, f.data, 0, &f.desc), 0);
    // Writing 0x20 left the pointer at 0x21, and 0x21 ^ 0xa5 is 0x84. The command argument plays
    // no part in a plain byte read.
    EXPECT_EQ(f.data[0], 0x21 ^ 0xa5);
    EXPECT_EQ(f.desc, "read-byte data=84");

    // In an SMBus block read the device supplies the count: register 0x30 holds 3, so registers
    // 0x31 to 0x33 follow in data[1] to data[3].
    f.regs[0x30] = 3; // block count
    ASSERT_EQ(smbus_xfer(&f.dev, 1, 0x30, 5, f.data, 0, &f.desc), 0);
    EXPECT_EQ(f.data[0], 3);
    EXPECT_EQ(f.data[3], 0x33 ^ 0xa5);

    // Here the caller supplies the count, and register 0x40 itself is the first data byte.
    f.data[0] = 4;
    ASSERT_EQ(smbus_xfer(&f.dev, 1, 0x40, 8, f.data, 0, &f.desc), 0);
    EXPECT_EQ(f.data[1], 0x40 ^ 0xa5);
    EXPECT_EQ(f.data[4], 0x43 ^ 0xa5);
}

TEST(Smbus, RefusalsAndAbsentDevices)
{
    SmbusFixture f;
    struct Case {
        uint8_t rw;
        uint32_t size;
        uint8_t *data;
        uint8_t count;
        int expect;
    } cases[] = {
        {1, 2, nullptr, 0, -EINVAL}, // byte data needs a buffer
        {2, 2, f.data, 0, -EINVAL},  // direction other than read or write
        {1, 9, f.data, 0, -EINVAL},  // unknown size
        {1, 8, f.data, 33, -EINVAL}, // i2c block of more than 32
        {0, 5, f.data, 0, -EINVAL},  // empty block write
        {0, 0, nullptr, 0, 0},       // quick write needs no buffer
    };
    for (const Case &c : cases) {
        // Block sizes take their length from data[0]; the cases with a null buffer leave this byte
        // unused.
        f.data[0] = c.count;
        EXPECT_EQ(smbus_xfer(&f.dev, c.rw, 0, c.size, c.data, 0, nullptr), c.expect)
            << "size " << c.size;
    }
    // A null target stands for an address where nothing answers; the description then carries the
    // error in place of data.
    EXPECT_EQ(smbus_xfer(nullptr, 1, 0x05, 2, f.data, 0, &f.desc), -ENXIO);
    EXPECT_EQ(f.desc, "read-byte-data reg=0x05 error=ENXIO");
}

TEST(Vpd, ImageIsLaidOutAndSealedAsTheDatabaseWriterLeavesIt)
{
    const uint8_t check[] = "123456789";
    EXPECT_EQ(posix_cksum(check, 9), 930766865u); // the cksum utility's check value
    // With no input the CRC stays 0 and no length bytes are added, so only the final complement
    // shows.
    EXPECT_EQ(posix_cksum(nullptr, 0), 0xffffffffu);

    auto img = vpd_image({{"a", "bc"}, {"k", "v"}});
    // 16 header bytes, "a\0bc\0k\0v\0" (9), two end-marker zeros, one fill byte, CRC.
    ASSERT_EQ(img.size(), 32u);
    // The 32 at bytes 4 and 8 is the size of the whole image, least significant byte first.
    const uint8_t head[] = {0x00, 0x02, 0x49, 0x48, 32, 0, 0, 0, 32, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(memcmp(img.data(), head, 16), 0);
    EXPECT_EQ(memcmp(img.data() + 16, "a\0bc\0k\0v\0\0\0\0", 12), 0);
    uint32_t crc = posix_cksum(img.data(), 28);
    // The CRC covers the 28 bytes before it and is stored least significant byte first. The cast
    // keeps the shift by 24 out of the sign bit of an int.
    EXPECT_EQ(img[28] | img[29] << 8 | img[30] << 16 | static_cast<uint32_t>(img[31]) << 24, crc);

    auto empty = vpd_image({});
    // Without pairs there is no end marker either: 16 header bytes and 4 of CRC.
    ASSERT_EQ(empty.size(), 20u);
    EXPECT_EQ(empty[4], 20);
}

} // namespace

namespace
{

TEST(RegFile, AttributesShapeWhatReadsReturn)
{
    RegFileState st;
    regfile_init(st, 0xffff);
    RegFile rf(16, st);
    // Each register gets one attribute. Register 3 reads the inverse of 2 (0x1234 gives 0xedcb), 4
    // takes only its low byte, 5 drops bit 15 after the write, and 6 reads 2 twice before its own
    // value 0 shows.
    st.inverse_of[3] = 2;
    st.wmask[4] = 0x00ff;
    st.selfclear[5] = 0x8000;
    st.stuck_value[6] = 2;
    st.stuck_reads[6] = 2;
    rf.write(2, 0x1234);
    rf.write(4, 0xabcd);
    rf.write(5, 0x8001);
    EXPECT_EQ(rf.read(3), 0xedcbu);
    EXPECT_EQ(rf.read(4), 0x00cdu);
    EXPECT_EQ(rf.read(5), 0x0001u);
    EXPECT_EQ(rf.read(6), 2u);
    EXPECT_EQ(rf.read(6), 2u);
    EXPECT_EQ(rf.read(6), 0u);
    rf.write(0x1ff & 0xff, 0x1ffff); // wider than the register
    EXPECT_EQ(rf.read(0xff), 0xffffu);
}

TEST(RegFile, MdioCpldMasterStartsOnTheLowHalfAndReadsBusyForItsPolls)
{
    RegFileState st;
    regfile_init(st, 0xffff);
    I2cMasterConfig m;
    m.kind = I2cMasterConfig::kMdio;
    m.first_bus = 32;
    m.busy_polls = 2;
    RegFile rf(16, st, m, nullptr);
    rf.write(30, 0x1000); // master 1, nothing started yet
    EXPECT_EQ(rf.read(30), 0x1000u);
    // The high byte 0xa1 is address 0x50 shifted left with the read bit set, and the low byte is
    // the offset.
    rf.write(28, 0xa103); // read of 0x50 offset 3: starts the transfer
    // Busy shows as 0x0c00 on top of the master selection 0x1000. busy_polls is 2, so two reads
    // see it and the third does not.
    EXPECT_EQ(rf.read(30), 0x1c00u);
    EXPECT_EQ(rf.read(30), 0x1c00u);
    EXPECT_EQ(rf.read(30), 0x1000u);
    EXPECT_EQ(rf.read(29), 0x00ffu); // nobody answered
}

// A board made from a board file, in a fresh directory.
struct BoardFromFile {
    explicit BoardFromFile(const std::string &yaml)
    {
        // mkdtemp replaces the X characters in place, so this has to be a writable array.
        char tmpl[] = "/tmp/models-test-XXXXXX";
        dir = mkdtemp(tmpl);
        std::ofstream(dir + "/board.yaml") << yaml;
        // A failure is only recorded here, so a test can expect a board file to be refused; the
        // board is opened only if it was made.
        made = init_board(dir + "/b", dir + "/board.yaml") == 0;
        opened = made && board.open(dir + "/b") == 0;
    }
    ~BoardFromFile() { std::system(("rm -rf " + dir).c_str()); }
    std::string dir;
    bool made = false, opened = false;
    Board board;
};

// volatile sig_atomic_t is the type that a signal handler may portably write.
volatile sig_atomic_t usr1_seen;

TEST(RegFile, MasterKnobsOfTheBoardFile)
{
    BoardFromFile f("cpld:\n"
                    "  main: {busy_polls: -1, signal_at_poll: {poll: 3, signal: 10}}\n");
    ASSERT_TRUE(f.opened);
    RegFile &rf = *f.board.cpld('0')->regs;
    signal(SIGUSR1, [](int) { usr1_seen++; });
    rf.write(48, 0x100); // a read command: busy from now on, for ever
    // A thousand polls stand in for "for ever" with busy_polls -1. Bits 26 and 27 both stay set,
    // and signal 10, SIGUSR1 here, arrives during the third read.
    for (int i = 1; i <= 1000; i++) {
        EXPECT_EQ(rf.read(48) >> 26 & 3, 3u) << i;
        EXPECT_EQ(usr1_seen, i >= 3 ? 1 : 0) << i; // raised once, by the third status read
    }
    rf.read(49);
    EXPECT_EQ(usr1_seen, 1);
    // The handler belongs to the whole process, so it is put back for the tests that follow.
    signal(SIGUSR1, SIG_DFL);

    // Just outside the valid values: -1 is the lowest busy_polls, polls count from 1, and a
    // signal_at_poll needs its signal.
    for (const char *bad :
         {"{busy_polls: -2}", "{poll_us: -1}", "{signal_at_poll: {poll: 0, signal: 10}}",
          "{signal_at_poll: {poll: 1}}"})
        EXPECT_FALSE(BoardFromFile(std::string("cpld: {main: ") + bad + "}\n").made) << bad;
}

TEST(Phy, PageRegisterSelectsTheBankOfEveryOtherRegister)
{
    auto st = std::make_unique<PhyState>();
    phy_init(*st);
    Phy phy(*st, true);
    uint16_t v;
    ASSERT_EQ(phy.write22(22, 2), 0);
    ASSERT_EQ(phy.write22(16, 0x2222), 0);
    ASSERT_EQ(phy.write22(22, 0), 0);
    ASSERT_EQ(phy.read22(16, &v), 0);
    EXPECT_EQ(v, 0);
    ASSERT_EQ(phy.write22(22, 2), 0);
    ASSERT_EQ(phy.read22(16, &v), 0);
    EXPECT_EQ(v, 0x2222);
    // Register 22 is not banked itself: it reads back the selected page.
    ASSERT_EQ(phy.read22(22, &v), 0);
    EXPECT_EQ(v, 2);
    // Clause 45 keeps its registers per MMD.
    ASSERT_EQ(phy.write45(1, 0xc050, 0x10), 0);
    // A clause-45 register that was never written reads 0 with success, not an error.
    ASSERT_EQ(phy.read45(3, 0xc050, &v), 0);
    EXPECT_EQ(v, 0);
    ASSERT_EQ(phy.read45(1, 0xc050, &v), 0);
    EXPECT_EQ(v, 0x10);
}

TEST(Eeprom, SffUpperPageFollowsByte127)
{
    // 128 fixed bytes are followed by two upper pages of 128 each, so address 128 lands in cell
    // 128 on page 0 and in cell 256 on page 1.
    EepromConfig c{128 + 2 * 128, 1, 8, 0, 2};
    EepromFixture e(c);
    e.mem[127] = 0;
    e.mem[128] = 0xa0;       // page 0, byte 128
    e.mem[128 + 128] = 0xa1; // page 1, byte 128
    uint8_t b;
    ASSERT_EQ(e.read_at({128}, &b, 1), 0);
    EXPECT_EQ(b, 0xa0);
    ASSERT_EQ(e.write({127, 1}), 0);
    ASSERT_EQ(e.read_at({128}, &b, 1), 0);
    EXPECT_EQ(b, 0xa1);
}

TEST(PortBus, EmbeddedControllerTakesDataOnlyAfterItsSequence)
{
    PortState st{};
    PortBus bus(st, true, false, nullptr);
    bus.out(0xa04, 0x10, 1);
    bus.out(0xa07, 0x55, 1); // without 0 to 0xA05 and 1 to 0xA06: ignored
    EXPECT_EQ(st.ec_regs[0x10], 0);
    // The full sequence starts over from the index: register number to 0xa04, 0 to 0xa05, 1 to
    // 0xa06, and then the data to 0xa07.
    bus.out(0xa04, 0x10, 1);
    bus.out(0xa05, 0, 1);
    bus.out(0xa06, 1, 1);
    bus.out(0xa07, 0x55, 1);
    EXPECT_EQ(st.ec_regs[0x10], 0x55);
    EXPECT_EQ(bus.in(0xa07, 1), 0x55u);
    // An unclaimed port reads as all ones for the width asked, here two bytes.
    EXPECT_EQ(bus.in(0x80, 2), 0xffffu); // nothing decodes it
}

} // namespace
