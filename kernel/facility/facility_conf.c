// SPDX-License-Identifier: GPL-2.0
/*
 * vuvaza_facility: owns the NPU's PCI function, maps its BARs, reads the window directory
 * (barmap) the NPU firmware publishes, completes the handshake and exports the facility
 * API through which the other NPU modules find their windows.
 *
 * One configuration serves the whole system (one NPU); a second matching function shares it.
 */
#include <linux/module.h>
#include <linux/pci.h>
#include <linux/io.h>
#include <linux/io-64-nonatomic-lo-hi.h>
#include <linux/slab.h>
#include <linux/delay.h>
#include <linux/sched/signal.h>
#include <linux/dma-mapping.h>
#include <linux/kobject.h>
#include <linux/sysfs.h>
#include "compat.h"
#include "facility_priv.h"
#include "facility_vf.h"

#define VUVAZA_VENDOR_ID    0x11ab
#define VUVAZA_PF_DEVICE_ID 0x7080
#define VUVAZA_VF_DEVICE_ID 0x7081

// Shared by the whole driver. It is null until init starts and again after release, and non-null
// while init is still waiting on the NPU, so users go through facility_conf_check rather than
// testing the pointer alone.
struct facility_conf *fclts_conf;

// The index in this table is also the handle given to callers and the type number looked up in the
// barmap, so an entry's position must equal its .type. Init takes the handshake window from entry
// 0, which therefore has to stay "ctrl".
const struct facility_desc facilities[FACILITY_NR] = {
	{ .type = 0, .name = "ctrl" },
	{ .type = 1, .name = "mvmgmt", .t2h_dbell_nr = 1, .dma_eng_nr = 1 },
	{ .type = 2, .name = "nwa" },
	{ .type = 3, .name = "rpc", .h2t_dbell_nr = 1, .dma_eng_nr = 1 },
	{ .type = 4, .name = "giu", .h2t_dbell_nr = 4, .t2h_dbell_nr = 4 },
};

/* Window sizes of the virtual functions' BARs; BARs without one are not offered. */
static const u64 bar_inf[PCI_STD_NUM_BARS] = {
	[0] = 0x100000,
	[2] = 0x1000000,
	[4] = 0x1000000,
};

/* The wait message is printed once in the module's lifetime. */
static bool barmap_wait_logged;

// Gate for the exported lookups: -EAGAIN means the configuration is absent or still being built
// and the caller may retry, -ENOENT means the handle is out of range. Callers that only need
// readiness pass handle 0.
int facility_conf_check(int handle)
{
	if (!fclts_conf)
		return -EAGAIN;
	if (!fclts_conf->conf_done) {
		dev_err(fclts_conf->pf_dev, "facility conf not done\n");
		return -EAGAIN;
	}
	if (handle < 0 || handle >= fclts_conf->fclts_nr)
		return -ENOENT;
	return 0;
}

// The handle returned is the index into fclts, found by exact name match. A null name skips the
// loop and ends in -ENOENT like an unknown one.
int mv_get_facility_handle(const char *name)
{
	u32 i;
	int ret = facility_conf_check(0);

	if (ret)
		return ret;
	for (i = 0; name && i < fclts_conf->fclts_nr; i++)
		if (!strcmp(fclts_conf->fclts[i].name, name))
			return i;
	dev_err(fclts_conf->pf_dev, "facility %s not found\n", name ? name : "(null)");
	return -ENOENT;
}
EXPORT_SYMBOL_GPL(mv_get_facility_handle);

int mv_get_multi_facility_handle(int instance, const char *name)
{
	// With a single NPU, instance 0 is the one that exists. A negative instance is not rejected
	// and resolves to the same facility.
	if (instance > 0)
		return -ENOENT;
	return mv_get_facility_handle(name);
}
EXPORT_SYMBOL_GPL(mv_get_multi_facility_handle);

int mv_get_facility_instance_count(void)
{
	return 1;
}
EXPORT_SYMBOL_GPL(mv_get_facility_instance_count);

int mv_get_bar_mem_map(int handle, struct facility_bar_map *map)
{
	int ret = facility_conf_check(handle);

	if (ret)
		return ret;
	if (!map)
		return -EINVAL;
	// A facility whose window was missing from the barmap or failed the bounds check still returns
	// 0 here, with a null va and size 0, so callers have to check va before using it.
	map->va = (void __force *)fclts_conf->fclts[handle].mem.virt;
	map->size = fclts_conf->fclts[handle].mem.size;
	return 0;
}
EXPORT_SYMBOL_GPL(mv_get_bar_mem_map);

