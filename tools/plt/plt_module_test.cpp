// The module fix-ups: the initial records, each code's output and state change, the template
// formatter's refusals, and the module mode's set rules.

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "plt_module.h"
#include "plt_test_util.h"

namespace
{

// The return value of phymod_fix_line is dropped, so tests see a refusal as an empty string plus
// the text on stderr. The state comes by reference, so the caller can check afterwards what the
// field changed in it.
std::string fix(module_fixup_state &st, const char *field)
{
    char out[FIXUP_LEN];
    phymod_fix_line(&st, field, out);
    return out;
}

// Hands out a copy, so a test may alter its state without touching the record itself. A missing
// record fails the test but yields a zeroed state, so the pointer is never followed when it is
// null.
module_fixup_state record(const char *part, char slot)
{
    const module_fixup_state *r = module_fixup_record(part, slot);
    if (!r)
        ADD_FAILURE() << "no record for " << part << " slot " << slot;
    return r ? *r : module_fixup_state{};
}

// What every table field of a record reads as through its codes.
std::string summary(module_fixup_state st)
{
    std::string s;
    // This order is the order of the columns in the expected strings of the records test. For
    // example, "28 2:52" is C (next_eth) followed by J (port_major and port_minor).
    for (const char *f : {"C%d", "J%d:%d", "E%d", "F%c", "G%d", "K%d", "L%d", "I%d,%d", "M%d,%d",
                          "Q%x", "R%d", "T%d/%d", "V%d"}) {
        // Each code runs on its own copy, so a code that changes the state cannot alter what the
        // next one prints.
        module_fixup_state copy = st;
        std::string out = fix(copy, f);
        // An empty result shows as "-", which keeps a switched-off value apart from a real 0: the
        // R column reads 0 for VNKA0204 slot A but "-" for slot C.
        s += (out.empty() ? "-" : out) + " ";
    }
    // match_u and lane_step are read straight from the state, because no code in the list above
    // prints them.
    s += "u=" + std::string(1, char(st.match_u)) + " step=" + std::to_string(st.lane_step);
    s += " pol=";
    // One digit per entry, so 01001111 means that entries 1, 4, 5, 6 and 7 of polarity_a are set.
    for (int p : st.polarity_a)
        s += char('0' + p);
    // polarity_b and polarity_lane do not appear in the string; they are checked here to be zero
    // in each record that the table lists.
    for (int p : st.polarity_b)
        EXPECT_EQ(p, 0);
    EXPECT_EQ(st.polarity_lane, 0);
    return s;
}

TEST(ModuleFixup, RecordsByBasePartAndSlot)
{
    // The Q column is hexadecimal, so 64 stands for a value_q of 100. The T column is
    // group_count/group_lanes: 2/4 means two groups counted and four lanes into the next one.
    struct {
        const char *part;
        char slot;
        const char *expect;
    } cases[] = {
        {"VNKA0204-0001", 'A', "28 2:52 16 A 32 46 2 0,0 0,0 64 0 2/4 - u=C step=1 pol=01001111"},
        {"VNKA0205-0003", 'A', "28 2:52 16 A 32 46 2 0,0 0,0 64 0 2/4 - u=C step=1 pol=01001111"},
        {"VNKA0204-0001", 'B', "36 2:28 17 B 48 62 3 0,0 0,0 65 2 3/4 - u=C step=1 pol=00001100"},
        {"VNKA0205-0001", 'C', "44 3:0 24 C 64 0 4 2,0 3,0 - - - - u=C step=1 pol=00000000"},
        {"VNKA0204-0001", 'D', "60 4:0 32 D 80 0 5 2,2 4,0 - - - - u=C step=1 pol=00000000"},
        {"VNKA0202-0001", 'A', "12 0:0 1 A 32 46 1 0,0 0,0 - - - 1 u=A step=1 pol=00000000"},
        {"VNKA0203-0001", 'A', "16 2:11 16 A 32 46 3 0,0 0,0 64 0 0/4 - u=B step=-1 pol=00000000"},
        {"VNKA0228-0003", 'B', "24 3:11 24 B 48 62 2 0,0 0,0 65 2 0/4 - u=B step=-1 pol=00000000"},
        {"VNKA0225-0001", 'A', "28 2:16 16 A 32 46 2 0,0 0,0 64 0 1/4 - u=C step=1 pol=01001111"},
        {"VNKA0226-0001", 'B', "36 2:8 17 B 48 62 3 0,0 0,0 65 2 0/8 - u=C step=1 pol=00001100"},
        {"VNKA0225-0001", 'C', "44 3:0 24 C 64 0 4 2,56 3,0 - - - - u=C step=1 pol=00000000"},
        // value_q 255: a template with %x comes out empty.
        {"VNKA0004-0002", 'A', "16 0:7 3 A 32 46 14 0,0 0,0 - - - - u=A step=-1 pol=00000000"},
    };
    for (auto &c : cases)
        EXPECT_EQ(summary(record(c.part, c.slot)), c.expect) << c.part << " slot " << c.slot;

    // These must find nothing: known parts in a slot without a record, a part that is not listed,
    // and a part number cut to seven characters, which must not match as a prefix.
    for (auto [part, slot] : {std::pair{"VNKA0226-0001", 'D'},
                              {"VNKA0202-0001", 'B'},
                              {"VNKA0203-0001", 'C'},
                              {"VNKA0210-0001", 'A'},
                              {"VNKA020", 'A'}})
        EXPECT_EQ(module_fixup_record(part, slot), nullptr) << part << " slot " << slot;
}

TEST(ModuleFixup, CodesAndTheirStateChanges)
{
    // The checks below start from this record: next_eth 28, port 2:52, lane_step 1, count_g 32,
    // count_r 0, group_count 2 and group_lanes 4.
    module_fixup_state base = record("VNKA0204-0001", 'A');
    // These four fields are normally filled by module_fixup_init from the database; here they are
    // set by hand, as if eight phys and two bps were already there.
    base.next_phy = 8;
    base.next_bp = 2;
    base.mac_pool_size = 4;
    // The last byte is 0xfe so that small indices reach the carry: index 1 gives ff, index 2 gives
    // 01:00 in the last two bytes and index 5 gives 01:03.
    const uint8_t mac[6] = {0x02, 0, 0, 0, 0, 0xfe};
    memcpy(base.mac_base, mac, 6);

    // prepare adjusts the copied state before the call and check inspects it afterwards; either
    // may be null. err is the whole stderr text, so an empty err also proves that the code printed
    // nothing.
    struct {
        const char *field;
        void (*prepare)(module_fixup_state &);
        const char *out;
        const char *err;
        void (*check)(const module_fixup_state &);
    } cases[] = {
        {"phy%d.label", nullptr, "phy%d.label", "", nullptr},
        {"AQSFP28", nullptr, "QSFP28", "", nullptr},
        {"Bphy%d.label", nullptr, "phy8.label", "", nullptr},
        {"Dbp%d", nullptr, "bp2", "", nullptr},
        {"H1", nullptr, "1", "", nullptr},
        {"H1", [](module_fixup_state &s) { s.polarity_lane = 1; }, "0", "", nullptr},
        {"H0", [](module_fixup_state &s) { s.polarity_lane = 8; }, "0", "", nullptr},
        {"N1", [](module_fixup_state &s) { s.polarity_lane = 1; }, "1", "", nullptr},
        // polarity_a 0,1,0,0,1,1,1,1: lanes 0-3 swap 0b0010, lanes 6-9 only 0b0011.
        {"O0", nullptr, "2", "", nullptr},
        {"Of", [](module_fixup_state &s) { s.polarity_lane = 6; }, "c", "", nullptr},
        // From lane -1 only the terms of lanes 0 to 2 count: 1 ^ (1 << 2).
        {"O1", [](module_fixup_state &s) { s.polarity_lane = -1; }, "5", "", nullptr},
        {"Q%x", [](module_fixup_state &s) { s.value_q = 100; }, "64", "", nullptr},
        {"Qplain", [](module_fixup_state &s) { s.value_q = 100; }, "", "", nullptr},
        {"Qplain", [](module_fixup_state &s) { s.value_q = 255; }, "plain", "", nullptr},
        {"Q%x", [](module_fixup_state &s) { s.value_q = 255; }, "", "", nullptr},
        {"Q%x", [](module_fixup_state &s) { s.value_q = 0; }, "", "", nullptr},
        {"R%d", [](module_fixup_state &s) { s.count_r = -1; }, "", "", nullptr},
        {"S%d:%d", [](module_fixup_state &s) { s.port_minor = 5; }, "2:13", "", nullptr},
        {"S%d:%d", nullptr, "", "No lane for port_minor 52 in S%d:%d: nothing set\n", nullptr},
        {"T%d", [](module_fixup_state &s) { s.group_lanes = -1; }, "", "", nullptr},
        {"UCxyz", nullptr, "xyz", "", nullptr},
        {"UAxyz", nullptr, "", "", nullptr},
        {"U", nullptr, "", "", nullptr},
        {"V%d", nullptr, "", "", nullptr},
        {"W", [](module_fixup_state &s) { s.port_minor = 55; }, "", "",
         [](const module_fixup_state &s) { EXPECT_EQ(s.port_minor, 52); }},
        {"X4", nullptr, "", "",
         [](const module_fixup_state &s) {
             // X4 moves four lanes in the direction of lane_step: 52 + 4 here, while the case with
             // lane_step -1 goes from 11 to 7.
             EXPECT_EQ(s.port_minor, 56);
             EXPECT_EQ(s.polarity_lane, 4);
             // count_g rises by one per call, whatever the number of lanes.
             EXPECT_EQ(s.count_g, 33);
             EXPECT_EQ(s.group_lanes, 8);
             EXPECT_EQ(s.next_phy, 8); // only ports move the phy and eth numbers
             // X leaves count_r alone, whereas Y1 below raises it from 0 to 1.
             EXPECT_EQ(s.count_r, 0);
         }},
        {"X1", [](module_fixup_state &s) { s.lane_step = -1, s.port_minor = 11; }, "", "",
         [](const module_fixup_state &s) { EXPECT_EQ(s.port_minor, 10); }},
        {"X4", [](module_fixup_state &s) { s.lane_step = -1, s.port_minor = 11; }, "", "",
         [](const module_fixup_state &s) { EXPECT_EQ(s.port_minor, 7); }},
        // group_lanes wraps at exactly 12 and counts the group.
        {"X4", [](module_fixup_state &s) { s.group_lanes = 8; }, "", "",
         [](const module_fixup_state &s) {
             // 8 + 4 lanes make exactly 12, so the lane count restarts at 0 and group_count goes
             // from 2 to 3. A count already past 12 does not wrap, as the case that ends at 13
             // shows.
             EXPECT_EQ(s.group_lanes, 0);
             EXPECT_EQ(s.group_count, 3);
         }},
        {"X1", [](module_fixup_state &s) { s.group_lanes = 11, s.polarity_lane = -1; }, "", "",
         [](const module_fixup_state &s) {
             EXPECT_EQ(s.group_lanes, 0);
             // A polarity_lane of -1 means that no lane is tracked, and advancing must leave it
             // so.
             EXPECT_EQ(s.polarity_lane, -1);
         }},
        {"X1", [](module_fixup_state &s) { s.group_lanes = 12; }, "", "",
         [](const module_fixup_state &s) { EXPECT_EQ(s.group_lanes, 13); }},
        {"Y1", nullptr, "02:00:00:00:00:ff", "",
         [](const module_fixup_state &s) {
             EXPECT_EQ(s.next_phy, 9);
             // Y takes four lanes: next_eth goes from 28 to 32 and port_minor from 52 to 56, yet
             // it counts as one phy and one step of count_g. The digit after Y is the MAC index,
             // not a lane count.
             EXPECT_EQ(s.next_eth, 32);
             EXPECT_EQ(s.port_minor, 56);
             EXPECT_EQ(s.count_g, 33);
             EXPECT_EQ(s.count_r, 1);
             EXPECT_EQ(s.polarity_lane, 4);
             EXPECT_EQ(s.group_lanes, 8);
         }},
        // An index beyond the pool warns and still gives base plus the index, with the carry.
        {"Y5", nullptr, "02:00:00:00:01:03", "MAC index exceeds MAC pool size for slot A\n",
         nullptr},
        {"Z2", [](module_fixup_state &s) { s.count_r = -1; }, "02:00:00:00:01:00", "",
         [](const module_fixup_state &s) {
             // Z takes a single lane, so next_eth and port_minor each move by one; its digit is
             // the MAC index too.
             EXPECT_EQ(s.next_eth, 29);
             EXPECT_EQ(s.port_minor, 53);
             // A count_r of -1 is switched off and must not be counted up to 0, which would make
             // the R templates start to print.
             EXPECT_EQ(s.count_r, -1);
         }},
    };
    for (auto &c : cases) {
        // Every case starts from a fresh copy of base, so the cases do not depend on their order.
        module_fixup_state st = base;
        if (c.prepare)
            c.prepare(st);
        testing::internal::CaptureStderr();
        std::string out = fix(st, c.field);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err) << c.field;
        EXPECT_EQ(out, c.out) << c.field;
        if (c.check) {
            // The failing line inside a check does not tell which case ran, so the trace adds the
            // field to the message.
            SCOPED_TRACE(c.field);
            c.check(st);
        }
    }
}

