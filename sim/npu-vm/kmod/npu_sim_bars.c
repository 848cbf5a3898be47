// SPDX-License-Identifier: GPL-2.0
/*
 * Test-only guest helper for the simulated NPU. The NPU stand-in is an ivshmem-doorbell
 * device: one shared region (its BAR2) plus MSI-X vectors. This module re-lays the device's
 * resources so that BAR0, BAR2 and BAR4 sit over that one region where the NPU driver expects
 * them; the device's configuration space stays untouched. Load it before binding the driver,
 * unload it after unbinding.
 *
 * It also gives the tests the simulator's control mailbox:
 *   echo "DEV CMD ARG" > /sys/module/npu_sim_bars/parameters/ctl
 *   cat /sys/module/npu_sim_bars/parameters/ctl_result
 */
#include <linux/module.h>
#include <linux/pci.h>
#include <linux/io.h>
#include <linux/delay.h>
#include "npu_shm.h"

// Finds matching PCI devices at load, replaces their kernel resources with windows inside the old
// BAR2 range and maps a mailbox page from the same range. sim_carve() saves the old resources
// before changing them, and sim_restore() puts them back, after a failed load as well as at
// unload. In between, ctl_set() sends mailbox commands through the mapping, one at a time under
// ctl_lock. A device already bound to a driver is skipped.
#define IVSHMEM_VENDOR 0x1af4
#define IVSHMEM_DEVICE 0x1110
#define MAX_DEVS       4

static int no_bar4;
module_param(no_bar4, int, 0444);
MODULE_PARM_DESC(no_bar4, "Bit mask of devices (in bus order) laid out without BAR4");

struct sim_dev {
	struct pci_dev *pdev;
	struct resource *parent;
	struct resource orig[PCI_STD_NUM_BARS];
	void __iomem *mbox;
	u32 seq;
};

static struct sim_dev devs[MAX_DEVS];
static int ndevs;
static char ctl_result[64];
module_param_string(ctl_result, ctl_result, sizeof(ctl_result), 0444);
MODULE_PARM_DESC(ctl_result, "Answer of the last mailbox command: status and result");
static DEFINE_MUTEX(ctl_lock);

static void sim_set(struct resource *r, const char *name, resource_size_t start,
		    resource_size_t len, unsigned long flags)
{
	r->name = name;
	r->start = start;
	r->end = start + len - 1;
	r->flags = flags;
}

static int sim_carve(struct sim_dev *d, bool bar4)
{
	struct pci_dev *pdev = d->pdev;
	struct resource *shm = &pdev->resource[2];
	// Read before sim_set() overwrites resource 2, since the windows and the mailbox are offsets
	// from the old start.
	resource_size_t base = shm->start;
	int i, err;

	if (resource_size(shm) < NPU_SHM_SIZE || !shm->parent) {
		pci_err(pdev, "shared region too small or unassigned\n");
		return -ENODEV;
	}
	d->parent = shm->parent;
	for (i = 0; i < PCI_STD_NUM_BARS; i++)
		d->orig[i] = pdev->resource[i];
	if (pdev->resource[0].parent)
		release_resource(&pdev->resource[0]);
	// The whole region has to leave the resource tree first, or the smaller windows inside it
	// would conflict with it in request_resource().
	release_resource(shm);

	sim_set(&pdev->resource[0], pci_name(pdev), base + NPU_BAR0_START, NPU_BAR0_LEN,
		IORESOURCE_MEM);
	sim_set(&pdev->resource[2], pci_name(pdev), base + NPU_BAR2_START, NPU_BAR2_LEN,
		d->orig[2].flags);
	if (bar4)
		sim_set(&pdev->resource[4], pci_name(pdev), base + NPU_BAR4_START, NPU_BAR4_LEN,
			IORESOURCE_MEM);
	else
		memset(&pdev->resource[4], 0, sizeof(pdev->resource[4]));
	for (i = 0; i <= 4; i += 2) {
		if (!pdev->resource[i].flags)
			continue;
		err = request_resource(d->parent, &pdev->resource[i]);
		if (err) {
			pci_err(pdev, "cannot place BAR%d: %d\n", i, err);
			return err;
		}
	}
	d->mbox = ioremap(base + NPU_MBOX, 0x1000);
	if (!d->mbox)
		return -ENOMEM;
	// Continue from the last number acknowledged. Starting at 0 with an old acknowledgement of 1
	// still in the region would make the first command look answered at once.
	d->seq = readl(d->mbox + NPU_MBOX_ACK);
	pci_info(pdev, "NPU BARs laid over the shared region%s\n", bar4 ? "" : " (no BAR4)");
	return 0;
}

