// SPDX-License-Identifier: GPL-2.0
/*
 * The pport's frame path (port tag on transmit, the receive hook) and the operations the
 * kernel calls on a pport: open and stop, filters, MTU, address, features, statistics,
 * ethtool and IPsec offload.
 */
#include <linux/module.h>
#include <linux/netdevice.h>
#include <linux/etherdevice.h>
#include <linux/ethtool.h>
#include <linux/linkmode.h>
#include <linux/rtnetlink.h>
#include <linux/slab.h>
#include <net/xfrm.h>
#include "compat.h"
#include "pport_priv.h"

const struct pport_hw_ops *pport_def_hw_ops;
// Optional hooks on the frame path. The pointer is loaded once for a frame with READ_ONCE, so that
// the NULL test and the call use the same table.
const struct pport_cust_ops *pport_cust_ops;
void *pport_cust_def_cookie;

static struct device_type pport_type = {
	.name = "pport",
};

/* ---- frame path ---- */

static void pport_count_rx_drop(struct pport_dev_priv *p)
{
	// The drop counters are raised outside the syncp section, so pport_get_ethtool_stats reads
	// them with READ_ONCE and not in its retry loop.
	this_cpu_inc(p->pcpu_stats->rx_drops);
}

static void pport_count_tx_drop(struct pport_dev_priv *p)
{
	this_cpu_inc(p->pcpu_stats->tx_drops);
}

// Finds the pport named by the tag's port number and strips the tag. Returns 0 when the skb is
// ready for the stack on its pport, 1 when a hook has taken it, and -1 when the caller still owns
// it and has to free it.
int pport_do_receive(struct sk_buff *skb)
{
	struct net_device *dev;
	struct pport_dev_priv *p;
	struct pport_pcpu_stats *st;
	const struct pport_cust_ops *cust;
	int n = 0;
	u16 id;

	if (skb->len < PPORT_TAG_ID_LEN)
		return -1;
	id = get_unaligned_be16(skb->data);

	rcu_read_lock();
	// Only RCU keeps the port alive here, so dev and its private data may be used no later than
	// the unlock.
	dev = pport_lookup_rcu(skb->dev, id);
	if (!dev || !(dev->flags & IFF_UP)) {
		rcu_read_unlock();
		return -1;
	}
	p = netdev_priv(dev);
	skb_pull(skb, PPORT_TAG_ID_LEN);

	cust = READ_ONCE(pport_cust_ops);
	if (cust && cust->rx) {
		// The hook returns how many metadata bytes of the tag it has already pulled; the rest is
		// pulled below. On -EINPROGRESS it has kept the skb, and nothing here may touch it
		// afterwards.
		n = cust->rx(pport_cust_def_cookie, dev, skb);
		if (n == -EINPROGRESS) {
			rcu_read_unlock();
			return 1;
		}
		if (n < 0 || n > PPORT_TAG_META_LEN) {
			rcu_read_unlock();
			return -1;
		}
	}
	/* A frame too short for the rest of the tag and an Ethernet header is dropped. */
	if (!pskb_may_pull(skb, PPORT_TAG_META_LEN - n + ETH_HLEN)) {
		pport_count_rx_drop(p);
		rcu_read_unlock();
		return -1;
	}
	skb_pull(skb, PPORT_TAG_META_LEN - n);

	st = this_cpu_ptr(p->pcpu_stats);
	u64_stats_update_begin(&st->syncp);
	st->rx_packets++;
	// Counts the frame without the tag but with its Ethernet header, which eth_type_trans pulls
	// further down.
	st->rx_bytes += skb->len;
	u64_stats_update_end(&st->syncp);

	skb->protocol = eth_type_trans(skb, dev);
	rcu_read_unlock();
	return 0;
}
EXPORT_SYMBOL(pport_do_receive);

// On -ENODEV the caller's tag is not written.
int pport_get_port_tag(struct net_device *dev, u16 *tag)
{
	if (!dev || !is_pport_dev(dev))
		return -ENODEV;
	*tag = ((struct pport_dev_priv *)netdev_priv(dev))->id;
	return 0;
}
EXPORT_SYMBOL(pport_get_port_tag);

// Puts the port tag in front of the Ethernet header and queues the frame on the parent device.
// From the front the tag holds the port number, the filler and then the n metadata bytes a hook
// has added.
netdev_tx_t pport_dev_hard_start_xmit(struct sk_buff *skb, struct net_device *dev)
{
	struct pport_dev_priv *p = netdev_priv(dev);
	const struct pport_cust_ops *cust;
	struct pport_pcpu_stats *st;
	unsigned int len, fill, i;
	int n = 0, ret;
	u8 *pos;

	// A shared skb must not be modified, so a private copy with room for the tag takes its place
	// and this reference is given up, even if the copy fails.
	if (skb_shared(skb)) {
		struct sk_buff *copy = skb_copy_expand(skb, PPORT_TAG_LEN, 0, GFP_ATOMIC);

		consume_skb(skb);
		skb = copy;
	} else if (skb_cow_head(skb, PPORT_TAG_LEN)) {
		/* Also unshares the header of a clone, whose headroom the tag would overwrite. */
		kfree_skb(skb);
		skb = NULL;
	}
	if (!skb)
		goto drop;

	// Taken before the tag goes on, so tx_bytes counts the frame as the stack handed it over.
	len = skb->len;
	cust = READ_ONCE(pport_cust_ops);
	if (cust && cust->tx) {
		n = cust->tx(pport_cust_def_cookie, skb);
		// The hook may have used up headroom, and skb_push past the start of the buffer would
		// panic, so the room for the rest of the tag is checked once more.
		if (n < 0 || n > PPORT_TAG_META_LEN || skb_headroom(skb) < PPORT_TAG_LEN - n) {
			kfree_skb(skb);
			goto drop;
		}
	}

	fill = PPORT_TAG_META_LEN - n;
	pos = skb_push(skb, fill);
	// tag_len covers the whole tag no matter who wrote it, because agnic_net_xmit skips that many
	// bytes to reach the Ethernet header.
	PPORT_SKB_CB(skb)->tag_len = PPORT_TAG_META_LEN;
	// The filler counts up from 0xc0: three bytes to fill become c0, c1, c2.
	for (i = 0; i < fill; i++)
		pos[i] = 0xc0 + i;
	pos = skb_push(skb, PPORT_TAG_ID_LEN);
	put_unaligned_be16(p->id, pos);
	PPORT_SKB_CB(skb)->magic = PPORT_SKB_CB_MAGIC;
	PPORT_SKB_CB(skb)->tag_len += PPORT_TAG_ID_LEN;

	skb->dev = p->real_dev;
	// Consumes the skb whatever it returns, so a failure is just counted. NET_XMIT_CN reports
	// congestion and still counts as sent.
	ret = dev_queue_xmit(skb);
	if (ret == NET_XMIT_SUCCESS || ret == NET_XMIT_CN) {
		st = this_cpu_ptr(p->pcpu_stats);
		u64_stats_update_begin(&st->syncp);
		st->tx_packets++;
		st->tx_bytes += len;
		u64_stats_update_end(&st->syncp);
	} else {
		pport_count_tx_drop(p);
	}
	return ret;

// The skb is already gone at each jump to this label, and NETDEV_TX_OK keeps the stack from
// sending it again.
drop:
	pport_count_tx_drop(p);
	return NETDEV_TX_OK;
}

