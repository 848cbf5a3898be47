/*
 * Checks which directory find_bpf_fs_dir picks by writing small mount tables to temporary files
 * and passing their paths in. One parameterised test runs over a list of cases, and a separate
 * test covers a path that cannot be opened.
 */
#include "bpf_fs.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace
{

struct MountsCase {
    const char *name;
    const char *table;
    const char *expected;
};

class BpfFsDir : public ::testing::TestWithParam<MountsCase>
{
};

TEST_P(BpfFsDir, PicksDirectoryFromMountTable)
{
    // mkstemp fills in the XXXXXX in place, so this has to be a writable array.
    char path[] = "/tmp/bpf_fs_test.XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    // The unnamed stream is destroyed at the end of this statement, which flushes the table before
    // the parser opens it.
    std::ofstream(path) << GetParam().table;
    EXPECT_EQ(find_bpf_fs_dir(path), GetParam().expected);
    unlink(path);
}

const MountsCase cases[] = {
    {"SysFsBpfWinsOverEarlierOther",
     "proc /proc proc rw 0 0\nbpf /run/bpf bpf rw 0 0\nbpf /sys/fs/bpf bpf rw 0 0\n",
     "/sys/fs/bpf"},
    {"FirstOtherWhenNoSysFsBpf", "bpf /a bpf rw 0 0\nbpf /b bpf rw 0 0\n", "/a"},
    {"OtherTypeAtSysFsBpfIgnored", "tmpfs /sys/fs/bpf tmpfs rw 0 0\nbpf /b bpf rw 0 0\n", "/b"},
    {"NoBpfMount", "sysfs /sys sysfs rw 0 0\ntmpfs /sys/fs/bpf tmpfs rw 0 0\n", ""},
    {"EmptyTable", "", ""},
    {"SysFsBpfAfterOthersStillWins",
     "bpf /a bpf rw 0 0\nbpf /sys/fs/bpf bpf rw 0 0\nbpf /b bpf rw 0 0\n", "/sys/fs/bpf"},
    // Only an exact match is preferred, and the mount table's escapes are decoded.
    {"NearMissIsOther", "bpf /sys/fs/bpf/x bpf rw 0 0\nbpf /sys/fs/bpf\\040y bpf rw 0 0\n",
     "/sys/fs/bpf/x"},
    {"EscapedSpaceDecoded", "bpf /mnt/my\\040bpf bpf rw 0 0\n", "/mnt/my bpf"},
};

// Case names become part of the test names, so they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(Mounts, BpfFsDir, ::testing::ValuesIn(cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(BpfFsDir, UnreadableTableGivesNothing)
{
    EXPECT_EQ(find_bpf_fs_dir("/nonexistent/mounts"), "");
}

} // namespace
