/* SPDX-License-Identifier: GPL-2.0 */
/*
 * vuvaza_host_nic: the host NIC over the NPU's "giu" facility. Private records shared by the
 * device, ring, management, data path and statistics files.
 */
#ifndef AGNIC_H
#define AGNIC_H

#include <linux/types.h>
#include <linux/netdevice.h>
#include <linux/hrtimer.h>
#include <linux/interrupt.h>
#include <linux/timer.h>
#include <linux/workqueue.h>
#include <linux/wait.h>
#include <linux/spinlock.h>
#include <linux/list.h>
#include "vuvaza_host_nic.h"

/* Defines what the driver's parts share: the layout of the management area, the ring index words,
   and the ring, vector and adapter records. The adapter is the net device's private area, and the
   other records are reached from it. Each vector embeds the storage of its data rings, while the
   adapter's tx_ring and rx_ring tables only point into that storage, so a data ring lives no
   longer than its vector. Buffer pools and the two management rings sit in the adapter itself.
   Ring positions are 32-bit words in device memory, accessed through the inline helpers at the
   end. */
#define agnic_err(a, fmt, ...)	dev_err((a)->pdev, "agnic: Error: " fmt, ##__VA_ARGS__)
#define agnic_warn(a, fmt, ...) dev_warn((a)->pdev, "agnic: Warn: " fmt, ##__VA_ARGS__)
#define agnic_info(a, fmt, ...) dev_info((a)->pdev, "agnic: " fmt, ##__VA_ARGS__)

/* Management area at the start of the "giu" window. */
#define MGMT_STATUS	   0
/* Six bytes, 4 to 9. The probe copies them only after MGMT_ST_READY is seen in the status word. */
#define MGMT_MAC	   4
#define MGMT_CMD_ADDR	   16
#define MGMT_CMD_PROD	   24
#define MGMT_CMD_CONS	   28
#define MGMT_CMD_SIZE	   32
#define MGMT_NOTIF_ADDR	   40
#define MGMT_NOTIF_PROD	   48
#define MGMT_NOTIF_CONS	   52
#define MGMT_NOTIF_SIZE	   56
#define MGMT_VF_BAR0	   64
#define MGMT_VF_BAR2	   72
/* Holds a byte offset from the start of the window, not an address. The probe checks its range and
   alignment before using it. */
#define MGMT_RING_IDX_OFF  88
/* The last word starts at 88 and is 4 bytes long, hence 92. Module load refuses a window smaller
   than this, so these offsets can be accessed without further checks. */
#define MGMT_AREA_SIZE	   92
#define MGMT_ST_READY	   BIT(0)
#define MGMT_ST_QUEUES_SET BIT(1)
#define MGMT_ST_QUEUES_OK  BIT(2)

#define RING_IDX_AREA	  1544
/* 1544 / 4 = 386 words, more than an 8-bit slot number can reach. */
#define RING_IDX_SLOTS	  (RING_IDX_AREA / 4)
#define RING_IDX_MAX_SLOT 256 /* slot numbers are 8 bits */
#define RING_IDX_LIMIT	  0x10000
/* The probe fills the index area with 0xff bytes, so every word starts out with this value. */
#define RING_IDX_FREE	  0xffffffff

/* Sizes the queue tables in the adapter and the vectors. Queue counts must be capped to it before
   any table is indexed. */
#define AGNIC_MAX_QUEUES   16
/* Must stay a power of two, because agnic_ring_used masks with entries - 1. */
#define AGNIC_RING_SIZE	   2048
#define AGNIC_MGMT_RING	   256
#define AGNIC_CMD_COOKIES  1024
#define AGNIC_RX_OFFSET	   64
#define AGNIC_SKB_OVERHEAD 320
/* With AGNIC_MTU_OVERHEAD taken off, 1588 - 88 = 1500, so the smallest accepted buffer still
   carries a standard Ethernet MTU. */
