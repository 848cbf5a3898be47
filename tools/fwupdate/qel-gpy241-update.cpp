// qel-gpy241-update: keeps the firmware of the board's GPY241 PHYs at the shipped version.
#include <cstdio>

#include "phy_update.h"

namespace
{

// Describes the GPY241 to run_phy_updater, which does the searching, comparing and flashing. main
// passes the table gpy241, and the flow calls back for the image name, the directory and the
// wording of each message. say relies on the flow to fill phy_state first and alters nothing. An
// error on a later PHY gives exit status 1 even when earlier ones were already flashed.
void usage(const char *prog)
{
    printf("Usage: %s [options]\n\nOptions:\n"
           "  -f           Force updates.\n"
           "  -r           Print running version.\n"
           "  -l           Print file version.\n"
           "  -h           Display this help information.\n\n"
           "****    ****\n"
           " Updating firmware on a GPY241 PHY will disrupt traffic on the\n"
           " GPY241 ports and should be done during a scheduled outage.\n\n"
           "Returns 0 for no update\n"
           "        1 for error\n"
           "        2 for successful update and reboot needed.\n",
           prog);
}

void say(phy_msg msg, const phy_state &s)
{
    switch (msg) {
    case phy_msg::not_found:
        fprintf(stderr, "%s: Error finding gpy241 in platform database.\n", s.prog);
        break;
    case phy_msg::partno_absent:
        fprintf(stderr, "Error with part number format.\n");
        break;
    case phy_msg::file_board:
        printf("GPY241 %s file version %s\n", s.partno, s.file_version.c_str());
        break;
    case phy_msg::file_generic:
        printf("GPY241 file version %s\n", s.file_version.c_str());
        break;
    case phy_msg::running:
        printf("bus %d addr %d GPY241 running version %s\n", s.bus, s.addr,
               s.running_version.c_str());
        break;
    // Said before the image is copied and flashed, so the warning comes ahead of the disruption.
    case phy_msg::updating:
        printf("\nUpdating GPY241 PHY at b %d d %d to %s\n", s.bus, s.addr, s.image.c_str());
        puts("Traffic WILL be disrupted on the GPY241 ports.");
        break;
    case phy_msg::no_file:
        fprintf(stderr, "%s: Error getting file gpy241 version.\n", s.prog);
        break;
    case phy_msg::no_running:
        fprintf(stderr, "%s: Error getting running gpy241 b %d d %d version.\n", s.prog, s.bus,
                s.addr);
        break;
    case phy_msg::update_failed:
        fprintf(stderr, "%s: Error updating gpy241 b %d d %d.\n", s.prog, s.bus, s.addr);
        break;
    // Reached only when the run had no error and neither -l nor -r was given.
    case phy_msg::count:
        printf("%d gpy241 updated.\n", s.updated);
        break;
    }
}

std::string image_prefix(int)
{
    return "gpy241";
}

const char *image_subdir(int)
{
    return "/gpy241";
}

// "gpy241_" is 7 characters, so a generic version starts at 7; a 13-character part number and its
// underscore move it to 21. The version is "0x" and 12 hex digits, 14 in all. LOCAL_BY_PHY picks
// host or NPU by the part number of the board or module that carries the PHY.
const phy_updater gpy241 = {
    .phy_keys = {"phy%d.GPY241", nullptr},
    .key_models = {0, 0},
    .firmware_keys = {nullptr, nullptr},
    .flasher = "gpy241burn",
    .listing_start = "gpy",
    .ext = ".bin",
    .width = 14,
    .pos_board = 21,
    .pos_generic = 7,
    .pos_running = 16,
    .one_per_chip = true,
    .query_model = false,
    .local_by = phy_updater::LOCAL_BY_PHY,
    .flash_status_counts = true,
    .status_after_update = 2,
    .image_prefix = image_prefix,
    .image_subdir = image_subdir,
    .usage = usage,
    .say = say,
};

} // namespace

int main(int argc, char **argv)
{
    return run_phy_updater(gpy241, argc, argv);
}
