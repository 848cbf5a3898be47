// The SFP DVT test board pin test. The test board sits in a cage in place of a module and
// carries a GPIO expander on the cage's bus: its outputs drive the module-side status lines
// (tx_fault, present, rx_los) and its inputs sense the host-side control lines (tx_disable,
// rate select 1 and 0). Each status line is driven both ways and read back through the board's
// pin wiring of the platform database; each control line is driven through the library and
// read on the test board. A check that fails marks its pin FAIL and the test goes on; an I/O
// error ends it.

#include "sff_test_board.h"

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include <fcntl.h>

#include "board_common.h"

namespace
{

// The test board's expander and its registers.
constexpr uint8_t TB_ADDR = 0x38;
constexpr uint8_t TB_INPUT = 0;
constexpr uint8_t TB_OUTPUT = 1;
constexpr uint8_t TB_POLARITY = 2;
constexpr uint8_t TB_CONFIG = 3;
constexpr uint8_t TB_LINES_IN = 0xE6; // lines 0, 3 and 4 drive, the others sense
constexpr uint8_t TB_ALL_HIGH = 0xFF;

// Expander lines.
constexpr int TB_TX_FAULT = 0;   // out: the module's tx_fault
constexpr int TB_TX_DISABLE = 1; // in: the cage's tx_disable
constexpr int TB_AS1 = 2;        // in: rate select 1
constexpr int TB_PRESENT = 3;    // out: the module's present line, 0 = a module is in
constexpr int TB_RX_LOS = 4;     // out: the module's rx_los
constexpr int TB_AS0 = 5;        // in: rate select 0

struct test_board {
    board::i2c_ptr bus;
    int phy;
};
using test_board_ptr = std::unique_ptr<test_board>;

test_board_ptr open_test_board(int phy)
{
    int bus_nr, addr;
    {
        board::plt_ptr db{qel_plt_open(O_RDONLY)};
        if (!db)
            return nullptr;
        const char *where = board::me_getf(db.get(), "phy%d.SFF-8431", phy);
        if (!where) {
            errno = ENOENT;
            return nullptr;
        }
        if (sscanf(where, "i2c1:%i:%i", &bus_nr, &addr) != 2) {
            errno = EINVAL;
            return nullptr;
        }
    }
    auto tb = std::make_unique<test_board>();
    tb->phy = phy;
    tb->bus.reset(qel_i2c_open(uint32_t(bus_nr)));
    if (!tb->bus || qel_i2c_write(tb->bus.get(), TB_ADDR, TB_POLARITY, 0x00) < 0 ||
        qel_i2c_write(tb->bus.get(), TB_ADDR, TB_CONFIG, TB_LINES_IN) < 0 ||
        qel_i2c_write(tb->bus.get(), TB_ADDR, TB_OUTPUT, TB_ALL_HIGH) < 0)
        return nullptr;
    return tb;
}

void close_test_board(test_board_ptr &tb)
{
    tb.reset();
}

int tb_set_output(test_board &tb, int line, int v)
{
    uint8_t out;
    if (qel_i2c_read(tb.bus.get(), TB_ADDR, TB_OUTPUT, &out) < 0)
        return -1;
    out = v ? uint8_t(out | 1u << line) : uint8_t(out & ~(1u << line));
    return qel_i2c_write(tb.bus.get(), TB_ADDR, TB_OUTPUT, out) < 0 ? -1 : 0;
}

int tb_get_input(test_board &tb, int line, int *v)
{
    uint8_t in;
    if (qel_i2c_read(tb.bus.get(), TB_ADDR, TB_INPUT, &in) < 0)
        return -1;
    *v = (in >> line) & 1;
    return 0;
}

class pin_test
{
  public:
    pin_test(qel_plt_handle *db, int phy, test_board &tb, qel_sff_select_handle *s)
        : db_(db), phy_(phy), tb_(tb), s_(s)
    {
    }

    // Each returns -1 after the message of an error that ends the test.
    int present();
    int status_line(int line, const char *name, int (*read)(qel_sff_select_handle *, uint32_t *));
    int read_cage_facts();
    int as0();
    int as1();
    int tx_disable();
    bool any_failed() const { return any_failed_; }

