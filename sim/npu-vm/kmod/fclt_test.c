// SPDX-License-Identifier: GPL-2.0
/*
 * Test client of the facility API: runs one exported call per command and keeps its
 * result for the test script.
 *
 *   echo "handle giu" > /sys/module/fclt_test/parameters/cmd
 *   cat /sys/module/fclt_test/parameters/result      -> "4"
 *
 * Results are the call's return value followed by its outputs.
 */
#include <linux/module.h>
#include <linux/interrupt.h>
#include <linux/dma-mapping.h>
#include <linux/io.h>
#include "vuvaza_facility.h"

#define MAX_H  5
#define MAX_DB 4

static char result[128];
module_param_string(result, result, sizeof(result), 0444);
MODULE_PARM_DESC(result, "Result of the last command");

// One counter per facility handle and doorbell. Its address doubles as the dev_id of the
// interrupt, so the handler needs no lookup.
static atomic_t irq_count[MAX_H][MAX_DB];
// While dma_buf is non-null, dma_addr and dma_dev belong to it and are needed to free it.
static void *dma_buf;
static dma_addr_t dma_addr;
static struct device *dma_dev;
/* Stands in a slot for a management or host NIC driver; never dereferenced. */
static struct net_device fclt_slot_marker;

static irqreturn_t fclt_test_irq(int irq, void *dev_id)
{
	atomic_inc(dev_id);
	return IRQ_HANDLED;
}

static atomic_t *fclt_counter(int h, u32 db)
{
	// h is signed and may be a negative error code, so both ends are checked. Callers must handle
	// the NULL.
	if (h < 0 || h >= MAX_H || db >= MAX_DB)
		return NULL;
	return &irq_count[h][db];
}

// Clears the given bits in the 32-bit word at offset 4 of the ctrl map and returns what the word
// reads afterwards: 0x7 with clear 0x2 should leave 0x5. A clear of 0 only reads.
static int fclt_ctrl_flags(u32 clear, u32 *flags)
{
	struct facility_bar_map map;
	int h = mv_get_facility_handle("ctrl");
	int ret = h < 0 ? h : mv_get_bar_mem_map(h, &map);

	if (ret)
		return ret;
	// The lookup can succeed and still leave no mapping, which must be caught before the register
	// access.
	if (!map.va)
		return -ENXIO;
	if (clear)
		writel(readl(map.va + 4) & ~clear, map.va + 4);
	*flags = readl(map.va + 4);
	return 0;
}

