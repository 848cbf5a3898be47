// Breakout markers, sysfs look-ups and the small utilities. The markers live in a fixed place in
// /tmp and the look-ups read fixed sysfs paths, so these tests run in a private mount namespace
// with tmpfs over /tmp, /sys/class/net and /sys/bus/pci/devices.

#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include "plt_test_util.h"

namespace
{

// Becomes true only after every mount has succeeded, so a test that requires it can never touch
// the real /tmp or /sys.
bool g_private = false;

// gtest runs SetUp once, before the first test. A failed step just returns, which leaves g_private
// false and turns the dependent tests into skips instead of failures.
class private_mounts : public ::testing::Environment
{
  public:
    void SetUp() override
    {
        // Order matters: the process first gets its own mount namespace, then marks the whole tree
        // private. A new namespace keeps the shared propagation of the old one, so without the
        // second step the tmpfs mounts could spread back to the host.
        if (geteuid() != 0 || unshare(CLONE_NEWNS) < 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) < 0)
            return;
        for (const char *dir : {"/tmp", "/sys/class/net", "/sys/bus/pci/devices"}) {
            if (mount("tmpfs", dir, "tmpfs", 0, "mode=0755") < 0)
                return;
        }
        g_private = true;
    }
};

// Registration has to happen before RUN_ALL_TESTS, which a namespace-scope initializer ensures.
// gtest takes ownership of the object, so nothing here deletes it.
const auto *g_env = ::testing::AddGlobalTestEnvironment(new private_mounts);

// A macro and not a function, since GTEST_SKIP returns from the function it is written in; inside
// a helper it would leave only the helper and the test body would carry on.
#define NEED_PRIVATE_MOUNTS()                                                                      \
    do {                                                                                           \
        if (!g_private)                                                                            \
            GTEST_SKIP() << "needs root for a private mount namespace";                            \
    } while (0)

// Creates missing parent directories first. The path goes to the shell in single quotes, so it
// must not contain one itself.
void put(const std::string &path, const std::string &content)
{
    (void)!system(("mkdir -p \"$(dirname '" + path + "')\"").c_str());
    write_file(path, text(content));
}

std::string marker(const char *name)
{
    bytes b = read_file(std::string(QEL_PLT_BREAKOUT_DIR) + "/" + name);
    return std::string(b.begin(), b.end());
}

// lstat looks at the entry itself, so a link counts as present even when its target is gone.
bool marker_exists(const char *name)
{
    struct stat st;
    return lstat((std::string(QEL_PLT_BREAKOUT_DIR) + "/" + name).c_str(), &st) == 0;
}

// A fresh database and an empty marker directory for each instance. Building one wipes
// /tmp/persistent, so it belongs after NEED_PRIVATE_MOUNTS.
struct breakout_db {
    temp_dir d;
    qel_plt_handle *h = nullptr;
    breakout_db()
    {
        std::string p = d.file("db");
        // Phys 0 to 6 each stand for one case: 0 is a QSFP28 with four eths, 1 a QSFP, 2 a QSFP28
        // with a ratecap, 3 an SFP, 4 has an eth that does not parse, 5 has no type and 6 has no
        // eth. Phy 7 is therefore the first one out of range.
        make_db(p, {
                       {"npu0.phy0.label", "1"},     {"npu0.phy0.type", "QSFP28"},
                       {"npu0.phy0.eth", "4:5:6:7"}, {"npu0.phy1.label", "2"},
                       {"npu0.phy1.type", "QSFP"},   {"npu0.phy1.eth", "8"},
                       {"npu0.phy2.label", "3"},     {"npu0.phy2.type", "QSFP28"},
                       {"npu0.phy2.eth", "12"},      {"npu0.phy2.ratecap", "40000"},
                       {"npu0.phy3.label", "4"},     {"npu0.phy3.type", "SFP"},
                       {"npu0.phy3.eth", "13"},      {"npu0.phy4.label", "5"},
                       {"npu0.phy4.type", "QSFP"},   {"npu0.phy4.eth", "x"},
                       {"npu0.phy5.label", "6"},     {"npu0.phy6.label", "7"},
                       {"npu0.phy6.type", "QSFP28"},
                   });
        h = qel_plt_open_name(p.c_str(), O_RDONLY);
        (void)!system("rm -rf /tmp/persistent; mkdir -p " QEL_PLT_BREAKOUT_DIR);
    }
    // The handle closes here, before the member d is destroyed, because members go after the
    // destructor body.
    ~breakout_db() { qel_plt_close(h); }
};