int mv_pci_get_dma_dev(int handle, int instance, struct device **dev)
{
	int ret = facility_conf_check(handle);

	if (ret)
		return ret;
	if (!dev)
		return -EINVAL;
	// The device handed out is the PCI function whose probe built the configuration, whichever
	// instance is asked for. No reference is taken on it.
	if (!fclts_conf->fclts[handle].dev)
		return -ENODEV;
	*dev = fclts_conf->fclts[handle].dev;
	return 0;
}
EXPORT_SYMBOL_GPL(mv_pci_get_dma_dev);

// Reads the virtual functions' BAR address from the SR-IOV capability in config space and lets
// facility_vf_bar_offset turn it into an offset, using the per-VF window size from bar_inf.
int mv_get_bar_vf_off(int bar, u64 *offset)
{
	struct pci_dev *pdev;
	u32 lo, hi = 0;
	int pos, err;
	int ret = facility_conf_check(0);

	if (ret)
		return ret;
	if (!offset)
		return -EINVAL;
	pdev = to_pci_dev(fclts_conf->pf_dev);
	pos = pci_find_ext_capability(pdev, PCI_EXT_CAP_ID_SRIOV);
	if (!pos) {
		dev_err(&pdev->dev, "SR-IOV capability extension not found!\n");
		return -ENODEV;
	}
	if (bar < 0 || bar >= PCI_STD_NUM_BARS) {
		dev_err(&pdev->dev, "invalid BAR number %d\n", bar);
		return -EINVAL;
	}
	// BARs 1, 3 and 5 have no size in bar_inf and stop here. The highest BAR that passes is 4, so
	// reading the following dword for a 64-bit address stays within the six BAR registers.
	if (!bar_inf[bar]) {
		dev_err(&pdev->dev, "unsupported BAR number %d\n", bar);
		return -EINVAL;
	}
	// Each BAR register is 4 bytes wide. For bar 2 the low half is at PCI_SRIOV_BAR + 8 and, if
	// the type bits say 64-bit, the high half is at PCI_SRIOV_BAR + 12. A 32-bit BAR leaves hi at
	// 0.
	err = pci_read_config_dword(pdev, pos + PCI_SRIOV_BAR + 4 * bar, &lo);
	if (!err && (lo & PCI_BASE_ADDRESS_MEM_TYPE_64))
		err = pci_read_config_dword(pdev, pos + PCI_SRIOV_BAR + 4 * bar + 4, &hi);
	if (err) {
		dev_err(&pdev->dev, "Unable to read SR-IOV extension BAR%d\n", bar);
		// Config accessors may return positive PCIBIOS codes, which callers testing for negative
		// errors would miss, so the code is converted first.
		return pcibios_err_to_errno(err);
	}
	*offset = facility_vf_bar_offset(lo, hi, bar_inf[bar]);
	return 0;
}
EXPORT_SYMBOL_GPL(mv_get_bar_vf_off);

int mv_get_host_mapped_mem_base(void **virt_addr, u64 *phys_addr)
{
	// Both output pointers are left untouched, so callers must not read them after this call.
	pr_err("API not supported on Host\n");
	return -ENOSYS;
}
EXPORT_SYMBOL_GPL(mv_get_host_mapped_mem_base);

/* Sleeps between reads of a word the NPU firmware has yet to write. */
static int facility_wait_pause(void)
{
	// Checked before sleeping so that killing the loading process ends a wait on an NPU that never
	// answers. Ordinary signals do not interrupt it. The sleep means callers must be in process
	// context.
	if (fatal_signal_pending(current))
		return -EINTR;
	usleep_range(500, 1000);
	return 0;
}