/* ---- port information ---- */

#define PPORT_LINK_MODE_MASK GENMASK_ULL(50, 0)

/* Reads what the backend tells of the port; speed and duplex become unknown. */
int pport_port_info_read(struct pport_dev_priv *p)
{
	// The first failing call ends the read with -EFAULT; fields stored before it keep their new
	// values.
	u64 modes = 0;
	u8 v = 0;

	if (PPORT_HW_CALL(p, link_modes_get_supported, &modes))
		return -EFAULT;
	p->supported = modes & PPORT_LINK_MODE_MASK;
	modes = 0;
	if (PPORT_HW_CALL(p, link_advertising_get, &modes))
		return -EFAULT;
	p->advertising = modes & PPORT_LINK_MODE_MASK;
	if (PPORT_HW_CALL(p, link_autoneg_get, &v))
		return -EFAULT;
	p->autoneg = v;
	p->speed = SPEED_UNKNOWN;
	p->duplex = DUPLEX_UNKNOWN;
	// v starts from the present value, so a backend that succeeds without writing leaves the port
	// type as it was.
	v = p->port;
	if (PPORT_HW_CALL(p, link_type_get, &v))
		return -EFAULT;
	p->port = v;
	if (p->port == PORT_TP) {
		v = p->mdix_ctrl;
		if (PPORT_HW_CALL(p, eth_tp_mdix_get, &v))
			return -EFAULT;
		p->mdix_ctrl = v;
	}
	if (PPORT_HW_CALL(p, max_mac_filter_get, &p->total_filters, &p->max_uc, &p->max_mc))
		return -EFAULT;
	return 0;
}

/* ---- set-up and initialisation ---- */

#define PPORT_VLAN_FEATURES                                                                        \
	(NETIF_F_HW_VLAN_CTAG_TX | NETIF_F_HW_VLAN_CTAG_RX | NETIF_F_HW_VLAN_CTAG_FILTER |         \
	 NETIF_F_HW_VLAN_STAG_TX | NETIF_F_HW_VLAN_STAG_RX | NETIF_F_HW_VLAN_STAG_FILTER |         \
	 NETIF_F_LOOPBACK)
#define PPORT_CSUM_FEATURES (NETIF_F_IP_CSUM | NETIF_F_HW_CSUM | NETIF_F_IPV6_CSUM | NETIF_F_RXCSUM)

static const struct ethtool_ops pport_ethtool_ops;
static const struct xfrmdev_ops pport_xfrmdev_ops;

// Called when the device is released. pport_dev_init clears the pointer after its own free, and
// free_percpu accepts NULL, so the counters are not freed twice.
static void pport_dev_free(struct net_device *dev)
{
	struct pport_dev_priv *p = netdev_priv(dev);

	free_percpu(p->pcpu_stats);
	p->pcpu_stats = NULL;
}

// ether_setup has to come first, since the lines after it replace several of its defaults. The
// wide MTU limits leave the range check to pport_change_mtu, and the zeroed broadcast address
// makes pport_dev_init copy the parent's.
void pport_setup(struct net_device *dev)
{
	ether_setup(dev);
	dev->netdev_ops = &pport_netdev_ops;
	dev->ethtool_ops = &pport_ethtool_ops;
	dev->xfrmdev_ops = &pport_xfrmdev_ops;
	dev->needs_free_netdev = true;
	dev->priv_destructor = pport_dev_free;
	dev->priv_flags |= IFF_UNICAST_FLT | IFF_NO_QUEUE;
	// ether_setup turns on IFF_TX_SKB_SHARING, which does not fit a transmit path that writes a
	// tag into the skb.
	dev->priv_flags &= ~(IFF_TX_SKB_SHARING | IFF_XMIT_DST_RELEASE | IFF_XMIT_DST_RELEASE_PERM);
	dev->min_mtu = 0;
	dev->max_mtu = 65535;
	eth_zero_addr(dev->broadcast);
}

// Runs during registration. It takes flags, features and limits from the parent, settles the
// address, then allocates the counters and reads the port. If that last read fails, the counters
// are released here.
static int pport_dev_init(struct net_device *dev)
{
	struct pport_dev_priv *p = netdev_priv(dev);
	struct net_device *real = p->real_dev;
	u8 addr[ETH_ALEN];
	int err;

	netif_carrier_off(dev);
	dev->flags = real->flags & ~(IFF_UP | IFF_PROMISC | IFF_ALLMULTI | IFF_MASTER | IFF_SLAVE);
	dev->features = (real->features & ~PPORT_VLAN_FEATURES) | QEL_NETIF_F_LLTX | NETIF_F_HW_ESP;
	qel_netdev_set_lltx(dev);
	dev->vlan_features = real->vlan_features & ~PPORT_VLAN_FEATURES;
	dev->hw_features |= NETIF_F_HW_ESP;
	dev->hw_enc_features |= NETIF_F_HW_ESP;
	dev->xfrmdev_ops = &pport_xfrmdev_ops;

	dev->gso_max_size = real->gso_max_size;
	dev->gso_max_segs = real->gso_max_segs;
	netif_inherit_tso_max(dev, real);
	dev->dev_id = real->dev_id;

	ether_addr_copy(addr, dev->dev_addr);
	if (PPORT_HW_CALL(p, mac_get, addr))
		return -EFAULT;
	eth_hw_addr_set(dev, addr);
	if (is_zero_ether_addr(dev->dev_addr)) {
		static u64 pport_numerator = 1;
		// The backend gave no address, so one is derived from the parent's plus a running number:
		// with a parent ending in 10, the first such port ends in 11 and the second in 12. An
		// unusable result is replaced by a random address.
		u64 a = ether_addr_to_u64(real->dev_addr) + pport_numerator++;

		u64_to_ether_addr(a, addr);
		/* A sum that carries into the first octet could make a multicast address. */
		if (addr[0] != real->dev_addr[0] || !is_valid_ether_addr(addr)) {
			eth_hw_addr_random(dev);
		} else {
			eth_hw_addr_set(dev, addr);
			dev->addr_assign_type = real->addr_assign_type;
		}
	}
	if (is_zero_ether_addr(dev->broadcast))
		memcpy(dev->broadcast, real->broadcast, dev->addr_len);
	// Asks the stack to leave room for the tag, so that skb_cow_head in the transmit path seldom
	// has to reallocate.
	dev->needed_headroom = real->needed_headroom + PPORT_TAG_LEN;
	dev->hard_header_len = real->hard_header_len;
	SET_NETDEV_DEVTYPE(dev, &pport_type);

	p->pcpu_stats = netdev_alloc_pcpu_stats(struct pport_pcpu_stats);
	if (!p->pcpu_stats)
		return -ENOMEM;
	err = pport_port_info_read(p);
	if (err) {
		free_percpu(p->pcpu_stats);
		p->pcpu_stats = NULL;
	}
	return err;
}

