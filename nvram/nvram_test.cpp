// Store, hidden values and key material on an in-memory store: the two copies live in a memfd
// that stands in for the mapping.
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "nvram.h"

namespace
{

// Exercises the store, the scrambling steps, SHA-1 and the settings loader without a device. The
// Store fixture sets the store's global state by hand, on a memory file of two COPY-sized halves,
// so nvram_init and its locking are not involved. Tests change the store through its own calls or
// by writing raw bytes at header and record offsets, then check both copies. Tests that need the
// settings file accepted are skipped unless run as root.
constexpr uint32_t COPY = 8192;

std::string hex_of(const std::vector<uint8_t> &v)
{
    std::string s(2 * v.size(), '0');
    hex_lower(s.data(), v.data(), v.size());
    return s;
}

// Repeatable filler. i * 37 alone would repeat every 256 bytes; the shifted term breaks that, so
// byte 256 is seed + 32 where byte 0 is seed.
std::vector<uint8_t> pattern(std::size_t n, uint8_t seed)
{
    std::vector<uint8_t> v(n);
    for (std::size_t i = 0; i < n; i++)
        v[i] = uint8_t(seed + i * 37 + (i >> 3));
    return v;
}

// A settings file of test values, root-owned and private like the real one.
std::string write_settings(const std::string &dir, mode_t mode = 0600)
{
    std::string path = dir + "/nvram.conf";
    FILE *f = fopen(path.c_str(), "w");
    fprintf(f, "# test key material\nderive_word = 0x1234abcd\n");
    fprintf(f, "derive_table = %s\n", hex_of(pattern(32, 1)).c_str());
    fprintf(f, "builtin_key_a = %s\n", hex_of(pattern(64, 2)).c_str());
    fprintf(f, "builtin_key_b = %s\n", hex_of(pattern(64, 99)).c_str());
    fprintf(f, "scramble_pairs = %s\n", hex_of(pattern(508, 7)).c_str());
    fclose(f);
    // fopen creates the file with a mode that depends on the umask, so the wanted mode is set
    // explicitly.
    chmod(path.c_str(), mode);
    return path;
}

// Fixture that gives each test a fresh, zero-filled store. fd belongs to the fixture and outlives
// close_store, while nvram_fd is a duplicate that the store side may close. The globals are reset
// in TearDown so that no test sees another's mapping.
class Store : public ::testing::Test
{
  protected:
    std::string dir, settings;

