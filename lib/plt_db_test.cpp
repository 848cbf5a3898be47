// The database image and file: byte layout, seal, opens, growth, locking.

#include <cerrno>
#include <csignal>
#include <cstring>

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "plt_test_util.h"

namespace
{

// Tests the database from two sides: files written through the library are read back as raw bytes,
// and images built by hand are passed to the open calls to see which are accepted. Results of
// look-ups and walks become plain strings through str and keys_of, where a missing value shows as
// "(null)" instead of building a std::string from a null pointer. Tests that check errno set it to
// a known value first, so a stale code cannot pass for the expected one. Where a second process, a
// lowered file size limit or a dying writer is needed, a forked child plays that part and leaves
// through _exit.
std::string str(const char *s)
{
    return s ? s : "(null)";
}

// Walks the handle with a cursor and looks each key up again by name, so one call covers both
// qel_plt_key_next and qel_plt_get. The look-up goes through the hash table on a read-only file
// handle and through the linear walk on a writer or an in-memory image. For a key stored twice,
// both lines would show the first value.
std::vector<std::string> keys_of(qel_plt_handle *h)
{
    std::vector<std::string> out;
    const char *cur = nullptr;
    while (const char *k = qel_plt_key_next(h, &cur))
        out.push_back(std::string(k) + "=" + str(qel_plt_get(h, k)));
    return out;
}

TEST(Crc, KnownValues)
{
    const char *s = "123456789";
    EXPECT_EQ(crc32_posix(s, 9), 0x377A6011u);
    EXPECT_EQ(crc32_posix_end(crc32_posix_add(0, s, 9), 9), 0x377A6011u);
    // crc32_gb inverts neither its start value nor its result, so the caller passes ~0 and inverts
    // at the end to get the usual CRC-32 check value.
    EXPECT_EQ(crc32_gb(~0u, reinterpret_cast<const uint8_t *>(s), 9) ^ ~0u, 0xCBF43926u);
    // cksum of nothing, and across a length that needs more than one byte.
    EXPECT_EQ(crc32_posix("", 0), cksum_tool({}));
    // 70000 is 0x11170, so crc32_posix_end appends three length bytes, low byte first: 0x70, 0x11,
    // 0x01.
    bytes big(70000, 0xA5);
    EXPECT_EQ(crc32_posix(big.data(), big.size()), cksum_tool(big));
}

TEST(Crc, EightByteStepsMatchCksumAtEveryLengthAndAlignment)
{
    // The furthest byte used is at offset 3 + 4097 = 4100, inside the 4200. A fixed seed makes the
    // bytes the same on each run, so a failing length can be reproduced.
    bytes data(4200);
    uint32_t x = 12345;
    for (auto &b : data) {
        x = x * 1103515245u + 12345u;
        b = uint8_t(x >> 16);
    }
    // The lengths sit on both sides of multiples of eight, where the eight-byte loop hands over to
    // the byte loop: 7 takes only single bytes, 8 one step, 9 one step and one byte.
    for (size_t len : {1, 7, 8, 9, 15, 16, 17, 63, 64, 65, 1000, 4097}) {
        for (size_t at : {0, 1, 3}) {
            SCOPED_TRACE(testing::Message() << "length " << len << " at " << at);
            bytes part(data.begin() + at, data.begin() + at + len);
            uint32_t want = cksum_tool(part);
            EXPECT_EQ(crc32_posix(data.data() + at, len), want);
            // Fed in two pieces that split an eight-byte step.
            size_t cut = len / 2 + 1 > len ? len : len / 2 + 1;
            // For length 17 the cut is 9: the first call does one eight-byte step and one single
            // byte, the second starts a new step from that running CRC. The closing call must get
            // the total length, not that of the last piece, because the length is part of the
            // checksum.
            uint32_t crc = crc32_posix_add(0, data.data() + at, cut);
            crc = crc32_posix_add(crc, data.data() + at + cut, len - cut);
            EXPECT_EQ(crc32_posix_end(crc, len), want);
        }
    }
}

// Each case: the sets applied to a new file, then the exact bytes from offset 16 up to the CRC.
struct layout_case {
    const char *name;
    std::vector<std::pair<const char *, const char *>> sets;
    bytes entries;
};

// Pins the padding as well as the entries. For a=1 the entry takes offsets 16 to 19, a zero byte
// and the end marker follow, and zeros fill up to 24, so used is 28 with the CRC word. Deleting an
// absent key writes the marker straight after the last entry without the extra zero byte, which is
// why abc=12 shrinks from twelve bytes to eight in the last case.
TEST(Image, ByteExactAfterSetsAndDeletes)
{
    const std::vector<layout_case> cases = {
        {"empty", {}, {}},
        {"one key", {{"a", "1"}}, raw("a|1|||||")},
        {"two keys", {{"a", "1"}, {"bb", "22"}}, raw("a|1|bb|22|||")},
        {"reset moves to end", {{"a", "1"}, {"b", "2"}, {"a", "3"}}, raw("b|2|a|3|||||")},
        {"empty value deletes", {{"a", "1"}, {"b", "2"}, {"a", ""}}, raw("b|2|||||")},
        {"NULL deletes all", {{"a", "1"}, {"a", nullptr}}, {}},
        {"entry ending at 3 mod 4", {{"abc", "12"}}, raw("abc|12||||||")},
        {"absent delete rewrites marker", {{"abc", "12"}, {"zz", nullptr}}, raw("abc|12||")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        temp_dir d;
        std::string db = d.file("db");
        make_db(db, c.sets);
        bytes got = read_file(db);
        bytes want(16, 0);
        put_le32(want, 0, QEL_PLT_MAGIC);
        want.insert(want.end(), c.entries.begin(), c.entries.end());
        // used counts the CRC word too, and closing sets the capacity field to the same number.
        // Both fields must be filled in before the CRC is taken, since it covers the header.
        uint32_t used = uint32_t(want.size() + 4);
        put_le32(want, 4, used);
        put_le32(want, 8, used);
        uint32_t crc = cksum_tool(want);
        want.resize(used);
        put_le32(want, used - 4, crc);
        EXPECT_EQ(got, want);
    }
}

// Whether a set seals the image depends on the update bit found on entry. A sealed file has it
// clear, so the set raises it, edits and seals again. A new file has it set from its creation, so
// its sets leave the sealing to qel_plt_close.
TEST(Image, SealedFileReopenedForWritingIsResealedAfterEverySet)
{
    temp_dir d;
    std::string db = d.file("db");
    make_db(db, {{"a", "1"}});
    qel_plt_handle *w = qel_plt_open_name(db.c_str(), O_RDWR);
    ASSERT_TRUE(w);
    ASSERT_EQ(qel_plt_set(w, "b", "2"), 0);
    // The file as it stands now, while the writer still holds it, is a sealed image.
    bytes now = read_file(db);
    // The file is longer than its image here, because the writer has added growth bytes. The CRC
    // word must therefore be found through the used field and not from the end of the file.
    uint32_t used = le32(now, 4);
    ASSERT_LE(used, now.size());
    EXPECT_EQ(le32(now, 0), QEL_PLT_MAGIC);
    EXPECT_EQ(le32(now, used - 4), cksum_tool(bytes(now.begin(), now.begin() + used - 4)));
    qel_plt_close(w);

    // A new file keeps its update bit through its sets: unreadable until closed.
    std::string fresh = d.file("fresh");
    w = qel_plt_open_name(fresh.c_str(), O_RDWR);
    ASSERT_TRUE(w);
    qel_plt_set(w, "k", "v");
    EXPECT_EQ(le32(read_file(fresh), 0), QEL_PLT_MAGIC | QEL_PLT_UPDATING);
    qel_plt_close(w);
    EXPECT_EQ(le32(read_file(fresh), 0), QEL_PLT_MAGIC);
}

TEST(Image, NewFileIs4096BytesOfFFWithHeaderUntilClosed)
{
    temp_dir d;
    std::string db = d.file("db");
    qel_plt_handle *w = qel_plt_open_name(db.c_str(), O_RDWR);
    ASSERT_TRUE(w);
    bytes b = read_file(db);
    ASSERT_EQ(b.size(), 4096u);
    EXPECT_EQ(le32(b, 0), QEL_PLT_MAGIC | QEL_PLT_UPDATING);
    // An empty image uses 20 bytes: the 16-byte header and one word. While the file is open for
    // its first writing that word is a zero end marker; closing overwrites it with the CRC and
    // cuts the file to 20 bytes.
    EXPECT_EQ(le32(b, 4), 20u);
    EXPECT_EQ(le32(b, 8), 4096u);
    EXPECT_EQ(le32(b, 12), 0u);
    EXPECT_EQ(le32(b, 16), 0u);
    EXPECT_EQ(b[20], 0xFF);
    EXPECT_EQ(b[4095], 0xFF);
    struct stat st;
    ASSERT_EQ(stat(db.c_str(), &st), 0);
    // open asks for 0644 and the process umask is taken off that, so this holds under a umask such
    // as 022 that clears none of these bits.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    qel_plt_close(w);

    qel_plt_handle *r = qel_plt_open_name(db.c_str(), O_RDONLY);
    ASSERT_TRUE(r);
    // With used at 20 the walk limit is 16, which is also where entries start. The walk stops
    // before it looks at a byte, so the CRC word is not taken for a key.
    EXPECT_TRUE(keys_of(r).empty());
    EXPECT_EQ(qel_plt_get(r, "a"), nullptr);
    qel_plt_close(r);
}

// A sealed file whose capacity field leaves exactly `room` bytes free.
std::string file_with_room(const temp_dir &d, uint32_t room)
{
    bytes img = make_image({});
    // An empty image uses 20 bytes, so a capacity of 20 + room leaves exactly room. The capacity
    // lies under the seal, hence the new CRC over the first 16 bytes. Opening for writing keeps
    // this field as it is, although the mapping is much larger, so the next set decides on growth
    // from this number.
    put_le32(img, 8, 20 + room);
    put_le32(img, 16, crc32_posix(img.data(), 16));
    std::string path = d.file("room");
    write_file(path, img);
    return path;
}

// The growth test is strict: 255 free bytes trigger it and 256 do not. After growth the capacity
// field takes the whole mapping, 20 + 2 * 4096 = 8212; without it the field stays at 20 + 256 =
// 276. Closing drops the spare bytes either way and leaves 28, the size of an image holding k=v.
TEST(Growth, GrowsBelow256BytesFree)
{
    for (uint32_t room : {255u, 256u}) {
        SCOPED_TRACE(room);
        temp_dir d;
        std::string db = file_with_room(d, room);
        qel_plt_handle *w = qel_plt_open_name(db.c_str(), O_RDWR);
        ASSERT_TRUE(w);
        // The open pads a short file with one step; the set grows it once more, or not.
        EXPECT_EQ(read_file(db).size(), 20u + 4096u);
        ASSERT_EQ(qel_plt_set(w, "k", "v"), 0);
        bytes b = read_file(db);
        if (room == 255) {
            EXPECT_EQ(b.size(), 20u + 2 * 4096u);
            EXPECT_EQ(le32(b, 8), 20u + 2 * 4096u);
            EXPECT_EQ(b.back(), 0xFF);
        } else {
            EXPECT_EQ(b.size(), 20u + 4096u);
            EXPECT_EQ(le32(b, 8), 276u);
        }
        qel_plt_close(w);
        EXPECT_EQ(read_file(db).size(), 28u);
    }
}

TEST(Growth, ValueTooLongLosesTheKeyButKeepsTheImageSealed)
{
    temp_dir d;
    std::string db = d.file("db");
    make_db(db, {{"a", "1"}, {"k", "old"}});
    qel_plt_handle *w = qel_plt_open_name(db.c_str(), O_RDWR);
    ASSERT_TRUE(w);
    // The reopened file has used equal to capacity, 32 each, so the set first grows the capacity
    // to 32 + 2 * 4096 = 8224. 9000 bytes do not fit even then. The old entry has been removed
    // before the size is checked, so the key is lost, and the image is still ended and sealed.
    std::string huge(9000, 'x');
    errno = 1234;
    EXPECT_EQ(qel_plt_set(w, "k", huge.c_str()), -1);
    // The refusal for size sets no errno, so a caller can tell it from the other failures only by
    // clearing errno beforehand.
    EXPECT_EQ(errno, 1234);
    EXPECT_EQ(qel_plt_get(w, "k"), nullptr);
    qel_plt_close(w);

    qel_plt_handle *r = qel_plt_open_name(db.c_str(), O_RDONLY);
    ASSERT_TRUE(r);
    EXPECT_EQ(keys_of(r), std::vector<std::string>{"a=1"});
    qel_plt_close(r);

    // A value that needs the growth step fits after it.
    w = qel_plt_open_name(db.c_str(), O_RDWR);
    // One growth step takes the capacity from 28 to 8220. The image then uses 3932 bytes after k1,
    // which leaves enough free space to skip growth, and 7836 after k2.
    std::string big(3900, 'y');
    for (int i = 0; i < 2; i++)
        EXPECT_EQ(qel_plt_set(w, i ? "k2" : "k1", big.c_str()), 0);
    EXPECT_EQ(str(qel_plt_get(w, "k1")), big);
    qel_plt_close(w);
}

TEST(Image, KeyAndValueReadFromTheSameImage)
{
    // Copying one key's value to another with strings that point into the image: the delete
    // walk moves them, and the growth step unmaps them.
    temp_dir d;
    std::string db = d.file("db");
    make_db(db, {{"x", "1"}, {"b", "old"}, {"a", "value-of-a"}});
    qel_plt_handle *w = qel_plt_open_name(db.c_str(), O_RDWR);
    ASSERT_TRUE(w);
    // The value points into the entry behind b. Removing b moves that entry down by six bytes, and
    // the file, closed with no free space, is remapped before that. The set has to work on its own
    // copy of the string.
    ASSERT_EQ(qel_plt_set(w, "b", qel_plt_get(w, "a")), 0);
    EXPECT_EQ(keys_of(w), (std::vector<std::string>{"x=1", "a=value-of-a", "b=value-of-a"}));
    const char *cur = nullptr;
    // first points at offset 16. Once the x entry is removed, the entry of a slides to that place,
    // so the same pointer would then read "a".
    const char *first = qel_plt_key_next(w, &cur);
    ASSERT_EQ(qel_plt_set(w, first, "2"), 0);
    EXPECT_EQ(keys_of(w), (std::vector<std::string>{"a=value-of-a", "b=value-of-a", "x=2"}));
    qel_plt_close(w);

    // 260 bytes free: the first set does not grow the file, the second one does.
    std::string path = file_with_room(d, 260);
    w = qel_plt_open_name(path.c_str(), O_RDWR);
    ASSERT_TRUE(w);
    // This set raises used from 20 to 32 against a capacity of 280. The free space falls from 260
    // to 248, below the growth threshold of 256.
    ASSERT_EQ(qel_plt_set(w, "k", "grown"), 0);
    ASSERT_EQ(read_file(path).size(), 20u + 4096u);
    ASSERT_EQ(qel_plt_set(w, "k2", qel_plt_get(w, "k")), 0);
    EXPECT_EQ(read_file(path).size(), 20u + 2 * 4096u);
    EXPECT_EQ(str(qel_plt_get(w, "k2")), "grown");
    qel_plt_close(w);
}

// The child opens a 28-byte file, which is padded to 4124. Its first set needs another 4096 bytes,
// and 8220 is past the limit of 8192. The old mapping is already gone when the append fails, so
// the handle has no image left: look-ups return null, sets fail, and closing just releases the
// lock and the memory. The limit and the ignored signal are set in the child so that the parent
// keeps its own.
TEST(Growth, FailedGrowthLeavesAHandleThatOnlyCloses)
{
    temp_dir d;
    std::string db = d.file("db");
    make_db(db, {{"a", "1"}});
    pid_t pid = fork();
    if (pid == 0) {
        // Growing past this limit makes the write fail with EFBIG.
        signal(SIGXFSZ, SIG_IGN);
        qel_plt_handle *w = qel_plt_open_name(db.c_str(), O_RDWR);
        struct rlimit rl = {8192, 8192};
        setrlimit(RLIMIT_FSIZE, &rl);
        std::string v(200, 'v');
        int rc = 0;
        for (int i = 0; i < 40 && rc == 0; i++)
            rc = qel_plt_set(w, ("k" + std::to_string(i)).c_str(), v.c_str());
        // errno has to be compared first, because the later qel_plt_set on the handle without an
        // image overwrites it with EBADF.
        bool ok =
            rc == -1 && errno == EFBIG && !qel_plt_get(w, "a") && qel_plt_set(w, "x", "y") == -1;
        qel_plt_close(w);
        _exit(ok ? 0 : 1);
    }
    int status;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The handle was released: a new writer gets the lock.
    qel_plt_handle *w = qel_plt_open_name(db.c_str(), O_RDWR);
    EXPECT_TRUE(w);
    qel_plt_close(w);
}

// A look-up stops at the first match, but a set keeps walking after a removal and stays at the
// same offset, since the next entry has moved there. Both copies are gone before the new one is
// appended.
TEST(Image, KeyStoredTwiceReadsFirstAndSetRemovesBoth)
{
    bytes img = make_image(raw("k|1|k|2|||||"));
    qel_plt_handle *h = qel_plt_open_pointer(img.data());
    ASSERT_TRUE(h);
    EXPECT_EQ(str(qel_plt_get(h, "k")), "1");
    qel_plt_close(h);

    temp_dir d;
    std::string db = d.file("db");
    write_file(db, img);
    qel_plt_handle *w = qel_plt_open_name(db.c_str(), O_RDWR);
    ASSERT_TRUE(w);
    ASSERT_EQ(qel_plt_set(w, "k", "3"), 0);
    EXPECT_EQ(keys_of(w), std::vector<std::string>{"k=3"});
    qel_plt_close(w);
}

TEST(OpenPointer, Checks)
{
    struct pc {
        const char *name;
        uint32_t magic;
        uint32_t used; // 0: the image's own
        bool reseal;
        int err; // 0: accepted
    };
    // The magic is compared without its low byte, so 0x7F there passes once the CRC is recomputed
    // over it. The update bit fails on the CRC instead, which was taken with the bit clear. The
    // two bad used values are refused before the CRC is computed, so no byte is read at an offset
    // taken from them.
    const std::vector<pc> cases = {
        {"sealed", QEL_PLT_MAGIC, 0, true, 0},
        {"any low byte of magic", QEL_PLT_MAGIC | 0x7F, 0, true, 0},
        {"bad magic", 0x48490300, 0, true, EINVAL},
        {"update bit set", QEL_PLT_MAGIC | QEL_PLT_UPDATING, 0, false, EINVAL},
        {"used 3", QEL_PLT_MAGIC, 3, false, EFBIG},
        {"used 65537", QEL_PLT_MAGIC, 65537, false, EFBIG},
        {"damaged", QEL_PLT_MAGIC, 0, false, EINVAL},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        bytes img = make_image(raw("a|1|||||"), QEL_PLT_MAGIC);
        put_le32(img, 0, c.magic);
        if (c.used)
            put_le32(img, 4, c.used);
        // The byte flip at offset 16 takes effect in the damaged case alone. The cases with their
        // own used value skip it, and the update bit case differs in its magic, so it flips
        // nothing and fails through that bit.
        if (c.reseal)
            put_le32(img, img.size() - 4, crc32_posix(img.data(), img.size() - 4));
        else if (!c.used)
            img[16] ^= c.magic == QEL_PLT_MAGIC ? 1 : 0;
        bytes before = img;
        errno = 0;
        qel_plt_handle *h = qel_plt_open_pointer(img.data());
        EXPECT_EQ(h != nullptr, c.err == 0);
        EXPECT_EQ(errno, c.err);
        if (h) {
            EXPECT_EQ(str(qel_plt_get(h, "a")), "1");
        }
        qel_plt_close(h);
        EXPECT_EQ(img, before);
    }
    errno = 0;
    EXPECT_EQ(qel_plt_open_pointer(nullptr), nullptr);
    EXPECT_EQ(errno, EINVAL);
}

TEST(OpenPointer, LargestImageAndNoWrites)
{
    bytes img(65536, 0);
    put_le32(img, 0, QEL_PLT_MAGIC);
    put_le32(img, 4, 65536);
    put_le32(img, 8, 65536);
    // The literal's closing NUL is the fourth byte and ends the value. The zeros after it end the
    // walk.
    memcpy(&img[16], "a\0b", 4);
    put_le32(img, 65532, crc32_posix(img.data(), 65532));
    qel_plt_handle *h = qel_plt_open_pointer(img.data());
    ASSERT_TRUE(h);
    EXPECT_EQ(str(qel_plt_get(h, "a")), "b");
    errno = 0;
    EXPECT_EQ(qel_plt_set(h, "a", "c"), -1);
    EXPECT_EQ(errno, EINVAL);
    qel_plt_close(h);
}

// Images that pass the seal but whose entries run into the CRC word: every walk must stop at
// used - 4, and the exact-size buffer lets the sanitizer catch any read past it.
TEST(OpenPointer, WalksStopAtTheCrcWord)
{
    const std::vector<bytes> bodies = {
        text("abcdefgh"), // key without NUL
        raw("key|valu"),  // value without NUL
        raw("k|v|kk|vw"), // second entry cut
    };
    for (const auto &body : bodies) {
        bytes img = make_image(body);
        uint8_t *exact = new uint8_t[img.size()];
        memcpy(exact, img.data(), img.size());
        qel_plt_handle *h = qel_plt_open_pointer(exact);
        ASSERT_TRUE(h);
        EXPECT_EQ(qel_plt_get(h, "abcdefgh"), nullptr);
        EXPECT_EQ(qel_plt_get(h, "key"), nullptr);
        EXPECT_EQ(qel_plt_get(h, "kk"), nullptr);
        auto keys = keys_of(h);
        // The third body still gives up its complete first entry, k=v; the other two bodies give
        // none.
        EXPECT_LE(keys.size(), 1u);
        qel_plt_close(h);
        delete[] exact;
    }
}

TEST(OpenName, ReadOnlyRefusals)
{
    temp_dir d;
    std::string good = d.file("good");
    make_db(good, {{"a", "1"}});
    bytes sealed = read_file(good);

    struct rc {
        const char *name;
        bytes content;
        int err;
    };
    bytes bit0 = sealed;
    bit0[0] |= 1; // the CRC word still matches the image without the bit
    bytes damaged = sealed;
    damaged[17] ^= 0x20;
    bytes used_big = sealed;
    // used becomes 32 in a file of 28 bytes. The length is compared before the CRC is computed,
    // which keeps the checksum from reading past the end of the file.
    put_le32(used_big, 4, uint32_t(sealed.size() + 4));
    // used 16 with its CRC word in the reserved field: sealed, but no room for entries.
    bytes used_small = make_image({}, QEL_PLT_MAGIC);
    put_le32(used_small, 4, 16);
    // The CRC matches the first 12 bytes, so the seal holds and the lower bound on used is what
    // refuses the image.
    put_le32(used_small, 12, crc32_posix(used_small.data(), 12));
    const std::vector<rc> cases = {
        {"empty file", {}, EINVAL},
        {"update bit set", bit0, EINVAL},
        {"damaged", damaged, EINVAL},
        {"used past the file", used_big, EINVAL},
        {"used below 20", used_small, EINVAL},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string p = d.file("case");
        write_file(p, c.content);
        errno = 0;
        EXPECT_EQ(qel_plt_open_name(p.c_str(), O_RDONLY), nullptr);
        EXPECT_EQ(errno, c.err);
    }
    errno = 0;
    EXPECT_EQ(qel_plt_open_name(d.file("missing").c_str(), O_RDONLY), nullptr);
    EXPECT_EQ(errno, ENOENT);
    // Flags must be exactly O_RDONLY or O_RDWR. O_CREAT is refused from the caller even though
    // opening for writing adds it internally.
    for (int flags : {O_WRONLY, O_RDWR | O_CREAT}) {
        errno = 0;
        EXPECT_EQ(qel_plt_open_name(good.c_str(), flags), nullptr);
        EXPECT_EQ(errno, EINVAL);
    }
}

// The header check comes before the file is padded, so a refused file keeps its bytes and its
// length. The capacity matters as much as used: sets measure their room against it, and one beyond
// the mapping would let them write outside it.
TEST(OpenName, ReadWriteRefusesInvalidHeaderAndLeavesFileAlone)
{
    temp_dir d;
    std::vector<bytes> bad;
    bytes img = make_image(raw("a|1|||||"));
    bytes b = img;
    put_le32(b, 4, 12); // used below 20
    bad.push_back(b);
    b = img;
    put_le32(b, 8, 1u << 20); // capacity past the mapping
    bad.push_back(b);
    b = img;
    put_le32(b, 4, 9000); // used past the file
    put_le32(b, 8, 9000);
    bad.push_back(b);
    bad.push_back(text("garbage"));
    for (const auto &c : bad) {
        std::string p = d.file("bad");
        write_file(p, c);
        errno = 0;
        EXPECT_EQ(qel_plt_open_name(p.c_str(), O_RDWR), nullptr);
        EXPECT_EQ(errno, EINVAL);
        EXPECT_EQ(read_file(p), c);
    }
}

TEST(OpenName, RefusesLinksAndNonRegularFiles)
{
    temp_dir d;
    std::string target = d.file("target"), link = d.file("link"), fifo = d.file("fifo");
    make_db(target, {{"a", "1"}});
    bytes before = read_file(target);
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    for (int flags : {O_RDONLY, O_RDWR}) {
        errno = 0;
        EXPECT_EQ(qel_plt_open_name(link.c_str(), flags), nullptr);
        EXPECT_EQ(errno, ELOOP);
    }
    EXPECT_EQ(read_file(target), before);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Opening a FIFO for reading normally waits for a writer. The non-blocking open returns at
    // once, and the file type check then gives EINVAL.
    for (int flags : {O_RDONLY, O_RDWR}) {
        errno = 0;
        EXPECT_EQ(qel_plt_open_name(fifo.c_str(), flags), nullptr);
        EXPECT_EQ(errno, EINVAL);
    }
}

TEST(OpenName, TrustsOnlyFilesOfRootOrOurOwnThatOthersCannotWrite)
{
    temp_dir d;
    std::string db = d.file("db");
    make_db(db, {{"a", "1"}});
    bytes before = read_file(db);
    struct tc {
        const char *name;
        uid_t owner; // -1: ours
        mode_t mode;
        int err;
    };
    const std::vector<tc> cases = {
        {"ours, 0644", uid_t(-1), 0644, 0},
        {"ours, group-writable", uid_t(-1), 0664, EPERM},
        {"ours, writable by others", uid_t(-1), 0646, EPERM},
        {"another user's", 65534, 0644, EPERM},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.owner != uid_t(-1) && geteuid() != 0)
            continue; // only root can give a file away
        ASSERT_EQ(chown(db.c_str(), c.owner == uid_t(-1) ? geteuid() : c.owner, -1), 0);
        ASSERT_EQ(chmod(db.c_str(), c.mode), 0);
        for (int flags : {O_RDONLY, O_RDWR}) {
            errno = 0;
            qel_plt_handle *h = qel_plt_open_name(db.c_str(), flags);
            EXPECT_EQ(h != nullptr, c.err == 0);
            if (c.err) {
                EXPECT_EQ(errno, c.err);
            }
            qel_plt_close(h);
        }
        // This holds for the accepted case too: opening for writing pads the file, and closing
        // cuts it back to used and seals the same content, which gives the same bytes.
        EXPECT_EQ(read_file(db), before);
    }
}

TEST(Lookup, ReadOnlyHandleAnswersAsTheWalkDoes)
{
    temp_dir d;
    std::string db = d.file("db");
    std::vector<std::pair<const char *, const char *>> kv;
    std::vector<std::string> store;
    // The strings are all stored before kv takes pointers to them. Growing the vector moves its
    // strings, and short ones may keep their characters inside the object, so earlier pointers
    // could dangle.
    for (int i = 0; i < 3000; i++)
        store.push_back("npu0.phy" + std::to_string(i) + ".label");
    for (int i = 0; i < 3000; i++)
        kv.push_back({store[i].c_str(), i % 3 ? "x" : "longer value"});
    make_db(db, kv);
    // A key stored twice in the file (not made by this writer) answers with its first value.
    bytes img = read_file(db);
    qel_plt_handle *h = qel_plt_open_name(db.c_str(), O_RDONLY);
    ASSERT_TRUE(h);
    const char *cur = nullptr;
    int n = 0;
    while (const char *k = qel_plt_key_next(h, &cur)) {
        // Comparing addresses rather than text proves that the table found this very entry and not
        // another with an equal value. The 3000 keys go into 8192 slots, the first power of two
        // that is at least twice their number.
        ASSERT_EQ(qel_plt_get(h, k), k + strlen(k) + 1) << k;
        n++;
    }
    EXPECT_EQ(n, 3000);
    const char *first = qel_plt_get(h, "npu0.phy0.label");
    // A miss ends at a free slot, and at least half the slots are free. The near misses, one
    // character short or one too many, check that the whole key is compared.
    for (const char *absent : {"", "npu0.phy3000.label", "npu0.phy0.labe", "npu0.phy0.label "})
        EXPECT_EQ(qel_plt_get(h, absent), nullptr) << absent;
    EXPECT_EQ(qel_plt_get(h, "npu0.phy0.label"), first);
    EXPECT_EQ(str(first), "longer value");
    qel_plt_close(h);

    std::string twice = d.file("twice");
    write_file(twice, make_image(raw("k|1|j|0|k|2|||||")));
    h = qel_plt_open_name(twice.c_str(), O_RDONLY);
    ASSERT_TRUE(h);
    EXPECT_EQ(str(qel_plt_get(h, "k")), "1");
    EXPECT_EQ(str(qel_plt_get(h, "j")), "0");
    qel_plt_close(h);
}

TEST(Handle, NullAndCursorArguments)
{
    errno = 0;
    EXPECT_EQ(qel_plt_get(nullptr, "a"), nullptr);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(qel_plt_set(nullptr, "a", "b"), -1);
    EXPECT_EQ(errno, EINVAL);
    const char *cur = nullptr;
    errno = 0;
    EXPECT_EQ(qel_plt_key_next(nullptr, &cur), nullptr);
    EXPECT_EQ(errno, EINVAL);
    qel_plt_close(nullptr);

    temp_dir d;
    std::string db = d.file("db");
    make_db(db, {{"a", "1"}, {"b", "2"}});
    qel_plt_handle *h = qel_plt_open_name(db.c_str(), O_RDONLY);
    ASSERT_TRUE(h);
    errno = 0;
    EXPECT_EQ(qel_plt_get(h, "c"), nullptr);
    // An absent key leaves errno alone, which sets it apart from a bad argument.
    EXPECT_EQ(errno, 0);
    // A cursor that does not point into the image ends the iteration.
    const char *stray = "a";
    EXPECT_EQ(qel_plt_key_next(h, &stray), nullptr);
    EXPECT_EQ(keys_of(h), (std::vector<std::string>{"a=1", "b=2"}));
    qel_plt_close(h);

    // An empty key would read as the end of the entries.
    qel_plt_handle *w = qel_plt_open_name(db.c_str(), O_RDWR);
    errno = 0;
    EXPECT_EQ(qel_plt_set(w, "", "x"), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(keys_of(w), (std::vector<std::string>{"a=1", "b=2"}));
    qel_plt_close(w);
}

// Opens the file in a second process and returns its exit status: 0 for success, 2 when the lock
// is held elsewhere, 3 for another open failure, 4 for a wrong value, and -1 if the child did not
// exit normally. The child inherits the parent's descriptors, but its exit does not drop the
// parent's flock, which lasts while the parent keeps its own descriptor open.
int child_open(const std::string &path, int flags)
{
    pid_t pid = fork();
    if (pid == 0) {
        qel_plt_handle *h = qel_plt_open_name(path.c_str(), flags);
        if (!h)
            _exit(errno == EWOULDBLOCK ? 2 : 3);
        bool ok = flags == O_RDWR || (qel_plt_get(h, "k") && !strcmp(qel_plt_get(h, "k"), "v"));
        qel_plt_close(h);
        _exit(ok ? 0 : 4);
    }
    int status;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Locking, WriterFailsAtOnceWhileAReaderHoldsTheFile)
{
    temp_dir d;
    std::string db = d.file("db");
    make_db(db, {{"k", "v"}});
    qel_plt_handle *r = qel_plt_open_name(db.c_str(), O_RDONLY);
    ASSERT_TRUE(r);
    EXPECT_EQ(child_open(db, O_RDWR), 2);
    EXPECT_EQ(child_open(db, O_RDONLY), 0);
    qel_plt_close(r);
    EXPECT_EQ(child_open(db, O_RDWR), 0);
    // ... and while another writer holds it.
    qel_plt_handle *w = qel_plt_open_name(db.c_str(), O_RDWR);
    ASSERT_TRUE(w);
    EXPECT_EQ(child_open(db, O_RDWR), 2);
    qel_plt_close(w);
}

TEST(Locking, ReaderWaitsForTheWritersSeal)
{
    temp_dir d;
    std::string db = d.file("db");
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    // The writer is the child, so that the reader inherits no descriptor of it.
    pid_t pid = fork();
    if (pid == 0) {
        qel_plt_handle *w = qel_plt_open_name(db.c_str(), O_RDWR);
        (void)!write(ready[1], "x", 1);
        usleep(300000);
        qel_plt_set(w, "k", "v");
        qel_plt_close(w);
        _exit(0);
    }
    char c;
    // The byte arrives after the child's open has returned, so the writer holds the lock before
    // the clock starts. The child then sleeps 300 ms, and the check asks for more than 200 ms to
    // leave room for scheduling delays.
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    uint64_t t0 = qel_tickcount_us();
    qel_plt_handle *r = qel_plt_open_name(db.c_str(), O_RDONLY);
    uint64_t waited = qel_tickcount_us() - t0;
    ASSERT_TRUE(r);
    EXPECT_GT(waited, 200000u);
    EXPECT_EQ(str(qel_plt_get(r, "k")), "v");
    qel_plt_close(r);
    waitpid(pid, nullptr, 0);
    close(ready[0]);
    close(ready[1]);
}

// The child exits without qel_plt_close, so nothing is sealed or cut at the end. The new file
// keeps its update bit and is refused. The other file was sealed again by its set, and a reader
// accepts it because used may be smaller than the file length.
TEST(Locking, WriterThatDiesLeavesNewFileUnreadable)
{
    temp_dir d;
    std::string fresh = d.file("fresh"), sealed = d.file("sealed");
    make_db(sealed, {{"a", "1"}});
    pid_t pid = fork();
    if (pid == 0) {
        qel_plt_handle *w = qel_plt_open_name(fresh.c_str(), O_RDWR);
        qel_plt_set(w, "k", "v");
        qel_plt_handle *s = qel_plt_open_name(sealed.c_str(), O_RDWR);
        qel_plt_set(s, "k", "v");
        _exit(0);
    }
    waitpid(pid, nullptr, 0);
    errno = 0;
    EXPECT_EQ(qel_plt_open_name(fresh.c_str(), O_RDONLY), nullptr);
    EXPECT_EQ(errno, EINVAL);
    // A file that was sealed stays readable as of its last set, growth bytes and all.
    qel_plt_handle *r = qel_plt_open_name(sealed.c_str(), O_RDONLY);
    ASSERT_TRUE(r);
    EXPECT_EQ(keys_of(r), (std::vector<std::string>{"a=1", "k=v"}));
    qel_plt_close(r);
}

} // namespace
