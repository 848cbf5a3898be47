// mvl3610burn: brings up one 88X3610 PHY over MDIO and updates its flash.
//
// Releases the hardware resets of the board's 3610 PHYs through the CPLD bits the platform
// database names, checks a PHY's identity, prints the version of its running firmware and
// writes a new image into the flash attached to it. The register work is the PHY control
// layer's; this file is the tool around it.

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <getopt.h>

#include "mtd_api.h"
#include "mtd_regs.h"
#include "qel/raii.h"
#include "qelbsp.h"

namespace
{

constexpr uint32_t MVL3610_PHY_ID = 0x002B0BF0;
constexpr int PROBE_ATTEMPTS = 50;
constexpr uint32_t PROBE_WAIT_MS = 100;

enum { RESET_ALL = 1, RESET_BASEBOARD = 2 };

volatile sig_atomic_t stop_requested;

extern "C" void stop_signal_handler(int sig)
{
    if (!stop_requested)
        stop_requested = sig;
}

void install_stop_handler()
{
    struct sigaction sa = {};
    sa.sa_handler = stop_signal_handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

// ---- callbacks through which the PHY control layer reaches the bus ----

qel_mdio_handle *mdio_of(mtd_context *ctx)
{
    return static_cast<qel_mdio_handle *>(ctx->handle);
}

int mdio_read_c45(mtd_context *ctx, uint16_t port, uint16_t mmd, uint16_t reg, uint16_t *value)
{
    return qel_mdio_read45(mdio_of(ctx), uint8_t(port), uint8_t(mmd), reg, value) < 0 ? 1 : 0;
}

int mdio_write_c45(mtd_context *ctx, uint16_t port, uint16_t mmd, uint16_t reg, uint16_t value)
{
    return qel_mdio_write45(mdio_of(ctx), uint8_t(port), uint8_t(mmd), reg, value) < 0 ? 1 : 0;
}

// qel_usleep takes less than a second at a time, so longer waits are made of several sleeps.
int mdio_wait_ms(mtd_context *, uint32_t ms)
{
    while (ms > 0) {
        uint32_t step = ms > 500 ? 500 : ms;
        qel_usleep(step * 1000u);
        ms -= step;
    }
    return 0;
}

// ---- reset release ----

struct reset_spec {
    int cpld;      // qel_cpld_id: 0 for the main CPLD, else the letter
    char polarity; // '-': out of reset with the bit set; anything else: with the bit cleared
    int reg;
    int bit;
};

int register_width(int cpld)
{
    return cpld == 'A' || cpld == 'B' ? 16 : 32;
}

// "cpld:<p><reg>.<bit>" for the main CPLD or "cpld<X>:<p><reg>.<bit>" for CPLD X.
bool parse_reset_spec(const char *value, reset_spec *spec)
{
    char letter;
    if (sscanf(value, "cpld:%c%i.%i", &spec->polarity, &spec->reg, &spec->bit) == 3)
        spec->cpld = 0;
    else if (sscanf(value, "cpld%c:%c%i.%i", &letter, &spec->polarity, &spec->reg, &spec->bit) == 4)
        spec->cpld = static_cast<unsigned char>(letter);
    else
        return false;
    // A bit outside the register cannot be meant; shifting by it is not defined either.
    return spec->bit >= 0 && spec->bit < register_width(spec->cpld);
}

int release_one(qel_cpld_handle *cpld, const reset_spec &spec)
{
    uint32_t word;
    uint8_t reg = uint8_t(spec.reg);
    int r = qel_cpld_read(cpld, spec.cpld, reg, &word);
    if (r < 0)
        return r;
    word &= ~(1u << spec.bit);
    if (spec.polarity == '-')
        word |= 1u << spec.bit;
    return qel_cpld_write(cpld, spec.cpld, reg, word);
}

int probe_remove_reset(int mode)
{
    qel_plt_handle *plt = qel_plt_open(O_RDONLY);
    if (!plt) {
        fprintf(stderr, "Error opening platform data %s\n", strerror(errno));
        return -1;
    }
    qel_cpld_handle *cpld = qel_cpld_open();
    if (!cpld) {
        fprintf(stderr, "Error opening cpld access %s\n", strerror(errno));
        qel_plt_close(plt);
        return -1;
    }

    int result = 0;
    int count = qel_plt_get_phy_count(plt);
    for (int n = 0; n < count && result == 0; n++) {
        char key[128];
        snprintf(key, sizeof key, "%s.phy%d.3610reset", qel_plt_get_me(plt), n);
        const char *value = qel_plt_get(plt, key);
        if (!value)
            continue;
        reset_spec spec;
        if (!parse_reset_spec(value, &spec)) {
            fprintf(stderr, "error parsing %s=%s\n", key, value);
            result = -1;
            break;
        }
        if (mode == RESET_BASEBOARD && spec.cpld != 0)
            continue;
        result = release_one(cpld, spec);
    }

    qel_cpld_close(cpld);
    qel_plt_close(plt);
    return result;
}

// ---- identity check and boot wait ----

// A read that fails contributes 0, which neither looks like an absent PHY nor matches the
// identifier.
uint16_t probe_read(mtd_context *ctx, uint16_t port, mtd::MmdReg r)
{
    uint16_t value = 0;
    if (mdio_read_c45(ctx, port, r.mmd, r.reg, &value) != 0)
        value = 0;
    return value;
}

int probe(mtd_context *ctx, uint16_t port)
{
    if (probe_read(ctx, port, mtd::reg::kPmaId1) == 0xFFFF)
        probe_remove_reset(RESET_ALL);

    for (int attempt = 1;; attempt++) {
        // Register 2 first, then 3: the operands of | have no evaluation order of their own.
        const uint32_t high = probe_read(ctx, port, mtd::reg::kPmaId1);
        const uint32_t low = probe_read(ctx, port, mtd::reg::kPmaId2);
        uint32_t id = high << 16 | (low & 0xFFF0u);
        if (id == MVL3610_PHY_ID)
            break;
        if (attempt == PROBE_ATTEMPTS) {
            fprintf(stderr, "Unexpected PHY Device ID 0x%x\n", id);
            return 1;
        }
        mdio_wait_ms(ctx, PROBE_WAIT_MS);
    }

    // Wait for the PHY's firmware to start; a PHY that never shows it is used all the same.
    for (int attempt = 0; attempt < PROBE_ATTEMPTS; attempt++) {
        if (probe_read(ctx, port, mtd::reg::kBootStatus) & 0x10)
            break;
        mdio_wait_ms(ctx, PROBE_WAIT_MS);
    }
    return 0;
}

// ---- device ----

mtd_context *open_mvl3610_device(int bus, uint16_t port)
{
    qel_mdio_handle *mdio = qel_mdio_open(uint32_t(bus));
    if (!mdio) {
        fprintf(stderr, "Error opening mdio handle. %s.\n", strerror(errno));
        return nullptr;
    }
    auto *ctx = static_cast<mtd_context *>(calloc(1, sizeof(mtd_context)));
    if (!ctx) {
        fprintf(stderr, "Error allocating memory. %s.\n", strerror(errno));
        qel_mdio_close(mdio);
        return nullptr;
    }
    ctx->handle = mdio;
    uint16_t err = 0;
    int r = probe(ctx, port);
    if (r != 0) {
        fprintf(stderr, "Error with probe %d %d\n", r, err);
    } else {
        r = mtdLoadDriver(mdio_read_c45, mdio_write_c45, mdio_wait_ms, port, 0, ctx, &err);
        if (r != 0)
            fprintf(stderr, "Error with mtdLoadDriver %d %d\n", r, err);
    }
    if (r != 0) {
        free(ctx);
        qel_mdio_close(mdio);
        return nullptr;
    }
    return ctx;
}

void close_mvl3610_device(mtd_context *ctx)
{
    if (!ctx)
        return;
    mtdReleaseDriver(ctx);
    qel_mdio_close(mdio_of(ctx));
    free(ctx);
}

int print_firmware_version(mtd_context *ctx, uint16_t port)
{
    uint8_t major, minor, inc, test;
    if (mtdGetFirmwareVersion(ctx, port, &major, &minor, &inc, &test) != 0) {
        fprintf(stderr, "Error with mtdGetFirmwareVersion.\n");
        return -1;
    }
    printf("Running version 0x%2.2x%2.2x%2.2x%2.2x\n", major, minor, inc, test);
    return 0;
}

int flash_firmware(mtd_context *ctx, uint16_t port, const char *path)
{
    static const char fn[] = "flash_firmware";
    qel::handle_ptr<FILE, fclose> file{fopen(path, "rb")};
    if (!file) {
        printf("%s: Error opening file %s\n", fn, path);
        return -1;
    }
    // The size must come from a seekable file and fit the layer's 32-bit count.
    long size = -1;
    if (fseek(file.get(), 0, SEEK_END) == 0)
        size = ftell(file.get());
    if (size <= 0 || static_cast<unsigned long>(size) > UINT32_MAX ||
        fseek(file.get(), 0, SEEK_SET) != 0) {
        printf("%s: Error reading file.\n", fn);
        return -1;
    }
    // The layer refuses an image over the family's limit before it touches the PHY; refuse it
    // here with the same message before the file is read into memory.
    if (static_cast<unsigned long>(size) > mtdGetFlashSizeLimit(ctx)) {
        printf("%s: Error with mtdUpdateFlashImage.\n", fn);
        return -1;
    }
    auto *image = static_cast<uint8_t *>(malloc(size_t(size)));
    if (!image) {
        printf("%s: Error with malloc\n", fn);
        return -1;
    }
    int result = 0;
    uint16_t err = 0;
    if (fread(image, 1, size_t(size), file.get()) != size_t(size)) {
        printf("%s: Error reading file.\n", fn);
        result = -1;
    } else if (mtdUpdateFlashImage(ctx, port, image, uint32_t(size), &err) != 0) {
        printf("%s: Error with mtdUpdateFlashImage.\n", fn);
        result = -1;
    } else {
        mtdLeaveDownloadMode(ctx, port);
        ctx->wait(ctx, 1000);
    }
    free(image);
    return result;
}

// ---- command line ----

void usage(const char *prog)
{
    printf("%s\n", prog);
    printf("Write firmware file to flash attached to mvl3610 PHY.\n");
    printf("Usage is %s [options] [commands]\n", prog);
    printf("  -b n     MDIO bus to use.\n");
    printf("  -d n     MDIO bus address to use.\n");
    printf("  -f file  Firmware file name.\n");
    printf("  -v       Version of running firmware.\n");
    printf("  -r       Remove reset on all 3610 devices.\n");
    printf("  -q       Remove reset on baseboard 3610 devices.\n");
}

const struct option long_options[] = {
    {"bus", required_argument, nullptr, 'b'},  {"device", required_argument, nullptr, 'd'},
    {"file", required_argument, nullptr, 'f'}, {"version", no_argument, nullptr, 'v'},
    {"reset", no_argument, nullptr, 'r'},      {nullptr, 0, nullptr, 0},
};

} // namespace

int main(int argc, char **argv)
{
    int bus = 0;
    short port = 0;
    char *file = nullptr;
    bool version = false, reset_all = false, reset_base = false;

    opterr = 0;
    int c;
    while ((c = getopt_long(argc, argv, "f:b:d:vqrh", long_options, nullptr)) != -1) {
        switch (c) {
        case 'b':
            sscanf(optarg, " %i", &bus);
            break;
        case 'd':
            sscanf(optarg, " %hi", &port);
            break;
        case 'f':
            free(file);
            file = strdup(optarg);
            break;
        case 'v':
            version = true;
            break;
        case 'r':
            reset_all = true;
            break;
        case 'q':
            reset_base = true;
            break;
        case 'h':
            usage(argv[0]);
            free(file);
            return 0;
        default:
            usage(argv[0]);
            free(file);
            return 1;
        }
    }

    if (!file && !version && !reset_all && !reset_base) {
        fprintf(stderr, "You must specify a firmware file with -f\n");
        return 1;
    }

    install_stop_handler();

    int result = 0;
    if (reset_all) {
        result = probe_remove_reset(RESET_ALL);
        if (result < 0)
            fprintf(stderr, "%s: Error with probe_remove_reset(1) (%s)\n", argv[0],
                    strerror(errno));
    } else if (reset_base) {
        result = probe_remove_reset(RESET_BASEBOARD);
        if (result < 0)
            fprintf(stderr, "%s: Error with probe_remove_reset(2) (%s)\n", argv[0],
                    strerror(errno));
    } else {
        uint16_t phy = uint16_t(port);
        mtd_context *ctx = open_mvl3610_device(bus, phy);
        if (!ctx) {
            fprintf(stderr, "%s: Error with open_mvl3610_device\n", argv[0]);
            result = -1;
        }
        if (ctx && version) {
            result = print_firmware_version(ctx, phy);
            if (result < 0)
                fprintf(stderr, "%s: Error with print_firmware_version (%s)\n", argv[0],
                        strerror(errno));
        }
        if (ctx && file && result >= 0) {
            result = flash_firmware(ctx, phy, file);
            if (result < 0)
                fprintf(stderr, "%s: Error with aqr_load_firmware (%s)\n", argv[0],
                        strerror(errno));
        }
        close_mvl3610_device(ctx);
    }

    free(file);
    return result < 0 ? 1 : 0;
}
