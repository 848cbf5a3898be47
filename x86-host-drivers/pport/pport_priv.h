/* SPDX-License-Identifier: GPL-2.0 */
/* phys_port internals shared by pport_core.c, pport_dev.c and pport_main.c. */
#ifndef PPORT_PRIV_H
#define PPORT_PRIV_H

#include <linux/netdevice.h>
#include <linux/etherdevice.h>
#include <linux/ethtool.h>
#include <linux/ratelimit.h>
#include <linux/workqueue.h>
#include <linux/mutex.h>
#include <linux/proc_fs.h>
#include "pport.h"

/* Holds the state shared by the driver's parts and the small helpers that map an id to its place
   in a parent's table. Each pport keeps a pport_dev_priv in its net_device private area, and a
   pport_real_dev_info describes one parent with its table of pports. An id is split by pport_group
   and pport_slot into the two indexes of that table. Backend calls go through PPORT_HW_CALL, which
   picks the operation table with pport_hw and passes the pport's id as first argument. */
#define PPORT_DRV_NAME	  "Physical Port (PPORT) Support"
#define PPORT_DRV_VERSION "0.1"

/* These sizes must match the largest results of pport_group (257) and pport_slot (127). */
#define PPORT_GROUPS	  258
#define PPORT_GROUP_SLOTS 128

/* The values index pport_name_types in pport_main.c, so they have to stay in step with its order. */
#define PPORT_NAME_TYPE_PLUS_PORT_ID   0
#define PPORT_NAME_TYPE_PLUS_ALPHA_NUM 1

#define PPORT_LINK_WORK_FIRST (250)
#define PPORT_LINK_WORK_NEXT  (125)

#define PPORT_SW_STATS_NUM 6

struct pport_pcpu_stats {
	u64 rx_packets;
	u64 rx_bytes;
	u64 tx_packets;
	u64 tx_bytes;
	/* Lets a reader retry when a 64-bit counter changes under it, which matters on 32-bit machines
	   where such a load takes two steps. */
	struct u64_stats_sync syncp;
	u32 rx_drops;
	u32 tx_drops;
} __aligned(8);

struct pport_hw_features {
	netdev_features_t on;
	netdev_features_t switchable;
};

struct pport_mac_entry {
	struct list_head list;
	u8 addr[ETH_ALEN];
};

/* Lives inside the net_device allocation, so the embedded work items must be finished or cancelled
   before the device is freed. */
struct pport_dev_priv {
	u16 id;
	u16 flags;
	struct net_device *real_dev;
	u8 real_dev_addr[ETH_ALEN];
	struct net_device *dev;
	struct proc_dir_entry *proc_entry;

	struct pport_pcpu_stats __percpu *pcpu_stats;
	struct netdev_rx_queue *own_rx;
	/* Points at a variable holding the default table, not at the table itself, so a later change
	   of that variable is seen by pport_hw. */
	const struct pport_hw_ops **def_hw_ops;
	const struct pport_hw_ops *hw_ops;
	u32 cust_data;

	u32 speed;
	u8 duplex;
	u8 port;
	u8 autoneg;
	u8 mdix_ctrl;
	u64 supported;
	u64 advertising;

	u8 promisc;
	u8 allmulti;
	u16 total_filters;
	u16 max_uc;
	u16 max_mc;

	struct list_head mc_shadow;
	struct list_head uc_shadow;

	struct workqueue_struct *wq;
	struct delayed_work link_work;
	struct work_struct sync_rx_mode_work;
	u8 sync_queued;
	struct mutex sync_rx_mode_mtx;

	struct pport_hw_features *hw_features;
	u32 msg_enable;
	u32 module_type;
	struct ratelimit_state pport_ratelimit_link_ksettings;
	void *xfrm_handle;
	const struct pport_xfrm_ops *xfrm_ops;
};

struct pport_pid_entry {
	struct list_head list;
	u16 id;
	u32 refcnt;
	struct net_device *dev;
};