// Dumps the static tables, then the live state, into the single page sysfs provides. scnprintf
// returns the characters really stored, so n stays below PAGE_SIZE and a long dump is cut short
// rather than overrunning the buffer.
static ssize_t facility_conf_show(struct kobject *kobj, struct kobj_attribute *attr, char *buf)
{
	struct facility_conf *conf = fclts_conf;
	struct barmap __iomem *bm;
	struct facility_handshake __iomem *hs;
	u32 version, count, max, i, k;
	int n = 0;

	if (!conf)
		return 0;
	bm = conf->barmap;
	hs = conf->handshake;
	version = readl(&bm->version);

	n += scnprintf(buf + n, PAGE_SIZE - n, "Compile time configuration\n");
	n += scnprintf(buf + n, PAGE_SIZE - n, "~~~~~~~~~~~~~~~~~~~~~~~~~~\n");
	// The version word packs major in the upper 16 bits and minor in the lower 16: 0x00010002
	// prints as major=1 minor=2.
	n += scnprintf(buf + n, PAGE_SIZE - n, "Barmap Version: major=%d minor=%d\n", version >> 16,
		       version & 0xffff);
	n += scnprintf(buf + n, PAGE_SIZE - n, "barmap (count %ld)\n", (long)BARMAP_ENTRIES);
	// These values are read from the NPU's memory at the time of the dump, so they can differ from
	// the windows that facility_map_windows recorded at init.
	for (i = 0; i < BARMAP_ENTRIES; i++)
		n += scnprintf(buf + n, PAGE_SIZE - n,
			       "%d) type %d BAR%d map [offset=%6x, size=%6x]\n", i,
			       readl(&bm->entry[i].type), readl(&bm->entry[i].bar) ? 2 : 0,
			       readl(&bm->entry[i].offset), readl(&bm->entry[i].size));
	n += scnprintf(buf + n, PAGE_SIZE - n, "facilities (count %ld)\n", (long)FACILITY_NR);
	for (i = 0; i < FACILITY_NR; i++) {
		const struct facility_desc *d = &facilities[i];

		n += scnprintf(
			buf + n, PAGE_SIZE - n,
			"%d) %-15s : type %d dbell [h2t=%d t2h=%d] dma eng %d flags=0x%llx\n", i,
			d->name[0] ? d->name : "empty fclt name", d->type, d->h2t_dbell_nr,
			d->t2h_dbell_nr, d->dma_eng_nr, d->flags);
	}

	n += scnprintf(buf + n, PAGE_SIZE - n, "\nRun time configuration\n");
	n += scnprintf(buf + n, PAGE_SIZE - n, "~~~~~~~~~~~~~~~~~~~~~~\n");
	n += scnprintf(buf + n, PAGE_SIZE - n, "bar0 [virt %pK phys %#llx size 0x%lx]\n",
		       conf->bar0.virt, (u64)conf->bar0.phys, conf->bar0.size);
	n += scnprintf(buf + n, PAGE_SIZE - n, "bar2 [virt %pK phys %#llx size 0x%lx]\n",
		       conf->bar2.virt, (u64)conf->bar2.phys, conf->bar2.size);
	n += scnprintf(buf + n, PAGE_SIZE - n, "bar4 target reg [virt %pK phys %#llx size 0x%lx]\n",
		       conf->trgt_reg_addr.virt, (u64)conf->trgt_reg_addr.phys,
		       conf->trgt_reg_addr.size);
	n += scnprintf(buf + n, PAGE_SIZE - n, "barmap virt %pK\n", conf->barmap);
	n += scnprintf(buf + n, PAGE_SIZE - n, "facilities count %d handshake 0x%x conf_done %s\n",
		       conf->fclts_nr, readl(&hs->flags), conf->conf_done ? "yes" : "no");
	for (i = 0; i < conf->fclts_nr; i++) {
		struct facility_info *f = &conf->fclts[i];

		n += scnprintf(buf + n, PAGE_SIZE - n, "%d) %-15s\n================\n", i, f->name);
		n += scnprintf(buf + n, PAGE_SIZE - n,
			       "   memmap virt: %pK phys: %llx size 0x%lx\n", f->mem.virt,
			       (u64)f->mem.phys, f->mem.size);
		if (f->t2h_dbell_nr) {
			n += scnprintf(buf + n, PAGE_SIZE - n, "   t2h dbell count %d\n",
				       f->t2h_dbell_nr);
			for (k = 0; k < f->t2h_dbell_nr; k++)
				n += scnprintf(buf + n, PAGE_SIZE - n, "\t%d) %s irq# %d\n", k,
					       f->t2h_dbell[k].name, f->t2h_dbell[k].irq);
		}
		if (f->h2t_dbell_nr) {
			n += scnprintf(buf + n, PAGE_SIZE - n, "   h2t dbell count %d\n",
				       f->h2t_dbell_nr);
			// READ_ONCE loads each field in one access, but address and data are two separate
			// loads, so a line may pair values from before and after a change.
			for (k = 0; k < f->h2t_dbell_nr; k++)
				n += scnprintf(buf + n, PAGE_SIZE - n,
					       "\t%d) msi addr %llx data %x\n", k,
					       (u64)(uintptr_t)READ_ONCE(f->h2t_dbell[k].addr),
					       READ_ONCE(f->h2t_dbell[k].data));
		}
	}

	n += scnprintf(buf + n, PAGE_SIZE - n, "\nbarmap h2t dbells\n=================\n");
	/* The count word comes from the NPU: read no entry beyond the ctrl window. */
	count = readl(&hs->count);
	// Init accepted the ctrl window only if it holds the header plus FACILITY_NR entries, so this
	// subtraction cannot wrap. The division rounds down, which leaves out a partial entry at the
	// end.
	max = (conf->handshake_size - sizeof(*hs)) / sizeof(hs->dbell[0]);
	for (k = 0; k < count && k < max; k++)
		n += scnprintf(buf + n, PAGE_SIZE - n, "  %d) addr %llx data %x\n", k,
			       lo_hi_readq(&hs->dbell[k].addr), readl(&hs->dbell[k].data));
	n += scnprintf(buf + n, PAGE_SIZE - n, "\nh2t dbell worker remain run # %d\n",
		       conf->dbell_worker_remain);
	return n;
}

