// qel-poe: version and power setting (AT or AF) of the PoE MCU.

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <getopt.h>
#include <strings.h>

#include "qel/raii.h"
#include "qelbsp.h"

namespace
{

constexpr int MCU_ADDRESS = 0x40;
constexpr uint8_t VERSION_REG = 0xF1;
constexpr uint8_t POWER_REG = 0xF5;
// The same two values serve both directions: -a writes them and show compares the byte read back
// with them.
constexpr uint8_t POWER_AT = 1;
constexpr uint8_t POWER_AF = 0;

// The MCU sits on bus 4 of most boards and on bus 2 of the others: the first failed open
// moves the run to the bus two below.
int current_bus = 4;

void usage(const char *prog)
{
    printf("Usage:\n%s [options] [commands]\n\n"
           "Options:\n"
           "  -e, --all                            display information\n\n"
           "Commands:\n"
           "  -a, --max-power=VALUE                set max power to AT or AF.\n\n"
           "  -h, --help                           show this help message and exit\n",
           prog);
}

const struct option long_options[] = {
    {"all", no_argument, nullptr, 'e'},
    {"max-power", required_argument, nullptr, 'a'},
    {"help", no_argument, nullptr, 'h'},
    {nullptr, 0, nullptr, 0},
};

using mcu_handle = qel::handle_ptr<qel_eeprom_handle, qel_eeprom_close>;

// Tries the current bus, then the one two below, and returns an empty handle when both opens fail,
// so callers must test it. errno then comes from the second attempt.
mcu_handle open_mcu()
{
    mcu_handle h{qel_eeprom_open(uint32_t(current_bus), 8, MCU_ADDRESS)};
    if (!h) {
        // Changed before the retry and kept for the rest of the run: once bus 4 has failed, later
        // calls start at bus 2.
        current_bus -= 2;
        h.reset(qel_eeprom_open(uint32_t(current_bus), 8, MCU_ADDRESS));
    }
    return h;
}

// Each transfer opens its own handle and closes it on return, so nothing stays open between the
// two reads of show. Rely on *value only when the result is 0.
int mcu_i2c_read(uint8_t reg, uint8_t *value)
{
    mcu_handle h = open_mcu();
    if (!h)
        return -1;
    return qel_eeprom_smbus_read(h.get(), reg, value) < 0 ? -1 : 0;
}

int mcu_i2c_write(uint8_t reg, uint8_t value)
{
    mcu_handle h = open_mcu();
    if (!h)
        return -1;
    return qel_eeprom_smbus_write(h.get(), reg, value) < 0 ? -1 : 0;
}

// Returns an exit status. The version is printed before the power register is read, so a failure
// of the second read still leaves the version line on the output.
int show()
{
    uint8_t version, power;
    if (mcu_i2c_read(VERSION_REG, &version) < 0) {
        fprintf(stderr, "Error with mcu_i2c_read %s\n", strerror(errno));
        return 1;
    }
    printf("MCU version 0x%2.2x\n", version);
    if (mcu_i2c_read(POWER_REG, &power) < 0) {
        fprintf(stderr, "Error with mcu_i2c_read %s\n", strerror(errno));
        return 1;
    }
    // A byte other than 0 or 1 is reported as Invalid but is not a failure: the exit status stays
    // 0.
    if (power == POWER_AF)
        puts("MCU PoE power setting AF");
    else if (power == POWER_AT)
        puts("MCU PoE power setting AT");
    else
        puts("MCU PoE power setting Invalid");
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // set is kept apart from setting because AF is 0, which could not be told from no request at
    // all.
    int display = 0, set = 0;
    uint8_t setting = 0;
    int c;
    while ((c = getopt_long(argc, argv, "a:eh", long_options, nullptr)) != -1) {
        switch (c) {
        case 'a':
            // Case does not matter. A wrong value ends the run here, before the MCU is accessed,
            // since the write waits until all options are parsed.
            if (strcasecmp(optarg, "AT") == 0) {
                setting = POWER_AT;
            } else if (strcasecmp(optarg, "AF") == 0) {
                setting = POWER_AF;
            } else {
                fprintf(stderr, "Value must be AT or AF\n");
                return 1;
            }
            set = 1;
            break;
        case 'e':
            display = 1;
            break;
        case 'h':
            usage(argv[0]);
            return 0;
        default:
            usage(argv[0]);
            return 1;
        }
    }
    // The write goes before the display, so -a AT -e shows the setting as read after the write.
    if (set && mcu_i2c_write(POWER_REG, setting) < 0) {
        fprintf(stderr, "Error with mcu_i2c_write %s\n", strerror(errno));
        return 1;
    }
    if (!display)
        return 0;
    return show();
}
