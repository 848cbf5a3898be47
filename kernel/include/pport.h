/* SPDX-License-Identifier: GPL-2.0 */
/*
 * phys_port: one network interface (a pport) per NPU port, stacked on the host NIC or the
 * aggregation master. Frames carry a 66-byte port tag on the real device; every control
 * operation goes to a backend table registered per pport (or the global default table).
 */
#ifndef QEL_PPORT_H
#define QEL_PPORT_H

#include <linux/types.h>
#include <linux/netdevice.h>
#include <linux/skbuff.h>

/* Wire tag in front of the Ethernet header: big-endian pport id, then the metadata area. */
#define PPORT_TAG_ID_LEN   2
#define PPORT_TAG_META_LEN 64
#define PPORT_TAG_LEN	   (PPORT_TAG_ID_LEN + PPORT_TAG_META_LEN)

/* What the transmit operation leaves in skb->cb for the real device's driver. */
#define PPORT_SKB_CB_MAGIC 0xabbacafe
struct pport_skb_cb {
	u8 reserved[40];
	u32 magic;
	u16 tag_len;
} __packed;
#define PPORT_SKB_CB(skb) ((struct pport_skb_cb *)(skb)->cb)

/* Pport flags: loose binding, the pport does not follow its real device up and down. */
#define PPORT_FLAG_LOOSE_BINDING 0x4

/* Link type "pport" attributes. */
enum {
	IFLA_PPORT_UNSPEC,
	IFLA_PPORT_ID,	  /* u16 */
	IFLA_PPORT_FLAGS, /* struct ifla_pport_flags */
	IFLA_PPORT_RES3,  /* nested, accepted */
	IFLA_PPORT_RES4,  /* nested, accepted */
	IFLA_PPORT_RES5,  /* u16, accepted */
	__IFLA_PPORT_MAX,
};
#define IFLA_PPORT_MAX (__IFLA_PPORT_MAX - 1)

struct ifla_pport_flags {
	u32 flags;
	u32 mask;
};

/* Backend states for state_set. */
enum {
	PPORT_STATE_DISABLE = 0,
	PPORT_STATE_ENABLE = 1,
	PPORT_STATE_LINK_DOWN = 2,
	PPORT_STATE_LINK_UP = 3,
};

/* Number of hardware counters a backend returns (get_ethtool_stats and the cached form). */
#define PPORT_HW_STATS_NUM 32

/*
 * Backend operations. Every call takes the pport id first; 0 is success except for
 * max_mtu_get, which returns the value. A NULL slot is an operation the backend lacks.
 */
struct pport_hw_ops {
	int (*state_set)(u16 id, int state);
	int (*state_get)(u16 id, u8 *up);
	int (*cached_state_get)(u16 id, u8 *up);
	int (*mtu_set)(u16 id, u32 mtu);
	int (*max_mtu_get)(u16 id);
	int (*mac_set)(u16 id, const u8 *mac);
	int (*mac_get)(u16 id, u8 *mac);
	int (*max_mac_filter_get)(u16 id, u16 *total, u16 *max_uc, u16 *max_mc);
	int (*mc_filter_add)(u16 id, const u8 *mac);
	int (*mc_filter_delete)(u16 id, const u8 *mac);
	int (*mc_filter_flush)(u16 id);
	int (*uc_filter_add)(u16 id, const u8 *mac);
	int (*uc_filter_delete)(u16 id, const u8 *mac);
	int (*uc_filter_flush)(u16 id);
	int (*promisc_set)(u16 id, u8 on);
	int (*allmulti_set)(u16 id, u8 on);
	int (*set_pauseparam)(u16 id, u32 *autoneg, u32 *rx_pause, u32 *tx_pause);
	int (*get_pauseparam)(u16 id, u32 *autoneg, u32 *rx_pause, u32 *tx_pause);
	int (*set_fecparam)(u16 id, u32 *active_fec, u32 *fec);
	int (*get_fecparam)(u16 id, u32 *active_fec, u32 *fec);
	int (*set_features)(u16 id, u32 bits, u64 mask, u64 changed);
	int (*get_features)(u16 id, u64 *mask);
	int (*get_ethtool_stats)(u16 id, u64 *counters, u32 len);
	int (*get_ethtool_cached_stats)(u16 id, u64 *counters, u32 len);
	int (*link_modes_get_supported)(u16 id, u64 *modes);
	int (*link_ksettings_set)(u16 id, u8 autoneg, u32 speed, u8 duplex);
	int (*link_ksettings_get)(u16 id, u8 *autoneg, u32 *speed, u8 *duplex);
	int (*link_speed_set)(u16 id, u32 speed);
	int (*link_speed_get)(u16 id, u32 *speed);
	int (*link_duplex_set)(u16 id, u8 duplex);
	int (*link_duplex_get)(u16 id, u8 *duplex);
	int (*link_autoneg_set)(u16 id, u8 on);
	int (*link_autoneg_get)(u16 id, u8 *autoneg);
	int (*link_type_get)(u16 id, u8 *port);
	int (*link_advertising_set)(u16 id, u64 modes);
	int (*link_advertising_get)(u16 id, u64 *modes);
	int (*link_lp_advertising_get)(u16 id, u64 *modes);
	int (*eth_tp_mdix_set)(u16 id, u8 mdix_ctrl);
	int (*eth_tp_mdix_get)(u16 id, u8 *mdix_ctrl);
	int (*set_phys_id)(u16 id, u32 state);
	int (*get_module_info)(u16 id, u32 *type, u32 *eeprom_len);
	int (*get_module_eeprom)(u16 id, u8 *buf, u32 len);
};