struct pport_real_dev_info {
	struct net_device *real_dev;
	u32 nr_pports;
	/* First index is pport_group, second is pport_slot; the entries are RCU pointers to devices. */
	struct net_device __rcu **groups[PPORT_GROUPS];
	struct list_head pid_list;
	u32 nr_pids;
	struct rcu_head rcu;
	struct list_head list;
};

/* One per namespace, allocated by the pernet core from the size in pport_net_ops and found again
   with net_generic. */
struct pport_net {
	struct proc_dir_entry *proc_dir;
	struct proc_dir_entry *proc_config;
	u16 name_type;
};

extern const struct net_device_ops pport_netdev_ops;
extern struct rtnl_link_ops pport_link_ops;
extern const struct pport_hw_ops *pport_def_hw_ops;
extern const struct pport_cust_ops *pport_cust_ops;
extern void *pport_cust_def_cookie;
extern struct workqueue_struct *pport_wq;
extern struct list_head pport_info_list;
extern unsigned int pport_net_id;

/* Group and slot of an id in a real device's look-up table. */
static inline unsigned int pport_group(u16 id)
{
	/* With bit 15 set, the low eight bits select one of groups 0 to 255: 0x9234 has low five bits
	   20 and next three bits 1, giving 20 * 8 + 1 = 161. */
	if (id & 0x8000)
		return (id & 0x1f) * 8 + ((id >> 5) & 7);
	/* Other ids use the last two groups, chosen by bit 7: 0x00a5 lands in group 257. */
	return 256 + ((id >> 7) & 1);
}

static inline unsigned int pport_slot(u16 id)
{
	/* Bits 8 to 14 are the ones pport_group left out, so two ids with bit 15 set never share a
	   place: 0x9234 gets slot 18. */
	if (id & 0x8000)
		return (id >> 8) & 0x7f;
	return id & 0x7f;
}

static inline bool is_pport_dev(const struct net_device *dev)
{
	/* The operations table serves as the type mark, so a device counts as a pport only while
	   netdev_ops points at it. */
	return dev->netdev_ops == &pport_netdev_ops;
}

/* The table a pport's backend calls go to: its own, else the default one, else none. */
static inline const struct pport_hw_ops *pport_hw(const struct pport_dev_priv *p)
{
	if (p->hw_ops)
		return p->hw_ops;
	/* READ_ONCE loads the shared pointer a single time, so PPORT_HW_CALL tests and calls through
	   the same table even if the default changes meanwhile. */
	return p->def_hw_ops ? READ_ONCE(*p->def_hw_ops) : NULL;
}

/* Calls one backend operation; a missing table or slot counts as success. */
#define PPORT_HW_CALL(p, op, ...)                                                                  \
	({                                                                                         \
		const struct pport_hw_ops *__ops = pport_hw(p);                                    \
		(__ops && __ops->op) ? __ops->op((p)->id, ##__VA_ARGS__) : 0;                      \
	})

/* pport_core.c */
void pport_setup(struct net_device *dev);
netdev_tx_t pport_dev_hard_start_xmit(struct sk_buff *skb, struct net_device *dev);
int pport_port_info_read(struct pport_dev_priv *p);
void pport_sync_rx_mode_work(struct work_struct *work);
void pport_free_shadow_lists(struct pport_dev_priv *p);

/* pport_dev.c */
void pport_priv_init(struct net_device *dev, struct net_device *real_dev, u16 id, u16 flags);
int pport_register_common(struct net_device *dev, struct netlink_ext_ack *extack);
void pport_link_work(struct work_struct *work);
struct net_device *pport_lookup_rcu(const struct net_device *real_dev, u16 id);
int pport_notifier_init(void);
void pport_notifier_exit(void);

/* pport_main.c */
int pport_proc_add_dev(struct net_device *dev);
void pport_proc_del_dev(struct net_device *dev);
u16 pport_name_type(void);

#endif /* PPORT_PRIV_H */