// Mode 0400 limits the dump to the owner, root, because it exposes physical addresses and doorbell
// data.
static struct kobj_attribute fclt_attribute = __ATTR(dump_conf, 0400, facility_conf_show, NULL);

// On failure conf->kobj is left null, so facility_sysfs_release would then return at once. The
// attribute goes in after the barmap and handshake pointers are set, because a reader can arrive
// as soon as the file exists.
static int facility_sysfs_init(struct facility_conf *conf)
{
	int err;

	conf->kobj = kobject_create_and_add("facility", kernel_kobj);
	if (!conf->kobj) {
		dev_err(conf->pf_dev, "facility failed to alloc sysfs object\n");
		return -ENOMEM;
	}
	err = sysfs_create_file(conf->kobj, &fclt_attribute.attr);
	if (err) {
		dev_err(conf->pf_dev, "failed create /sys/kernel/facility\n");
		kobject_put(conf->kobj);
		conf->kobj = NULL;
	}
	return err;
}

static void facility_sysfs_release(struct facility_conf *conf)
{
	if (!conf->kobj)
		return;
	sysfs_remove_file(conf->kobj, &fclt_attribute.attr);
	kobject_put(conf->kobj);
	conf->kobj = NULL;
}

// Maps BAR0, the BAR2 window and all of BAR4, each of them mandatory. On failure the mappings
// already made stay in conf, and the caller has to run facility_unmap_bars.
static int facility_map_bars(struct facility_conf *conf, struct pci_dev *pdev)
{
	struct device *dev = &pdev->dev;
	resource_size_t len2 = pci_resource_len(pdev, 2);
	s32 off2 = (s32)(len2 - BAR2_WIN_FROM_END);

	/* A BAR0 shorter than the recorded size would map someone else's registers. */
	if (pci_resource_len(pdev, 0) >= BAR0_MAP_SIZE) {
		conf->bar0.phys = pci_resource_start(pdev, 0);
		conf->bar0.size = BAR0_MAP_SIZE;
		conf->bar0.virt = ioremap(conf->bar0.phys, BAR0_MAP_SIZE);
	}
	// conf was zeroed at allocation, so this one test catches both a BAR that was too short to map
	// and an ioremap that failed.
	if (!conf->bar0.virt) {
		dev_err(dev, "Facility map shmem %lx@%#x on bar%i failed\n",
			(unsigned long)BAR0_MAP_SIZE, 0, 0);
		return -ENOMEM;
	}
	dev_info(dev, "BAR%d virt %pK phys %#llx size 0x%lx\n", 0, conf->bar0.virt,
		 (u64)conf->bar0.phys, conf->bar0.size);

	/* The window ends one page before the end of BAR2; a shorter BAR cannot hold it. */
	if (len2 >= BAR2_WIN_FROM_END) {
		conf->bar2.phys = pci_resource_start(pdev, 2) + off2;
		conf->bar2.size = BAR2_WIN_SIZE;
		conf->bar2.virt = ioremap(conf->bar2.phys, BAR2_WIN_SIZE);
	}
	if (!conf->bar2.virt) {
		dev_err(dev, "Facility map shmem %lx@%#x on bar%i failed\n",
			(unsigned long)BAR2_WIN_SIZE, off2, 2);
		return -ENOMEM;
	}
	dev_info(dev, "BAR%d virt %pK phys %#llx size 0x%lx\n", 2, conf->bar2.virt,
		 (u64)conf->bar2.phys, conf->bar2.size);

	// BAR4 has no fixed size here: its full length is mapped. A length of 0 means the BAR is
	// absent, which leaves virt null and fails below.
	conf->trgt_reg_addr.size = pci_resource_len(pdev, 4);
	if (conf->trgt_reg_addr.size) {
		conf->trgt_reg_addr.phys = pci_resource_start(pdev, 4);
		conf->trgt_reg_addr.virt =
			ioremap(conf->trgt_reg_addr.phys, conf->trgt_reg_addr.size);
	}
	if (!conf->trgt_reg_addr.virt) {
		dev_err(dev, "Facility map trgt reg %lx@%#x on bar%i failed\n",
			conf->trgt_reg_addr.size, 0, 4);
		return -ENOMEM;
	}
	dev_info(dev, "BAR%d virt %pK phys %#llx size 0x%lx\n", 4, conf->trgt_reg_addr.virt,
		 (u64)conf->trgt_reg_addr.phys, conf->trgt_reg_addr.size);
	return 0;
}

