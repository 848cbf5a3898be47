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

/**
 * struct facility_bar_map - shared-memory window of a facility
 * @va: host virtual address of the window; NULL when the NPU published none
 * @size: length of the window in bytes; 0 when the NPU published none
 *
 * Filled by mv_get_bar_mem_map(). The mapping belongs to vuvaza_facility and
 * lasts as long as its configuration.
 */
struct facility_bar_map {
	void *va;
	u32 size;
};

/**
 * struct vuvaza_dev - per PCI function record, the function's driver data
 * @host_nic_ndev: the host NIC's network device while the host NIC owns the
 *	function; non-NULL means the slot is taken
 * @mgmt_ndev: the management interface's network device while it owns the
 *	function; non-NULL means the slot is taken
 * @heartbeat_timer: sets the host-alive flag every 250 jiffies
 * @ctrl_handle: handle of the "ctrl" facility, used by the heartbeat
 *
 * Reached through the device mv_pci_get_dma_dev() returns. Each user module
 * fills its own slot when it registers its device and clears it when it
 * removes the device.
 */
struct vuvaza_dev {
	struct net_device *host_nic_ndev;
	struct net_device *mgmt_ndev;
	struct timer_list heartbeat_timer;
	int ctrl_handle;
};

/**
 * enum facility_dbell_dir - doorbell directions of mv_get_num_dbell()
 * @FACILITY_DBELL_T2H: target to host: MSI-X interrupts raised by the NPU
 * @FACILITY_DBELL_H2T: host to target: writes into the NPU's target registers
 */
enum facility_dbell_dir {
	FACILITY_DBELL_T2H = 0,
	FACILITY_DBELL_H2T = 1,
};

/**
 * mv_get_facility_handle() - look a facility up by name
 * @name: the facility's name, compared exactly: "ctrl", "mvmgmt", "nwa", "rpc"
 *	or "giu"
 *
 * Context: Any context.
 * Return: the facility's handle (0 to 4); -EAGAIN while the configuration is
 * not done; -ENOENT, with a message naming @name, when no facility bears it.
 */
int mv_get_facility_handle(const char *name);

/**
 * mv_get_multi_facility_handle() - look a facility of one NPU up by name
 * @instance: the NPU; only 0 exists
 * @name: as for mv_get_facility_handle()
 *
 * Context: Any context.
 * Return: -ENOENT for an @instance above 0, else mv_get_facility_handle().
 */
int mv_get_multi_facility_handle(int instance, const char *name);

/**
 * mv_get_facility_instance_count() - number of NPUs served
 *
 * Return: 1; the configuration serves one NPU.
 */
int mv_get_facility_instance_count(void);

/**
 * mv_get_bar_mem_map() - shared-memory window of a facility
 * @handle: the facility
 * @map: filled with the window's host virtual address and size
 *
 * A facility the NPU published no window for yields a NULL address and size 0
 * with result 0.
 *
 * Context: Any context.
 * Return: 0; -EINVAL for a NULL @map; the handle check's -EAGAIN or -ENOENT.
 */
int mv_get_bar_mem_map(int handle, struct facility_bar_map *map);

/**
 * mv_pci_get_dma_dev() - device to map a facility's DMA buffers with
 * @handle: the facility
 * @instance: ignored
 * @dev: set to the NPU's PCI function device, whose driver data is its
 *	struct vuvaza_dev; no reference is taken
 *
 * Context: Any context.
 * Return: 0; -EINVAL for a NULL @dev; -ENODEV when the facility has no device;
 * the handle check's -EAGAIN or -ENOENT.
 */
int mv_pci_get_dma_dev(int handle, int instance, struct device **dev);

/**
 * mv_get_bar_vf_off() - offset of the first virtual function's BAR
 * @bar: 0, 2 or 4
 * @offset: set to the virtual function's BAR address from the SR-IOV
 *	capability, flag bits cleared and cut to the BAR's window (1 MiB for
 *	BAR0, 16 MiB for BAR2 and BAR4)
 *
 * Return: 0; -EAGAIN while the configuration is not done; -EINVAL for a NULL
 * @offset, and with a message for a BAR outside 0 to 5 or one without a
 * window; -ENODEV, with a message, when the function has no SR-IOV
 * capability; the errno of a failed configuration-space read.
 */
int mv_get_bar_vf_off(int bar, u64 *offset);

/**
 * mv_get_host_mapped_mem_base() - not offered on the host
 * @virt_addr: left untouched
 * @phys_addr: left untouched
 *
 * Kept for the NPU-side build of its users; logs an error.
 *
 * Return: -ENOSYS.
 */
int mv_get_host_mapped_mem_base(void **virt_addr, u64 *phys_addr);

