#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "qel/raii.h"

namespace
{

bool is_open(int fd)
{
    return fcntl(fd, F_GETFD) >= 0;
}

// A failure path that closes on its way out still reports the failure's errno.
TEST(Raii, OwnersKeepErrnoWhenTheyRelease)
{
    int raw = open("/dev/null", O_RDONLY);
    ASSERT_GE(raw, 0);
    {
        qel::unique_fd fd{raw};
        errno = ETIMEDOUT;
    }
    EXPECT_EQ(errno, ETIMEDOUT);
    EXPECT_FALSE(is_open(raw));

    {
        qel::handle_ptr<FILE, fclose> f{fopen("/dev/null", "r")};
        ASSERT_TRUE(f);
        errno = EPROTO;
    }
    EXPECT_EQ(errno, EPROTO);

    // Closing a descriptor that is no longer valid fails with EBADF, which must not leak out.
    {
        qel::unique_fd stale{raw};
        errno = ENXIO;
    }
    EXPECT_EQ(errno, ENXIO);
    EXPECT_EQ(qel::fail_with(EBUSY), -1);
    EXPECT_EQ(errno, EBUSY);
}

TEST(Raii, DescriptorHasOneOwner)
{
    int raw = open("/dev/null", O_RDONLY);
    ASSERT_GE(raw, 0);
    qel::unique_fd a{raw};
    qel::unique_fd b{std::move(a)};
    EXPECT_FALSE(a);
    EXPECT_EQ(b.get(), raw);
    a = std::move(b);
    EXPECT_EQ(a.get(), raw);
    EXPECT_TRUE(is_open(raw));
    a.reset(raw); // the same descriptor again: kept open
    EXPECT_TRUE(is_open(raw));
    int kept = a.release();
    EXPECT_FALSE(a);
    EXPECT_TRUE(is_open(kept));
    close(kept);
}

// mincore fails with ENOMEM on a page that is not mapped.
bool is_mapped(void *page)
{
    unsigned char vec;
    return mincore(page, size_t(getpagesize()), &vec) == 0;
}

TEST(Raii, MappingIsUnmappedOnceByItsLastOwner)
{
    size_t len = size_t(getpagesize());
    void *raw = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(raw, MAP_FAILED);
    {
        qel::unique_mapping a{raw, len};
        a.get()[0] = 1;
        qel::unique_mapping b;
        b = std::move(a);
        EXPECT_FALSE(a);
        EXPECT_EQ(b.size(), len);
        EXPECT_TRUE(is_mapped(raw));
        errno = EPROTO;
    }
    EXPECT_EQ(errno, EPROTO);
    EXPECT_FALSE(is_mapped(raw));

    // A failed mmap owns nothing.
    qel::unique_mapping failed{MAP_FAILED, len};
    EXPECT_FALSE(failed);
    EXPECT_EQ(failed.size(), 0u);
}

} // namespace