static void sim_restore(struct sim_dev *d)
{
	struct pci_dev *pdev = d->pdev;
	int i;

	if (d->mbox)
		iounmap(d->mbox);
	// The windows are released before the first original is claimed, because the old BAR2 range
	// covers them.
	for (i = 0; i <= 4; i += 2)
		if (pdev->resource[i].parent)
			release_resource(&pdev->resource[i]);
	/* Only the BARs we moved: the others are still linked into the resource tree. */
	for (i = 0; i <= 4; i += 2) {
		// The saved copy still holds its old tree links; they are cleared because
		// request_resource() sets them anew.
		pdev->resource[i] = d->orig[i];
		pdev->resource[i].parent = NULL;
		pdev->resource[i].sibling = NULL;
		pdev->resource[i].child = NULL;
	}
	if (pdev->resource[0].flags && request_resource(d->parent, &pdev->resource[0]))
		pci_warn(pdev, "cannot restore BAR0\n");
	if (request_resource(d->parent, &pdev->resource[2]))
		pci_warn(pdev, "cannot restore BAR2\n");
}

static int ctl_set(const char *val, const struct kernel_param *kp)
{
	unsigned int dev, cmd, arg;
	struct sim_dev *d;
	int i, ret = -ETIMEDOUT;

	if (sscanf(val, "%u %u %i", &dev, &cmd, &arg) != 3 || dev >= ndevs)
		return -EINVAL;
	d = &devs[dev];
	mutex_lock(&ctl_lock);
	writel(cmd, d->mbox + NPU_MBOX_CMD);
	writel(arg, d->mbox + NPU_MBOX_ARG);
	d->seq++;
	// The new number is written last, so that it cannot appear before the command and argument it
	// stands for.
	writel(d->seq, d->mbox + NPU_MBOX_SEQ);
	for (i = 0; i < 3000; i++) {
		if (readl(d->mbox + NPU_MBOX_ACK) == d->seq) {
			ret = 0;
			break;
		}
		usleep_range(500, 1000);
	}
	// A timeout is reported here and not by the write itself: the reader sees a negative status
	// and 0.
	snprintf(ctl_result, sizeof(ctl_result), "%d %u", ret,
		 ret ? 0 : readl(d->mbox + NPU_MBOX_RESULT));
	mutex_unlock(&ctl_lock);
	return 0;
}

static const struct kernel_param_ops ctl_ops = { .set = ctl_set };
module_param_cb(ctl, &ctl_ops, NULL, 0200);
MODULE_PARM_DESC(ctl, "Mailbox command to the simulator: DEV CMD ARG");

static int __init npu_sim_bars_init(void)
{
	struct pci_dev *pdev = NULL;
	int err, i;

	while ((pdev = pci_get_device(IVSHMEM_VENDOR, IVSHMEM_DEVICE, pdev))) {
		if (ndevs == MAX_DEVS)
			break;
		if (pdev->dev.driver) {
			pci_err(pdev, "bound to %s, left alone\n", pdev->dev.driver->name);
			continue;
		}
		// pci_get_device() drops the reference on the device it continues from, so the table takes
		// its own.
		devs[ndevs].pdev = pci_dev_get(pdev);
		// Bits count adopted devices, not skipped ones: no_bar4=2 leaves the second adopted device
		// without BAR4.
		err = sim_carve(&devs[ndevs], !(no_bar4 & (1 << ndevs)));
		// Counted before the error test, so that the fail loop also undoes a device whose windows
		// were only partly placed.
		ndevs++;
		if (err) {
			pci_dev_put(pdev);
			goto fail;
		}
	}
	pci_dev_put(pdev);
	return ndevs ? 0 : -ENODEV;
fail:
	for (i = ndevs - 1; i >= 0; i--) {
		sim_restore(&devs[i]);
		pci_dev_put(devs[i].pdev);
	}
	return err;
}

static void __exit npu_sim_bars_exit(void)
{
	int i;

	for (i = ndevs - 1; i >= 0; i--) {
		sim_restore(&devs[i]);
		pci_dev_put(devs[i].pdev);
	}
}

module_init(npu_sim_bars_init);
module_exit(npu_sim_bars_exit);
MODULE_DESCRIPTION("Test helper: NPU BAR layout over an ivshmem device");
MODULE_LICENSE("GPL");