/**
 * mv_facility_conf_init() - build the facility configuration
 * @pf_dev: the NPU's PCI function device
 *
 * Maps the BARs, waits for the NPU firmware's directory of windows and its
 * handshake, allocates the doorbell interrupts and starts the host-to-target
 * doorbell worker. The waits have no time limit; only a fatal signal ends them.
 * A second call, for another function, keeps the configuration of the first
 * and returns 0. Called only by this module's probe; a failure leaves no
 * configuration behind.
 *
 * Context: Process context; sleeps.
 * Return: 0 or a negative errno: -EFAULT for a NULL @pf_dev, a directory of
 * another version or a missing handshake record; -EINTR when a fatal signal
 * ended a wait.
 */
int mv_facility_conf_init(struct device *pf_dev);

/**
 * mv_facility_conf_release() - tear the facility configuration down
 *
 * Context: Process context; sleeps. Called only by this module's remove, once
 * the users have freed their doorbell interrupts.
 * Return: 0.
 */
int mv_facility_conf_release(void);

/*
 * The doorbell calls, like the handle calls above, answer -EAGAIN while the
 * configuration is missing or not done and -ENOENT for a handle outside the
 * table. Doorbell numbers count within the facility.
 */

/**
 * mv_get_num_dbell() - number of doorbells of a facility
 * @handle: the facility
 * @direction: an enum facility_dbell_dir
 * @count: set to the number of doorbells in that direction
 *
 * Context: Any context.
 * Return: 0; -EINVAL for a NULL @count or another @direction.
 */
int mv_get_num_dbell(int handle, int direction, u32 *count);

/**
 * mv_get_msi_id() - MSI-X vector index of a target-to-host doorbell
 * @handle: the facility
 * @dbell: the doorbell
 * @msi_id: set to the vector index, which the NPU is told to raise
 *
 * Context: Any context.
 * Return: 0; -EINVAL for a NULL @msi_id, and with a message for a doorbell the
 * facility lacks; -EAGAIN, with a message, when the doorbell has no interrupt.
 */
int mv_get_msi_id(int handle, u32 dbell, u32 *msi_id);

/**
 * mv_request_dbell_irq() - request the interrupt of a target-to-host doorbell
 * @handle: the facility
 * @dbell: the doorbell
 * @handler: the interrupt handler
 * @dev_id: passed to @handler and to mv_free_dbell_irq()
 * @affinity: affinity hint for the interrupt, or NULL
 *
 * The interrupt is named "<facility>-db<n>" and left disabled: it fires only
 * after mv_dbell_enable().
 *
 * Context: Process context; sleeps.
 * Return: 0; -EINVAL, with a message, for a doorbell the facility lacks; the
 * error of the interrupt request, with a message.
 */
int mv_request_dbell_irq(int handle, u32 dbell, irq_handler_t handler, void *dev_id,
			 const struct cpumask *affinity);

/**
 * mv_dbell_enable() - enable a doorbell's interrupt
 * @handle: the facility
 * @dbell: the doorbell
 *
 * Enable and disable nest as the kernel's interrupt disable depth does.
 *
 * Context: Any context.
 * Return: 0; -EINVAL, with a message, for a doorbell the facility lacks.
 */
int mv_dbell_enable(int handle, u32 dbell);

/**
 * mv_dbell_disable() - disable a doorbell's interrupt and wait for its handler
 * @handle: the facility
 * @dbell: the doorbell
 *
 * Context: Process context; must not be called from the doorbell's handler.
 * Return: 0; -EINVAL, with a message, for a doorbell the facility lacks.
 */
int mv_dbell_disable(int handle, u32 dbell);

/**
 * mv_dbell_disable_nosync() - disable a doorbell's interrupt without waiting
 * @handle: the facility
 * @dbell: the doorbell
 *
 * Context: Any context, the doorbell's own handler included.
 * Return: 0; -EINVAL, with a message, for a doorbell the facility lacks.
 */
int mv_dbell_disable_nosync(int handle, u32 dbell);

/**
 * mv_free_dbell_irq() - free the interrupt of a target-to-host doorbell
 * @handle: the facility
 * @dbell: the doorbell
 * @dev_id: as given to mv_request_dbell_irq()
 *
 * Context: Process context; waits for a running handler and must not be
 * called from it.
 * Return: 0; -EINVAL, with a message, for a doorbell the facility lacks.
 */
int mv_free_dbell_irq(int handle, u32 dbell, void *dev_id);

/**
 * mv_send_dbell() - ring a host-to-target doorbell
 * @handle: the facility
 * @dbell: the doorbell
 *
 * One posted 32-bit write of the doorbell's data word to its address in the
 * NPU's target registers, both as the NPU published them.
 *
 * Context: Any context.
 * Return: 0; -EINVAL, with a message, for a doorbell the facility lacks;
 * -EAGAIN, with a message, while the NPU has not published the doorbell.
 */
int mv_send_dbell(int handle, u32 dbell);

/**
 * mv_facility_host_is_alive() - set the host-alive flag of the handshake
 * @handle: any valid facility
 *
 * Does nothing while the configuration is not done or for an invalid handle.
 *
 * Context: Any context.
 */
void mv_facility_host_is_alive(int handle);

#endif /* VUVAZA_FACILITY_H */
