/* SPDX-License-Identifier: GPL-2.0 */
/*
 * Facility API of vuvaza_facility: look up an NPU facility by name, reach its shared-memory
 * window, its DMA device and its doorbells. Every call that takes a handle answers -EAGAIN
 * until the NPU configuration is complete and -ENOENT for a handle outside the table.
 */
#ifndef VUVAZA_FACILITY_H
#define VUVAZA_FACILITY_H

#include <linux/types.h>
#include <linux/device.h>
#include <linux/interrupt.h>
#include <linux/netdevice.h>
#include <linux/timer.h>

/* Window of a facility as given by mv_get_bar_mem_map(). */
struct facility_bar_map {
	void *va;
	u32 size;
};

/* Per PCI function record, the function's driver data. */
struct vuvaza_dev {
	/* Set by the host NIC while it owns the function; non-NULL means taken. */
	struct net_device *host_nic_ndev;
	/* Set by the management interface while it owns the function. */
	struct net_device *mgmt_ndev;
	struct timer_list heartbeat_timer;
	int ctrl_handle;
};

/* Doorbell directions of mv_get_num_dbell(). */
enum facility_dbell_dir {
	FACILITY_DBELL_T2H = 0, /* target to host: MSI-X interrupts */
	FACILITY_DBELL_H2T = 1, /* host to target: writes into the target registers */
};

int mv_get_facility_handle(const char *name);
int mv_get_multi_facility_handle(int instance, const char *name);
int mv_get_facility_instance_count(void);
int mv_get_bar_mem_map(int handle, struct facility_bar_map *map);
int mv_pci_get_dma_dev(int handle, int instance, struct device **dev);
int mv_get_bar_vf_off(int bar, u64 *offset);
int mv_get_host_mapped_mem_base(void **virt_addr, u64 *phys_addr);
int mv_facility_conf_init(struct device *pf_dev);
int mv_facility_conf_release(void);

int mv_get_num_dbell(int handle, int direction, u32 *count);
int mv_get_msi_id(int handle, u32 dbell, u32 *msi_id);
int mv_request_dbell_irq(int handle, u32 dbell, irq_handler_t handler, void *dev_id,
			 const struct cpumask *affinity);
int mv_dbell_enable(int handle, u32 dbell);
int mv_dbell_disable(int handle, u32 dbell);
int mv_dbell_disable_nosync(int handle, u32 dbell);
int mv_free_dbell_irq(int handle, u32 dbell, void *dev_id);
int mv_send_dbell(int handle, u32 dbell);
void mv_facility_host_is_alive(int handle);

#endif /* VUVAZA_FACILITY_H */