  private:
    // A failed check: its message, and the pin under test fails.
    __attribute__((format(printf, 2, 3))) void check_failed(const char *fmt, ...)
    {
        va_list ap;
        va_start(ap, fmt);
        vfprintf(stderr, fmt, ap);
        va_end(ap);
        pin_failed_ = true;
    }
    // An error that ends the test: its message, errno kept for the closing line.
    __attribute__((format(printf, 2, 3))) int error(const char *fmt, ...)
    {
        int err = errno;
        va_list ap;
        va_start(ap, fmt);
        vfprintf(stderr, fmt, ap);
        va_end(ap);
        return qel::fail_with(err);
    }
    void begin(const char *name)
    {
        printf("Testing %s pin for phy%d\n", name, phy_);
        pin_failed_ = false;
    }
    void done(const char *name)
    {
        printf("Done testing %s pin for phy%d %s\n", name, phy_, pin_failed_ ? "FAIL" : "PASS");
        any_failed_ = any_failed_ || pin_failed_;
    }
    int rate_select(int line, const char *name, const char *pin_name,
                    int (*set)(qel_sff_select_handle *, int));

    qel_plt_handle *db_;
    int phy_;
    test_board &tb_;
    qel_sff_select_handle *s_;
    const char *type_ = nullptr;
    bool rs0_described_ = false;
    bool rs1_described_ = false;
    bool pin_failed_ = false;
    bool any_failed_ = false;
};

int pin_test::present()
{
    begin("present");
    int present = 0; // as the selection found it, with every output still high
    if (qel_sff_present(s_, &present) < 0)
        return error("Error detecting presence of sfp for phy%d\n", phy_);
    if (present)
        check_failed("SFP reporting present when present not set on phy%d\n", phy_);
    if (tb_set_output(tb_, TB_PRESENT, 0) < 0)
        return error("Error setting present pin of sfp for phy%d\n", phy_);
    present = -1; // read the line afresh
    if (qel_sff_present(s_, &present) < 0)
        return error("Error detecting presence of sfp for phy%d\n", phy_);
    if (!present)
        check_failed("SFP reporting not present when present is set on phy%d\n", phy_);
    done("present");
    return 0;
}

// tx_fault and rx_los: driven low, then high. A line the board does not provide reads as
// the level driven.
int pin_test::status_line(int line, const char *name,
                          int (*read)(qel_sff_select_handle *, uint32_t *))
{
    begin(name);
    for (int level = 0; level <= 1; level++) {
        if (tb_set_output(tb_, line, level) < 0)
            return error("Error setting %s pin of sfp for phy%d\n", name, phy_);
        uint32_t v;
        if (read(s_, &v) < 0) {
            if (errno != EOPNOTSUPP)
                return error("Error detecting %s of sfp for phy%d\n", name, phy_);
            if (level == 0)
                fprintf(stderr, "Pin %s not supported for phy%d\n", name, phy_);
            v = uint32_t(level);
        }
        if (level == 0 && v == 1)
            check_failed("SFP reporting %s when %s not set on phy%d\n", name, name, phy_);
        if (level == 1 && v == 0)
            check_failed("SFP reporting not %s when %s is set on phy%d\n", name, name, phy_);
    }
    done(name);
    return 0;
}

int pin_test::read_cage_facts()
{
    rs0_described_ = board::me_getf(db_, "phy%d.pin.rate_select_0", phy_) != nullptr;
    rs1_described_ = board::me_getf(db_, "phy%d.pin.rate_select_1", phy_) != nullptr;
    type_ = board::me_getf(db_, "phy%d.type", phy_);
    if (!type_) {
        errno = ENOENT;
        return error("Error reading phy%d.type\n", phy_);
    }
    return 0;
}

// A rate select line the database describes: set it through the library, 1 then 0, and read
// it on the test board.
int pin_test::rate_select(int line, const char *name, const char *pin_name,
                          int (*set)(qel_sff_select_handle *, int))
{
    for (int level = 1; level >= 0; level--) {
        if (set(s_, level) < 0)
            return error("Error setting %s (%s) of sfp for phy%d\n", name, pin_name, phy_);
        int v;
        if (tb_get_input(tb_, line, &v) < 0)
            return error("Error getting %s pin of sfp for phy%d\n", name, phy_);
        if (level == 1 && v == 0)
            check_failed("TB reporting not %s when %s is set on phy%d\n", name, name, phy_);
        if (level == 0 && v == 1)
            check_failed("TB reporting %s when %s is not set on phy%d\n", name, name, phy_);
    }
    return 0;
}

int pin_test::as0()
{
    begin("as0");
    if (rs0_described_) {
        if (rate_select(TB_AS0, "as0", "rate_select_0", qel_sff_rate_select_0) < 0)
            return -1;
    } else {
        // An SFP+ cage must drive rate select 0; on an SFP cage the line must stay low.
        if (strcmp(type_, "SFP+") == 0)
            check_failed("ERROR Pin as0 not supported in platform data for SFP+ phy%d\n", phy_);
        else
            fprintf(stderr, "Pin as0 not supported in platform data for SFP phy%d\n", phy_);
        int v;
        if (tb_get_input(tb_, TB_AS0, &v) < 0)
            return error("Error getting as0 pin of sfp for phy%d\n", phy_);
        fprintf(stderr, "TB reporting as0 %d for phy%d\n", v, phy_);
        if (strcmp(type_, "SFP") == 0 && v)
            check_failed("TB reporting as0 %d for SFP phy%d\n", v, phy_);
    }
    done("as0");
    return 0;
}

int pin_test::as1()
{
    begin("as1");
    if (rs1_described_) {
        if (rate_select(TB_AS1, "as1", "rate_select_1", qel_sff_rate_select_1) < 0)
            return -1;
    } else {
        fprintf(stderr, "Pin as1 not supported in platform data for phy%d\n", phy_);
        int v;
        if (tb_get_input(tb_, TB_AS1, &v) < 0)
            return error("Error getting as1 pin of sfp for phy%d\n", phy_);
        fprintf(stderr, "TB reporting as1 %d for phy%d\n", v, phy_);
    }
    done("as1");
    return 0;
}

int pin_test::tx_disable()
{
    begin("tx_disable");
    if (qel_sff_tx_disable(s_, 1) < 0) {
        if (errno != EOPNOTSUPP)
            return error("Error setting tx_disable of sfp for phy%d\n", phy_);
        fprintf(stderr, "Pin tx_disable not supported for phy%d\n", phy_);
        done("tx_disable");
        return 0;
    }
    int v;
    if (tb_get_input(tb_, TB_TX_DISABLE, &v) < 0)
        return error("Error getting tx_disable pin of sfp for phy%d\n", phy_);
    if (v == 0)
        check_failed("TB reporting not tx_disable when tx_disable is set on phy%d\n", phy_);
    if (qel_sff_tx_disable(s_, 0) < 0)
        return error("Error setting tx_disable of sfp for phy%d\n", phy_);
    if (tb_get_input(tb_, TB_TX_DISABLE, &v) < 0)
        return error("Error getting tx_disable pin of sfp for phy%d\n", phy_);
    if (v == 1)
        check_failed("TB reporting tx_disable when tx_disable is not set on phy%d\n", phy_);
    done("tx_disable");
    return 0;
}

// 0 when the test ran to its end; -1 after the message of the error that ended it.
int run_test(qel_plt_handle *db, int phy)
{
    test_board_ptr tb = open_test_board(phy);
    if (!tb) {
        int err = errno;
        fprintf(stderr, "Error opening the SFP DVT test board for phy%d %s\n", phy, strerror(err));
        return qel::fail_with(err);
    }
    board::sff_ptr cages{qel_sff_open()};
    board::sff_select_ptr s{cages ? qel_sff_select(cages.get(), phy) : nullptr};
    if (!s) {
        int err = errno;
        fprintf(stderr, "Error opening sff for phy%d\n", phy);
        return qel::fail_with(err);
    }
    pin_test t(db, phy, *tb, s.get());
    if (t.present() < 0 || t.status_line(TB_TX_FAULT, "tx_fault", qel_sff_tx_fault) < 0 ||
        t.status_line(TB_RX_LOS, "rx_los", qel_sff_rx_los) < 0 || t.read_cage_facts() < 0 ||
        t.as0() < 0 || t.as1() < 0 || t.tx_disable() < 0)
        return -1;
    printf("Done testing pins for phy%d %s\n", phy, t.any_failed() ? "FAIL" : "PASS");
    s.reset();
    cages.reset();
    close_test_board(tb);
    return 0;
}

} // namespace

int sff_test_board_pins(qel_plt_handle *db, int phy)
{
    if (run_test(db, phy) < 0) {
        fprintf(stderr, "Error with sfp DVT board test for phy%d %s\n", phy, strerror(errno));
        return 1;
    }
    return 0;
}