// Tries the command patterns in turn and runs the first that matches. A failing API call still
// makes the write succeed, with the error in result; only an unknown command fails the write
// itself.
static int cmd_set(const char *val, const struct kernel_param *kp)
{
	char name[32];
	int h, a, ret;
	u32 db, out = 0;
	u64 off = 0;
	// The outputs start at null and zero, so a call that fails without setting them still prints
	// defined values.
	struct facility_bar_map map = { NULL, 0 };
	struct device *dev = NULL;
	atomic_t *cnt;

	// The limit of 31 characters leaves room for the terminating null in name.
	if (sscanf(val, "handle %31s", name) == 1) {
		/* "handle -" looks up the empty name */
		ret = mv_get_facility_handle(strcmp(name, "-") ? name : "");
		snprintf(result, sizeof(result), "%d", ret);
	} else if (sscanf(val, "multi %d %31s", &a, name) == 2) {
		snprintf(result, sizeof(result), "%d", mv_get_multi_facility_handle(a, name));
	} else if (!strncmp(val, "count", 5)) {
		// Only the first five characters are compared, so the newline that echo appends does no
		// harm.
		snprintf(result, sizeof(result), "%d", mv_get_facility_instance_count());
	} else if (sscanf(val, "map %d", &h) == 1) {
		ret = mv_get_bar_mem_map(h, &map);
		snprintf(result, sizeof(result), "%d %s %#x", ret, map.va ? "mapped" : "null",
			 map.size);
	} else if (sscanf(val, "dmadev %d", &h) == 1) {
		ret = mv_pci_get_dma_dev(h, 0, &dev);
		// Tells three cases apart: no device, a device without driver data, and a device with it,
		// which is shown by name.
		snprintf(result, sizeof(result), "%d %s", ret,
			 dev ? (dev_get_drvdata(dev) ? dev_name(dev) : "nodata") : "none");
	} else if (sscanf(val, "vfoff %d", &a) == 1) {
		ret = mv_get_bar_vf_off(a, &off);
		snprintf(result, sizeof(result), "%d %#llx", ret, off);
	} else if (!strncmp(val, "hostmem", 7)) {
		snprintf(result, sizeof(result), "%d", mv_get_host_mapped_mem_base(NULL, NULL));
	} else if (sscanf(val, "ndb %d %d", &h, &a) == 2) {
		ret = mv_get_num_dbell(h, a, &out);
		snprintf(result, sizeof(result), "%d %u", ret, out);
	} else if (sscanf(val, "msi %d %u", &h, &db) == 2) {
		ret = mv_get_msi_id(h, db, &out);
		snprintf(result, sizeof(result), "%d %u", ret, out);
	} else if (sscanf(val, "req %d %u", &h, &db) == 2) {
		cnt = fclt_counter(h, db);
		// Reset the count before the request, because an interrupt may arrive as soon as the
		// handler is registered and would otherwise be lost from the count.
		if (cnt)
			atomic_set(cnt, 0);
		// A handle or doorbell out of range has no counter, yet the call is still made so that its
		// answer can be seen. The address of result then serves as a non-null dev_id.
		ret = mv_request_dbell_irq(h, db, fclt_test_irq, cnt ? cnt : (void *)&result,
					   cpumask_of(0));
		snprintf(result, sizeof(result), "%d", ret);
	} else if (sscanf(val, "enable %d %u", &h, &db) == 2) {
		snprintf(result, sizeof(result), "%d", mv_dbell_enable(h, db));
	} else if (sscanf(val, "disable %d %u", &h, &db) == 2) {
		snprintf(result, sizeof(result), "%d", mv_dbell_disable(h, db));
	} else if (sscanf(val, "nosync %d %u", &h, &db) == 2) {
		snprintf(result, sizeof(result), "%d", mv_dbell_disable_nosync(h, db));
	} else if (sscanf(val, "free %d %u", &h, &db) == 2) {
		cnt = fclt_counter(h, db);
		// Must pass the same pointer that "req" used for this handle and doorbell, including the
		// fallback, since dev_id identifies the handler to free.
		snprintf(result, sizeof(result), "%d",
			 mv_free_dbell_irq(h, db, cnt ? cnt : (void *)&result));
	} else if (sscanf(val, "irqs %d %u", &h, &db) == 2) {
		cnt = fclt_counter(h, db);
		// -1 marks a pair without a counter, as opposed to 0 for no interrupts yet.
		snprintf(result, sizeof(result), "%d", cnt ? atomic_read(cnt) : -1);
	} else if (sscanf(val, "send %d %u", &h, &db) == 2) {
		snprintf(result, sizeof(result), "%d", mv_send_dbell(h, db));
	} else if (sscanf(val, "alive %d", &h) == 1) {
		// The call's outcome is not captured; the 0 says only that it returned.
		mv_facility_host_is_alive(h);
		snprintf(result, sizeof(result), "0");
	} else if (sscanf(val, "flags %i", &a) == 1) {
		// %i also accepts hex, so "flags 0x2" clears bit 1 and "flags 0" just reads.
		ret = fclt_ctrl_flags(a, &out);
		snprintf(result, sizeof(result), "%d %#x", ret, out);
	} else if (sscanf(val, "dma %i", &a) == 1) {
		/* A coherent buffer of the facility's DMA device, first word set to the pattern. */
		if (!dma_buf) {
			// Only the first "dma" command allocates. Later ones keep the buffer and its address
			// and replace the pattern.
			h = mv_get_facility_handle("giu");
			ret = h < 0 ? h : mv_pci_get_dma_dev(h, 0, &dma_dev);
			if (ret) {
				snprintf(result, sizeof(result), "%d", ret);
				return 0;
			}
			dma_buf = dma_alloc_coherent(dma_dev, PAGE_SIZE, &dma_addr, GFP_KERNEL);
			if (!dma_buf) {
				snprintf(result, sizeof(result), "%d", -ENOMEM);
				return 0;
			}
		}
		// WRITE_ONCE makes this one whole store, as a device may read the word at any moment.
		WRITE_ONCE(*(u32 *)dma_buf, a);
		snprintf(result, sizeof(result), "0 %#llx", (u64)dma_addr);
	} else if (sscanf(val, "mgmtslot %d", &a) == 1 || sscanf(val, "nicslot %d", &a) == 1) {
		/* Fills or empties the management or host NIC slot, as a loaded driver would. */
		bool nic = val[0] == 'n';
		struct net_device **slot;

		h = mv_get_facility_handle(nic ? "giu" : "mvmgmt");
		ret = h < 0 ? h : mv_pci_get_dma_dev(h, 0, &dev);
		// The slots live in the device's driver data, so without it there is nothing to fill.
		if (!ret && !dev_get_drvdata(dev))
			ret = -ENODEV;
		if (!ret) {
			struct vuvaza_dev *vdev = dev_get_drvdata(dev);

			slot = nic ? &vdev->host_nic_ndev : &vdev->mgmt_ndev;
			// Nonzero stores the marker whatever the slot held. Zero empties the slot only if the
			// marker is in it, so a real driver's pointer stays.
			if (a)
				*slot = &fclt_slot_marker;
			else if (*slot == &fclt_slot_marker)
				*slot = NULL;
		}
		snprintf(result, sizeof(result), "%d", ret);
	} else if (!strncmp(val, "dmafree", 7)) {
		if (dma_buf)
			dma_free_coherent(dma_dev, PAGE_SIZE, dma_buf, dma_addr);
		// Clearing the pointer lets the next "dma" allocate afresh and keeps the module exit from
		// freeing the buffer twice.
		dma_buf = NULL;
		snprintf(result, sizeof(result), "0");
	} else {
		// result is left alone here and still shows the previous command's outcome.
		return -EINVAL;
	}
	return 0;
}

static const struct kernel_param_ops cmd_ops = { .set = cmd_set };
module_param_cb(cmd, &cmd_ops, NULL, 0200);
MODULE_PARM_DESC(cmd, "Facility API call to run");

static int __init fclt_test_init(void)
{
	return 0;
}

static void __exit fclt_test_exit(void)
{
	// Frees a buffer that no "dmafree" released before the module was unloaded.
	if (dma_buf)
		dma_free_coherent(dma_dev, PAGE_SIZE, dma_buf, dma_addr);
}

module_init(fclt_test_init);
module_exit(fclt_test_exit);
MODULE_DESCRIPTION("Test client of the facility API");
MODULE_LICENSE("GPL");
