// qel-aqr-update: keeps the firmware of the AQR412C and AQR415C PHYs at the shipped version.
// They sit on the NPU's MDIO buses, so every tool runs on the NPU.
#include <cstdio>

#include "phy_update.h"

namespace
{

// Supplies the texts, file name rules and settings with which run_phy_updater handles the AQR
// PHYs. main only hands over the table aqr; the shared flow then calls back into say, image_prefix
// and image_subdir, while usage goes to the option parser. say reads what the flow has filled into
// phy_state by then and changes nothing. Without -f an image is flashed when its version text
// differs from the running one, so an older image also replaces a newer one.
void usage(const char *prog)
{
    printf("Usage: %s [options]\n\nOptions:\n"
           "  -f           Force updates.\n"
           "  -r           Print running version.\n"
           "  -l           Print file version.\n"
           "  -h           Display this help information.\n",
           prog);
}

void say(phy_msg msg, const phy_state &s)
{
    switch (msg) {
    case phy_msg::not_found:
        fprintf(stderr, "%s: Error finding aqr phy in platform database.\n", s.prog);
        break;
    case phy_msg::partno_absent:
        fprintf(stderr, "%s: Error finding aqr%3.3d associated VNKA in platform database.\n",
                s.prog, s.model);
        break;
    case phy_msg::file_board:
        printf("AQR%3.3d %s file version %s\n", s.model, s.partno, s.file_version.c_str());
        break;
    case phy_msg::file_generic:
        printf("AQR%3.3d file version %s\n", s.model, s.file_version.c_str());
        break;
    case phy_msg::running:
        printf("bus %d addr %d AQR running version %s\n", s.bus, s.addr, s.running_version.c_str());
        break;
    case phy_msg::updating:
        printf("\nUpdating aqr%3.3dc at b %d d %d to %s\n", s.model, s.bus, s.addr,
               s.image.c_str());
        break;
    case phy_msg::no_file:
        fprintf(stderr, "%s: Error getting file aqr%3.3d version.\n", s.prog, s.model);
        break;
    case phy_msg::no_running:
        fprintf(stderr, "%s: Error getting running aqr%3.3d b %d d %d version.\n", s.prog, s.model,
                s.bus, s.addr);
        break;
    case phy_msg::update_failed:
        fprintf(stderr, "%s: Error updating aqr%3.3d b %d d %d.\n", s.prog, s.model, s.bus, s.addr);
        break;
    case phy_msg::count:
        // updated counts both models, so the 412 figure is what the 415 share leaves: 3 updates
        // with one 415 among them print 2 and 1.
        printf("%d aqr412c updated.\n", s.updated - s.updated_415);
        printf("%d aqr415c updated.\n", s.updated_415);
        break;
    }
}

std::string image_prefix(int model)
{
    char prefix[32];
    snprintf(prefix, sizeof prefix, "aqr%3.3dc", model);
    return prefix;
}

const char *image_subdir(int model)
{
    return model == 415 ? "/aqr415c" : "/aqr412c";
}

// The positions follow from the names: "aqr412c_" is 8 characters, and a 13-character part number
// with its underscore moves the version to 22. As flash_status_counts is false, an aqrburn that
// ran but exited non-zero does not end the run.
const phy_updater aqr = {
    .phy_keys = {"phy%d.AQR412", "phy%d.AQR415"},
    .key_models = {412, 415},
    .firmware_keys = {"firmware.AQR412", "firmware.AQR415"},
    .flasher = "aqrburn",
    .listing_start = "aqr",
    .ext = ".cld",
    .width = 20,
    .pos_board = 22,
    .pos_generic = 8,
    .pos_running = 16,
    .one_per_chip = true,
    .query_model = true,
    .local_by = phy_updater::ALWAYS_REMOTE,
    .flash_status_counts = false,
    .status_after_update = 0,
    .image_prefix = image_prefix,
    .image_subdir = image_subdir,
    .usage = usage,
    .say = say,
};

} // namespace

int main(int argc, char **argv)
{
    return run_phy_updater(aqr, argc, argv);
}