// Accepts a partly mapped conf by skipping null pointers. It does not clear them, so it may run
// once per conf; both callers free conf soon afterwards.
static void facility_unmap_bars(struct facility_conf *conf)
{
	if (conf->trgt_reg_addr.virt)
		iounmap(conf->trgt_reg_addr.virt);
	if (conf->bar0.virt)
		iounmap(conf->bar0.virt);
	if (conf->bar2.virt)
		iounmap(conf->bar2.virt);
}

/* Builds the facility table from the barmap; the barmap comes from the NPU, so a window
 * must lie inside the mapping its entry selects. */
static void facility_map_windows(struct facility_conf *conf)
{
	struct barmap __iomem *bm = conf->barmap;
	u32 i, n;

	for (i = 0; i < conf->fclts_nr; i++) {
		struct facility_info *f = &conf->fclts[i];

		f->dev = conf->pf_dev;
		f->conf = conf;
		strscpy(f->name, facilities[i].name, sizeof(f->name));
		f->flags = facilities[i].flags;
		for (n = 0; n < BARMAP_ENTRIES; n++) {
			const struct facility_mem *m;
			u32 sel, off, size;

			// The first barmap entry with the matching type decides; later duplicates are not
			// looked at.
			if (readl(&bm->entry[n].type) != i)
				continue;
			sel = readl(&bm->entry[n].bar);
			off = readl(&bm->entry[n].offset);
			size = readl(&bm->entry[n].size);
			m = sel ? &conf->bar2 : &conf->bar0;
			// The cast keeps the sum from wrapping in 32 bits. With off 0xfffff000 and size 0x2000
			// the sum is 0x100001000 and is rejected, whereas a 32-bit sum would be 0x1000 and
			// could pass.
			if ((u64)off + size > m->size) {
				dev_warn(conf->pf_dev,
					 "facility %d window [offset=%x, size=%x] outside BAR%d "
					 "map\n",
					 i, off, size, sel ? 2 : 0);
				// Leaving here keeps f->mem zeroed from kcalloc, so the facility exists without a
				// window. Since n is still below BARMAP_ENTRIES, the "not in barmap" warning below
				// is not printed as well.
				break;
			}
			f->mem.phys = m->phys + off;
			f->mem.virt = m->virt + off;
			f->mem.size = size;
			break;
		}
		if (n == BARMAP_ENTRIES)
			dev_warn(conf->pf_dev, "skipping facility %d not in barmap\n", i);
	}
}