TEST(ModuleFixup, TemplatesAreNeverFormatsOfTheirOwn)
{
    // The values behind the expected texts are next_eth 28 (0x1c), slot letter A and port 2:52,
    // where 52 is 0x34.
    module_fixup_state st = record("VNKA0204-0001", 'A');
    // Flags, width and precision are allowed with integer conversions, and %% prints a percent
    // sign without using up a value.
    struct {
        const char *field, *out;
    } accepted[] = {
        {"C%02x|%%", "1c|%"},   {"C%-4d|", "28  |"},  {"C%+5.3d", " +028"},
        {"Fslot%c.", "slotA."}, {"J%#o:%X", "02:34"},
    };
    for (auto &c : accepted)
        EXPECT_EQ(fix(st, c.field), c.out) << c.field;

    // Refused are other types, length modifiers, a width taken from an argument, a percent sign
    // with nothing after it, and more conversions than the code has values: one for C, two for J.
    for (const char *field :
         {"C%s", "C%n", "C%ld", "C%*d", "C%d%d", "C%02x|%d", "J%d%d%d", "C%f", "C%"}) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(fix(st, field), "") << field;
        EXPECT_NE(testing::internal::GetCapturedStderr().find("unsupported conversion"),
                  std::string::npos)
            << field;
    }
    // Long fields are cut to the field length, wide conversions included.
    EXPECT_EQ(fix(st, std::string(200, 'x').c_str()), std::string(127, 'x'));
    // 127 is FIXUP_LEN - 1, which leaves room for the closing null.
    EXPECT_EQ(fix(st, "C%999d").size(), 127u);
}