    void SetUp() override
    {
        char tmpl[] = "/tmp/nvram-unit-XXXXXX";
        dir = mkdtemp(tmpl);
        settings = write_settings(dir);
        // The global keeps a bare pointer into the string, so settings is a member and must not
        // change during the test.
        nvram_settings_path = settings.c_str();
        nvram_size = COPY;
        open_store();
    }
    void TearDown() override
    {
        close_store();
        std::filesystem::remove_all(dir);
    }
    void open_store()
    {
        // The file is made once; opening again after close_store would find the same contents.
        if (fd < 0) {
            fd = memfd_create("nvram", 0);
            ASSERT_EQ(ftruncate(fd, 2 * COPY), 0);
        }
        // Closing nvram_fd must not close the file that backup() still maps.
        int dup_fd = dup(fd);
        nvram_store = static_cast<uint8_t *>(
            mmap(nullptr, COPY, PROT_READ | PROT_WRITE, MAP_SHARED, dup_fd, 0));
        nvram_fd = dup_fd;
    }
    void close_store()
    {
        if (nvram_store)
            munmap(nvram_store, COPY);
        // Cleared so that a second call does nothing: ErrorCodes closes the store itself, and
        // TearDown then closes it again.
        nvram_store = nullptr;
        if (nvram_fd >= 0)
            close(nvram_fd);
        nvram_fd = -1;
    }
    // Maps the second half as shared, so writes by the store show up here and changes made here
    // reach load_bkup_nvram. The offset COPY must be a multiple of the page size. Each call adds a
    // mapping, which the destructor removes.
    uint8_t *backup()
    {
        void *p = mmap(nullptr, COPY, PROT_READ | PROT_WRITE, MAP_SHARED, fd, COPY);
        backups.push_back(p);
        return static_cast<uint8_t *>(p);
    }
    // memcpy allows unaligned positions, which records of odd length produce. The bytes are read
    // in the machine's own order, so it agrees with the store on little-endian machines only.
    static uint32_t le32(const uint8_t *p)
    {
        uint32_t v;
        memcpy(&v, p, 4);
        return v;
    }
    static uint32_t filled() { return le32(nvram_store + 16); }
    static uint32_t n_keys() { return le32(nvram_store + 44); }
    // Appends a record as it lies on the device, bypassing the store's own checks.
    static void raw_record(const char *key, const void *value, uint32_t len)
    {
        // No room check is made: the caller must keep the record inside the copy.
        uint8_t *rec = nvram_store + 48 + filled();
        memset(rec, 0, 24);
        memcpy(rec, key, strlen(key));
        memcpy(rec + 20, &len, 4);
        memcpy(rec + 24, value, len);
        // 24 is the 20-byte key field plus the 4-byte length.
        uint32_t f = filled() + 24 + len, n = n_keys() + 1;
        memcpy(nvram_store + 16, &f, 4);
        memcpy(nvram_store + 44, &n, 4);
        // With the checksum renewed, nvram_validate accepts the hand-made record instead of
        // restoring the backup.
        nvram_update_checksum();
    }
    // Turns an error code into text such as "error -12", so that one comparison covers value and
    // failure. A found value keeps its NUL, because the string takes the full stored length.
    static std::string get(const char *key)
    {
        const char *v;
        uint32_t len;
        int r = nvram_get_plain(key, &v, &len);
        return r ? "error " + std::to_string(r) : std::string(v, len);
    }
    std::vector<std::string> keys()
    {
        std::vector<std::string> out;
        // Steps by filled_space alone and ignores n_keys, so the tests check the two fields
        // independently.
        for (std::size_t pos = 48; pos < 48 + filled(); pos += 24 + le32(nvram_store + pos + 20))
            out.emplace_back(reinterpret_cast<char *>(nvram_store + pos));
        return out;
    }