// Builds the one configuration in a fixed order: claim and map BARs, wait for the barmap, build
// the facility table, wait for the target, set up doorbells, then announce the host. It sleeps and
// can block for as long as the NPU takes to come up.
int mv_facility_conf_init(struct device *pf_dev)
{
	struct facility_conf *conf;
	struct pci_dev *pdev;
	struct facility_handshake __iomem *hs;
	u32 version;
	int err;

	if (!pf_dev) {
		pr_err("invalid configuration information\n");
		return -EFAULT;
	}
	// A second function gets success without a reference being counted. The configuration stays
	// tied to the first function, and vuvaza_pci_owns_conf is what later tells the two apart.
	if (fclts_conf) {
		dev_err(pf_dev, "mv_conf_init called once\n");
		return 0;
	}
	pdev = to_pci_dev(pf_dev);
	conf = kzalloc(sizeof(*conf), GFP_KERNEL);
	if (!conf) {
		dev_err(pf_dev, "failed to alloc mem\n");
		return -ENOMEM;
	}
	conf->pf_dev = pf_dev;
	INIT_DELAYED_WORK(&conf->dbell_work, facility_h2t_dbell_worker);
	// Published before the waits below, but conf_done is still 0, so lookups made meanwhile get
	// -EAGAIN instead of a half-built table.
	fclts_conf = conf;

	// The mask is kept in conf so that release gives back exactly the regions requested here.
	conf->bars = pci_select_bars(pdev, IORESOURCE_MEM);
	dev_info(pf_dev, "PCI memory bars are %#x\n", conf->bars);
	err = pci_request_selected_regions(pdev, conf->bars, "host-facility");
	if (err) {
		dev_err(pf_dev, "Failed to request Facility memory BARs\n");
		goto err_free;
	}
	err = facility_map_bars(conf, pdev);
	if (err)
		goto err_unmap;

	// The device is limited to 36 address bits, so DMA buffers must lie below 64 GiB. Both masks
	// are set before the facility device is handed to other modules for their allocations.
	err = dma_set_mask(pf_dev, DMA_BIT_MASK(36));
	if (!err)
		err = dma_set_coherent_mask(pf_dev, DMA_BIT_MASK(36));
	if (err) {
		dev_err(pf_dev, "cannot set dma_mask\n");
		goto err_unmap;
	}

	conf->barmap = conf->bar2.virt + BARMAP_OFFSET;
	// The magic word marks the barmap as published, so version and entries are read only after it
	// appears. There is no timeout: a fatal signal is the other way out.
	while (readl(&conf->barmap->magic) != BARMAP_MAGIC) {
		if (!barmap_wait_logged) {
			dev_info(pf_dev, "NPU barmap not configured, waiting...");
			barmap_wait_logged = true;
		}
		err = facility_wait_pause();
		if (err)
			goto err_unmap;
	}
	version = readl(&conf->barmap->version);
	dev_info(pf_dev, "found barmap version 0x%x\n", version);
	// The match is exact: a different minor number is refused just like a different major.
	if (version != BARMAP_VERSION) {
		dev_err(pf_dev, "NPU barmap version mismatch got 0x%x, want 0x%x\n", version,
			BARMAP_VERSION);
		err = -EFAULT;
		goto err_unmap;
	}

	conf->fclts_nr = FACILITY_NR;
	dev_info(pf_dev, "fclts_cnf->fclts_nr=%d\n", conf->fclts_nr);
	conf->fclts = kcalloc(conf->fclts_nr, sizeof(*conf->fclts), GFP_KERNEL);
	if (!conf->fclts) {
		dev_err(pf_dev, "failed to alloc mem\n");
		dev_err(pf_dev, "facilities init failed %d\n", -ENOMEM);
		err = -ENOMEM;
		goto err_unmap;
	}
	facility_map_windows(conf);

	/* The record holds the flags and one entry per host-to-target doorbell. */
	hs = conf->fclts[0].mem.virt;
	conf->handshake_size = conf->fclts[0].mem.size;
	// The tests run in this order on purpose: ctrl may have no window, and the cookie must not be
	// read until the window is known to be mapped and large enough. The struct_size bound is also
	// what facility_conf_show relies on.
	if (!hs || conf->handshake_size < struct_size(hs, dbell, FACILITY_NR) ||
	    readl(&hs->cookie) != HANDSHAKE_COOKIE) {
		dev_err(pf_dev, "target cookie is missing\n");
		err = -EFAULT;
		goto err_fclts;
	}
	conf->handshake = hs;
	dev_info(pf_dev, "Target cookie found, waiting for handshake\n");
	while (!(readl(&hs->flags) & HS_TARGET_INIT_DONE)) {
		err = facility_wait_pause();
		if (err)
			goto err_fclts;
	}
	dev_info(pf_dev, "Target init done, continue...\n");

	err = facility_t2h_dbell_init(conf);
	if (err) {
		dev_err(pf_dev, "facility_t2h_dbell_init failed %d\n", err);
		// A failed doorbell setup still goes through its own release function, so the release
		// functions must cope with partial setup.
		goto err_t2h;
	}
	err = facility_h2t_dbell_init(conf);
	if (err) {
		dev_err(pf_dev, "facility_h2t_dbell_init failed %d\n", err);
		goto err_h2t;
	}
	conf->dbell_worker_remain = FACILITY_DBELL_RUNS;
	err = facility_sysfs_init(conf);
	if (err) {
		dev_err(pf_dev, "facility sysfs init failed %d\n", err);
		goto err_h2t;
	}

	// The flags word is shared with the target, so the host bit is added to what is there and
	// HS_TARGET_INIT_DONE is kept. It is set after the doorbells are ready, since it tells the NPU
	// that the host side is up.
	writel(readl(&hs->flags) | HS_HOST_READY, &hs->flags);
	// From here on facility_conf_check lets other modules in, so the table, windows and doorbells
	// must be complete by now.
	conf->conf_done = 1;
	schedule_delayed_work(&conf->dbell_work, FACILITY_DBELL_PERIOD);
	return 0;

// The labels undo the steps in reverse, each falling through to the next. The doorbell releases
// come before kfree(conf->fclts) and the unmapping because they work on that state.
err_h2t:
	facility_h2t_dbell_release(conf);
err_t2h:
	facility_t2h_dbell_release(conf);
err_fclts:
	kfree(conf->fclts);
err_unmap:
	facility_unmap_bars(conf);
	pci_release_selected_regions(pdev, conf->bars);
err_free:
	fclts_conf = NULL;
	kfree(conf);
	return err;
}
EXPORT_SYMBOL_GPL(mv_facility_conf_init);