/* ---- open and stop ---- */

/* Brings the backend's promiscuous or all-multicast state to on; calls it only on a change. */
static int pport_set_rx_state(struct pport_dev_priv *p, bool promisc, u8 on)
{
	const struct pport_hw_ops *ops = pport_hw(p);
	// A backend without the operation counts as success and the wanted state is cached. After a
	// failure the cache keeps the old value, so the next call tries again.
	int (*op)(u16 id, u8 on) = !ops ? NULL : promisc ? ops->promisc_set : ops->allmulti_set;
	u8 *cached = promisc ? &p->promisc : &p->allmulti;
	int err;

	if (*cached == on)
		return 0;
	err = op ? op(p->id, on) : 0;
	if (!err)
		*cached = on;
	return err;
}

// Claims address, all-multicast and promiscuous state on the parent, then sets up the backend, and
// queues the link work last. On failure the labels give the parent's claims back in reverse order.
static int pport_dev_open(struct net_device *dev)
{
	struct pport_dev_priv *p = netdev_priv(dev);
	struct net_device *real = p->real_dev;
	bool uc_added = false;
	int err;

	if (!(real->flags & IFF_UP) && !(p->flags & PPORT_FLAG_LOOSE_BINDING))
		return -ENETDOWN;

	if (!ether_addr_equal(dev->dev_addr, real->dev_addr)) {
		// A stolen address is one taken over from another device, so the pport follows the
		// parent's present address instead of adding a filter for the old one.
		if (dev->addr_assign_type == NET_ADDR_STOLEN) {
			eth_hw_addr_set(dev, real->dev_addr);
			dev->addr_assign_type = real->addr_assign_type;
			call_netdevice_notifiers(NETDEV_CHANGEADDR, dev);
		} else {
			err = dev_uc_add(real, dev->dev_addr);
			if (err < 0)
				goto out;
			// Tells del_uc that this call added the entry, so that the error path does not remove
			// one it never added.
			uc_added = true;
		}
	}
	if (dev->flags & IFF_ALLMULTI) {
		// The parent counts these requests, so each +1 has to be matched by a -1 in the error
		// path, in pport_dev_stop or in pport_change_rx_flags.
		err = dev_set_allmulti(real, 1);
		if (err < 0)
			goto del_uc;
	}
	if (dev->flags & IFF_PROMISC) {
		err = dev_set_promiscuity(real, 1);
		if (err < 0)
			goto clear_allmulti;
	}
	ether_addr_copy(p->real_dev_addr, real->dev_addr);

	// Each step runs only if the one before it succeeded; MTU and address are in place before the
	// port is enabled.
	err = PPORT_HW_CALL(p, mtu_set, dev->mtu);
	if (!err)
		err = PPORT_HW_CALL(p, mac_set, dev->dev_addr);
	if (!err)
		err = PPORT_HW_CALL(p, state_set, PPORT_STATE_ENABLE);
	if (!err)
		err = pport_set_rx_state(p, true, !!(dev->flags & IFF_PROMISC));
	if (!err)
		err = pport_set_rx_state(p, false, !!(dev->flags & IFF_ALLMULTI));
	if (err)
		goto clear_promisc;

	queue_delayed_work(p->wq, &p->link_work, PPORT_LINK_WORK_FIRST);
	return 0;

clear_promisc:
	if (dev->flags & IFF_PROMISC)
		dev_set_promiscuity(real, -1);
clear_allmulti:
	if (dev->flags & IFF_ALLMULTI)
		dev_set_allmulti(real, -1);
del_uc:
	if (uc_added)
		dev_uc_del(real, dev->dev_addr);
out:
	netif_carrier_off(dev);
	return err;
}

static int pport_dev_stop(struct net_device *dev)
{
	struct pport_dev_priv *p = netdev_priv(dev);
	struct net_device *real = p->real_dev;

	// Waits for a link work that is already running, so it cannot act on the port during the rest
	// of the teardown.
	cancel_delayed_work_sync(&p->link_work);
	dev_mc_unsync(real, dev);
	dev_uc_unsync(real, dev);
	if (dev->flags & IFF_ALLMULTI)
		dev_set_allmulti(real, -1);
	if (dev->flags & IFF_PROMISC)
		dev_set_promiscuity(real, -1);
	// The counterpart of dev_uc_add in pport_dev_open: the parent needs an extra entry just when
	// the two addresses differ.
	if (!ether_addr_equal(dev->dev_addr, real->dev_addr))
		dev_uc_del(real, dev->dev_addr);

	PPORT_HW_CALL(p, state_set, PPORT_STATE_LINK_DOWN);
	if (PPORT_HW_CALL(p, state_set, PPORT_STATE_DISABLE))
		return -EFAULT;
	netif_carrier_off(dev);
	return 0;
}

/* ---- receive filters ---- */

static void pport_change_rx_flags(struct net_device *dev, int change)
{
	struct pport_dev_priv *p = netdev_priv(dev);

	// A port that is down holds no claims on the parent. pport_dev_open applies the flags set by
	// then, so counting them here as well would leave a reference behind.
	if (!(dev->flags & IFF_UP))
		return;
	if (change & IFF_ALLMULTI)
		dev_set_allmulti(p->real_dev, dev->flags & IFF_ALLMULTI ? 1 : -1);
	if (change & IFF_PROMISC)
		dev_set_promiscuity(p->real_dev, dev->flags & IFF_PROMISC ? 1 : -1);
}

static void pport_set_rx_mode(struct net_device *dev)
{
	struct pport_dev_priv *p = netdev_priv(dev);

	dev_mc_sync(p->real_dev, dev);
	dev_uc_sync(p->real_dev, dev);
	// The kernel calls this with the address lock held, so the backend calls are left to a work
	// item that may take a mutex. sync_queued merges requests that arrive before the work has
	// started.
	if (!READ_ONCE(p->sync_queued)) {
		WRITE_ONCE(p->sync_queued, 1);
		queue_work(system_wq, &p->sync_rx_mode_work);
	}
}

static bool pport_shadow_has(struct list_head *shadow, const u8 *addr)
{
	struct pport_mac_entry *e;

	list_for_each_entry(e, shadow, list) if (ether_addr_equal(e->addr, addr)) return true;
	return false;
}

static bool pport_list_has(const u8 (*addrs)[ETH_ALEN], int count, const u8 *addr)
{
	int i;

	for (i = 0; i < count; i++)
		if (ether_addr_equal(addrs[i], addr))
			return true;
	return false;
}

