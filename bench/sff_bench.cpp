// Cost of selecting a QSFP module: qel_sff_select of the default board's QSFP28 cage (its
// presence line, the bus open, then the identifier, the page byte and 255 single-byte reads
// through the main CPLD's I2C master) against its floor, the same 256 reads with qel_i2c_read
// on a bus already open. Runs under boardsim on sim/boards/default.yaml (sff_bench.sh).

#include <cstdio>
#include <cstdlib>

#include "qelbsp.h"

namespace
{

constexpr int QSFP_PHY = 4;
constexpr uint32_t QSFP_BUS = 18;
constexpr uint8_t MODULE_ADDR = 0x50;
constexpr int SELECTS = 20;
constexpr int MODULE_BYTES = 256;

[[noreturn]] void fail(const char *what)
{
    perror(what);
    exit(1);
}

} // namespace

int main()
{
    qel_sff_handle *h = qel_sff_open();
    if (!h)
        fail("qel_sff_open");
    uint64_t t0 = qel_tickcount_us();
    for (int i = 0; i < SELECTS; i++) {
        qel_sff_select_handle *s = qel_sff_select(h, QSFP_PHY);
        if (!s)
            fail("qel_sff_select");
        qel_sff_select_close(s);
    }
    uint64_t t1 = qel_tickcount_us();
    qel_i2c_handle *bus = qel_i2c_open(QSFP_BUS);
    if (!bus)
        fail("qel_i2c_open");
    for (int i = 0; i < SELECTS; i++)
        for (int off = 0; off < MODULE_BYTES; off++) {
            uint8_t v;
            if (qel_i2c_read(bus, MODULE_ADDR, uint8_t(off), &v) < 0)
                fail("qel_i2c_read");
        }
    uint64_t t2 = qel_tickcount_us();
    qel_i2c_close(bus);
    qel_sff_close(h);
    double select_ms = double(t1 - t0) / 1000.0 / SELECTS;
    double floor_ms = double(t2 - t1) / 1000.0 / SELECTS;
    printf("QSFP28 module select on the simulator (main CPLD I2C master):\n");
    printf("  qel_sff_select         %.2f ms\n", select_ms);
    printf("  %d x qel_i2c_read     %.2f ms (the floor)\n", MODULE_BYTES, floor_ms);
    printf("  ratio                  %.2f\n", select_ms / floor_ms);
    return 0;
}