    int fd = -1;
    std::vector<void *> backups;
    ~Store() override
    {
        for (void *p : backups)
            munmap(p, COPY);
        if (fd >= 0)
            close(fd);
    }
};

TEST(Sha1, KnownDigests)
{
    struct {
        std::string in, hex;
    } cases[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {std::string(1000, 'a'), "291e9a6c66994949b57ba5e650361e98fc36b1ba"},
    };
    // The 56-byte input leaves no room for padding and length in its 64-byte block and forces a
    // second one; 1000 bytes are 15 full blocks and 40 bytes over.
    for (auto &c : cases) {
        std::vector<uint8_t> d(20);
        sha1(c.in.data(), c.in.size(), d.data());
        EXPECT_EQ(hex_of(d), c.hex) << c.in.size();
    }
}

TEST_F(Store, LayoutOfARecordAndReplacementOrder)
{
    ASSERT_EQ(nvram_set("k", "v", 2), 0);
    // 24 bytes of record header and 2 of value.
    EXPECT_EQ(filled(), 26u);
    EXPECT_EQ(n_keys(), 1u);
    const uint8_t expect[] = {'k', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,   0,
                              0,   0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 'v', 0};
    EXPECT_EQ(memcmp(nvram_store + 48, expect, sizeof expect), 0);
    EXPECT_EQ(nvram_validate(), 0);

    ASSERT_EQ(nvram_set("a", "1", 2), 0);
    // Replacing removes the old record, closes the gap and appends the new one, so "k" moves
    // behind "a".
    ASSERT_EQ(nvram_set("k", "new", 4), 0);
    EXPECT_EQ(keys(), (std::vector<std::string>{"a", "k"}));
    EXPECT_EQ(n_keys(), 2u);
    EXPECT_EQ(get("k"), std::string("new", 4));
    EXPECT_EQ(nvram_validate(), 0);
}

TEST_F(Store, ZeroHeaderIsAnEmptyStoreAndClearWritesBothCopies)
{
    // A new memory file is all zeros, and a zero header counts as valid although its checksum does
    // not match.
    EXPECT_EQ(nvram_validate(), 0);
    ASSERT_EQ(nvram_set("k", "v", 2), 0);
    ASSERT_EQ(nvram_clear(), 0);
    EXPECT_EQ(filled(), 0u);
    EXPECT_EQ(n_keys(), 0u);
    EXPECT_EQ(memcmp(backup(), nvram_store, 48), 0);
    uint8_t zero[16] = {};
    // Clearing writes a real checksum over the empty header, so a cleared store is told apart from
    // one never written.
    EXPECT_NE(memcmp(nvram_store, zero, 16), 0);
    EXPECT_EQ(nvram_validate(), 0);
    EXPECT_EQ(get("k"), "error -12");
}

TEST_F(Store, BackupTakesOverForADamagedPrimary)
{
    ASSERT_EQ(nvram_set("a", "1", 2), 0);
    ASSERT_EQ(nvram_set("b", "2", 2), 0);
    // Position 48 + 24 skips the store header and the record header. The flip breaks the checksum,
    // which sends nvram_validate to the backup.
    nvram_store[48 + 24] ^= 0x40; // a value byte of the first record
    testing::internal::CaptureStderr();
    EXPECT_EQ(nvram_validate(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // The backup holds the state before the latest change.
    EXPECT_EQ(keys(), (std::vector<std::string>{"a"}));
    EXPECT_EQ(get("a"), std::string("1", 2));
}

TEST_F(Store, BothCopiesDamagedOrOversizedHeader)
{
    ASSERT_EQ(nvram_set("a", "1", 2), 0);
    ASSERT_EQ(nvram_set("b", "2", 2), 0);
    // Byte 50 lies in the key field of the first record. The same flip in both copies leaves no
    // copy with a matching checksum.
    nvram_store[50] ^= 1;
    backup()[50] ^= 1;
    testing::internal::CaptureStderr();
    EXPECT_EQ(nvram_validate(), -8);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "load_bkup_nvram: CRITICAL: nvram corrupted\n");

    backup()[50] ^= 1; // good backup again, but the primary's filled_space is beyond a copy
    // One more than the 8144 bytes that fit behind the header. This is refused with -7 before the
    // backup is considered.
    uint32_t too_big = COPY - 47;
    memcpy(nvram_store + 16, &too_big, 4);
    EXPECT_EQ(nvram_validate(), -7);
    // Exactly the capacity passes the range check, so only the checksum fails and the good backup
    // is loaded.
    too_big = COPY - 48;
    memcpy(nvram_store + 16, &too_big, 4);
    EXPECT_EQ(nvram_validate(), 0) << "restored from the backup";
}

TEST_F(Store, RoomChecks)
{
    // 8192 - 48 - 24 = 8120 bytes, the largest value a single record can hold.
    uint32_t room = COPY - 48 - 24;
    std::vector<uint8_t> big(room + 1, 'x');
    EXPECT_EQ(nvram_set("k", big.data(), room + 1), -22);
    ASSERT_EQ(nvram_set("k", big.data(), room), 0);
    EXPECT_EQ(filled(), COPY - 48);
    // Even an empty value needs 24 bytes for its record header.
    EXPECT_EQ(nvram_set("z", "", 0), -22);
    // Replacing needs room for the new record beside the old one.
    ASSERT_EQ(nvram_clear(), 0);
    ASSERT_EQ(nvram_set("k", big.data(), 4050), 0);
    // The first record takes 4074 bytes and leaves 4070, too few for another 4074. The check comes
    // before the removal, so the old record survives.
    EXPECT_EQ(nvram_set("k", big.data(), 4050), -22);
    EXPECT_EQ(nvram_validate(), 0);
}

TEST_F(Store, DuplicateKeysFirstMatchGetLastMatchDelete)
{
    raw_record("d", "first", 6);
    raw_record("x", "other", 6);
    raw_record("d", "second", 7);
    EXPECT_EQ(get("d"), std::string("first", 6));
    // Lookup stops at the first match while removal keeps the last one it meets, so "second" goes
    // and "first" stays.
    ASSERT_EQ(nvram_del("d"), 0);
    EXPECT_EQ(keys(), (std::vector<std::string>{"d", "x"}));
    EXPECT_EQ(get("x"), std::string("other", 6));
    EXPECT_EQ(nvram_validate(), 0);

    raw_record("d", "again", 6);
    // Only one duplicate is removed before the new record is added, and finding the other gives
    // -23. The checksum is then stale, and validation brings back the state that nvram_del saved,
    // not the one with "again".
    EXPECT_EQ(nvram_put_record("d", "v", 2), -23);
    EXPECT_EQ(nvram_validate(), 0) << "the unchecksummed removal is undone from the backup";
}

TEST_F(Store, LongKeysAreCutTo19Characters)
{
    const char *key20 = "abcdefghijklmnopqrst";
    // The key field keeps 19 characters and a NUL. Lookups compare with the full 20-character key,
    // so they miss the cut record and the second set adds another instead of replacing it.
    ASSERT_EQ(nvram_set(key20, "v", 2), 0);
    EXPECT_EQ(get(key20), "error -12");
    EXPECT_EQ(get("abcdefghijklmnopqrs"), std::string("v", 2));
    EXPECT_EQ(nvram_del(key20), -32);
    ASSERT_EQ(nvram_set(key20, "w", 2), 0);
    EXPECT_EQ(n_keys(), 2u);
}

TEST_F(Store, ErrorCodes)
{
    // The "#" test comes before the search, so the code is -13 whether or not such a record
    // exists.
    EXPECT_EQ(nvram_get_plain("#x", nullptr, nullptr), -13);
    EXPECT_EQ(nvram_set("#x", "v", 2), -24);
    EXPECT_EQ(nvram_del("missing"), -32);
    EXPECT_EQ(nvram_get_plain("missing", nullptr, nullptr), -12);
    close_store();
    // The calls run while the array is initialised, after close_store, so each sees a closed
    // store. A null name is refused before the store is looked at.
    struct {
        int got, want;
    } closed[] = {
        {nvram_get_plain("k", nullptr, nullptr), -11},
        {nvram_put_record("k", "v", 2), -21},
        {nvram_remove_record("k"), -31},
        {nvram_print(), -1},
        {save_bkup_nvram(), -1},
        {load_bkup_nvram(), -1},
        {nvram_clear(), -1},
        {nvram_get_hidden("x", nullptr, nullptr), -15},
        {nvram_set_hidden(nullptr, "v", 2), -1},
    };
    for (std::size_t i = 0; i < std::size(closed); i++)
        EXPECT_EQ(closed[i].got, closed[i].want) << "case " << i;
}

TEST_F(Store, PrintListsPlainRecordsWithinTheirLength)
{
    ASSERT_EQ(nvram_set("k", "v", 2), 0);
    // A value without a NUL shows that printing stops at the stored length.
    raw_record("nonul", "abc", 3);
    raw_record("#hid", "zz", 3);
    testing::internal::CaptureStdout();
    ASSERT_EQ(nvram_print(), 0);
    std::string out = testing::internal::GetCapturedStdout();
    std::string head = "printing nvram\nchecksum = ";
    ASSERT_EQ(out.substr(0, head.size()), head);
    // Skips the 32 hex digits of the checksum. The hidden record is not listed but still counts in
    // the totals: 26 + 27 + 27 = 80.
    EXPECT_EQ(out.substr(head.size() + 32), "\nn_keys = 3\nfilled_space = 80\n"
                                            "key=k len=2 value='v'\nkey=nonul len=3 value='abc'\n");
}

TEST_F(Store, WalksStopAtTheEndOfTheRecords)
{
    // n_keys claims more records than filled_space holds, and a length runs past the copy.
    raw_record("a", "1", 2);
    // The only real record ends at 48 + 26. The "q" bytes behind it would read as a 20-character
    // key if the walk trusted n_keys beyond filled_space.
    uint32_t n = 50;
    memcpy(nvram_store + 44, &n, 4);
    memset(nvram_store + 48 + 26, 'q', 24);
    EXPECT_EQ(get("qqqqqqqqqqqqqqqqqqqq"), "error -12");
    // A length beyond the filled area ends the walk before the record is visited, so even "a"
    // itself is no longer found.
    uint32_t huge = 0xFFFFFF00u;
    memcpy(nvram_store + 48 + 20, &huge, 4);
    EXPECT_EQ(get("a"), "error -12");
    EXPECT_EQ(nvram_del("a"), -32);

    // A store opened without validation may claim more filled space than a copy holds;
    // removing a record moves only the bytes that lie inside the copy.
    ASSERT_EQ(nvram_clear(), 0);
    raw_record("a", "1", 2);
    raw_record("b", "2", 2);
    uint32_t beyond = 0xFFFFFFF0u;
    memcpy(nvram_store + 16, &beyond, 4);
    ASSERT_EQ(nvram_del("a"), 0);
    // The record of "b" has moved into the place of "a"; the second byte compared is its NUL.
    EXPECT_EQ(memcmp(nvram_store + 48, "b", 2), 0);
}

TEST_F(Store, HiddenValuesRoundTrip)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "the settings file must be owned by root";
    // One byte less is scrambled each time: 0, 1, 254, 255 and 599 bytes, that is nothing, a lone
    // byte, just under a block, a full block, and two blocks with 89 over.
    for (uint32_t len : {1u, 2u, 255u, 256u, 600u}) {
        SCOPED_TRACE(len);
        std::vector<uint8_t> v = pattern(len, uint8_t(len));
        // The last byte comes back as NUL whatever it was, so the input must end in one to compare
        // equal.
        v[len - 1] = 0;
        ASSERT_EQ(nvram_set_hidden("secret", v.data(), len), 0);
        uint32_t stored_len;
        const uint8_t *stored = nvram_find_record("#secret", &stored_len);
        ASSERT_NE(stored, nullptr);
        ASSERT_EQ(stored_len, len);
        EXPECT_EQ(stored[len - 1], 0);
        // A single scrambled byte can by chance equal the original, so the shortest lengths are
        // left out.
        if (len > 2) {
            EXPECT_NE(memcmp(stored, v.data(), len - 1), 0);
        }

        char *out = nullptr;
        uint32_t out_len = 0;
        ASSERT_EQ(nvram_get_hidden("secret", &out, &out_len), 0);
        EXPECT_EQ(out_len, len);
        EXPECT_EQ(memcmp(out, v.data(), len), 0);
        free(out);
        EXPECT_EQ(nvram_validate(), 0);
    }
}

TEST_F(Store, GenrandomIsMadeOnceAndGuarded)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "the settings file must be owned by root";
    ASSERT_EQ(nvram_set_hidden("one", "a", 2), 0);
    // The key record comes first because it is created while the value is being scrambled, before
    // the value's own record is put.
    EXPECT_EQ(keys(), (std::vector<std::string>{"#genrandom", "#one"}));
    uint32_t len;
    const uint8_t *rnd = nvram_find_record("#genrandom", &len);
    ASSERT_EQ(len, 65u);
    EXPECT_EQ(rnd[64], 0);
    for (int i = 0; i < 64; i++)
        EXPECT_LE(rnd[i], 254);
    ASSERT_EQ(nvram_set_hidden("two", "b", 2), 0);
    // The second hidden value reuses the key, so only one record is added.
    EXPECT_EQ(n_keys(), 3u);

