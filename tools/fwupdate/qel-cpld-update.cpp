// qel-cpld-update: brings the main CPLD and the CPLDs of the plug-in modules to the newest
// compatible image of the firmware directory, programmed with ispvme on the host or the NPU.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fwu_common.h"

namespace
{

// Walks the base CPLD and then slots A to D, and programs those whose running version is below
// that of the best matching image. For each slot find_device fills a cpld_dev from the platform
// database, and update_device reads the running version, picks the image and runs ispvme. run_ctx
// carries the options, the counters and the I2C bus finding from one step to the next. The first
// error ends the run with status 1, and devices programmed before it stay programmed.
void usage(const char *prog)
{
    printf("Usage: %s [options]\n\nOptions:\n"
           "  -f           Force updates.\n"
           "  -r           Print running versions.\n"
           "  -l           Print file versions.\n"
           "  -h           Display this help information.\n\n"
           "Returns 0 for no update or a successful update that does not need a power cycle\n"
           "        1 for error\n"
           "        2 for successful update and A/C power cycle needed.\n",
           prog);
}

// One CPLD: the base (slot 0) or the module of slot A to D.
struct cpld_dev {
    char slot = 0;
    // Set for a base CPLD that the database lists under cpu0 instead of npu0; bus and addr are
    // filled in only then.
    bool i2c = false;
    int bus = 0, addr = 0;
    // May be null after find_device; update_device then skips the device without an error.
    const char *partno = nullptr;
    // When null, no image counts as compatible, so find_image fails.
    const char *revision = nullptr;
};

struct run_ctx {
    const char *prog;
    fwu_options opts;
    std::string dir; // the image directory
    qel_plt_handle *db;
    bool i2c_bus_lowered = false; // the I2C CPLD's bus was found 2 below its key
    int updated = 0;
    int power_cycles = 0;
};

// Slot 'A' with "assembly.partno" gives "npu0.slotA.assembly.partno"; slot 0 gives
// "npu0.assembly.partno".
std::string slot_key(char slot, const char *rest)
{
    return slot ? std::string("npu0.slot") + slot + "." + rest : std::string("npu0.") + rest;
}

// Fills in the device; false when it is not on this board.
bool find_device(run_ctx &c, char slot, cpld_dev *d)
{
    d->slot = slot;
    if (slot) {
        std::string key = std::string("npu0.cpld") + slot + ".location";
        // Only the presence of the location key matters here; its value is not used.
        if (!qel_plt_get(c.db, key.c_str()))
            return false;
    } else if (!qel_plt_get(c.db, "npu0.cpld.location")) {
        // Without an NPU entry the base CPLD may sit on the host's I2C bus. %i takes decimal and
        // 0x numbers, so "i2c1:5:0x60" gives bus 5 and address 96.
        const char *loc = qel_plt_get(c.db, "cpu0.cpld.location");
        if (!loc || sscanf(loc, "i2c1:%i:%i", &d->bus, &d->addr) != 2)
            return false;
        d->i2c = true;
    }
    d->revision = qel_plt_get(c.db, slot_key(slot, "assembly.revision").c_str());
    d->partno = qel_plt_get(c.db, slot_key(slot, "assembly.partno").c_str());
    return true;
}

// Like the other two fail helpers, this prints partno with %s, so it may be called only after
// update_device has ruled out a null part number.
void fail_running(const run_ctx &c, const cpld_dev &d)
{
    fprintf(stderr, "%s: Error getting running cpld version. %s\n", c.prog, d.partno);
}

void fail_file(const run_ctx &c, const cpld_dev &d)
{
    fprintf(stderr, "%s: Error getting file cpld version. %s\n", c.prog, d.partno);
}

void fail_update(const run_ctx &c, const cpld_dev &d)
{
    fprintf(stderr, "%s: Error updating CPLD. %s\n", c.prog, d.partno);
}

// One SMBus read of the CPLD on the host's I2C bus; the bus may sit 2 below the key's number.
// A failed read gives version 0.
bool read_i2c_version(run_ctx &c, cpld_dev &d, uint32_t *version)
{
    int bus = c.i2c_bus_lowered ? d.bus - 2 : d.bus;
    qel::handle_ptr<qel_eeprom_handle, qel_eeprom_close> h{qel_eeprom_open(bus, 8, d.addr)};
    // A key naming bus 5 is retried on bus 3. The test for 2 or more keeps the bus number from
    // going negative.
    if (!h && !c.i2c_bus_lowered && bus >= 2) {
        c.i2c_bus_lowered = true;
        h.reset(qel_eeprom_open(bus - 2, 8, d.addr));
    }
    if (!h)
        return false;
    uint8_t v = 0;
    if (qel_eeprom_smbus_read(h.get(), 0xF1, &v) != 0)
        v = 0;
    *version = v;
    return true;
}

bool read_running_version(run_ctx &c, cpld_dev &d, bool local, uint32_t *version)
{
    if (d.i2c)
        return read_i2c_version(c, d, version);
    fwu_npu_cmd npu = fwu_npu_cmd_for(local);
    std::string cmd;
    if (d.slot) {
        // Module versions need this agent running, on the host in local mode and otherwise on the
        // NPU. pidof is run for its exit status alone, which is non-zero when no such process
        // exists.
        const char *agent = local ? "iesserver" : "NetAgent";
        if (!fwu_format(&cmd, "%spidof %s >/dev/null 2>&1%s", npu.prefix, agent, npu.suffix))
            return false;
        int st = fwu_run(cmd);
        if (st < 0)
            return false;
        if (st != 0) {
            fputs(local ? "iesserver is not running. Cannot get module CPLD versions.\n"
                        : "NetAgent is not running on the NPU. Cannot get module CPLD versions.\n",
                  stderr);
            return false;
        }
    }
    // Room for "-mC" and the terminator; it stays empty for the base CPLD.
    char slot_arg[4] = "";
    if (d.slot)
        snprintf(slot_arg, sizeof slot_arg, "-m%c", d.slot);
    std::string line;
    if (!fwu_format(&cmd, "%sqel-cpld %s 1%s", npu.prefix, slot_arg, npu.suffix) ||
        !fwu_first_line(cmd, &line))
        return false;
    uint32_t v = static_cast<uint32_t>(strtoul(line.c_str(), nullptr, 16));
    // All ones in 16 or 32 bits is taken as a failed read. The version becomes 0, so update_device
    // goes on to program any image with a version above 0.
    if (v == 0xFFFF || v == 0xFFFFFFFF) {
        fprintf(stderr, "Error reading CPLD version %s\n", slot_arg);
        v = 0;
    }
    *version = v;
    return true;
}

std::string lower(const char *s)
{
    std::string out(s);
    // tolower is undefined for negative values other than EOF, hence the cast to unsigned char.
    for (char &ch : out)
        ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
    return out;
}

// Characters of a listing line: the part number (13), "r", the revision, "_", the version.
constexpr size_t REV_POS = 14;
// The revision takes two digits from 14 and the underscore is at 16, so the version starts at 17.
constexpr size_t VERSION_POS = 17;

// The image file name of a part number, revision and version.
bool image_name(const char *partno, int revision, uint32_t version, std::string *name)
{
    // Revision 3 and version 0x12 end the name in "r03_0x00000012.vme". Lowering the whole name
    // matches the lower-case pattern that find_image lists with.
    if (!fwu_format(name, "%sr%2.2d_0x%8.8x.vme", partno, revision, version))
        return false;
    *name = lower(name->c_str());
    return true;
}

// The newest image whose revision is at or below the assembly's. Lines that are not image
// names as this updater builds them are passed over.
bool find_image(run_ctx &c, const cpld_dev &d, std::string *name, uint32_t *version)
{
    std::string cmd;
    std::vector<std::string> lines;
    // ls -1r sorts names in reverse. With fixed-width revision and version digits, the highest
    // revision comes first and its highest version leads, so the first line that passes is the one
    // wanted.
    if (!fwu_format(&cmd, "cd %s && ls -1r %sr*.vme", c.dir.c_str(), lower(d.partno).c_str()) ||
        !fwu_output_lines(cmd, &lines)) {
        fprintf(stderr, "Error looking for CPLD images in %s.\n", c.dir.c_str());
        fail_file(c, d);
        return false;
    }
    for (const std::string &line : lines) {
        std::string v;
        // The length test must come first, as it covers the reads at REV_POS and REV_POS + 1.
        if (!d.revision || line.size() < VERSION_POS || !isdigit((unsigned char)line[REV_POS]) ||
            !isdigit((unsigned char)line[REV_POS + 1]) ||
            !fwu_cut_version(line, VERSION_POS, 10, &v))
            continue;
        // Two zero-padded digits compare as text just as they do as numbers: for assembly revision
        // "04" an image "05" is skipped and "03" is accepted.
        if (strncmp(line.c_str() + REV_POS, d.revision, 2) > 0)
            continue;
        int rev = (line[REV_POS] - '0') * 10 + (line[REV_POS + 1] - '0');
        uint32_t ver = static_cast<uint32_t>(strtoul(v.c_str(), nullptr, 16));
        std::string built;
        if (!image_name(d.partno, rev, ver, &built) || built != line)
            continue;
        *name = built;
        *version = ver;
        return true;
    }
    fprintf(stderr, "Error finding compatible CPLD image %s %s.\n", d.partno,
            d.revision ? d.revision : "");
    fail_file(c, d);
    return false;
}

void print_version(const cpld_dev &d, const char *which, uint32_t version)
{
    if (d.slot)
        printf("slot%c %s CPLD for %s is version 0x%8.8x\n", d.slot, which, d.partno, version);
    else
        printf("base %s CPLD for %s is version 0x%8.8x\n", which, d.partno, version);
}

bool program(run_ctx &c, const cpld_dev &d, bool local, const std::string &image)
{
    if (d.slot)
        printf("\nUpdating slot%c to cpld %s\n", d.slot, image.c_str());
    else
        printf("\nUpdating to cpld %s\n", image.c_str());
    if (!fwu_copy_image(c.dir, image, local)) {
        fail_update(c, d);
        return false;
    }
    fwu_npu_cmd npu = fwu_npu_cmd_for(local);
    std::string cmd;
    bool built =
        d.slot ? fwu_format(&cmd, "%sispvme -m%c /tmp/%s%s", npu.prefix, d.slot, image.c_str(),
                            npu.suffix)
               : fwu_format(&cmd, "%sispvme /tmp/%s%s", npu.prefix, image.c_str(), npu.suffix);
    // A command that could not be built shares the -1 path with one that could not be run; a
    // positive status means ispvme ran and reported failure.
    int st = built ? fwu_run(cmd) : -1;
    if (st != 0) {
        fputs(st > 0 ? "Error with CPLD update\n" : "Error with attempting CPLD update command\n",
              stderr);
        fail_update(c, d);
        return false;
    }
    return true;
}

// One device; false ends the run with status 1.
bool update_device(run_ctx &c, cpld_dev &d)
{
    if (!d.partno)
        return true;
    // The base board's part number decides this for the modules too, not the module's own.
    bool local = fwu_local_mode(qel_plt_get(c.db, "npu0.assembly.partno"));
    if (!fwu_check_partno(d.partno))
        return false;

    uint32_t running = 0;
    // With -f the running version is not read, so a CPLD that cannot be read can still be
    // programmed.
    if (!c.opts.force && !read_running_version(c, d, local, &running)) {
        fail_running(c, d);
        return false;
    }
    // -r alone returns before find_image, so it works without any image in the directory.
    if (c.opts.running && !c.opts.file) {
        print_version(d, "running", running);
        return true;
    }

    std::string image;
    uint32_t file_version = 0;
    if (!find_image(c, d, &image, &file_version))
        return false;
    if (c.opts.file) {
        print_version(d, "file", file_version);
        if (c.opts.running)
            print_version(d, "running", running);
        return true;
    }

    // Only a higher file version is programmed: running 0x12 stays when the file is 0x11 and is
    // replaced by 0x13. -f lifts this, also for older images.
    if (!c.opts.force && running >= file_version)
        return true;
    // The base CPLD on the NPU side and slots C and D need the power cycle; an I2C base and slots
    // A and B do not. Counting before programming does no harm, since a failure ends the run with
    // status 1.
    if ((!d.slot && !d.i2c) || d.slot == 'C' || d.slot == 'D')
        c.power_cycles++;
    if (!program(c, d, local, image))
        return false;
    c.updated++;
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    run_ctx c{};
    c.prog = argv[0];
    int status;
    if (!fwu_parse_options(argc, argv, usage, &c.opts, &status))
        return status;
    if (!fwu_firmware_dir(c.prog, &c.dir))
        return 1;
    c.dir += "/cpld";
    fwu_db db;
    if (!db.open(c.prog))
        return 1;
    c.db = db.get();

    for (char slot : {'\0', 'A', 'B', 'C', 'D'}) {
        // A fresh device for each slot keeps the base's i2c, bus and addr from carrying over to
        // the modules.
        cpld_dev d;
        if (find_device(c, slot, &d) && !update_device(c, d))
            return 1;
    }
    if (!c.opts.file && !c.opts.running)
        printf("%d CPLDs updated.\n", c.updated);
    // With -l or -r this stays 0, as update_device returns before counting.
    if (c.power_cycles) {
        puts("Power cycle required not just a reboot.");
        return 2;
    }
    return 0;
}
