// The layer's own behaviour, against recording protocol tables that stand in for the real
// ones: protocol choice, lock nesting, defaults for empty slots, the 32-bit write address,
// message levels and colours, and the timing table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "razu_remote.h"

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace
{

// The fakes append one entry per recorded call. Tests compare the whole vector where they can,
// which checks the order and also that nothing extra reached the protocol.
std::vector<std::string> calls;
uint64_t csr_value;
const void *mem_source; // what read_mem copies, null: nothing

// Lower-case digits without prefix or leading zeros, so address 0x10 appears in calls as "10".
std::string hex(uint64_t v)
{
    char b[32];
    snprintf(b, sizeof(b), "%llx", (unsigned long long)v);
    return b;
}

// Keeps the protocol string exactly as the layer passed it: opening "pcie:1" must leave "open pcie
// pcie:1".
int open_as(const char *name, const char *protocol)
{
    calls.push_back(std::string("open ") + name + " " + protocol);
    return 0;
}

int pci_open(const char *p)
{
    return open_as("pci", p);
}
int pcie_open(const char *p)
{
    return open_as("pcie", p);
}
int linux_open(const char *p)
{
    return open_as("linux", p);
}
int gdb_open(const char *p)
{
    return open_as("gdb", p);
}

void fake_lock()
{
    calls.push_back("lock");
}
void fake_unlock()
{
    calls.push_back("unlock");
}
void fake_close()
{
    calls.push_back("close");
}
int fake_set_secure(int s)
{
    calls.push_back("set_secure " + std::to_string(s));
    return 0;
}
uint64_t fake_read_csr(uint64_t a)
{
    calls.push_back("read_csr " + hex(a));
    return csr_value;
}
uint32_t fake_read_csr32(uint64_t a)
{
    calls.push_back("read_csr32 " + hex(a));
    return uint32_t(csr_value);
}
void fake_write_csr32(uint64_t a, uint32_t v)
{
    calls.push_back("write_csr32 " + hex(a) + " " + hex(v));
}
// The call is recorded even when nothing is copied. With mem_source null the destination stays
// untouched, so whatever the test then sees came from the layer.
void fake_read_mem(void *d, uint64_t a, unsigned n)
{
    calls.push_back("read_mem " + hex(a) + " " + std::to_string(n));
    if (mem_source)
        memcpy(d, mem_source, n);
}
// Leaves no entry in calls, so tests that compare the vector need not allow for the model being
// asked.
uint32_t fake_model()
{
    return 0x430F0B20;
}

} // namespace

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

// The full recording table answers to "PCI"; "PCIE" has only an open, so every other call
// meets an empty slot.
const remote_protocol_ops remote_pci_ops = {
    .open = pci_open,
    .close = fake_close,
    .read_mem = fake_read_mem,
    .write_mem = nullptr,
    .get_model = fake_model,
    .start_cores = nullptr,
    .stop_cores = nullptr,
    .get_running_cores = nullptr,
    .set_secure = fake_set_secure,
    .lock = fake_lock,
    .unlock = fake_unlock,
    .reset = nullptr,
    .mem_access_ok = nullptr,
    .get_bootcmd_address = nullptr,
    .read_csr = fake_read_csr,
    .write_csr = nullptr,
    .read_csr32 = fake_read_csr32,
    .write_csr32 = fake_write_csr32,
};
// Slots not named in the initializer are null, which is what makes them empty to the layer.
const remote_protocol_ops remote_pcie_ops = {.open = pcie_open};
const remote_protocol_ops remote_linux_ops = {.open = linux_open};
const remote_protocol_ops remote_gdb_ops = {.open = gdb_open};

class Layer : public testing::Test
{
  protected:
    // Resets only the recorder. Debug level and protocol live in the layer and outlast a test, so
    // each test that needs a protocol opens it itself.
    void SetUp() override
    {
        calls.clear();
        csr_value = 0;
        mem_source = nullptr;
    }
    // Opens twice, so that the first open's trace line, printed at the level before, cannot
    // leave the indentation off by one for the test.
    void open(const char *protocol, int debug = 256)
    {
        CaptureStdout();
        razu_remote_open(protocol, debug);
        int r = razu_remote_open(protocol, debug);
        GetCapturedStdout();
        // ASSERT_EQ may only stand in a function returning void, hence a helper that checks the
        // result itself instead of handing it back.
        ASSERT_EQ(r, 0);
        // Drops the two open entries, so expected vectors start with the test's own calls.
        calls.clear();
    }
};