/* A snapshot of the pport's unicast or multicast list, taken under its address lock. */
static int pport_copy_addrs(struct net_device *dev, bool uc, u8 (**out)[ETH_ALEN])
{
	struct netdev_hw_addr *ha;
	u8(*addrs)[ETH_ALEN];
	int n = 0, max;

	netif_addr_lock_bh(dev);
	max = uc ? netdev_uc_count(dev) : netdev_mc_count(dev);
	// An empty list still gets one slot, so NULL can only mean that memory ran out. The address
	// lock is held, hence GFP_ATOMIC. The caller frees the array.
	addrs = kmalloc_array(max ? max : 1, ETH_ALEN, GFP_ATOMIC);
	if (addrs) {
		if (uc) {
			netdev_for_each_uc_addr(ha, dev) ether_addr_copy(addrs[n++], ha->addr);
		} else {
			netdev_for_each_mc_addr(ha, dev) ether_addr_copy(addrs[n++], ha->addr);
		}
	}
	netif_addr_unlock_bh(dev);
	*out = addrs;
	return addrs ? n : -ENOMEM;
}

/*
 * Brings the backend's filters to the pport's list: removes at most one stale shadow entry,
 * then adds every missing address.
 */
static void pport_reconcile(struct pport_dev_priv *p, bool uc)
{
	struct list_head *shadow = uc ? &p->uc_shadow : &p->mc_shadow;
	const char *kind = uc ? "unicast" : "multicast";
	struct pport_mac_entry *e;
	u8(*addrs)[ETH_ALEN];
	int n, i, err;

	// The snapshot holds the wanted addresses and the shadow list those the backend was given.
	// With A, B, C in the shadow and C, D wanted, one run deletes A and adds D; B waits for a
	// later run.
	n = pport_copy_addrs(p->dev, uc, &addrs);
	if (n < 0)
		return;
	list_for_each_entry(e, shadow, list)
	{
		if (pport_list_has((const u8(*)[ETH_ALEN])addrs, n, e->addr))
			continue;
		err = uc ? PPORT_HW_CALL(p, uc_filter_delete, e->addr)
			 : PPORT_HW_CALL(p, mc_filter_delete, e->addr);
		if (err)
			netdev_err(p->dev, "MAC[%2x:%2x:%2x:%2x:%2x:%2x] %s delete failed\n",
				   e->addr[0], e->addr[1], e->addr[2], e->addr[3], e->addr[4],
				   e->addr[5], kind);
		list_del(&e->list);
		kfree(e);
		// e has just been freed and this is not the _safe form of the loop, so going on to the
		// next entry would read freed memory.
		break;
	}
	for (i = 0; i < n; i++) {
		if (pport_shadow_has(shadow, addrs[i]))
			continue;
		err = uc ? PPORT_HW_CALL(p, uc_filter_add, addrs[i])
			 : PPORT_HW_CALL(p, mc_filter_add, addrs[i]);
		if (err) {
			netdev_err(p->dev, "MAC[%2x:%2x:%2x:%2x:%2x:%2x] %s add failed\n",
				   addrs[i][0], addrs[i][1], addrs[i][2], addrs[i][3], addrs[i][4],
				   addrs[i][5], kind);
			// The address stays off the shadow list, so the next run tries it again.
			continue;
		}
		e = kmalloc(sizeof(*e), GFP_ATOMIC);
		if (!e)
			continue;
		ether_addr_copy(e->addr, addrs[i]);
		list_add_tail(&e->list, shadow);
	}
	kfree(addrs);
}

// Chooses between exact filters and the wider receive modes by comparing the address counts with
// the backend's limits. The mutex keeps two runs from changing the shadow lists at once.
void pport_sync_rx_mode_work(struct work_struct *work)
{
	struct pport_dev_priv *p = container_of(work, struct pport_dev_priv, sync_rx_mode_work);
	struct net_device *dev = p->dev;
	unsigned int uc, mc, flags;

	mutex_lock(&p->sync_rx_mode_mtx);
	// Cleared before the lists and flags are read: a change made after this point queues another
	// run and is not missed.
	WRITE_ONCE(p->sync_queued, 0);
	netif_addr_lock_bh(dev);
	uc = netdev_uc_count(dev);
	mc = netdev_mc_count(dev);
	netif_addr_unlock_bh(dev);
	flags = READ_ONCE(dev->flags);

	// Multicast counts only up to max_mc here, because all-multicast can take the rest. With 16
	// filters, max_mc 8, 5 unicast and 20 multicast addresses, 5 + 8 + 1 = 14 fits, so promiscuous
	// mode is not needed as long as max_uc is at least 5.
	if ((flags & IFF_PROMISC) ||
	    p->total_filters < uc + min_t(unsigned int, mc, p->max_mc) + 1 || uc > p->max_uc) {
		pport_set_rx_state(p, true, 1);
		goto out;
	}
	pport_set_rx_state(p, true, 0);
	pport_reconcile(p, true);

	// With the same numbers 5 + 20 + 1 = 26 is more than 16, so all-multicast goes on and the
	// multicast filters are left as they are.
	if ((flags & IFF_ALLMULTI) || p->total_filters < uc + mc + 1 || mc > p->max_mc) {
		if (!(flags & IFF_PROMISC))
			pport_set_rx_state(p, false, 1);
		goto out;
	}
	pport_set_rx_state(p, false, 0);
	pport_reconcile(p, false);
out:
	mutex_unlock(&p->sync_rx_mode_mtx);
}

// Frees just the memory and deletes nothing in the backend. No lock is taken, so
// pport_sync_rx_mode_work must not be running any more.
void pport_free_shadow_lists(struct pport_dev_priv *p)
{
	struct pport_mac_entry *e, *tmp;

	list_for_each_entry_safe(e, tmp, &p->mc_shadow, list)
	{
		list_del(&e->list);
		kfree(e);
	}
	list_for_each_entry_safe(e, tmp, &p->uc_shadow, list)
	{
		list_del(&e->list);
		kfree(e);
	}
}

/* ---- address, MTU, features, statistics ---- */

static int pport_set_mac_address(struct net_device *dev, void *a)
{
	struct pport_dev_priv *p = netdev_priv(dev);
	struct net_device *real = p->real_dev;
	struct sockaddr *sa = a;
	int err;

	if (!is_valid_ether_addr(sa->sa_data))
		return -EADDRNOTAVAIL;
	// While the port is down only dev_addr changes, and pport_dev_open passes it on later. While
	// it is up, the new address joins the parent's filters before the old one leaves.
	if (dev->flags & IFF_UP) {
		bool new_differs = !ether_addr_equal(sa->sa_data, real->dev_addr);
		bool old_differs = !ether_addr_equal(dev->dev_addr, real->dev_addr);

		if (new_differs) {
			err = dev_uc_add(real, sa->sa_data);
			if (err < 0)
				return err;
		}
		if (old_differs)
			dev_uc_del(real, dev->dev_addr);
		if (PPORT_HW_CALL(p, mac_set, (const u8 *)sa->sa_data)) {
			/* Give the real device its filter entries back. */
			if (old_differs)
				dev_uc_add(real, dev->dev_addr);
			if (new_differs)
				dev_uc_del(real, sa->sa_data);
			return -EFAULT;
		}
	}
	// Updated last, because the failure path above still needs the old address in dev_addr.
	eth_hw_addr_set(dev, sa->sa_data);
	return 0;
}

