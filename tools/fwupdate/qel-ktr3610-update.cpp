// qel-ktr3610-update: keeps the firmware of the board's 88X3610 PHYs at the shipped version.
#include <cstdio>

#include "phy_update.h"

namespace
{

// Describes the KTR3610 to run_phy_updater through the table ktr3610 and the callbacks in it. The
// flow fills phy_state and then calls say, which only prints: errors go to stderr, versions and
// progress to stdout. Image names and the directory use ktr3610, while the database key and the
// flasher use MVL3610, so the two spellings must not be merged.
void usage(const char *prog)
{
    printf("Usage: %s [options]\n\nOptions:\n"
           "  -f           Force updates.\n"
           "  -r           Print running version.\n"
           "  -l           Print file version.\n"
           "  -h           Display this help information.\n\n"
           "****    ****\n"
           " Updating firmware on a KTR3610 PHY will disrupt traffic on the\n"
           " KTR3610 port and should be done during a scheduled outage.\n\n"
           "Returns 0 for no update\n"
           "        1 for error\n"
           "        2 for successful update and reboot needed.\n",
           prog);
}

void say(phy_msg msg, const phy_state &s)
{
    switch (msg) {
    case phy_msg::not_found:
        fprintf(stderr, "%s: Error finding ktr3610 in platform database.\n", s.prog);
        break;
    case phy_msg::partno_absent:
        fprintf(stderr, "%s: Error finding ktr3610 associated VNKA in platform database.\n",
                s.prog);
        break;
    case phy_msg::file_board:
        printf("KTR3610 %s file version %s\n", s.partno, s.file_version.c_str());
        break;
    case phy_msg::file_generic:
        printf("KTR3610 file version %s\n", s.file_version.c_str());
        break;
    case phy_msg::running:
        printf("bus %d addr %d KTR3610 running version %s\n", s.bus, s.addr,
               s.running_version.c_str());
        break;
    // Comes before the copy as well as the flash, so a failed copy also leaves this warning in the
    // output.
    case phy_msg::updating:
        printf("\nUpdating KTR3610 PHY at b %d d %d to %s\n", s.bus, s.addr, s.image.c_str());
        puts("Traffic WILL be disrupted on the KTR3610 port.");
        break;
    case phy_msg::no_file:
        fprintf(stderr, "%s: Error getting file ktr3610 version.\n", s.prog);
        break;
    case phy_msg::no_running:
        fprintf(stderr, "%s: Error getting running ktr3610 b %d d %d version.\n", s.prog, s.bus,
                s.addr);
        break;
    case phy_msg::update_failed:
        fprintf(stderr, "%s: Error updating ktr3610 b %d d %d.\n", s.prog, s.bus, s.addr);
        break;
    case phy_msg::count:
        printf("%d ktr3610 updated.\n", s.updated);
        break;
    }
}

std::string image_prefix(int)
{
    return "ktr3610";
}

const char *image_subdir(int)
{
    return "/ktr3610";
}

// "ktr3610_" is 8 characters, and a 13-character part number with its underscore moves the version
// from 8 to 22. The version is "0x" and 8 hex digits, 10 in all. As one_per_chip is false, PHYs at
// every address are handled, not just those with the low two bits clear. LOCAL_BY_BOARD uses the
// board's part number even for a PHY on a module.
const phy_updater ktr3610 = {
    .phy_keys = {"phy%d.MVL3610", nullptr},
    .key_models = {0, 0},
    .firmware_keys = {nullptr, nullptr},
    .flasher = "mvl3610burn",
    .listing_start = "ktr",
    .ext = ".hdr",
    .width = 10,
    .pos_board = 22,
    .pos_generic = 8,
    .pos_running = 16,
    .one_per_chip = false,
    .query_model = false,
    .local_by = phy_updater::LOCAL_BY_BOARD,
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
    return run_phy_updater(ktr3610, argc, argv);
}