TEST_F(Layer, ChoosesTheTableByProtocolString)
{
    // "pcie:1" must not fall to the pci table although it begins with "pci", while "PCIX" does go
    // there. "LINUX:0", "gdb" and the empty string are refused.
    struct {
        const char *protocol;
        const char *opened; // null: refused
    } cases[] = {
        {"pcie:1", "pcie"}, {"Pcie", "pcie"},   {"PCIE", "pcie"},     {"PCIX", "pci"},
        {"pci:3", "pci"},   {"linux", "linux"}, {"LINUX:0", nullptr}, {"GDB:probe,2001", "gdb"},
        {"gdb", nullptr},   {"", nullptr},
    };
    for (const auto &c : cases) {
        calls.clear();
        CaptureStdout();
        int r = razu_remote_open(c.protocol, 256);
        std::string out = GetCapturedStdout();
        if (c.opened) {
            EXPECT_EQ(r, 0) << c.protocol;
            EXPECT_EQ(calls,
                      std::vector<std::string>{std::string("open ") + c.opened + " " + c.protocol});
        } else {
            EXPECT_EQ(r, -1) << c.protocol;
            EXPECT_TRUE(calls.empty()) << c.protocol;
            // Searched for instead of compared whole, because a time stamp precedes the message
            // text.
            EXPECT_NE(out.find("Illegal OcteonTX remote protocol\n"), std::string::npos);
        }
    }
}

TEST_F(Layer, LockNestsAndUnlockWithoutLockDoesNothing)
{
    open("PCI");
    // Depth is still 0, so this unlock must not reach the protocol. The two locks then raise it to
    // 2, and only the first is recorded; of the three later unlocks only the second, which brings
    // the depth back to 0, is recorded.
    razu_remote_unlock();
    razu_remote_lock();
    razu_remote_lock();
    razu_remote_read_csr(0x10); // a locking call inside the held lock locks nothing more
    razu_remote_unlock();
    razu_remote_unlock();
    razu_remote_unlock();
    EXPECT_EQ(calls, (std::vector<std::string>{"lock", "read_csr 10", "unlock"}));
}

TEST_F(Layer, EmptySlotsGiveTheDefaults)
{
    open("PCIE");
    uint8_t buf[4] = {1, 2, 3, 4};
    // With no read_mem slot the buffer must keep its contents, which the check of buf[0] below
    // confirms.
    razu_remote_read_mem(buf, 0, 4);
    EXPECT_EQ(razu_remote_read_csr(0x1000), 0xBADF00D4DEADBEEFull);
    EXPECT_EQ(razu_remote_read_csr32(0x1000), 0xBADDF00Du);
    EXPECT_EQ(razu_remote_reset(0), -1);
    EXPECT_EQ(razu_remote_mem_access_ok(), 0);
    EXPECT_EQ(razu_remote_get_running_cores(), 0u);
    EXPECT_EQ(razu_remote_read_mem64(0x2000), 0u);
    razu_remote_write_csr(0, 1);
    razu_remote_start_cores(1);
    EXPECT_EQ(buf[0], 1);
    EXPECT_TRUE(calls.empty());
}

TEST_F(Layer, ThirtyTwoBitWritesInvertAddressBitTwo)
{
    open("PCI");
    // Bit 2 is flipped on the way to the protocol: ...08 becomes ...0c and ...0c becomes ...08.
    // The read at the end shows that read addresses pass unchanged.
    razu_remote_write_csr32(0x830000040008, 0x20);
    razu_remote_write_csr32(0x83000004000C, 0x21);
    razu_remote_read_csr32(0x83000004000C);
    EXPECT_EQ(calls, (std::vector<std::string>{"lock", "write_csr32 83000004000c 20", "unlock",
                                               "lock", "write_csr32 830000040008 21", "unlock",
                                               "lock", "read_csr32 83000004000c", "unlock"}));
}

TEST_F(Layer, MemoryHelpersPassLittleEndianValuesAndZeroWhenNothingIsCopied)
{
    open("PCI");
    const uint8_t bytes[8] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
    mem_source = bytes;
    EXPECT_EQ(razu_remote_read_mem16(0x100), 0x0201);
    EXPECT_EQ(razu_remote_read_mem32(0x100), 0x04030201u);
    EXPECT_EQ(razu_remote_read_mem64(0x100), 0x0807060504030201ull);
    mem_source = nullptr;
    EXPECT_EQ(razu_remote_read_mem64(0x100), 0u);
    // Entry 1, because another recorded call precedes the first memory read. The helper must ask
    // for exactly the 2 bytes of its type.
    EXPECT_EQ(calls[1], "read_mem 100 2");
}