    // The key exists, but asking for it gives the same answer as a missing name.
    EXPECT_EQ(nvram_get_hidden("genrandom", nullptr, nullptr), -16);
    EXPECT_EQ(nvram_get_hidden("missing", nullptr, nullptr), -16);
    // 19 characters plus "#" and a NUL need 21 bytes, one more than the key field has.
    EXPECT_EQ(nvram_get_hidden("abcdefghijklmnopqrs", nullptr, nullptr), -17);
    EXPECT_EQ(nvram_get_hidden("one", nullptr, nullptr), 0);
    EXPECT_EQ(get("one"), "error -12");
    int hidden = 0;
    EXPECT_EQ(nvram_get("#genrandom", nullptr, nullptr, &hidden), -16);
    EXPECT_EQ(hidden, 1);

    // nvram_del accepts "#" names. Without the key the value cannot be unscrambled, and reading
    // does not make a new one.
    ASSERT_EQ(nvram_del("#genrandom"), 0);
    char *out = nullptr;
    EXPECT_EQ(nvram_get_hidden("one", &out, &len), -1);
    // The buffer was handed over before decoding failed, so it is freed here.
    free(out);
}

TEST_F(Store, HiddenWriteReportsAFailedWriteBack)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "the settings file must be owned by root";
    // Sets the variable for one block and removes it in the destructor, so later tests run without
    // it.
    struct failing_writes {
        explicit failing_writes(const char *calls) { setenv("NVRAM_FAKE_WRITEFAIL", calls, 1); }
        ~failing_writes() { unsetenv("NVRAM_FAKE_WRITEFAIL"); }
    };
    {
        failing_writes w("msync-backup");
        EXPECT_EQ(nvram_set_hidden("one", "a", 2), NVRAM_ERR_WRITE);
        // Not even the random key was added, since the backup comes before it.
        EXPECT_EQ(n_keys(), 0u); // nothing changed without a backup on the device
    }
    {
        failing_writes w("msync-primary");
        EXPECT_EQ(nvram_set_hidden("one", "a", 2), NVRAM_ERR_WRITE);
    }
}