#define AGNIC_MIN_BUF_SIZE 1588
#define AGNIC_MTU_OVERHEAD 88
/* Assigned to watchdog_timeo, which counts jiffies: 5 seconds at HZ=250, but 1.25 seconds at
   HZ=1000. */
#define AGNIC_TX_TIMEOUT   1250
#define AGNIC_KA_PERIOD	   2500
#define AGNIC_TXDONE_NS	   (200 * NSEC_PER_USEC)

/* Adapter state bits. */
#define AGNIC_DOWN  1
/* These are bit numbers for set_bit and clear_bit, not masks: AGNIC_FATAL is the bit with value 4.
   The feature flags below are masks, so the two kinds must not be mixed. */
#define AGNIC_FATAL 2

/* Feature word. */
#define AGNIC_F_MSIX_RX	   BIT(0)
/* The two MSI-X flags have the same values as msix_mode 1 and 2, which lets the mode be masked
   straight into the feature word. Renumbering them would break that. */
#define AGNIC_F_MSIX_TX	   BIT(1)
#define AGNIC_F_MGMT_READY BIT(3)
#define AGNIC_F_RX_POLLED  BIT(4)
#define AGNIC_F_PROMISC	   BIT(5)
#define AGNIC_F_ALLMULTI   BIT(6)

enum agnic_ring_type {
	AGNIC_RING_RX = 1,
	AGNIC_RING_TX = 2,
	AGNIC_RING_CMD = 4,
	AGNIC_RING_NOTIF = 8,
	AGNIC_RING_BPOOL = 16,
};

struct agnic_adapter;
struct agnic_q_vector;

struct agnic_tx_cookie {
	dma_addr_t addr;
	struct sk_buff *skb;
	dma_addr_t dma;
	u32 len;
};

struct agnic_bp_cookie {
	void *buf;
	struct agnic_ring *pool;
	dma_addr_t dma;
	u32 size;
};

struct agnic_cmd_cookie {
	u32 done;
	u32 status;
	void *buf;
	u32 len;
};

/* One record type serves all five ring kinds, told apart by type. For data rings agnic_place_ring
   fills in the identity and the back pointers. */
struct agnic_ring {
	u32 type;
	u32 entries;
	u32 desc_size;
	void *desc;
	dma_addr_t dma;
	u8 prod_slot, cons_slot;
	u32 __iomem *prod_p;
	u32 __iomem *cons_p;
	u16 prod, cons; /* the host's copies */
	u16 qidx;
	u32 buf_size, alloc_size;
	u32 tc;
	u64 pkts, bytes, drop_pkts, drop_bytes, errors;
	void *cookies;
	u32 n_cookies;
	u32 pending; /* buffer pools: refills owed */
	struct agnic_adapter *adapter;
	struct net_device *netdev;
	struct device *pdev;
	struct agnic_q_vector *qv;
};

/* One vector is one NAPI context bound to one CPU. It is allocated zeroed, so ntx and nrx start at
   0. */
struct agnic_q_vector {
	struct agnic_adapter *adapter;
	u16 idx;
	int cpu;
	struct napi_struct napi;
	cpumask_t affinity;
	/* Points into rings[] below, as does rx. Only the first ntx and nrx entries are valid. */
	struct agnic_ring *tx[AGNIC_MAX_QUEUES];
	struct agnic_ring *rx[AGNIC_MAX_QUEUES];
	u8 ntx, nrx;
	u8 txdone_pending;
	bool irq_rx, irq_tx; /* doorbell interrupts requested */
	struct hrtimer txdone_timer;
	struct tasklet_struct tasklet;
	spinlock_t lock;
	/* Room for 16 transmit and 16 receive rings, handed out in order at index ntx + nrx. Freeing
	   the vector frees these records too. */
	struct agnic_ring rings[2 * AGNIC_MAX_QUEUES];
};

struct agnic_poll_timer {
	struct timer_list timer;
	struct agnic_q_vector *qv;
};

