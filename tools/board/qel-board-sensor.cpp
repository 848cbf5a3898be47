// qel-board-sensor: readings of the one-unit board's sensor MCU, in a fixed order, and the
// clearing of its latched flags.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <getopt.h>

#include "qel/raii.h"
#include "qelbsp.h"

namespace
{

// The MCU variant with inlet and outlet sensors and no CPU or NPU reading.
constexpr uint32_t BLOCK_INLET_OUTLET = 0xB082;

// Prints to standard output for -h and for a bad option alike; main picks the exit status, 0 or 1.
void usage(const char *prog)
{
    printf("Usage: %s options\n\n"
           "  -a     All print options.\n"
           "  -v     Print CPLD version.\n"
           "  -b     Print CPLD block ID.\n"
           "  -c     Print CPU temperature.\n"
           "  -n     Print NPU temperature.\n"
           "  -i     Print Inlet/Outlet temperature.\n"
           "  -m     Print minimum fan speed.\n"
           "  -f     Print fan 0 speed.\n"
           "  -g     Print fan 0 under speed error flag.\n"
           "  -o     Clear fan 0 under speed error flag.\n"
           "  -j     Print fan 1 speed.\n"
           "  -k     Print fan 1 under speed error flag.\n"
           "  -l     Clear fan 1 under speed error flag.\n"
           "  -r     Print reset flag 0.\n"
           "  -s     Clear reset flag 0.\n"
           "  -t     Print reset flag 1.\n"
           "  -u     Clear reset flag 1.\n"
           "  -p     Print power supply good flags.\n"
           "  -h     Display this help information.\n",
           prog);
}

// Every long name carries the letter of its short form with a null flag pointer, so getopt_long
// returns the same code for both spellings and main needs one switch. The zero entry ends the
// table for getopt_long.
const struct option long_options[] = {
    {"all", no_argument, nullptr, 'a'},
    {"version", no_argument, nullptr, 'v'},
    {"blockid", no_argument, nullptr, 'b'},
    {"cpu-temp", no_argument, nullptr, 'c'},
    {"npu-temp", no_argument, nullptr, 'n'},
    {"inlet-temp", no_argument, nullptr, 'i'},
    {"min-fan-speed", no_argument, nullptr, 'm'},
    {"fan0-speed", no_argument, nullptr, 'f'},
    {"fan0-flag", no_argument, nullptr, 'g'},
    {"clear-fan0-flag", no_argument, nullptr, 'o'},
    {"fan1-speed", no_argument, nullptr, 'j'},
    {"fan1-flag", no_argument, nullptr, 'k'},
    {"clear-fan1-flag", no_argument, nullptr, 'l'},
    {"reset-flag0", no_argument, nullptr, 'r'},
    {"clear-flag0", no_argument, nullptr, 's'},
    {"reset-flag1", no_argument, nullptr, 't'},
    {"clear-flag1", no_argument, nullptr, 'u'},
    {"power", no_argument, nullptr, 'p'},
    {"help", no_argument, nullptr, 'h'},
    {nullptr, 0, nullptr, 0},
};

// What the command line asked for, each field 0 or 1. Every field is a plain int so that the
// single pointer type int requests::* can reach any of them from OPTION_REQUESTS. With nothing
// set, report prints nothing and returns 0.
struct requests {
    int version = 0, block_id = 0, cpu_temp = 0, npu_temp = 0, inlet_temp = 0, min_fan = 0;
    int fan0_speed = 0, fan0_flag = 0, fan1_speed = 0, fan1_flag = 0;
    int reset_flag0 = 0, reset_flag1 = 0, power = 0;
    // Kept apart from the print requests because these change state in the MCU.
    int clear_fan0 = 0, clear_fan1 = 0, clear_reset0 = 0, clear_reset1 = 0;

