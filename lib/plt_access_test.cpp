// Typed accessors, the own-device prefix and the phy index.

#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

#include "plt_test_util.h"

namespace
{

// A sealed database with the given keys, opened read-only.
using kv_list = std::vector<std::pair<const char *, const char *>>;

struct db_fixture {
    temp_dir d;
    qel_plt_handle *h = nullptr;
    explicit db_fixture(const std::vector<std::pair<const char *, const char *>> &kv)
    {
        std::string p = d.file("db");
        make_db(p, kv);
        h = qel_plt_open_name(p.c_str(), O_RDONLY);
        if (!h)
            abort();
    }
    ~db_fixture() { qel_plt_close(h); }
};

TEST(Accessors, Integers)
{
    struct ic {
        const char *value;
        int rc;
        int out;
        int err = 0;
    };
    // Numbers beyond int are refused rather than wrapped (4294967297 would read as 1).
    const std::vector<ic> cases = {
        {"0x10", 0, 16},
        {"010", 0, 8},
        {" 7", 0, 7},
        {"-3", 0, -3},
        {"7 ", -1, 7},
        {"7x", -1, 7},
        {"abc", -1, 0},
        {"2147483647", 0, 2147483647},
        {"-2147483648", 0, -2147483647 - 1},
        {"2147483648", -1, 99, EINVAL},
        {"4294967297", -1, 99, EINVAL},
        {"-2147483649", -1, 99, EINVAL},
        {"99999999999999999999999", -1, 99, EINVAL},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        db_fixture f(kv_list{{"n", c.value}});
        int out = 99;
        errno = 0;
        EXPECT_EQ(qel_plt_get_int(f.h, "n", &out), c.rc);
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(errno, c.err);
    }
    db_fixture f(kv_list{});
    int out = 99;
    EXPECT_EQ(qel_plt_get_int(f.h, "n", &out), -1);
    EXPECT_EQ(out, 99);
}

TEST(Accessors, PortsAndMacs)
{
    db_fixture f(kv_list{{"p3", "1:2:3"},
                         {"p1", "5"},
                         {"mok", "0:a:B:c:D:e"},
                         {"mbig", "0:1:2:3:4:1ff"},
                         {"mfive", "0:1:2:3:4"}});
    int pair[2] = {0, 0};
    EXPECT_EQ(qel_plt_get_port(f.h, "p3", pair), 0);
    EXPECT_EQ(pair[0], 1);
    EXPECT_EQ(pair[1], 2);
    errno = 0;
    EXPECT_EQ(qel_plt_get_port(f.h, "p1", pair), -1);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(qel_plt_get_port(f.h, "absent", pair), -1);
    EXPECT_EQ(errno, 0);

    uint8_t mac[6] = {9, 9, 9, 9, 9, 9};
    const uint8_t untouched[6] = {9, 9, 9, 9, 9, 9};
    for (const char *bad : {"mbig", "mfive"}) {
        errno = 0;
        EXPECT_EQ(qel_plt_get_mac(f.h, bad, mac), -1);
        EXPECT_EQ(errno, EINVAL);
        EXPECT_EQ(memcmp(mac, untouched, 6), 0);
    }
    errno = 0;
    EXPECT_EQ(qel_plt_get_mac(f.h, "absent", mac), -1);
    EXPECT_EQ(errno, 0);
    ASSERT_EQ(qel_plt_get_mac(f.h, "mok", mac), 0);
    const uint8_t want[6] = {0x00, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e};
    EXPECT_EQ(memcmp(mac, want, 6), 0);
}

TEST(Accessors, WrittenForms)
{
    temp_dir d;
    std::string p = d.file("db");
    qel_plt_handle *w = qel_plt_open_name(p.c_str(), O_RDWR);
    ASSERT_TRUE(w);
    const uint8_t mac[6] = {0x00, 0x0a, 0x0b, 0x0c, 0x0d, 0xfe};
    const int pair[2] = {-1, 17};
    ASSERT_EQ(qel_plt_set_mac(w, "m", mac), 0);
    ASSERT_EQ(qel_plt_set_port(w, "p", pair), 0);
    ASSERT_EQ(qel_plt_set_int(w, "i", -42), 0);
    EXPECT_STREQ(qel_plt_get(w, "m"), "00:0a:0b:0c:0d:fe");
    EXPECT_STREQ(qel_plt_get(w, "p"), "-1:17");
    EXPECT_STREQ(qel_plt_get(w, "i"), "-42");
    qel_plt_close(w);
}

TEST(Prefix, MeAndMeGet)
{
    db_fixture f(kv_list{{"npu0.class", "a"}, {"cpu0.eth.macs", "4"}});
    EXPECT_STREQ(qel_plt_get_me(f.h), "npu0");
    EXPECT_STREQ(qel_plt_me_get(f.h, "class"), "a");
    EXPECT_EQ(qel_plt_me_get(f.h, "cpu0.eth.macs"), nullptr);
    // A composed key longer than the buffer is cut, never overrun.
    std::string longkey(200, 'k');
    EXPECT_EQ(qel_plt_me_get(f.h, longkey.c_str()), nullptr);
}

TEST(PhyIndex, LabelsAndNumbers)
{
    db_fixture f(
        kv_list{{"npu0.phy0.label", "1"}, {"npu0.phy1.label", "2"}, {"npu0.phy2.label", "3"}});
    int phy = 77;
    EXPECT_EQ(qel_plt_find_phy_from_label(f.h, "2b1", &phy), 0);
    EXPECT_EQ(phy, 1);
    EXPECT_EQ(qel_plt_find_phy_from_label(f.h, "3", &phy), 0);
    EXPECT_EQ(phy, 2);
    errno = 0;
    EXPECT_EQ(qel_plt_find_phy_from_label(f.h, "4", &phy), -1);
    EXPECT_EQ(errno, ENXIO);
    EXPECT_EQ(phy, -1);
    errno = 0;
    EXPECT_EQ(qel_plt_find_phy_from_label(f.h, nullptr, &phy), -1);
    EXPECT_EQ(errno, EINVAL);

    EXPECT_EQ(qel_plt_get_phy_count(f.h), 3);
    EXPECT_STREQ(qel_plt_find_label_from_phy(f.h, 2), "3");
    for (int bad : {-1, 3}) {
        errno = 0;
        EXPECT_EQ(qel_plt_find_label_from_phy(f.h, bad), nullptr);
        EXPECT_EQ(errno, EINVAL);
    }
    errno = 0;
    EXPECT_EQ(qel_plt_get_phy_count(nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
}

TEST(PhyIndex, EndsAtTheFirstGapAndAt128)
{
    db_fixture gap(
        kv_list{{"npu0.phy0.label", "a"}, {"npu0.phy1.label", "b"}, {"npu0.phy3.label", "d"}});
    EXPECT_EQ(qel_plt_get_phy_count(gap.h), 2);

    std::vector<std::string> labels;
    for (int i = 0; i < 130; i++)
        labels.push_back("npu0.phy" + std::to_string(i) + ".label");
    std::vector<std::pair<const char *, const char *>> kv;
    for (auto &l : labels)
        kv.push_back({l.c_str(), "x"});
    db_fixture many(kv);
    EXPECT_EQ(qel_plt_get_phy_count(many.h), 128);
    EXPECT_STREQ(qel_plt_find_label_from_phy(many.h, 127), "x");
}

TEST(PhyIndex, RebuiltOnTheWritersHandle)
{
    temp_dir d;
    std::string p = d.file("db");
    qel_plt_handle *w = qel_plt_open_name(p.c_str(), O_RDWR);
    ASSERT_TRUE(w);
    qel_plt_set(w, "npu0.phy0.label", "1");
    EXPECT_EQ(qel_plt_get_phy_count(w), 1);
    qel_plt_set(w, "npu0.phy1.label", "2");
    ASSERT_EQ(qel_create_phy_index(w), 0);
    EXPECT_EQ(qel_plt_get_phy_count(w), 2);
    EXPECT_STREQ(qel_plt_find_label_from_phy(w, 0), "1");
    qel_plt_close(w);
}

} // namespace
