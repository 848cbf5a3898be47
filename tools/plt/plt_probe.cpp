// The hardware probe of the database builder: its steps in order.

#include "plt_load.h"
#include "plt_steps.h"

namespace {

// Plug-in slots and their modules are not probed yet: every board is built as one without
// slots.
int probe_slots(qel_plt_handle *) { return 0; }

// The NPU's QLM modes are not compared with the port layout yet.
int update_qlm_modes(qel_plt_handle *) { return 0; }

// txconfig files are not loaded yet: every board is built as one without such a file.
int load_txconfig(qel_plt_handle *) { return 0; }

} // namespace

int probe_and_create_plt_db(qel_plt_handle *h)
{
	// Each step reads what the steps before it wrote; the first that fails ends the probe.
	if (find_base_board_vpd(h) < 0)
		return -1;
	if (find_and_load_db_file(h, 0) < 0)
		return -1;
	if (assign_pool_macs(h) < 0)
		return -1;
	if (probe_slots(h) < 0)
		return -1;
	if (assign_cpu_macs(h) < 0)
		return -1;
	// The modules may have added ports.
	if (qel_create_phy_index(h) < 0)
		return -1;
	if (prepare_breakout_dir(h) < 0)
		return -1;
	if (apply_breakout_markers(h) < 0)
		return -1;
	if (update_qlm_modes(h) < 0)
		return -1;
	if (load_txconfig(h) < 0)
		return -1;
	return 0;
}