    // Sets the print requests and leaves the clear_ fields alone, so -a by itself never resets a
    // latched flag; -a -o prints everything and also clears the fan 0 flag.
    void all_prints()
    {
        version = block_id = cpu_temp = npu_temp = inlet_temp = min_fan = 1;
        fan0_speed = fan0_flag = fan1_speed = fan1_flag = 1;
        reset_flag0 = reset_flag1 = power = 1;
    }
};

// The request each option other than -a and -h sets.
constexpr struct {
    int option;
    // A pointer to member names the field without an object; main applies it to its own requests
    // with want.*flag.
    int requests::*flag;
} OPTION_REQUESTS[] = {
    {'v', &requests::version},      {'b', &requests::block_id},     {'c', &requests::cpu_temp},
    {'n', &requests::npu_temp},     {'i', &requests::inlet_temp},   {'m', &requests::min_fan},
    {'f', &requests::fan0_speed},   {'g', &requests::fan0_flag},    {'o', &requests::clear_fan0},
    {'j', &requests::fan1_speed},   {'k', &requests::fan1_flag},    {'l', &requests::clear_fan1},
    {'r', &requests::reset_flag0},  {'s', &requests::clear_reset0}, {'t', &requests::reset_flag1},
    {'u', &requests::clear_reset1}, {'p', &requests::power},
};

// Finds the field for an option letter by a linear search. A letter outside the table gives
// nullptr, and so does the '?' that getopt_long returns for an unknown option; main answers both
// with the usage text.
int requests::*request_of(int option)
{
    for (const auto &o : OPTION_REQUESTS) {
        if (o.option == option)
            return o.flag;
    }
    return nullptr;
}

// Reports a failed library call; the run ends with status 1.
int failed(const char *call)
{
    // Reads errno, so it has to be called straight after the failing call, before anything else
    // can change the value. The 1 it returns is handed up through report and main as the exit
    // status.
    fprintf(stderr, "Error with %s %s\n", call, strerror(errno));
    return 1;
}

// Works through the requests in the order written here, whatever their order on the command line.
// The first failure ends the run: lines already printed stay, and later readings and clears are
// not attempted.
int report(qel_eeprom_handle *h, const requests &want, uint32_t block)
{
    // Scratch variables shared by all the readings; each block fills them through its call and
    // prints them only after that call has succeeded.
    float t1, t2;
    int v, v2;
    if (want.version) {
        uint32_t version;
        if (qel_tarn_sensor_read_version(h, &version) < 0)
            return failed("qel_tarn_sensor_read_version");
        printf("CPLD VERSION 0x%8.8x\n", version);
    }
    // Needs no library call, since main has already read the ID to learn the variant.
    if (want.block_id)
        printf("CPLD BLOCKID 0x%8.8x\n", block);
    if (want.cpu_temp) {
        if (qel_tarn_sensor_read_cpu_temperature(h, &t1) < 0)
            return failed("qel_tarn_sensor_read_cpu_temperature");
        printf("CPU Temperature %f\n", t1);
    }
    if (want.npu_temp) {
        if (qel_tarn_sensor_read_npu_temperature(h, &t1) < 0)
            return failed("qel_tarn_sensor_read_npu_temperature");
        printf("NPU Temperature %f\n", t1);
    }
    if (want.inlet_temp) {
        // On this variant one call delivers both temperatures, so an inlet request prints two
        // lines; the other variants print the inlet line alone.
        if (block == BLOCK_INLET_OUTLET) {
            // The first value is the outlet sensor's, the second the inlet's.
            if (qel_tarn_80_sensor_read_temperature(h, &t1, &t2) < 0)
                return failed("qel_tarn_80_sensor_read_temperature");
            printf("INLET Temperature %f\n", t2);
            printf("OUTLET Temperature %f\n", t1);
        } else {
            if (qel_tarn_sensor_read_inlet_temperature(h, &t1) < 0)
                return failed("qel_tarn_sensor_read_inlet_temperature");
            printf("INLET Temperature %f\n", t1);
        }
    }
    if (want.min_fan) {
        if (qel_tarn_sensor_read_minimum_fan_speed(h, &v) < 0)
            return failed("qel_tarn_sensor_read_minimum_fan_speed");
        printf("Minimum Fan speed %d\n", v);
    }
    if (want.fan0_speed) {
        if (qel_tarn_sensor_read_fan0_speed(h, &v) < 0)
            return failed("qel_tarn_sensor_read_fan0_speed");
        printf("Fan 0 speed %d\n", v);
    }
    // The flag is read before the clear below, so -g -o prints the state from before the clear. If
    // the read fails, the function returns and the latched flag is left as it was.
    if (want.fan0_flag) {
        if (qel_tarn_sensor_read_fan0_under_flag(h, &v) < 0)
            return failed("qel_tarn_sensor_read_fan0_under_flag");
        printf("Fan 0 under speed flag %d\n", v);
    }
    // The && keeps the library call from running unless the clear was requested. A successful
    // clear prints nothing.
    if (want.clear_fan0 && qel_tarn_sensor_clear_fan0_under_flag(h) < 0)
        return failed("qel_tarn_sensor_clear_fan0_under_flag");
    if (want.fan1_speed) {
        if (qel_tarn_sensor_read_fan1_speed(h, &v) < 0)
            return failed("qel_tarn_sensor_read_fan1_speed");
        printf("Fan 1 speed %d\n", v);
    }
    // Same order as for fan 0: print the latched value first, then clear it.
    if (want.fan1_flag) {
        if (qel_tarn_sensor_read_fan1_under_flag(h, &v) < 0)
            return failed("qel_tarn_sensor_read_fan1_under_flag");
        printf("Fan 1 under speed flag %d\n", v);
    }
    if (want.clear_fan1 && qel_tarn_sensor_clear_fan1_under_flag(h) < 0)
        return failed("qel_tarn_sensor_clear_fan1_under_flag");
    // Both reset flags follow the same read-then-clear order, so asking for -r -s reports the flag
    // before it is wiped.
    if (want.reset_flag0) {
        if (qel_tarn_sensor_read_reset_flag0(h, &v) < 0)
            return failed("qel_tarn_sensor_read_reset_flag0");
        printf("Reset flag 0 %d\n", v);
    }
    if (want.clear_reset0 && qel_tarn_sensor_clear_reset_flag0(h) < 0)
        return failed("qel_tarn_sensor_clear_reset_flag0");
    if (want.reset_flag1) {
        if (qel_tarn_sensor_read_reset_flag1(h, &v) < 0)
            return failed("qel_tarn_sensor_read_reset_flag1");
        printf("Reset flag 1 %d\n", v);
    }
    if (want.clear_reset1 && qel_tarn_sensor_clear_reset_flag1(h) < 0)
        return failed("qel_tarn_sensor_clear_reset_flag1");
    // One call fills both values, the internal supply's flag in v and the external one's in v2.
    if (want.power) {
        if (qel_tarn_sensor_read_power_supplies_good(h, &v, &v2) < 0)
            return failed("qel_tarn_sensor_read_power_supplies_good");
        printf("Power supply good flags internal %d external %d\n", v, v2);
    }
    return 0;
}

} // namespace

