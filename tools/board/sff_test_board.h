// The production pin test of a cage with an SFP DVT test board plugged in (qel-sff -p N -t).
#pragma once

#include "qelbsp.h"

// Runs the test on phy's cage and returns the exit status: 0 once the test ran to its end,
// whether the pins passed or not; 1 after an error, reported on standard error.
int sff_test_board_pins(qel_plt_handle *db, int phy);
