/* SPDX-License-Identifier: GPL-2.0 */
/*
 * The calls of the OCTEON TX host driver octeon_drv that otx_mgmt uses, and the fields of its
 * facility configuration record they read. Facilities are numbered by octeon_drv; the
 * management facility is number 1 and its host-to-target doorbell 0 wakes the target.
 */
#ifndef OCTEON_FACILITY_H
#define OCTEON_FACILITY_H

#include <linux/types.h>
#include <linux/device.h>

#define MV_FACILITY_MGMT 1

struct mv_facility_map_addr {
	void __iomem *bar_map; /* host address of the facility window */
};

/* Filled by mv_get_facility_conf(); fields other than these are octeon_drv's own. */
struct mv_facility_conf {
	struct device *dma_dev;
	u8 reserved[48];
	struct mv_facility_map_addr map_addr;
	u32 map_size;
	u32 num_h2t_dbells;
	u32 num_t2h_dbells;
};

/* Called for each target-to-host event, in interrupt context; returns 0. */
typedef int (*mv_facility_event_cb)(void *arg);

/* 0 and the record; -ENOENT: facility not supported; -EAGAIN: not yet available. */
int mv_get_facility_conf(int type, struct mv_facility_conf *conf);
int mv_send_facility_dbell(int type, int dbell);
int mv_facility_register_event_callback(int type, mv_facility_event_cb handler, void *arg);
int mv_facility_unregister_event_callback(int type);

#endif /* OCTEON_FACILITY_H */