// Collects all options before opening the sensor, so a bad option or -h ends the run without
// touching the MCU, even when valid requests came before it.
int main(int argc, char **argv)
{
    requests want;
    int c;
    // No letter is followed by a colon, so none takes an argument and letters can be joined, as in
    // -fg.
    while ((c = getopt_long(argc, argv, "avbcnimfgojklrstuph", long_options, nullptr)) != -1) {
        switch (c) {
        case 'a':
            want.all_prints();
            break;
        case 'h':
            usage(argv[0]);
            return 0;
        default:
            // The table decides which letters are valid here; a new request needs its entry there,
            // its letter in the option string and a long name, but no new case.
            if (int requests::*flag = request_of(c)) {
                want.*flag = 1;
                break;
            }
            usage(argv[0]);
            return 1;
        }
    }
    // The owner closes the handle on every return below, including those after a failed reading.
    qel::handle_ptr<qel_eeprom_handle, qel_eeprom_close> h{qel_tarn_sensor_open()};
    if (!h)
        return failed("qel_tarn_sensor_open");
    // Read on every run, not just for -b, because both the filter below and the inlet reading in
    // report depend on the variant.
    uint32_t block;
    if (qel_tarn_sensor_read_block_id(h.get(), &block) < 0)
        return failed("qel_tarn_sensor_read_block_id");
    // This variant has neither reading, so the requests are dropped silently, even an explicit -c
    // or -n. With -a the run then goes on to the remaining readings instead of stopping at these.
    if (block == BLOCK_INLET_OUTLET)
        want.cpu_temp = want.npu_temp = 0;
    return report(h.get(), want, block);
}
