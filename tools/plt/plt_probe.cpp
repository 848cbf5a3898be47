// The hardware probe of the database builder: its steps in order.

#include "plt_load.h"
#include "plt_steps.h"

namespace
{

int load_board_db_file(qel_plt_handle *h)
{
    return find_and_load_db_file(h, 0);
}

// The probe's steps in order; each reads what the steps before it wrote.
using probe_step = int (*)(qel_plt_handle *);
const probe_step probe_steps[] = {
    find_base_board_vpd,  load_board_db_file,     assign_pool_macs, probe_slot_presence,
    probe_slot_modules,   assign_cpu_macs,
    qel_create_phy_index, // the modules may have added ports
    prepare_breakout_dir, apply_breakout_markers, update_qlm_modes, load_txconfig,
};

} // namespace

int probe_and_create_plt_db(qel_plt_handle *h)
{
    // The first step that fails ends the probe.
    for (probe_step step : probe_steps) {
        if (step(h) < 0)
            return -1;
    }
    return 0;
}