int mv_facility_conf_release(void)
{
	struct facility_conf *conf = fclts_conf;

	if (!conf) {
		pr_info("Facility not initialized");
		return 0;
	}
	// Stops the worker first and waits for a running instance, since it works on the conf that is
	// torn down below.
	cancel_delayed_work_sync(&conf->dbell_work);
	// Removing the file waits for readers in progress. It has to precede the unmapping because
	// facility_conf_show reads the barmap and handshake through those mappings.
	facility_sysfs_release(conf);
	facility_h2t_dbell_release(conf);
	facility_t2h_dbell_release(conf);
	kfree(conf->fclts);
	facility_unmap_bars(conf);
	pci_release_selected_regions(to_pci_dev(conf->pf_dev), conf->bars);
	dev_info(conf->pf_dev, "Facility released");
	fclts_conf = NULL;
	kfree(conf);
	return 0;
}
EXPORT_SYMBOL_GPL(mv_facility_conf_release);

/* Only the function whose probe built the configuration tears it down: a second function
 * shares it and must not pull the mappings and vectors from under the first. */
static bool vuvaza_pci_owns_conf(struct pci_dev *pdev)
{
	return fclts_conf && fclts_conf->pf_dev == &pdev->dev;
}

static int vuvaza_pci_probe(struct pci_dev *pdev, const struct pci_device_id *id)
{
	struct vuvaza_dev *vdev;
	int err;

	dev_info(&pdev->dev, "probing Vuvaza PCI device\n");
	err = pci_enable_device(pdev);
	if (err) {
		dev_err(&pdev->dev, "Failed to enable PCI device.\n");
		return err;
	}
	// Bus mastering is needed for the device's DMA and for its message-signalled interrupts, so it
	// is turned on before the doorbells are set up.
	pci_set_master(pdev);
	err = pci_save_state(pdev);
	if (err) {
		dev_err(&pdev->dev, "cannot save PM state\n");
		goto err_disable;
	}
	err = mv_facility_conf_init(&pdev->dev);
	if (err) {
		dev_err(&pdev->dev, "mv_facility_conf_init Failed err %d\n", err);
		// Init has already undone its own work on failure, so only the device enable is left to
		// reverse.
		goto err_disable;
	}
	// Device-managed memory: the driver core frees it after a failed probe or after remove. The
	// timer lives inside it and must be stopped before remove returns.
	vdev = devm_kzalloc(&pdev->dev, sizeof(*vdev), GFP_KERNEL);
	if (!vdev) {
		dev_err(&pdev->dev, "Failed to allocate vuvaza_dev\n");
		err = -ENOMEM;
		goto err_release;
	}
	vdev->ctrl_handle = mv_get_facility_handle("ctrl");
	if (vdev->ctrl_handle < 0) {
		dev_err(&pdev->dev, "Failed to obtain facility handle\n");
		err = vdev->ctrl_handle;
		goto err_release;
	}
	// Armed after the last step that can fail, which is why the error path below has no timer to
	// stop.
	timer_setup(&vdev->heartbeat_timer, vuvaza_pci_heartbeat_timeout, 0);
	mod_timer(&vdev->heartbeat_timer, jiffies + VUVAZA_HEARTBEAT_PERIOD);
	pci_set_drvdata(pdev, vdev);
	// Tells the PCI core not to use function level reset on this device.
	pdev->dev_flags |= PCI_DEV_FLAGS_NO_FLR_RESET;
	return 0;

err_release:
	// If this is a second function sharing the configuration, its failed probe must leave the
	// first function's setup alone.
	if (vuvaza_pci_owns_conf(pdev))
		mv_facility_conf_release();
err_disable:
	pci_disable_device(pdev);
	return err;
}