struct agnic_mc_addr {
	struct list_head list;
	u8 addr[ETH_ALEN];
	bool programmed;
};

struct agnic_adapter {
	/* Must stay the first member: on a 64-bit build its eight bytes are what puts mux_name at byte
	   8. */
	struct net_device *netdev;
	/* The network agent finds the host NIC by this name at byte 8 of the adapter. */
	char mux_name[16];
	struct device *pdev;
	void __iomem *mgmt;
	u32 win_size;
	u32 msg_enable;
	unsigned long state;

	u32 features;
	int msix_mode;
	int feature_enable;
	int hash_type;

	/* num_qs_per_tc can be lowered below the module parameter when too few CPUs are available, so
	   use this copy and not the parameter. */
	u16 num_tcs, num_qs_per_tc;
	u16 num_rx_queues, num_tx_queues;
	u8 num_dma_engines;
	u32 buf_size;
	u32 rx_alloc_size;
	u32 rx_offset;
	u32 ring_size;

	void __iomem *ring_idx;
	u32 ring_idx_off;
	u32 ring_idx_slots;

	int num_q_vectors;
	struct agnic_q_vector *q_vector[AGNIC_MAX_QUEUES];
	int num_dbell_irqs;
	/* Bounds the doorbell enable and disable loops. It is zero until doorbells are requested,
	   which makes those loops do nothing. */
	int irqs_requested;
	cpumask_t cpus;

	/* Aliases into the vectors' rings[], filled once by the probe. They must not be used after the
	   vectors are freed. */
	struct agnic_ring *tx_ring[AGNIC_MAX_QUEUES];
	struct agnic_ring *rx_ring[AGNIC_MAX_QUEUES];
	struct agnic_ring bpool[AGNIC_MAX_QUEUES];
	struct agnic_ring cmd_ring;
	struct agnic_ring notif_ring;
	wait_queue_head_t mgmt_wait_q;
	spinlock_t cmd_lock;

	struct agnic_poll_timer __percpu *poll_timers;
	int mgmt_cpu;
	unsigned long poll_interval;
	struct timer_list ka_timer;
	unsigned long ka_period;
	struct work_struct ka_work;
	bool ka_setup;

	struct list_head mc_list;
	int mc_count;
	u8 custom_client_id;
	void *custom_data;
	agnic_custom_cb custom_cb;

	int giu;

	/* The probe insists on irq_enable and irq_disable, and on the enable and disable MSI-X hooks
	   whenever acquire_msix is set. */
	int (*acquire_msix)(struct agnic_adapter *a);
	int (*disable_msix)(struct agnic_adapter *a);
	int (*enable_msix)(struct agnic_adapter *a);
	void (*irq_enable)(struct agnic_adapter *a);
	void (*irq_disable)(struct agnic_adapter *a);
	void (*xmit_notify)(struct agnic_ring *r);
};

/* A management command as its sender describes it. */
struct agnic_cmd {
	u16 cmd_idx; /* filled by the post */
	u8 cmd_code;
	u8 client_id;
	u8 client_type;
	void *req;
	u16 req_len;
	void *resp;
	u16 resp_len;
	/* Custom messages: the table entry is filled before the command is published. */
	bool custom;
	u64 custom_cookie;
	u32 custom_timeout_ms;
};

#define AGNIC_CLIENT_NIC    1
#define AGNIC_CLIENT_CUSTOM 3
#define AGNIC_REQ_LEN	    48
#define AGNIC_RESP_LEN	    105
#define AGNIC_MC_MAX	    10

/* Ring index words. */
static inline u32 agnic_idx_read(u32 __iomem *p)
{
	return readl(p);
}

/* On Linux writel orders earlier writes to coherent memory before the register write, so
   descriptors filled beforehand are visible to the device when it sees the new index. */
static inline void agnic_idx_write(u32 __iomem *p, u32 v)
{
	writel(v, p);
}