/* Custom frame hooks: rx sees data at the metadata area, tx at the Ethernet header. */
struct pport_cust_ops {
	int (*rx)(void *cookie, struct net_device *dev, struct sk_buff *skb);
	int (*tx)(void *cookie, struct sk_buff *skb);
};

/* Extra ethtool statistics after the standard ones. */
#define PPORT_STAT_NAME_LEN 32
struct cust_stat_cfg {
	u64 count;
	const char (*names)[PPORT_STAT_NAME_LEN];
	int (*get)(struct net_device *dev, u64 *values, u32 len);
};

/* IPsec offload table a backend registers per pport. */
struct pport_xfrm_ops {
	int (*state_add)(void *handle, struct xfrm_state *x);
	void (*state_delete)(void *handle, struct xfrm_state *x);
	void (*state_free)(void *handle, struct xfrm_state *x);
	bool (*offload_ok)(void *handle, struct sk_buff *skb, struct xfrm_state *x);
};

struct pport_real_dev_info;

/* Receive hook for the real device: 0 deliver, 1 taken by the custom hook, -1 drop. */
int pport_do_receive(struct sk_buff *skb);
int pport_get_port_tag(struct net_device *dev, u16 *tag);

void register_pport_def_hw_ops(const struct pport_hw_ops *ops);
int unregister_pport_def_hw_ops(void);
int register_pport_hw_ops(struct net_device *real_dev, u16 id, const struct pport_hw_ops *ops);
int unregister_pport_hw_ops(struct net_device *real_dev, u16 id);

void cust_set_ops(const struct pport_cust_ops *ops);
const struct pport_cust_ops *cust_get_ops(void);
void cust_set_def_cookie(void *cookie);
void *cust_get_def_cookie(void);
int cust_add_stat_config(const struct cust_stat_cfg *cfg);
void cust_del_stat_config(void);
int cust_set_dev_data(struct net_device *dev, int key, u32 *value);
int cust_get_dev_data(struct net_device *dev, int key, u32 *value);

int register_pport_device(struct net_device *real_dev, u16 id);
void unregister_pport_dev(struct net_device *dev, struct list_head *kill_list);
struct net_device *pport_find_dev(struct net_device *real_dev, u16 id);
struct net_device *pport_dev_real_dev(const struct net_device *dev);
u16 pport_dev_pport_id(const struct net_device *dev);
struct pport_real_dev_info *pport_real_dev_info_find(const struct net_device *real_dev);
int pport_pid_add(struct net_device *real_dev, struct net_device *dev, u16 id);
void pport_pid_del(struct net_device *real_dev, u16 id);
bool pport_uses_dev(const struct net_device *dev);
extern const struct net_device_ops *pport_netdev_ops_ptr;

int pport_xfrm_register(struct net_device *dev, void *handle, const struct pport_xfrm_ops *ops);
void pport_xfrm_deregister(struct net_device *dev);
void *pport_xfrm_get(struct net_device *dev);

#endif /* QEL_PPORT_H */