static int pport_change_mtu(struct net_device *dev, int mtu)
{
	struct pport_dev_priv *p = netdev_priv(dev);
	struct net_device *real = p->real_dev;

	if (mtu > real->mtu) {
		netdev_err(dev, "mtu can't be above parent dev mtu:%d\n", real->mtu);
		return -ERANGE;
	}
	if (mtu < real->min_mtu) {
		netdev_err(dev, "mtu can't be below parent dev min_mtu:%d\n", real->min_mtu);
		return -ERANGE;
	}
	// The backend goes first, so a refusal leaves dev->mtu at the value still in use.
	if (PPORT_HW_CALL(p, mtu_set, mtu))
		return -EFAULT;
	dev->mtu = mtu;
	return 0;
}

static void pport_get_stats64(struct net_device *dev, struct rtnl_link_stats64 *s)
{
	struct pport_dev_priv *p = netdev_priv(dev);
	u64 c[PPORT_HW_STATS_NUM] = { 0 };

	if (PPORT_HW_CALL(p, get_ethtool_cached_stats, c, sizeof(c))) {
		netdev_err(dev, "phys_port: fail get stats for port %d\n", p->id);
		return;
	}
	// The indexes follow pport_gstrings_stats: 3, 4 and 25 are broadcast, multicast and unicast
	// frames received. A change to the order of that table or of the backend's array has to be
	// made here too.
	s->rx_packets = c[3] + c[4] + c[25];
	s->rx_bytes = c[0];
	s->tx_packets = c[12] + c[13] + c[26];
	s->tx_bytes = c[31];
	// The six error counters from undersize (17) to bad_crc (22).
	s->rx_errors = c[17] + c[18] + c[19] + c[20] + c[21] + c[22];
	s->rx_dropped = c[16];
	s->tx_dropped = c[2] + c[11];
}

static netdev_features_t pport_fix_features(struct net_device *dev, netdev_features_t features)
{
	struct pport_dev_priv *p = netdev_priv(dev);
	struct pport_hw_features *hw = p->hw_features;
	netdev_features_t real = p->real_dev->features & ~PPORT_VLAN_FEATURES;

	// Without feature data from the backend the port simply follows its parent, apart from the
	// VLAN and loopback bits.
	if (!hw)
		return real | QEL_NETIF_F_LLTX | NETIF_F_HW_ESP;
	// The parent's checksum bits are masked out. They come from the backend's fixed set (on but
	// not switchable) or from what the user asked for.
	return (hw->on & ~hw->switchable) | dev->wanted_features | (real & ~PPORT_CSUM_FEATURES) |
	       QEL_NETIF_F_LLTX | NETIF_F_HW_ESP;
}

static int pport_set_features(struct net_device *dev, netdev_features_t features)
{
	struct pport_dev_priv *p = netdev_priv(dev);
	netdev_features_t changed = features ^ dev->features;
	u32 bits = 0;

	if (!(changed & PPORT_CSUM_FEATURES))
		return 0;
	// Bit 0 is receive checksumming and bit 1 transmit checksumming, so both together give 3.
	// Changes to other features return above without a backend call.
	if (features & NETIF_F_RXCSUM)
		bits |= 1;
	if (features & (NETIF_F_IP_CSUM | NETIF_F_HW_CSUM | NETIF_F_IPV6_CSUM))
		bits |= 2;
	return PPORT_HW_CALL(p, set_features, bits, (u64)PPORT_CSUM_FEATURES, (u64)changed);
}

static int pport_get_iflink(const struct net_device *dev)
{
	return ((struct pport_dev_priv *)netdev_priv(dev))->real_dev->ifindex;
}

const struct net_device_ops pport_netdev_ops = {
	.ndo_init = pport_dev_init,
	.ndo_open = pport_dev_open,
	.ndo_stop = pport_dev_stop,
	.ndo_start_xmit = pport_dev_hard_start_xmit,
	.ndo_change_rx_flags = pport_change_rx_flags,
	.ndo_set_rx_mode = pport_set_rx_mode,
	.ndo_set_mac_address = pport_set_mac_address,
	.ndo_validate_addr = eth_validate_addr,
	.ndo_change_mtu = pport_change_mtu,
	.ndo_get_stats64 = pport_get_stats64,
	.ndo_fix_features = pport_fix_features,
	.ndo_set_features = pport_set_features,
	.ndo_get_iflink = pport_get_iflink,
};
const struct net_device_ops *pport_netdev_ops_ptr = &pport_netdev_ops;
EXPORT_SYMBOL(pport_netdev_ops_ptr);

/* ---- ethtool ---- */

static const char pport_gstrings_stats[PPORT_HW_STATS_NUM][ETH_GSTRING_LEN] = {
	"good_octets_received",
	"bad_octets_received",
	"mac_trans_error",
	"broadcast_frames_received",
	"multicast_frames_received",
	"frames_64_octets",
	"frames_65_to_127_octets",
	"frames_128_to_255_octets",
	"frames_256_to_511_octets",
	"frames_512_to_1023_octets",
	"frames_1024_to_max_octets",
	"excessive_collision",
	"multicast_frames_sent",
	"broadcast_frames_sent",
	"fc_sent",
	"fc_received",
	"rx_drop",
	"undersize",
	"fragments",
	"oversize",
	"jabber",
	"rx_error_frame_received",
	"bad_crc",
	"collisions",
	"late_collision",
	"unicast_frames_received",
	"unicast_frames_sent",
	"sent_multiple",
	"sent_deferred",
	"frames_1024_to_1518_octets",
	"frames_1519_to_max_octets",
	"good_octets_sent",
};

// The order must match sw[0] to sw[5] in pport_get_ethtool_stats.
static const char pport_sw_gstrings_stats[PPORT_SW_STATS_NUM][ETH_GSTRING_LEN] = {
	"sw_good_pkts_received",
	"sw_good_octets_received",
	"sw_good_pkts_sent",
	"sw_good_octets_sent",
	"sw_rx_drop",
	"sw_tx_drop",
};

/* Extra statistics of another module; changed only by cust_add/del_stat_config. */
static struct cust_stat_cfg cust_stat_cfg;
// A private copy, so the array given to cust_add_stat_config may go away after the call.
// cust_stat_cfg.names points to the same memory.
static char (*cust_stat_names)[PPORT_STAT_NAME_LEN];