/* Entries between cons and prod, correct across wrap-around: with 2048 entries, prod 5 and cons
   2045 give (5 - 2045) & 2047 = 8. A difference of exactly entries gives 0, so a completely full
   ring looks empty. */
static inline u32 agnic_ring_used(const struct agnic_ring *r, u32 prod, u32 cons)
{
	return (prod - cons) & (r->entries - 1);
}

/* agnic_main.c */
extern int agnic_msix_mode;

/* agnic_rings.c */
int agnic_alloc_ring_resources(struct agnic_adapter *a, struct agnic_ring *r, u32 desc_size,
			       u32 entries, bool cookies);
void agnic_free_ring_resources(struct agnic_adapter *a, struct agnic_ring *r);
void agnic_free_data_rings(struct agnic_adapter *a);
void agnic_free_bpools(struct agnic_adapter *a);
void agnic_free_bpool_buffers(struct agnic_adapter *a);
void agnic_free_dbell_irqs(struct agnic_adapter *a);
u32 agnic_irq_dbell(struct agnic_adapter *a, const struct agnic_q_vector *qv, bool tx);
int agnic_net_open(struct net_device *dev);
int agnic_net_stop(struct net_device *dev);
int agnic_irqpoll_start(struct agnic_adapter *a);
void agnic_irqpoll_stop(struct agnic_adapter *a);
void agnic_wd_work_handler(struct work_struct *w);
void agnic_ka_timer_cb(struct timer_list *t);

/* agnic_mgmt.c */
int agnic_mgmt_set_mgmt_queues(struct agnic_adapter *a);
int agnic_mgmt_command_send(struct agnic_adapter *a, struct agnic_cmd *c);
int agnic_mgmt_async_command_send(struct agnic_adapter *a, struct agnic_cmd *c);
int agnic_mgmt_notif_handle(struct agnic_adapter *a);
int agnic_mgmt_custom_init(void);
void agnic_mgmt_custom_exit(void);
int agnic_get_hw_cap(struct agnic_adapter *a);
int agnic_config_hw_queues(struct agnic_adapter *a);
int agnic_set_enable(struct agnic_adapter *a, bool on);
void agnic_set_rx_mode(struct net_device *dev);
int agnic_net_set_address(struct net_device *dev, void *addr);
int agnic_change_mtu(struct net_device *dev, int mtu);
int agnic_send_mtu(struct agnic_adapter *a, int mtu);
int agnic_net_add_vlan(struct net_device *dev, __be16 proto, u16 vid);
int agnic_net_kill_vlan(struct net_device *dev, __be16 proto, u16 vid);
int agnic_set_features(struct net_device *dev, netdev_features_t features);
int agnic_set_tx_maxrate(struct net_device *dev, int queue, u32 rate);
int agnic_set_port_rate_limit(struct net_device *dev, bool enable, const u8 *params);
void agnic_mgmt_notify_down(struct agnic_adapter *a);
void agnic_mc_list_free(struct agnic_adapter *a);

/* agnic_txrx.c */
netdev_tx_t agnic_net_xmit(struct sk_buff *skb, struct net_device *dev);
void agnic_txdone_tasklet_callback(struct tasklet_struct *t);
enum hrtimer_restart agnic_txdone_hr_timer_callback(struct hrtimer *t);
void agnic_txdone_timer_set(struct agnic_q_vector *qv);
int agnic_napi_poll(struct napi_struct *napi, int budget);
int agnic_bpool_refill_rx_buffs(struct agnic_ring *pool, u32 count);
int agnic_bpool_alloc_entry(struct agnic_ring *pool, u32 i);
void agnic_bpool_free_entry(struct agnic_ring *pool, struct agnic_bp_cookie *c);
void agnic_tx_ring_clean(struct agnic_ring *r);

/* agnic_ethtool.c */
int agnic_ethtool_init(struct net_device *dev);
void agnic_ethtool_release(void);
void agnic_get_stats64(struct net_device *dev, struct rtnl_link_stats64 *s);

#endif /* AGNIC_H */
