// The flow shared by the PHY firmware updaters: find each PHY of one kind in the platform
// database, find its image and version, ask the flasher what runs, and flash when they differ.
#pragma once

#include <cstddef>
#include <string>

#include "fwu_common.h"

// What the updater is about to say; each updater words it in its own file.
enum class phy_msg {
    not_found,     // the key's value is not an MDIO address
    partno_absent, // no part number for the PHY
    file_board,    // -l, image made for this board or module
    file_generic,  // -l, generic image
    running,       // -r
    updating,      // about to flash
    no_file,       // no image, or its name is not one of ours
    no_running,    // the flasher gave no running version
    update_failed, // copy or flash failed
    count,         // summary at the end
};

// The PHY being worked on, and the run's counters.
struct phy_state {
    const char *prog = nullptr;
    int bus = 0;
    int addr = 0;
    int model = 0; // AQR model (412, 415, ...), 0 for the others
    const char *partno = nullptr;
    std::string file_version;
    std::string running_version;
    std::string image;   // the image file being flashed
    int updated = 0;     // all updates of this run
    int updated_415 = 0; // of them, those of model 415 PHYs
};

struct phy_updater {
    // PHY keys after the own-device prefix, tried in order ("phy%d.<kind>"), and the model
    // that goes with each.
    const char *phy_keys[2];
    int key_models[2];
    // Keys naming one further PHY outside the phy index ("firmware.<kind>"), or none.
    const char *firmware_keys[2];
    const char *flasher;       // the flasher program
    const char *listing_start; // first characters of a board-specific listing line
    const char *ext;           // image file extension
    size_t width;              // version text: "0x" and width - 2 hex digits
    size_t pos_board, pos_generic, pos_running;
    bool one_per_chip; // only the PHY at the chip's first address (bits 0, 1 clear)
    bool query_model;  // ask a PHY of the first key's model for its real model
    enum { LOCAL_BY_BOARD, LOCAL_BY_PHY, ALWAYS_REMOTE } local_by;
    bool flash_status_counts; // a flash that exits non-zero is an error
    int status_after_update;  // exit status when something was updated
    // Image file name prefix and firmware subdirectory for a PHY of this model.
    std::string (*image_prefix)(int model);
    const char *(*image_subdir)(int model);
    void (*usage)(const char *prog);
    void (*say)(phy_msg msg, const phy_state &s);
};

// The whole run of one updater; returns the exit status.
int run_phy_updater(const phy_updater &u, int argc, char **argv);