int cust_add_stat_config(const struct cust_stat_cfg *cfg)
{
	char(*names)[PPORT_STAT_NAME_LEN] = NULL;

	if (!cfg || !cfg->get)
		return -EINVAL;
	if (cfg->count) {
		// Copied before the old set is released, so a failed allocation leaves the present
		// statistics in place. array_size saturates on overflow, which makes the allocation fail
		// instead of copying too little.
		names = kmemdup(cfg->names, array_size(cfg->count, PPORT_STAT_NAME_LEN),
				GFP_KERNEL);
		if (!names)
			return -ENOMEM;
	}
	kfree(cust_stat_names);
	cust_stat_names = names;
	cust_stat_cfg.count = cfg->count;
	cust_stat_cfg.names = (const char(*)[PPORT_STAT_NAME_LEN])names;
	cust_stat_cfg.get = cfg->get;
	return 0;
}
EXPORT_SYMBOL(cust_add_stat_config);

void cust_del_stat_config(void)
{
	// With a count of 0, later queries leave the extra block out of the count, the names and the
	// values alike.
	cust_stat_cfg.count = 0;
	cust_stat_cfg.get = NULL;
	cust_stat_cfg.names = NULL;
	kfree(cust_stat_names);
	cust_stat_names = NULL;
}
EXPORT_SYMBOL(cust_del_stat_config);

static void pport_get_drvinfo(struct net_device *dev, struct ethtool_drvinfo *info)
{
	strscpy(info->driver, PPORT_DRV_NAME, sizeof(info->driver));
	strscpy(info->version, PPORT_DRV_VERSION, sizeof(info->version));
	strscpy(info->fw_version, "N/A", sizeof(info->fw_version));
}

static u32 pport_get_msglevel(struct net_device *dev)
{
	return ((struct pport_dev_priv *)netdev_priv(dev))->msg_enable;
}

static void pport_set_msglevel(struct net_device *dev, u32 level)
{
	((struct pport_dev_priv *)netdev_priv(dev))->msg_enable = level;
}

static void pport_get_pauseparam(struct net_device *dev, struct ethtool_pauseparam *pp)
{
	struct pport_dev_priv *p = netdev_priv(dev);

	PPORT_HW_CALL(p, get_pauseparam, &pp->autoneg, &pp->rx_pause, &pp->tx_pause);
}

static int pport_set_pauseparam(struct net_device *dev, struct ethtool_pauseparam *pp)
{
	struct pport_dev_priv *p = netdev_priv(dev);

	return PPORT_HW_CALL(p, set_pauseparam, &pp->autoneg, &pp->rx_pause, &pp->tx_pause);
}

static int pport_get_fecparam(struct net_device *dev, struct ethtool_fecparam *fec)
{
	struct pport_dev_priv *p = netdev_priv(dev);

	return PPORT_HW_CALL(p, get_fecparam, &fec->active_fec, &fec->fec);
}

static int pport_set_fecparam(struct net_device *dev, struct ethtool_fecparam *fec)
{
	struct pport_dev_priv *p = netdev_priv(dev);

	return PPORT_HW_CALL(p, set_fecparam, &fec->active_fec, &fec->fec);
}

static int pport_set_phys_id(struct net_device *dev, enum ethtool_phys_id_state state)
{
	struct pport_dev_priv *p = netdev_priv(dev);

	switch (state) {
	case ETHTOOL_ID_ACTIVE:
		// A return of 1 asks ethtool to do the blinking, one on/off cycle a second, by calling
		// back with ON and OFF.
		return 1;
	case ETHTOOL_ID_INACTIVE:
	case ETHTOOL_ID_ON:
	case ETHTOOL_ID_OFF:
		return PPORT_HW_CALL(p, set_phys_id, (u32)state);
	default:
		return 0;
	}
}

static int pport_get_sset_count(struct net_device *dev, int sset)
{
	if (sset != ETH_SS_STATS)
		return -EOPNOTSUPP;
	// ethtool sizes its buffers from this number, so it has to agree with what pport_get_strings
	// and pport_get_ethtool_stats write.
	return PPORT_HW_STATS_NUM + PPORT_SW_STATS_NUM + (int)cust_stat_cfg.count;
}

static void pport_get_strings(struct net_device *dev, u32 sset, u8 *data)
{
	if (sset != ETH_SS_STATS)
		return;
	memcpy(data, pport_gstrings_stats, sizeof(pport_gstrings_stats));
	data += sizeof(pport_gstrings_stats);
	memcpy(data, pport_sw_gstrings_stats, sizeof(pport_sw_gstrings_stats));
	data += sizeof(pport_sw_gstrings_stats);
	// The names are copied as one block, so PPORT_STAT_NAME_LEN has to equal the ETH_GSTRING_LEN
	// spacing that ethtool expects.
	if (cust_stat_cfg.count && cust_stat_cfg.names)
		memcpy(data, cust_stat_cfg.names, cust_stat_cfg.count * PPORT_STAT_NAME_LEN);
}

static void pport_get_ethtool_stats(struct net_device *dev, struct ethtool_stats *stats, u64 *data)
{
	struct pport_dev_priv *p = netdev_priv(dev);
	u64 hw[PPORT_HW_STATS_NUM] = { 0 };
	u64 sw[PPORT_SW_STATS_NUM] = { 0 };
	u64 count = cust_stat_cfg.count;
	int cpu;

	if (PPORT_HW_CALL(p, get_ethtool_stats, hw, sizeof(hw)))
		netdev_err(dev, "phys_port: fail get stats for port %d\n", p->id);
	else
		memcpy(data, hw, sizeof(hw));
	// Moves on even after a failed read, so that the software and extra values stay under their
	// own names.
	data += PPORT_HW_STATS_NUM;

	// Goes over possible CPUs, not just those online, because a CPU that went offline keeps the
	// counts it made.
	for_each_possible_cpu(cpu)
	{
		const struct pport_pcpu_stats *st = per_cpu_ptr(p->pcpu_stats, cpu);
		u64 rxp, rxb, txp, txb;
		unsigned int start;

		do {
			// Repeats the read if a writer was active, so that the packet and byte counts of one
			// CPU belong together.
			start = u64_stats_fetch_begin(&st->syncp);
			rxp = st->rx_packets;
			rxb = st->rx_bytes;
			txp = st->tx_packets;
			txb = st->tx_bytes;
		} while (u64_stats_fetch_retry(&st->syncp, start));
		sw[0] += rxp;
		sw[1] += rxb;
		sw[2] += txp;
		sw[3] += txb;
		sw[4] += READ_ONCE(st->rx_drops);
		sw[5] += READ_ONCE(st->tx_drops);
	}
	memcpy(data, sw, sizeof(sw));
	data += PPORT_SW_STATS_NUM;

	if (count) {
		// The callback fills a separate buffer, so when it fails the caller gets zeros and not a
		// half-written block.
		u64 *buf = kcalloc(count, sizeof(u64), GFP_KERNEL);

		if (!buf)
			netdev_err(dev, "eth_get_stats: out of memory failure, set zeros\n");
		if (!buf || !cust_stat_cfg.get || cust_stat_cfg.get(dev, buf, count * sizeof(u64)))
			memset(data, 0, count * sizeof(u64));
		else
			memcpy(data, buf, count * sizeof(u64));
		kfree(buf);
	}
}