TEST_F(Store, HiddenRecordsOfBadShape)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "the settings file must be owned by root";
    raw_record("#empty", "", 0);
    // An empty record has no terminating NUL to leave out and is reported as missing.
    EXPECT_EQ(nvram_get_hidden("empty", nullptr, nullptr), -16);
    raw_record("#genrandom", "short", 6);
    // A key of the wrong size is kept and reported, not replaced: values already scrambled with it
    // would be lost.
    EXPECT_EQ(nvram_set_hidden("x", "v", 2), -41);
    char *out = nullptr;
    uint32_t len;
    raw_record("#y", "ab", 3);
    EXPECT_EQ(nvram_get_hidden("y", &out, &len), -41);
    free(out);
}

TEST(Shuffle, ReverseUndoesForwardAndSingleBytesStay)
{
    std::vector<uint8_t> pairs = pattern(2 * SCRAMBLE_PAIR_COUNT, 11);
    // The sizes lie around the block limit. 1 and 256 leave a lone last byte, which stays in
    // place; 600 splits into 255, 255 and 90.
    for (std::size_t n : {1u, 2u, 3u, 254u, 255u, 256u, 510u, 600u}) {
        SCOPED_TRACE(n);
        std::vector<uint8_t> orig(n);
        for (std::size_t i = 0; i < n; i++)
            orig[i] = uint8_t(i);
        std::vector<uint8_t> v = orig;
        shuffle_forward(v.data(), n, pairs.data(), SCRAMBLE_PAIR_COUNT);
        if (n % 255 == 1) {
            EXPECT_EQ(v[n - 1], orig[n - 1]);
        }
        // In very short buffers the swaps may cancel out, so a visible change is demanded only of
        // the longer ones.
        if (n >= 254) {
            EXPECT_NE(v, orig);
        }
        shuffle_reverse(v.data(), n, pairs.data(), SCRAMBLE_PAIR_COUNT);
        EXPECT_EQ(v, orig);
    }
}

