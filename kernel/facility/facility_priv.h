/* SPDX-License-Identifier: GPL-2.0 */
/* Internals shared by the configuration and the doorbell halves of vuvaza_facility. */
#ifndef FACILITY_PRIV_H
#define FACILITY_PRIV_H

#include <linux/pci.h>
#include <linux/kobject.h>
#include <linux/workqueue.h>
#include "vuvaza_facility.h"

#define FACILITY_NR	       5
#define FACILITY_T2H_MAX       5 /* target-to-host doorbells of the whole table */
#define FACILITY_NAME_MAX      20
#define FACILITY_DESC_NAME_MAX 27

#define BAR0_MAP_SIZE	  0x14000
#define BAR2_WIN_FROM_END 0x104000
#define BAR2_WIN_SIZE	  0x103000
#define BARMAP_OFFSET	  0x102000

#define BARMAP_VERSION	 5
#define BARMAP_MAGIC	 0xd0fac10d
#define BARMAP_ENTRIES	 5
#define HANDSHAKE_COOKIE 0xafacafac

/* Handshake flag bits. */
#define HS_TARGET_INIT_DONE BIT(0)
#define HS_HOST_READY	    BIT(1)
#define HS_H2T_PUBLISHED    BIT(2)
#define HS_HOST_ALIVE	    BIT(3)

/* Periods in jiffies; the target runs at 250 Hz. */
#define FACILITY_DBELL_PERIOD	250
#define FACILITY_DBELL_RUNS	60
#define VUVAZA_HEARTBEAT_PERIOD 250

/* barmap as written by the NPU firmware (little-endian u32 words). */
struct barmap_entry {
	__le32 bar;
	__le32 type;
	__le32 offset;
	__le32 size;
};

struct barmap {
	__le32 version;
	__le32 magic;
	struct barmap_entry entry[BARMAP_ENTRIES];
};

/* Record at the start of the "ctrl" window. */
struct facility_handshake_dbell {
	__le64 addr;
	__le32 data;
	__le32 reserved;
};

struct facility_handshake {
	__le32 cookie;
	__le32 flags;
	__le32 count;
	__le32 reserved;
	struct facility_handshake_dbell dbell[];
};

struct facility_desc {
	u32 type;
	char name[FACILITY_DESC_NAME_MAX + 1];
	u64 flags;
	u32 h2t_dbell_nr;
	u32 t2h_dbell_nr;
	u32 dma_eng_nr;
};

struct facility_mem {
	void __iomem *virt;
	phys_addr_t phys;
	unsigned long size;
};

struct t2h_dbell {
	u32 irq;
	u32 vec;
	char name[16];
	/* The user's dev_id while its interrupt is requested. */
	void *dev_id;
	bool requested;
};

struct h2t_dbell {
	void __iomem *addr;
	u32 data;
};

struct facility_conf;

struct facility_info {
	struct device *dev;
	char name[FACILITY_NAME_MAX + 1];
	u64 flags;
	struct facility_mem mem;
	struct facility_conf *conf;
	u32 h2t_dbell_nr;
	struct h2t_dbell *h2t_dbell;
	u32 t2h_dbell_nr;
	struct t2h_dbell *t2h_dbell;
};

struct facility_conf {
	struct device *pf_dev;
	struct facility_mem bar0;
	struct facility_mem bar2;
	struct barmap __iomem *barmap;
	struct facility_mem trgt_reg_addr;
	u32 bars;
	struct facility_handshake __iomem *handshake;
	unsigned long handshake_size;
	struct delayed_work dbell_work;
	u8 conf_done;
	u8 msix_allocated;
	u32 fclts_nr;
	struct facility_info *fclts;
	u32 dbell_worker_remain;
	struct kobject *kobj;
};

extern struct facility_conf *fclts_conf;
extern const struct facility_desc facilities[FACILITY_NR];

int facility_conf_check(int handle, struct facility_conf **confp);
int facility_t2h_dbell_init(struct facility_conf *conf);
void facility_t2h_dbell_release(struct facility_conf *conf);
int facility_h2t_dbell_init(struct facility_conf *conf);
void facility_h2t_dbell_release(struct facility_conf *conf);
void facility_h2t_dbell_worker(struct work_struct *work);
void vuvaza_pci_heartbeat_timeout(struct timer_list *t);

#endif /* FACILITY_PRIV_H */