static int pport_get_ts_info(struct net_device *dev, struct kernel_ethtool_ts_info *info)
{
	info->so_timestamping = SOF_TIMESTAMPING_RX_SOFTWARE | SOF_TIMESTAMPING_SOFTWARE;
	// -1 says that the port has no hardware clock.
	info->phc_index = -1;
	return 0;
}

static int pport_get_module_info(struct net_device *dev, struct ethtool_modinfo *mi)
{
	struct pport_dev_priv *p = netdev_priv(dev);
	u32 type = 0, len = 0;

	if (p->port != PORT_FIBRE)
		return -EOPNOTSUPP;
	if (PPORT_HW_CALL(p, get_module_info, &type, &len))
		return -EOPNOTSUPP;
	mi->type = type;
	mi->eeprom_len = len;
	// Kept for pport_get_module_eeprom, which refuses to read while the type is still 0.
	p->module_type = type;
	return 0;
}

#define PPORT_EEPROM_LEN 256

static int pport_get_module_eeprom(struct net_device *dev, struct ethtool_eeprom *ee, u8 *data)
{
	struct pport_dev_priv *p = netdev_priv(dev);
	u8 *img;
	int err = 0;

	if (!p->module_type)
		return -EOPNOTSUPP;
	// The offset is tested first, so the subtraction cannot wrap. An offset of 200 allows a length
	// of 56, and 57 is refused.
	if (ee->offset > PPORT_EEPROM_LEN || ee->len > PPORT_EEPROM_LEN - ee->offset)
		return -EINVAL;
	img = kzalloc(PPORT_EEPROM_LEN, GFP_KERNEL);
	if (!img)
		return -ENOMEM;
	if (PPORT_HW_CALL(p, get_module_eeprom, img, PPORT_EEPROM_LEN)) {
		err = -EOPNOTSUPP;
		goto out;
	}
	// Changes just the image handed to the user, not the module. It is done before the copy so
	// that any range covering byte 2 shows the bit.
	if (p->module_type == ETH_MODULE_SFF_8636 || p->module_type == ETH_MODULE_SFF_8436)
		img[2] |= BIT(2);
	memcpy(data, img + ee->offset, ee->len);
out:
	kfree(img);
	return err;
}

static void pport_link_lost(struct pport_dev_priv *p)
{
	PPORT_HW_CALL(p, state_set, PPORT_STATE_LINK_DOWN);
	netif_carrier_off(p->dev);
	if (p->msg_enable & NETIF_MSG_LINK)
		netdev_info(p->dev, "link down\n");
}

static void pport_modes_to_ethtool(unsigned long *dst, u64 modes)
{
	// The ethtool bitmap can be wider than 64 bits, so it is cleared as a whole before the low 64
	// are filled in.
	linkmode_zero(dst);
	bitmap_from_arr64(dst, &modes, 64);
}

static u64 pport_modes_from_ethtool(const unsigned long *src)
{
	u64 modes = 0;

	// Modes beyond bit 63 do not fit into the u64 and are left out.
	bitmap_to_arr64(&modes, src, 64);
	return modes;
}

static int pport_get_link_ksettings(struct net_device *dev, struct ethtool_link_ksettings *ks)
{
	struct pport_dev_priv *p = netdev_priv(dev);
	u8 an = p->autoneg, duplex = p->duplex;
	u32 speed = p->speed;
	u64 lp = 0;

	pport_modes_to_ethtool(ks->link_modes.supported, p->supported);
	ks->base.port = p->port;
	ks->base.eth_tp_mdix_ctrl = p->mdix_ctrl;

	// With no link there is no speed to report, so the answer is given without asking the backend
	// and the cached values stay as they are.
	if (!netif_running(dev) || !netif_carrier_ok(dev)) {
		ks->base.speed = SPEED_UNKNOWN;
		ks->base.duplex = DUPLEX_UNKNOWN;
		ks->base.autoneg = p->autoneg;
		return 0;
	}
	// An unknown cached speed or duplex makes the backend call necessary. Once both are known, the
	// backend is asked again only as often as the rate limit allows, and calls in between get the
	// cached values.
	if (p->speed == SPEED_UNKNOWN || p->duplex == DUPLEX_UNKNOWN) {
		if (PPORT_HW_CALL(p, link_ksettings_get, &an, &speed, &duplex)) {
			netdev_err(dev, "failed to get port ksettings\n");
			return -EOPNOTSUPP;
		}
	} else if (__ratelimit(&p->pport_ratelimit_link_ksettings)) {
		if (PPORT_HW_CALL(p, link_ksettings_get, &an, &speed, &duplex))
			return -EOPNOTSUPP;
		if (an) {
			if (PPORT_HW_CALL(p, link_lp_advertising_get, &lp))
				return -EOPNOTSUPP;
			pport_modes_to_ethtool(ks->link_modes.lp_advertising,
					       lp & PPORT_LINK_MODE_MASK);
			pport_modes_to_ethtool(ks->link_modes.advertising, p->advertising);
		}
	} else if (an) {
		pport_modes_to_ethtool(ks->link_modes.advertising, p->advertising);
	}
	ks->base.autoneg = an;
	ks->base.speed = speed;
	ks->base.duplex = duplex;
	p->autoneg = an;
	p->speed = speed;
	p->duplex = duplex;
	// A backend that no longer knows speed or duplex is taken as a lost link, so the carrier goes
	// off although the query itself succeeds.
	if (speed == SPEED_UNKNOWN || duplex == DUPLEX_UNKNOWN)
		pport_link_lost(p);
	return 0;
}