TEST(Shuffle, BlockUsesPairsModuloItsLength)
{
    // One pair (0, 5) in a block of 3 bytes exchanges bytes 0 and 2.
    uint8_t pairs[2 * SCRAMBLE_PAIR_COUNT] = {0, 5};
    uint8_t buf[3] = {'a', 'b', 'c'};
    shuffle_forward(buf, 3, pairs, 1);
    EXPECT_EQ(memcmp(buf, "cba", 3), 0);
}

// Fixture for the settings loader, with a directory of its own. TearDown also runs after a skipped
// SetUp, when dir is still empty, hence its check.
class Settings : public ::testing::Test
{
  protected:
    std::string dir;
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "the settings file must be owned by root";
        char tmpl[] = "/tmp/nvram-set-XXXXXX";
        dir = mkdtemp(tmpl);
    }
    void TearDown() override
    {
        if (!dir.empty())
            std::filesystem::remove_all(dir);
    }
    // The global path points into the caller's string, which must live through the call; each load
    // sets it anew.
    int load(const std::string &path, std::string *err)
    {
        nvram_settings_path = path.c_str();
        nvram_secrets s;
        testing::internal::CaptureStderr();
        int r = nvram_secrets_load(&s);
        *err = testing::internal::GetCapturedStderr();
        return r;
    }
};

