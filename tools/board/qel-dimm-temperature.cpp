// qel-dimm-temperature: temperatures of the memory modules' JC-42.4 sensors over SMBus.

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>

#include "qel/raii.h"
#include "qelbsp.h"

namespace
{

// Index into the word registers that dimm_temp_read collects in regs.
constexpr uint8_t TEMPERATURE_REG = 5;
// Lies just past those eight words and is read separately, as a single byte.
constexpr uint8_t RESOLUTION_REG = 8;

// Filled by dimm_temp_read. raw is a copy of regs[5] after the byte swap, and resolution is the
// step in degrees that temperature was rounded to.
struct dimm_temp_reading {
    uint16_t raw;
    float resolution;
    float temperature;
    uint16_t regs[8];
};

// The two members belong together: degrees divided by 2 to the power of shift is 0.0625 in every
// row, the weight of the field's lowest bit. For example, 0.25 / 4 = 0.0625.
struct resolution_code {
    float degrees;
    int shift;
};

// Bits 1:0 of the resolution register.
constexpr resolution_code RESOLUTIONS[4] = {{0.5f, 3}, {0.25f, 2}, {0.125f, 1}, {0.0625f, 0}};

// The text holds four %s, so prog is passed four times; keep the two in step.
void usage(const char *prog)
{
    printf("Dump DIMM Temperatures (If Supported)\n"
           "Usage: %s -b bus -d device_addr\n"
           "\n"
           "-b           Linux I2C bus to use. 0-15.\n"
           "-d           DIMM Temperature Sensor I2C device address without the R/W bit."
           "Typical addresses are in the 0x18 - 0x1d range\n"
           "-c           Number of DIMMs with sequential addresses, will dump all temperatures\n"
           "-h           Display this help information.\n"
           "\n"
           "Per Platform Usage\n"
           "If Running on the NPU:\n"
           "  one-unit board:    %s -b 0 -d 0x18 -c 1\n"
           "  two-unit board:    %s -b 0 -d 0x18 -c 2\n"
           "If Running on the x86:\n"
           "  one-unit board:    not supported\n"
           "  two-unit board:    %s -b 0 -d 0x18 -c 4\n",
           prog, prog, prog, prog);
}

const struct option long_options[] = {
    {"help", no_argument, nullptr, 'h'},
    {"bus", required_argument, nullptr, 'b'},
    {"device", required_argument, nullptr, 'd'},
    {"count", required_argument, nullptr, 'c'},
    {nullptr, 0, nullptr, 0},
};

// The temperature field is bits 12:0, two's complement; the bits below the resolution are not
// significant.
float temperature_of(uint16_t raw, const resolution_code &res)
{
    // Drops bits 15:13, which are not part of the temperature. With raw 0xC1A0 the field is 0x1A0
    // = 416; at shift 2 that is 104 steps of 0.25, or 26.0 degrees.
    int field = raw & 0x1FFF;
    // Bit 12 is the sign. A field of 0x1FF0 becomes -16, which at shift 2 is -4 steps of 0.25, or
    // -1.0 degree.
    if (field & 0x1000)
        field -= 0x2000;
    // Relies on the right shift of a negative int keeping its sign, so values below zero round
    // downwards: -15 >> 2 is -4.
    return float(field >> res.shift) * res.degrees;
}

// Returns -1 if the open or any read fails. The reading is then zeroed or partly filled, with
// temperature still 0, so callers must check the result before using it.
int dimm_temp_read(uint32_t bus, int offset_bits, int address, dimm_temp_reading *reading)
{
    *reading = {};
    qel::handle_ptr<qel_eeprom_handle, qel_eeprom_close> h{
        qel_eeprom_open(bus, offset_bits, address)};
    if (!h)
        return -1;
    for (uint8_t reg = 0; reg < 8; reg++) {
        uint16_t word;
        if (qel_eeprom_smbus_read_word(h.get(), reg, &word) < 0)
            return -1;
        // SMBus delivers the low byte first; the sensor sends its high byte first.
        reading->regs[reg] = uint16_t(word << 8 | word >> 8);
    }
    uint8_t code;
    if (qel_eeprom_smbus_read(h.get(), RESOLUTION_REG, &code) < 0)
        return -1;
    // The mask keeps the index within the four rows whatever the other bits of the register hold.
    const resolution_code &res = RESOLUTIONS[code & 3];
    reading->raw = reading->regs[TEMPERATURE_REG];
    reading->resolution = res.degrees;
    reading->temperature = temperature_of(reading->raw, res);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // -1 and 255 mark a bus and an address that were not given; the check after the loop relies on
    // them.
    int bus = -1, address = 255, count = 1;
    int c;
    while ((c = getopt_long(argc, argv, "b:d:c:h", long_options, nullptr)) != -1) {
        switch (c) {
        case 'b':
            bus = int(strtol(optarg, nullptr, 0));
            break;
        case 'd':
            address = int(strtol(optarg, nullptr, 0));
            break;
        case 'c':
            count = int(strtol(optarg, nullptr, 0));
            break;
        case 'h':
            usage(argv[0]);
            return 0;
        default:
            usage(argv[0]);
            return 1;
        }
    }
    if (bus == -1 || address == 255) {
        puts("Invalid Bus or Bus Address");
        return 1;
    }
    // Slots sit at consecutive addresses: -d 0x18 -c 2 reads 0x18, then 0x19. The first failure
    // ends the run with status 1, and a count of 0 or less prints nothing and succeeds.
    for (int slot = 0; slot < count; slot++) {
        dimm_temp_reading reading;
        if (dimm_temp_read(uint32_t(bus), 8, address + slot, &reading) < 0) {
            fprintf(stderr, "Error with dimm_temp_read bus %d busaddr 0x%2.2x\n", bus,
                    address + slot);
            return 1;
        }
        printf("DIMM Slot: %d, Temperature (C): %f, Raw Value: 0x%x, Resolution (C): %f\n", slot,
               reading.temperature, reading.raw, reading.resolution);
    }
    return 0;
}