// Each test gets a database of its own in a temporary directory. The handle is closed in TearDown,
// before the fixture's members, and with them dir, are destroyed.
struct ModuleSet : testing::Test {
    temp_dir dir;
    qel_plt_handle *h = nullptr;

    void SetUp() override { h = qel_plt_open_name(dir.file("db").c_str(), O_RDWR); }
    void TearDown() override { qel_plt_close(h); }
    // A failed ASSERT leaves only this helper; the test that called it goes on.
    void set(const char *k, const char *v) { ASSERT_EQ(qel_plt_set(h, k, v), 0) << k; }
};

TEST_F(ModuleSet, InitCountsPhysAndBpsAndReadsThePool)
{
    set("npu0.assembly.partno", "VNKA0203-0001");
    for (int i = 0; i < 8; i++)
        set(("npu0.phy" + std::to_string(i) + ".label").c_str(), "x");
    set("npu0.phy9.label", "after a gap");
    set("npu0.bp0.init_speed", "10G");
    set("npu0.slotA.eth.mac", "00:1b:c5:00:00:10");
    set("npu0.slotA.eth.macs", "8");
    module_fixup_state st;
    ASSERT_EQ(module_fixup_init(h, 'A', &st), 0);
    // Counting stops at the first missing index, so phy9, which follows a gap, does not make this
    // 9 or 10.
    EXPECT_EQ(st.next_phy, 8);
    EXPECT_EQ(st.next_bp, 1);
    EXPECT_EQ(st.mac_pool_size, 8);
    EXPECT_EQ(st.mac_base[5], 0x10);

    // A key's code acts before the value's; a line that sets nothing still moves the state.
    ASSERT_EQ(plt_module_set(h, "Bphy%d.label", "AM1", &st), 0);
    // The key's B inserts next_phy. The value's A only removes itself, so "M1" is stored as plain
    // text and not read as an M code.
    EXPECT_STREQ(qel_plt_get(h, "npu0.phy8.label"), "M1");
    ASSERT_EQ(plt_module_set(h, "X4", "1", &st), 0);
    // This part's lane_step is -1, so the port goes from 11 to 7 although the empty key set
    // nothing.
    EXPECT_EQ(st.port_minor, 7);
    ASSERT_EQ(plt_module_set(h, "Qnever", "x", &st), 0);
    EXPECT_EQ(qel_plt_get(h, "npu0.never"), nullptr);
    ASSERT_EQ(plt_module_set(h, "Ceth%d.mac", "Z3", &st), 0);
    // The key takes next_eth 16 before Z3 moves it on; with the value done first, the name would
    // be eth17. Index 3 on the base address ending in 10 gives 13.
    EXPECT_STREQ(qel_plt_get(h, "npu0.eth16.mac"), "00:1b:c5:00:00:13");
    EXPECT_EQ(st.port_minor, 6);

    testing::internal::CaptureStderr();
    // Without its A the key has 124 characters, which is within the field limit, but the prefix
    // "npu0." makes 129, too many for the full key.
    EXPECT_LT(plt_module_set(h, ("A" + std::string(124, 'k')).c_str(), "v", &st), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "plt_module_set Error with key creation.\n");
}

// Each stage supplies just what the one before it lacked, so module_fixup_init gets as far as its
// next check: part number, record, MAC address, pool size.
TEST_F(ModuleSet, InitFailures)
{
    module_fixup_state st;
    EXPECT_EQ(module_fixup_init(h, 'A', &st), -1); // no base part number

    set("npu0.assembly.partno", "VNKA0226-0001");
    testing::internal::CaptureStderr();
    EXPECT_EQ(module_fixup_init(h, 'D', &st), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Could not find correct module info for VNKA0226-0001 slot D\n");

    testing::internal::CaptureStderr();
    EXPECT_EQ(module_fixup_init(h, 'A', &st), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Error with module MAC address pool npu0.slotA.eth.mac No such file or directory\n");

    set("npu0.slotA.eth.mac", "00:1b:c5:00:00:10");
    set("npu0.slotA.eth.macs", "many");
    testing::internal::CaptureStderr();
    EXPECT_EQ(module_fixup_init(h, 'A', &st), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Error with module MAC address pool size npu0.slotA.eth.macs Invalid argument\n");
}

} // namespace