TEST_F(Layer, CloseResetsSecureStreamsBeforeClosing)
{
    open("PCI");
    CaptureStdout();
    razu_remote_close();
    GetCapturedStdout();
    // Order matters here: set_secure needs a protocol that is still open.
    EXPECT_EQ(calls, (std::vector<std::string>{"set_secure 0", "close"}));
}

TEST_F(Layer, ModelIsAskedOnceAndGivesTheCommandBufferAddress)
{
    open("PCI");
    // Zero makes the layer forget the model, so the next get_model has to ask the protocol. The
    // table has no get_bootcmd_address, so the address follows from the model alone.
    razu_remote_set_model(0);
    EXPECT_EQ(razu_remote_get_model(), 0x430F0B20u);
    EXPECT_EQ(razu_remote_get_bootcmd_address(), 0x3FFF000u);
    razu_remote_set_model(0x430F0A30);
    EXPECT_EQ(razu_remote_get_bootcmd_address(), 0x27FF000u);
}

std::string unstamped(std::string s)
{
    // "MM-DD HH:MM:SS:" is 15 characters wherever it appears after a colour code or a newline.
    for (size_t p = s.find(':'); p != std::string::npos; p = s.find(':', p + 1)) {
        // p is taken as the stamp's last colon, at offset 14 within it. The other two colons then
        // lie 3 and 6 back and the dash 12 back; p >= 14 keeps these indices inside the string.
        if (p >= 14 && s[p - 3] == ':' && s[p - 6] == ':' && s[p - 12] == '-') {
            s.replace(p - 14, 15, "T:");
            // The stamp shrank from 15 characters to 2, so its colon now sits at p - 13; the
            // search resumes just after it.
            p -= 13;
        }
    }
    return s;
}

TEST_F(Layer, TimingTableListsEveryRow)
{
    // 258 is 256 + 2, so the level in the low 8 bits is 2, too low for trace lines to mix with the
    // table.
    open("PCI", 258);
    razu_remote_read_csr(0);
    CaptureStdout();
    razu_remote_close();
    std::string out = unstamped(GetCapturedStdout());
    EXPECT_EQ(out.substr(0, 81),
              "T: Function Timing         Calls  Total(us)   Avg(us)   Min(us)   Max(us)\nT: Open");
    size_t rows = 0;
    for (char c : out)
        rows += c == '\n';
    // One heading line and twenty rows. Functions that were not called are listed too, with zeros
    // in each column, as the next check shows.
    EXPECT_EQ(rows, 21u);
    EXPECT_NE(
        out.find("T: Get core state              0          0         0         0         0\n"),
        std::string::npos);
    EXPECT_NE(out.find("T: Get sample                  0"), std::string::npos);
}

// Last: it leaves the debug level at 3, where the next open would trace its entry.
TEST_F(Layer, MessagesFollowLevelColourAndIndentation)
{
    open("PCI", 2);
    CaptureStdout();
    remote_printf(REMOTE_ERROR, "e\n");
    remote_printf(0, "zero\n");
    remote_printf(1, "one\n");
    remote_printf(2, "two\n");
    remote_printf(3, "three\n");
    remote_trace_called("hidden\n");
    // Set directly before the call, since remote_perror appends the text for the current errno and
    // a library call in between could change it.
    errno = ENOENT;
    remote_perror("open %s", "/dev/mem");
    EXPECT_EQ(unstamped(GetCapturedStdout()),
              "\33[31mT: e\n\33[0m\33[0mT: zero\n\33[0m\33[32mT: one\n\33[0m"
              "\33[33mT: two\n\33[0m\33[31mT: open /dev/mem\33[0m: No such file or directory\n");

    // 259 is 256 + 3: level 3 lets the trace lines through, and the expected text has no colour
    // codes. The return line steps back out before it prints, so only "inside" is indented.
    open("PCI", 259);
    CaptureStdout();
    remote_trace_called("Called %s()\n", "outer");
    remote_printf(1, "inside\n");
    remote_trace_return("Return %s()\n", "outer");
    remote_printf(4, "four\n");
    EXPECT_EQ(unstamped(GetCapturedStdout()),
              "T: Called outer()\nT:   inside\nT: Return outer()\n");
}