static int pport_set_link_ksettings(struct net_device *dev, const struct ethtool_link_ksettings *ks)
{
	struct pport_dev_priv *p = netdev_priv(dev);
	u8 mdix = ks->base.eth_tp_mdix_ctrl;
	u8 an = ks->base.autoneg, duplex = ks->base.duplex;
	u8 send_an, send_duplex;
	u32 speed = ks->base.speed;
	u64 req, adv, modes = 0;

	// 0 means that the user did not ask for a change. This is applied before the speed checks
	// below, so it stays in force even if they refuse the request.
	if (mdix && mdix != p->mdix_ctrl) {
		if (PPORT_HW_CALL(p, eth_tp_mdix_set, mdix))
			return -EOPNOTSUPP;
		p->mdix_ctrl = mdix;
	}
	// An unknown speed is replaced by the backend's own value, and the duplex and speed rules
	// below work with that.
	if (speed == (u32)SPEED_UNKNOWN && PPORT_HW_CALL(p, link_speed_get, &speed))
		return -EOPNOTSUPP;
	if (an == AUTONEG_DISABLE && (ks->base.speed == 0 || duplex > DUPLEX_FULL))
		return -EINVAL;
	if (an == AUTONEG_ENABLE && !(p->supported & BIT_ULL(ETHTOOL_LINK_MODE_Autoneg_BIT)))
		return -EOPNOTSUPP;
	// Half duplex is accepted up to 100 Mb/s; 1000 with half duplex is refused.
	if (speed > SPEED_100 && duplex == DUPLEX_HALF)
		return -EOPNOTSUPP;

	send_an = an;
	send_duplex = duplex;
	// On a port without 2500baseT, 10G and 40G with autonegotiation are sent to the backend as
	// forced full duplex. 25G is also sent as full duplex but keeps the autonegotiation setting.
	if ((speed == SPEED_10000 || speed == SPEED_40000) &&
	    !(p->supported & BIT_ULL(ETHTOOL_LINK_MODE_2500baseT_Full_BIT)) &&
	    an == AUTONEG_ENABLE) {
		send_an = AUTONEG_DISABLE;
		send_duplex = DUPLEX_FULL;
	} else if (speed == SPEED_25000) {
		send_duplex = DUPLEX_FULL;
	}
	PPORT_HW_CALL(p, state_set, PPORT_STATE_LINK_DOWN);
	if (PPORT_HW_CALL(p, link_ksettings_set, send_an, speed, send_duplex))
		return -EOPNOTSUPP;

	// The user's choice is stored, not the adjusted one: a 10G request with autonegotiation may go
	// out as 0 while p->autoneg holds 1.
	p->autoneg = an;
	p->duplex = duplex;
	p->speed = speed;
	// Read again because the new settings may change what is supported, and the advertising mask
	// below depends on it. If the read fails, the old value stays.
	if (!PPORT_HW_CALL(p, link_modes_get_supported, &modes))
		p->supported = modes & PPORT_LINK_MODE_MASK;

	req = pport_modes_from_ethtool(ks->link_modes.advertising) & PPORT_LINK_MODE_MASK;
	// An empty request leaves the advertised modes as they are.
	if (req) {
		// Unsupported modes are dropped and the autonegotiation bit is added. Asking for bits 5
		// and 12 where just 5 and 6 are supported gives bits 5 and 6, or 0x60.
		adv = (req & p->supported) | BIT_ULL(ETHTOOL_LINK_MODE_Autoneg_BIT);
		if (adv != p->advertising) {
			if (PPORT_HW_CALL(p, link_advertising_set, adv))
				return -EOPNOTSUPP;
			p->advertising = adv;
		}
	}
	return 0;
}

static const struct ethtool_ops pport_ethtool_ops = {
	.get_drvinfo = pport_get_drvinfo,
	.get_msglevel = pport_get_msglevel,
	.set_msglevel = pport_set_msglevel,
	.get_link = ethtool_op_get_link,
	.get_pauseparam = pport_get_pauseparam,
	.set_pauseparam = pport_set_pauseparam,
	.get_strings = pport_get_strings,
	.set_phys_id = pport_set_phys_id,
	.get_ethtool_stats = pport_get_ethtool_stats,
	.get_sset_count = pport_get_sset_count,
	.get_ts_info = pport_get_ts_info,
	.get_module_info = pport_get_module_info,
	.get_module_eeprom = pport_get_module_eeprom,
	.get_link_ksettings = pport_get_link_ksettings,
	.set_link_ksettings = pport_set_link_ksettings,
	.get_fecparam = pport_get_fecparam,
	.set_fecparam = pport_set_fecparam,
};

/* ---- IPsec offload ---- */

int pport_xfrm_register(struct net_device *dev, void *handle, const struct pport_xfrm_ops *ops)
{
	// dev must be a pport, as its private area is used without a check. The ops table is not
	// copied, so it has to stay valid until pport_xfrm_deregister; a second call replaces the
	// first registration.
	struct pport_dev_priv *p;

	if (!dev)
		return -ENODEV;
	p = netdev_priv(dev);
	p->xfrm_handle = handle;
	p->xfrm_ops = ops;
	return 0;
}
EXPORT_SYMBOL(pport_xfrm_register);

void pport_xfrm_deregister(struct net_device *dev)
{
	struct pport_dev_priv *p = netdev_priv(dev);

	p->xfrm_handle = NULL;
	p->xfrm_ops = NULL;
}
EXPORT_SYMBOL(pport_xfrm_deregister);

void *pport_xfrm_get(struct net_device *dev)
{
	return ((struct pport_dev_priv *)netdev_priv(dev))->xfrm_handle;
}
EXPORT_SYMBOL(pport_xfrm_get);

// The pport a state is bound to, or NULL when the state has no device; the callbacks below test
// for that.
static struct pport_dev_priv *pport_xfrm_priv(struct xfrm_state *x)
{
	struct net_device *dev = x->xso.dev;

	return dev ? netdev_priv(dev) : NULL;
}

static int pport_xdo_state_add(QEL_XDO_STATE_ADD_ARGS(x, extack))
{
	struct pport_dev_priv *p = pport_xfrm_priv(x);

	if (!p)
		return -EINVAL;
	// Without a registered handler the state is still accepted. pport_xdo_offload_ok then answers
	// false, so its packets are not offloaded.
	if (!p->xfrm_handle || !p->xfrm_ops || !p->xfrm_ops->state_add)
		return 0;
	return p->xfrm_ops->state_add(p->xfrm_handle, x);
}

// The kernel calls this when a state is taken out of use and pport_xdo_state_free later, when its
// last user is gone, so a handler should keep its data until the second call.
static void pport_xdo_state_delete(struct xfrm_state *x)
{
	struct pport_dev_priv *p = pport_xfrm_priv(x);

	if (p && p->xfrm_handle && p->xfrm_ops && p->xfrm_ops->state_delete)
		p->xfrm_ops->state_delete(p->xfrm_handle, x);
}

static void pport_xdo_state_free(struct xfrm_state *x)
{
	struct pport_dev_priv *p = pport_xfrm_priv(x);

	if (p && p->xfrm_handle && p->xfrm_ops && p->xfrm_ops->state_free)
		p->xfrm_ops->state_free(p->xfrm_handle, x);
}

static bool pport_xdo_offload_ok(struct sk_buff *skb, struct xfrm_state *x)
{
	struct pport_dev_priv *p = pport_xfrm_priv(x);

	if (p && p->xfrm_handle && p->xfrm_ops && p->xfrm_ops->offload_ok)
		return p->xfrm_ops->offload_ok(p->xfrm_handle, skb, x);
	// False sends the packet through software encryption, so it is the answer whenever no handler
	// can decide.
	return false;
}

static const struct xfrmdev_ops pport_xfrmdev_ops = {
	.xdo_dev_state_add = pport_xdo_state_add,
	.xdo_dev_state_delete = pport_xdo_state_delete,
	.xdo_dev_state_free = pport_xdo_state_free,
	.xdo_dev_offload_ok = pport_xdo_offload_ok,
};