TEST_F(Settings, RefusesFilesOthersCouldReadOrReplace)
{
    std::string good = write_settings(dir);
    std::string err;
    ASSERT_EQ(load(good, &err), 0) << err;

    // The link leads to a good file, so only the link itself can be the reason for the refusal.
    std::string link = dir + "/link.conf";
    ASSERT_EQ(symlink(good.c_str(), link.c_str()), 0);
    std::string sub = dir + "/sub";
    mkdir(sub.c_str(), 0700);
    struct {
        std::string path;
        mode_t mode;
        const char *why;
    } cases[] = {
        {dir + "/missing.conf", 0, "No such file or directory"},
        {link, 0, "Too many levels of symbolic links"},
        {sub, 0, "not a regular file"},
        {good, 0640, "open to group or others"},
        {good, 0604, "open to group or others"},
    };
    for (auto &c : cases) {
        // A mode of 0 means that the path is left as it is.
        if (c.mode)
            chmod(c.path.c_str(), c.mode);
        EXPECT_EQ(load(c.path, &err), -1) << c.path;
        EXPECT_EQ(err, "nvram: settings file " + c.path + ": " + c.why + "\n");
    }
    // Restores the private mode, so that the owner is the only thing wrong in the last case.
    chmod(good.c_str(), 0600);
    ASSERT_EQ(chown(good.c_str(), 1, 0), 0);
    EXPECT_EQ(load(good, &err), -1);
    EXPECT_EQ(err, "nvram: settings file " + good + ": not owned by root\n");
}

TEST_F(Settings, RefusesMalformedContent)
{
    std::string path = write_settings(dir);
    std::string err;
    const char *extra[] = {"derive_word = 0x100000000\n", "derive_table = 00\n", "colour = blue\n",
                           "no equals sign\n"};
    // Each turn writes a fresh good file and appends one line, so that line alone causes the
    // refusal. 0x100000000 is 2^32, one more than 32 bits hold.
    for (const char *line : extra) {
        std::string p = write_settings(dir);
        FILE *f = fopen(p.c_str(), "a");
        fputs(line, f);
        fclose(f);
        EXPECT_EQ(load(p, &err), -1) << line;
    }
    FILE *f = fopen(path.c_str(), "w");
    // The line is well formed, so the error comes from the other settings being absent.
    fputs("derive_word = 7\n", f);
    fclose(f);
    EXPECT_EQ(load(path, &err), -1);
    EXPECT_EQ(err, "nvram: settings file " + path + ": a setting is missing\n");
}

TEST(Helpers, SecureFreeAndHex)
{
    secure_free(nullptr, 10);
    // The first byte is zero, so the length must come from the count and not from a terminator.
    char *h = hex_lower_alloc(nullptr, reinterpret_cast<const uint8_t *>("\x00\xab\xff"), 3);
    EXPECT_STREQ(h, "00abff");
    free(h);
}

} // namespace