static void vuvaza_pci_remove(struct pci_dev *pdev)
{
	struct vuvaza_dev *vdev = pci_get_drvdata(pdev);

	// Virtual functions go first, while the physical function is still enabled. The timer is then
	// stopped, waiting for a running callback, before the configuration and vdev disappear.
	pci_disable_sriov(pdev);
	timer_delete_sync(&vdev->heartbeat_timer);
	if (vuvaza_pci_owns_conf(pdev))
		mv_facility_conf_release();
	pci_disable_device(pdev);
	dev_info(&pdev->dev, "Vuvaza PCI device removed\n");
}

// Called when the VF count is written through sysfs. Returns the number enabled, 0 after
// disabling, or a negative error, as the PCI core expects.
static int vuvaza_enable_sriov(struct pci_dev *pdev, int num_vfs)
{
	struct pci_dev *vf = NULL;
	u16 total = 0;
	int pos, count, ret, i;

	pos = pci_find_ext_capability(pdev, PCI_EXT_CAP_ID_SRIOV);
	if (!pos)
		return -EINVAL;
	pci_read_config_word(pdev, pos + PCI_SRIOV_TOTAL_VF, &total);
	// Requests above the device's limit are trimmed, not refused: asking for 16 with a total of 8
	// enables 8 and returns 8.
	count = min_t(int, num_vfs, total);
	if (count < 1) {
		pci_disable_sriov(pdev);
		ret = 0;
	} else {
		ret = pci_enable_sriov(pdev, count);
		if (!ret) {
			ret = count;
			for (i = 0; i < count; i++) {
				// Each call drops the reference on the device passed in and takes one on the
				// device returned, so one reference is held at a time and the put after the loop
				// releases the last. After an early break vf is null and that put does nothing.
				vf = pci_get_device(pdev->vendor, VUVAZA_VF_DEVICE_ID, vf);
				if (!vf) {
					dev_warn(&pdev->dev,
						 "Fail to set no FLR reset flag, no VF with "
						 "Vdevice %x\n",
						 VUVAZA_VF_DEVICE_ID);
					break;
				}
				vf->dev_flags |= PCI_DEV_FLAGS_NO_FLR_RESET;
			}
			pci_dev_put(vf);
		}
	}
	dev_info(&pdev->dev, "Number of active VFs: %d\n", pci_num_vf(pdev));
	return ret;
}

// Lists the physical function's ID alone, so the virtual functions created above are not bound by
// this driver.
static const struct pci_device_id vuvaza_id_table[] = {
	{ PCI_DEVICE(VUVAZA_VENDOR_ID, VUVAZA_PF_DEVICE_ID) }, { 0 }
};
MODULE_DEVICE_TABLE(pci, vuvaza_id_table);

static struct pci_driver vuvaza_pci_driver = {
	.name = "vuvaza_pci",
	.id_table = vuvaza_id_table,
	.probe = vuvaza_pci_probe,
	.remove = vuvaza_pci_remove,
	.sriov_configure = vuvaza_enable_sriov,
};
module_pci_driver(vuvaza_pci_driver);

MODULE_VERSION("1");
MODULE_DESCRIPTION("Vuvaza PCIe Driver");
MODULE_LICENSE("GPL");