// Negative, so it cannot be mistaken for a real errno value.
constexpr int UNTOUCHED = -2;

TEST(Breakout, CallsTable)
{
    NEED_PRIVATE_MOUNTS();
    using fn = int (*)(qel_plt_handle *, int);
    struct bc {
        const char *name;
        fn call;
        int phy;
        int rc;
        int err;            // UNTOUCHED: errno as it was
        const char *marker; // name and content after the call, or NULL
        const char *content;
    };
    // For phy 0, parsing "4:5:6:7" stops at the first colon and gives 4, so the marker is named
    // "4"; its content is '4' or '2' depending on the call. The -1 rows differ in errno: some set
    // EINVAL, while others, such as two-way on QSFP, leave it as it was.
    const std::vector<bc> cases = {
        {"four-way, named by first eth", qel_plt_set_breakout, 0, 0, UNTOUCHED, "4", "4"},
        {"four-way on QSFP", qel_plt_set_breakout, 1, 0, UNTOUCHED, "8", "4"},
        {"four-way on SFP", qel_plt_set_breakout, 3, -1, EINVAL, nullptr, nullptr},
        {"eth not a number", qel_plt_set_breakout, 4, -1, EINVAL, nullptr, nullptr},
        {"eth missing", qel_plt_set_breakout, 6, -1, EINVAL, nullptr, nullptr},
        {"phy past the count", qel_plt_set_breakout, 7, -1, EINVAL, nullptr, nullptr},
        {"negative phy", qel_plt_set_breakout, -1, -1, EINVAL, nullptr, nullptr},
        {"two-way", qel_plt_set_two_breakout, 0, 0, UNTOUCHED, "4", "2"},
        {"two-way on QSFP", qel_plt_set_two_breakout, 1, -1, UNTOUCHED, nullptr, nullptr},
        {"two-way with ratecap", qel_plt_set_two_breakout, 2, -1, EINVAL, nullptr, nullptr},
        {"two-way without type", qel_plt_set_two_breakout, 5, -1, UNTOUCHED, nullptr, nullptr},
        {"two-way past the count", qel_plt_set_two_breakout, 7, -1, EINVAL, nullptr, nullptr},
        {"clear absent marker", qel_plt_clear_breakout, 1, 0, UNTOUCHED, nullptr, nullptr},
        {"clear on SFP", qel_plt_clear_breakout, 3, -1, EINVAL, nullptr, nullptr},
        {"clear without type", qel_plt_clear_breakout, 5, -1, UNTOUCHED, nullptr, nullptr},
        {"clear without eth", qel_plt_clear_breakout, 6, -1, UNTOUCHED, nullptr, nullptr},
        {"clear with bad eth", qel_plt_clear_breakout, 4, -1, EINVAL, nullptr, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each row, so a marker left by one row cannot satisfy or spoil the next.
        breakout_db db;
        ASSERT_TRUE(db.h);
        // An arbitrary value that no row expects as an error, which shows whether the call changed
        // errno. Clearing an absent marker makes unlinkat fail inside, yet this value has to
        // survive.
        errno = 4321;
        EXPECT_EQ(c.call(db.h, c.phy), c.rc);
        EXPECT_EQ(errno, c.err == UNTOUCHED ? 4321 : c.err);
        if (c.marker) {
            EXPECT_EQ(marker(c.marker), c.content);
            struct stat st;
            ASSERT_EQ(stat((std::string(QEL_PLT_BREAKOUT_DIR) + "/" + c.marker).c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0644u);
        } else {
            // ls -A also lists dot entries, so a row without a marker must leave the directory
            // with nothing in it at all.
            EXPECT_EQ(system("[ -z \"$(ls -A " QEL_PLT_BREAKOUT_DIR ")\" ]"), 0);
        }
    }
    // A null handle is turned away before errno is set, unlike a phy out of range.
    for (fn call : {qel_plt_set_breakout, qel_plt_set_two_breakout, qel_plt_clear_breakout}) {
        errno = 4321;
        EXPECT_EQ(call(nullptr, 0), -1);
        EXPECT_EQ(errno, 4321);
    }
}

// The steps share one database and directory, so each one must put the directory back in order for
// the next.
TEST(Breakout, MarkerFileHandling)
{
    NEED_PRIVATE_MOUNTS();
    breakout_db db;
    // Only the first byte is written; the file is not truncated.
    put(QEL_PLT_BREAKOUT_DIR "/4", "4xyz");
    // Phy 0 maps to marker "4", whose single written byte replaces the leading '4' and leaves
    // "xyz" behind it.
    ASSERT_EQ(qel_plt_set_two_breakout(db.h, 0), 0);
    EXPECT_EQ(marker("4"), "2xyz");
    ASSERT_EQ(qel_plt_clear_breakout(db.h, 0), 0);
    EXPECT_FALSE(marker_exists("4"));

    // A link planted in place of a marker is not followed.
    put("/tmp/victim", "keep");
    ASSERT_EQ(symlink("/tmp/victim", QEL_PLT_BREAKOUT_DIR "/4"), 0);
    errno = 0;
    EXPECT_EQ(qel_plt_set_breakout(db.h, 0), -1);
    EXPECT_EQ(errno, ELOOP);
    // This read goes through the link, so "keep" shows that the target was not written.
    EXPECT_EQ(marker("4"), "keep");
    unlink(QEL_PLT_BREAKOUT_DIR "/4");

    // Nor one planted in place of the directory: no call writes or removes anything in the
    // directory it points to.
    ASSERT_EQ(rename(QEL_PLT_BREAKOUT_DIR, "/tmp/elsewhere"), 0);
    ASSERT_EQ(symlink("/tmp/elsewhere", QEL_PLT_BREAKOUT_DIR), 0);
    // Named 8 because that is the marker of phy 1: it is exactly the file that the clear call
    // below would remove if it followed the link.
    put("/tmp/elsewhere/8", "keep");
    put("/tmp/elsewhere/x", "keep");
    errno = 0;
    EXPECT_EQ(qel_plt_set_breakout(db.h, 0), -1);
    EXPECT_EQ(errno, ELOOP);
    // Clearing one marker returns 0 even when the directory cannot be opened, so only the file
    // check further down proves that nothing was removed.
    EXPECT_EQ(qel_plt_clear_breakout(db.h, 1), 0);
    errno = 0;
    // The directory opener reports ELOOP for the link, which is not among the errors taken as
    // "nothing to clear", hence EINVAL.
    EXPECT_EQ(qel_plt_clear_all_breakouts(db.h), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(system("test ! -e /tmp/elsewhere/4 && test -e /tmp/elsewhere/8 && "
                     "test -e /tmp/elsewhere/x"),
              0);
    // Removes the link only; the real directory was renamed away and has to be made again.
    unlink(QEL_PLT_BREAKOUT_DIR);
    (void)!system("rm -rf /tmp/elsewhere");
    ASSERT_EQ(mkdir(QEL_PLT_BREAKOUT_DIR, 0755), 0);

    // Clearing all removes every visible entry and fails, as rm -f does, on one it cannot
    // remove; hidden entries stay.
    ASSERT_EQ(qel_plt_set_breakout(db.h, 0), 0);
    ASSERT_EQ(qel_plt_set_breakout(db.h, 1), 0);
    put(QEL_PLT_BREAKOUT_DIR "/.hidden", "x");
    // unlinkat without AT_REMOVEDIR cannot remove a directory, so this entry makes the call fail
    // while the loop still goes on to the others.
    ASSERT_EQ(mkdir(QEL_PLT_BREAKOUT_DIR "/sub", 0755), 0);
    errno = 0;
    EXPECT_EQ(qel_plt_clear_all_breakouts(db.h), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_FALSE(marker_exists("4"));
    EXPECT_FALSE(marker_exists("8"));
    EXPECT_TRUE(marker_exists(".hidden"));
    // With the subdirectory gone the next clear can succeed, although .hidden is still there:
    // skipped entries do not count as failures.
    rmdir(QEL_PLT_BREAKOUT_DIR "/sub");

    ASSERT_EQ(qel_plt_set_breakout(db.h, 0), 0);
    ASSERT_EQ(qel_plt_set_breakout(db.h, 1), 0);
    EXPECT_EQ(qel_plt_clear_all_breakouts(db.h), 0);
    EXPECT_FALSE(marker_exists("4"));
    EXPECT_FALSE(marker_exists("8"));
    // A missing directory has nothing to clear.
    (void)!system("rm -rf " QEL_PLT_BREAKOUT_DIR);
    // Here only the last component is missing; the set call at the end of the test fails one step
    // earlier, on /tmp/persistent.
    EXPECT_EQ(qel_plt_clear_all_breakouts(db.h), 0);
    ASSERT_EQ(mkdir(QEL_PLT_BREAKOUT_DIR, 0755), 0);
    EXPECT_EQ(qel_plt_clear_all_breakouts(nullptr), -1);

    // Without the directory the marker cannot be created.
    (void)!system("rm -rf /tmp/persistent");
    errno = 0;
    EXPECT_EQ(qel_plt_set_breakout(db.h, 0), -1);
    EXPECT_EQ(errno, ENOENT);
}

// Mimics sysfs, where a class entry is a link into the device tree, so the bus shows in the
// resolved path. A null type leaves addr_assign_type out, which is a different case from an empty
// string, which creates an empty file.
void fake_netdev(const std::string &devpath, const char *name, const char *addr, const char *type)
{
    std::string dir = "/tmp/sysdev/" + devpath + "/net/" + name;
    put(dir + "/address", addr);
    if (type)
        put(dir + "/addr_assign_type", type);
    symlink(dir.c_str(), (std::string("/sys/class/net/") + name).c_str());
}

TEST(Sysfs, NicFromDevname)
{
    NEED_PRIVATE_MOUNTS();
    fake_netdev("pci0000:00/0000:00:1c.0/0000:03:00.0", "eth0", "00:0a:0b:0c:0d:0e\n", "0\n");
    fake_netdev("pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0", "usb0", "00:00:00:00:00:01\n", "0\n");
    fake_netdev("virtual", "lo", "00:00:00:00:00:00\n", "0\n");
    struct nc {
        const char *dev;
        int nic;
        int rc;
    };
    // eth0 sits at 0000:03:00.0 and matches nic 3 but not 4. A nic of -1 is accepted for any name,
    // even a missing one. The USB and virtual devices are refused, as is a name that climbs out of
    // the class directory.
    for (const nc &c : std::vector<nc>{{"eth0", 3, 0},
                                       {"eth0", 4, -1},
                                       {"eth0", -1, 0},
                                       {"missing", -1, 0},
                                       {"missing", 3, -1},
                                       {"usb0", 1, -1},
                                       {"lo", 0, -1},
                                       {"../../../tmp", 0, -1}}) {
        SCOPED_TRACE(std::string(c.dev) + " " + std::to_string(c.nic));
        EXPECT_EQ(qel_plt_check_nic_from_devname(c.dev, c.nic), c.rc);
    }
    (void)!system("rm -rf /tmp/sysdev /sys/class/net/*");
}

// Four devices share one address, and only "perm" may be returned: the others have type 3, an
// empty type file or a hidden name. Its address is stored in upper case, so the comparison has to
// ignore case.
TEST(Sysfs, DevnameFromMac)
{
    NEED_PRIVATE_MOUNTS();
    fake_netdev("pci0000:00/0000:00:1c.0/0000:03:00.0", "assigned", "00:0a:0b:0c:0d:0e\n", "3\n");
    fake_netdev("pci0000:00/0000:00:1c.0/0000:03:00.1", "empty", "00:0a:0b:0c:0d:0e\n", "");
    fake_netdev("pci0000:00/0000:00:1c.0/0000:03:00.2", ".hidden", "00:0a:0b:0c:0d:0e\n", "0\n");
    fake_netdev("pci0000:00/0000:00:1c.0/0000:04:00.0", "notype", "AA:BB:CC:DD:EE:FF\n", nullptr);
    fake_netdev("pci0000:00/0000:00:1c.0/0000:05:00.0", "perm", "00:0A:0B:0C:0D:0E\n", "0\n");
    char *n = qel_plt_find_devname_from_mac("00:0a:0b:0c:0d:0e");
    EXPECT_STREQ(n, "perm");
    free(n);
    n = qel_plt_find_devname_from_mac("aa:bb:cc:dd:ee:ff");
    // A device without the type file still qualifies, unlike one whose file is empty.
    EXPECT_STREQ(n, "notype");
    // The caller owns the returned string and releases it with free.
    free(n);
    // Five octets are a prefix of stored addresses and must not match them.
    EXPECT_EQ(qel_plt_find_devname_from_mac("00:0a:0b:0c:0d"), nullptr);
    (void)!system("rm -rf /tmp/sysdev /sys/class/net/* /sys/class/net/.hidden");
}

TEST(Sysfs, PciFromIndex)
{
    NEED_PRIVATE_MOUNTS();
    // The directory is made explicitly because a null assoc writes no file that would create it.
    auto dev = [](const char *name, const char *assoc) {
        std::string dir = std::string("/tmp/pcidev/") + name;
        (void)!system(("mkdir -p '" + dir + "'").c_str());
        if (assoc)
            put(dir + "/port_association", assoc);
        symlink(dir.c_str(), (std::string("/sys/bus/pci/devices/") + name).c_str());
    };
    dev("0000:03:00.0", "2\n");
    dev("0000:04:00.0", "0x3\n");
    dev("0000:05:00.0", nullptr);
    dev("0000:06:00.0", "");
    // Index 3 is found through "0x3", so hexadecimal content counts as well as decimal. Index 0
    // must find nothing: neither a missing nor an empty port_association may read as zero.
    for (auto [index, want] : std::vector<std::pair<int, const char *>>{
             {2, "0000:03:00.0"}, {3, "0000:04:00.0"}, {0, nullptr}, {9, nullptr}}) {
        SCOPED_TRACE(index);
        char *n = qel_plt_find_pciei_from_index(index);
        if (want) {
            EXPECT_STREQ(n, want);
        } else {
            EXPECT_EQ(n, nullptr);
        }
        // Also runs for the null results, where free does nothing.
        free(n);
    }
}

TEST(Util, PartNumbers)
{
    for (const char *ok : {"VNKA0202-0001", "VNKA0004-0003"})
        EXPECT_EQ(qel_plt_check_partno(ok), 0) << ok;
    // Most entries break the accepted form, VNKA, four digits, a hyphen and four digits, in one
    // place: a digit short or over, another separator, a letter among the digits or a different
    // prefix.
    for (const char *bad : {"VNKA0202-001", "VNKA0202_0001", "VNKA020A-0001", "VNKA0202-00011",
                            "VNKB0202-0001", "VNKA0202-000x", ""})
        EXPECT_EQ(qel_plt_check_partno(bad), -1) << bad;
    EXPECT_EQ(qel_plt_check_partno(nullptr), -1);
}

TEST(Util, SleepAndTicks)
{
    uint64_t t0 = qel_tickcount_us();
    // The longest sleep accepted is one microsecond under a second; 1000000 is refused below.
    EXPECT_EQ(qel_usleep(999999), 0);
    uint64_t t1 = qel_tickcount_us();
    EXPECT_GE(t1 - t0, 999999u);
    errno = 0;
    EXPECT_EQ(qel_usleep(1000000), -1);
    EXPECT_EQ(errno, EINVAL);
    // The refused call must return at once: well under 100 ms have passed since t1, not the second
    // that was asked for.
    EXPECT_LT(qel_tickcount_us() - t1, 100000u);
}

} // namespace
