// SPDX-License-Identifier: GPL-2.0
/*
 * mux_bond: an aggregation master over several host NICs. Frames leave on active-slave table
 * entry (hash & 1); the master receives nothing itself. Its state, MTU and offload limits
 * follow the active slaves; counters of released slaves are kept.
 */
#include <linux/module.h>
#include <linux/kernel.h>
#include <linux/slab.h>
#include <linux/netdevice.h>
#include <linux/etherdevice.h>
#include <linux/ethtool.h>
#include <linux/rtnetlink.h>
#include <linux/list.h>
#include <linux/spinlock.h>
#include <net/net_namespace.h>

#include "compat.h"
#include "mux_bond.h"

#define MUX_STAT_NAME_LEN 32
// struct rtnl_link_stats64 holds nothing but u64 counters, which lets mux_stats_add walk it as an
// array of this many words.
#define MUX_NSTATS	  (sizeof(struct rtnl_link_stats64) / sizeof(u64))
#define MUX_MASTER_FLAGS  (IFF_PROMISC | IFF_ALLMULTI | IFF_MASTER | IFF_SLAVE)

// snap and values hold the slave's counters as last read, so that a later read adds just the
// growth since then. values stays NULL for a slave whose ethtool statistics do not match the
// master's, and the ethtool sums then pass it over.
struct slave_info {
	struct net_device *dev;
	struct rtnl_link_stats64 snap;
	struct list_head list;
	u8 active;
	u64 *values;
};

/*
 * The slave list, the active table and the master's settings change under RTNL. Statistics
 * are read without it (/proc/net/dev, sysfs), so stats_lock also guards the accumulated
 * counters, the slaves' snapshots and the list against a slave joining or leaving. Frames
 * dropped for want of a slave are counted apart, lock-free, and reported within tx_dropped.
 */
struct mux_lag_priv {
	struct net_device *dev;
	struct rtnl_link_stats64 acc;
	spinlock_t stats_lock;
	atomic64_t tx_nodev;
	struct list_head slaves;
	u32 nslaves;
	u32 nactive;
	// Two entries, picked by the lowest bit of the frame hash; allocated in mux_lag_init and
	// filled by mux_update_slaves.
	struct net_device **active;
	u32 nstats;
	char (*names)[MUX_STAT_NAME_LEN];
	// cmp_names and tmp_values are no allocations of their own: they point at the second halves of
	// names and acc_values and serve as scratch space for one slave at a time.
	char (*cmp_names)[MUX_STAT_NAME_LEN];
	u64 *acc_values;
	u64 *tmp_values;
	struct list_head link;
};

static LIST_HEAD(mux_masters);
static const struct net_device_ops mux_lag_netdev_ops;

static bool mux_is_master(const struct net_device *dev)
{
	return dev && dev->netdev_ops == &mux_lag_netdev_ops;
}

static struct slave_info *mux_find_slave(struct mux_lag_priv *p, const struct net_device *dev)
{
	struct slave_info *s;

	list_for_each_entry(s, &p->slaves, list) if (s->dev == dev) return s;
	return NULL;
}

/* acc += cur - snap, field by field. */
static void mux_stats_add(struct rtnl_link_stats64 *acc, const struct rtnl_link_stats64 *cur,
			  const struct rtnl_link_stats64 *snap)
{
	// With acc 100, snap 40 and cur 55 the result is 115. Unsigned arithmetic keeps the difference
	// right even when a counter wraps between two reads.
	u64 *a = (u64 *)acc;
	const u64 *c = (const u64 *)cur, *s = (const u64 *)snap;
	size_t i;

	for (i = 0; i < MUX_NSTATS; i++)
		a[i] += c[i] - s[i];
}

static netdev_tx_t mux_lag_xmit(struct sk_buff *skb, struct net_device *dev)
{
	struct mux_lag_priv *p = netdev_priv(dev);
	struct net_device *slave;

	if (!READ_ONCE(p->nactive)) {
		dev_kfree_skb_any(skb);
		atomic64_inc(&p->tx_nodev);
		return NETDEV_TX_OK;
	}
	// The hash is read directly below, so it has to be computed first for a frame that carries
	// none. Frames of one flow share a hash and so a table entry: 0x2b goes to entry 1, 0x2c to
	// entry 0.
	if (!skb->l4_hash && !skb->sw_hash)
		skb_get_hash(skb);
	slave = READ_ONCE(p->active[skb->hash & 1]);
	skb->dev = slave;
	return dev_queue_xmit(skb);
}

static void mux_lag_get_stats64(struct net_device *dev, struct rtnl_link_stats64 *out)
{
	struct mux_lag_priv *p = netdev_priv(dev);
	struct rtnl_link_stats64 cur;
	struct slave_info *s;

	spin_lock(&p->stats_lock);
	list_for_each_entry(s, &p->slaves, list)
	{
		dev_get_stats(s->dev, &cur);
		mux_stats_add(&p->acc, &cur, &s->snap);
		// Moving the snapshot together with acc keeps a second read from adding the same growth
		// again: from 40 to 55 adds 15 now, and 0 next time if nothing was sent.
		s->snap = cur;
	}
	*out = p->acc;
	spin_unlock(&p->stats_lock);
	// Added to the result and not to acc, because tx_nodev is itself a running total and would be
	// counted anew at each read.
	out->tx_dropped += atomic64_read(&p->tx_nodev);
}

// Runs inside register_netdevice, so the list, the lock and the table exist before mux_lag_create
// drops RTNL and a slave can join. An error here makes the registration fail.
static int mux_lag_init(struct net_device *dev)
{
	struct mux_lag_priv *p = netdev_priv(dev);

	p->active = kcalloc(2, sizeof(*p->active), GFP_KERNEL);
	if (!p->active) {
		pr_err("mux_bond: can't alloc mux_lag_priv!\n");
		return -ENOMEM;
	}
	p->dev = dev;
	INIT_LIST_HEAD(&p->slaves);
	spin_lock_init(&p->stats_lock);
	return 0;
}

static void mux_lag_uninit(struct net_device *dev)
{
	struct mux_lag_priv *p = netdev_priv(dev);

	kfree(p->active);
	p->active = NULL;
}

static const struct net_device_ops mux_lag_netdev_ops = {
	.ndo_init = mux_lag_init,
	.ndo_uninit = mux_lag_uninit,
	.ndo_start_xmit = mux_lag_xmit,
	.ndo_get_stats64 = mux_lag_get_stats64,
};

static int mux_lag_get_sset_count(struct net_device *dev, int sset)
{
	struct mux_lag_priv *p = netdev_priv(dev);

	// Slot 0 is the master's own drop counter, so a reference set of 20 slave statistics is
	// reported as 21. The strings and the values must keep this same layout.
	return p->nstats + 1;
}

static void mux_lag_get_strings(struct net_device *dev, u32 sset, u8 *buf)
{
	struct mux_lag_priv *p = netdev_priv(dev);

	memset(buf, 0, MUX_STAT_NAME_LEN);
	strscpy(buf, "mux_bond_dropped_pkts", MUX_STAT_NAME_LEN);
	if (p->nstats)
		memcpy(buf + MUX_STAT_NAME_LEN, p->names, p->nstats * MUX_STAT_NAME_LEN);
}

/*
 * Reads a slave's n ethtool statistics into values. A driver writes as many values as it
 * has at the moment, so a slave whose count is no longer n (say, after a change of its queue
 * count) is not read: false.
 */
static bool mux_slave_values(struct net_device *dev, u32 n, u64 *values)
{
	struct ethtool_stats st = { .n_stats = n };

	// The operations are called without a test, so callers must have passed the slave through
	// mux_has_stats. A negative count turns into a large unsigned number here and is refused as
	// well.
	if (dev->ethtool_ops->get_sset_count(dev, ETH_SS_STATS) != n)
		return false;
	dev->ethtool_ops->get_ethtool_stats(dev, &st, values);
	return true;
}

static void mux_lag_get_ethtool_stats(struct net_device *dev, struct ethtool_stats *st, u64 *data)
{
	struct mux_lag_priv *p = netdev_priv(dev);
	struct slave_info *s;
	u32 i;

	spin_lock(&p->stats_lock);
	data[0] = p->acc.tx_dropped;
	spin_unlock(&p->stats_lock);
	data[0] += atomic64_read(&p->tx_nodev);
	list_for_each_entry(s, &p->slaves, list)
	{
		// A slave passed over keeps its old baseline, so its growth is added later if its count
		// matches again.
		if (!s->values || !mux_slave_values(s->dev, p->nstats, p->tmp_values))
			continue;
		for (i = 0; i < p->nstats; i++) {
			p->acc_values[i] += p->tmp_values[i] - s->values[i];
			s->values[i] = p->tmp_values[i];
		}
	}
	if (p->nstats)
		memcpy(data + 1, p->acc_values, p->nstats * sizeof(u64));
}

static const struct ethtool_ops mux_lag_ethtool_ops = {
	.get_strings = mux_lag_get_strings,
	.get_ethtool_stats = mux_lag_get_ethtool_stats,
	.get_sset_count = mux_lag_get_sset_count,
};

static void mux_lag_setup(struct net_device *dev)
{
	ether_setup(dev);
	dev->netdev_ops = &mux_lag_netdev_ops;
	dev->ethtool_ops = &mux_lag_ethtool_ops;
	// The core frees the device after it is unregistered and RTNL is dropped, which is why
	// mux_lag_remove does not free it.
	dev->needs_free_netdev = true;
	dev->priv_flags |= IFF_UNICAST_FLT | IFF_NO_QUEUE | IFF_LIVE_ADDR_CHANGE;
	// ether_setup turns this flag on, but mux_lag_xmit rewrites skb->dev, which must not happen to
	// a shared buffer.
	dev->priv_flags &= ~IFF_TX_SKB_SHARING;
	dev->priv_flags |= IFF_XMIT_DST_RELEASE_PERM;
	dev->min_mtu = 0;
	dev->max_mtu = 65535;
	eth_hw_addr_random(dev);
}

/* Recomputes the master's state, limits and active-slave table from its active slaves. */
static void mux_update_slaves(struct mux_lag_priv *p)
{
	struct net_device *m = p->dev;
	unsigned int mtu = 65535, min_mtu = 68, max_mtu = 65535, gso_size = 524280;
	unsigned int gso_segs = 65535, hh = ETH_HLEN;
	// A flag survives the loop if each active slave has it. Slaves are active while they are up,
	// so IFF_UP survives too and brings the master up with them.
	unsigned int flags = ~MUX_MASTER_FLAGS;
	struct slave_info *s, *first = NULL, *second = NULL;
	u32 n = 0;

	m->min_mtu = 68;
	m->max_mtu = 65535;
	list_for_each_entry(s, &p->slaves, list)
	{
		struct net_device *d = s->dev;

		if (!s->active)
			continue;
		n++;
		if (!first)
			first = s;
		else if (!second)
			second = s;
		// The smallest limits and the largest header suit all active slaves: MTUs of 1500 and 9000
		// give 1500, header lengths of 14 and 30 give 30.
		mtu = min(mtu, d->mtu);
		min_mtu = max(min_mtu, d->min_mtu);
		max_mtu = min(max_mtu, d->max_mtu);
		gso_size = min(gso_size, d->gso_max_size);
		gso_segs = min(gso_segs, (unsigned int)d->gso_max_segs);
		hh = max(hh, (unsigned int)d->hard_header_len);
		flags &= d->flags;
	}
	// The permitted range goes in before dev_set_mtu below, which checks the new MTU against it.
	m->min_mtu = min_mtu;
	m->max_mtu = max_mtu;
	WRITE_ONCE(p->nactive, n);
	if (!n) {
		if (m->flags & IFF_UP) {
			dev_change_flags(m, m->flags & ~(IFF_UP | MUX_MASTER_FLAGS), NULL);
			pr_warn("mux_bond: mux_lag: no slave is up, mux_lag is down!!\n");
		}
		return;
	}
	dev_set_mtu(m, mtu);
	if ((m->flags & flags) != flags || (m->flags & ~MUX_MASTER_FLAGS) != flags) {
		if (!(m->flags & IFF_UP))
			pr_info("mux_bond: mux_lag: mux_lag is up!!\n");
		dev_change_flags(m, flags, NULL);
	}
	qel_netdev_set_lltx(m);
	// netif_set_tso_max_size and its segment counterpart can lower the GSO limits but not raise
	// them. The direct assignments let the limits grow again once a stricter slave has left.
	netif_set_tso_max_size(m, gso_size);
	netif_set_tso_max_segs(m, gso_segs);
	m->gso_max_size = gso_size;
	m->gso_max_segs = gso_segs;
	m->hard_header_len = hh;
	netdev_features_change(m);
	// The first two active slaves in list order carry the frames, and a lone one fills both
	// entries. A third still narrows the limits above and moves into the table when one of the
	// first two goes down.
	WRITE_ONCE(p->active[0], first->dev);
	WRITE_ONCE(p->active[1], second ? second->dev : first->dev);
}

int mux_lag_create(struct net *net, const char *name)
{
	struct net_device *dev;
	struct mux_lag_priv *p;
	int err;

	dev = alloc_netdev(sizeof(struct mux_lag_priv), name, NET_NAME_UNKNOWN, mux_lag_setup);
	if (!dev) {
		pr_err("mux_bond: %s: can't alloc netdev!\n", name);
		return -ENOMEM;
	}
	rtnl_lock();
	err = register_netdevice(dev);
	if (err) {
		rtnl_unlock();
		pr_err("mux_bond: %s: can't register netdev!\n", name);
		free_netdev(dev);
		return err;
	}
	p = netdev_priv(dev);
	list_add_tail(&p->link, &mux_masters);
	rtnl_unlock();
	return 0;
}
EXPORT_SYMBOL(mux_lag_create);

static void mux_free_stats(struct mux_lag_priv *p)
{
	kfree(p->names);
	kfree(p->acc_values);
	p->names = p->cmp_names = NULL;
	p->acc_values = p->tmp_values = NULL;
	p->nstats = 0;
}

static void mux_lag_remove(struct mux_lag_priv *p)
{
	// The caller holds RTNL and has released the slaves. p lies in the device's private area and
	// stays valid here, since the device is freed after RTNL is dropped.
	list_del(&p->link);
	mux_free_stats(p);
	unregister_netdevice(p->dev);
}

int mux_lag_destroy(struct net_device *master)
{
	struct mux_lag_priv *p = netdev_priv(master);

	rtnl_lock();
	if (p->nslaves) {
		rtnl_unlock();
		return -EINVAL;
	}
	mux_lag_remove(p);
	rtnl_unlock();
	return 0;
}
EXPORT_SYMBOL(mux_lag_destroy);

static bool mux_has_stats(struct net_device *d)
{
	const struct ethtool_ops *o = d->ethtool_ops;

	return o && o->get_sset_count && o->get_strings && o->get_ethtool_stats;
}

/* Sets up the extra statistics of a new slave; true when its values are to be kept. */
static int mux_slave_stats(struct mux_lag_priv *p, struct slave_info *s, bool *fixed)
{
	// Returns 0 or -ENOMEM; a slave without matching statistics also gives 0 but gets no values
	// array. fixed reports that this slave supplied the reference names, so the caller can drop
	// them if joining fails later.
	struct net_device *d = s->dev;
	int c;

	*fixed = false;
	// The first slave with usable statistics sets the reference for those that follow, and it
	// stays in force after that slave has left.
	if (!p->nstats) {
		c = mux_has_stats(d) ? d->ethtool_ops->get_sset_count(d, ETH_SS_STATS) : 0;
		if (c <= 0) {
			pr_warn("mux_bond: first mux %s does not support ethtool stats\n", d->name);
			return 0;
		}
		// One allocation for two tables: with c = 20 it holds 40 names, the reference in 0 to 19
		// and the scratch copy from 20 on. The values are laid out the same way.
		p->names = kcalloc(c, 2 * MUX_STAT_NAME_LEN, GFP_KERNEL);
		p->acc_values = kcalloc(c, 2 * sizeof(u64), GFP_KERNEL);
		if (!p->names || !p->acc_values) {
			mux_free_stats(p);
			return -ENOMEM;
		}
		p->cmp_names = p->names + c;
		p->tmp_values = p->acc_values + c;
		p->nstats = c;
		d->ethtool_ops->get_strings(d, ETH_SS_STATS, (u8 *)p->names);
		*fixed = true;
	} else if (!mux_has_stats(d) ||
		   d->ethtool_ops->get_sset_count(d, ETH_SS_STATS) != p->nstats ||
		   (d->ethtool_ops->get_strings(d, ETH_SS_STATS, (u8 *)p->cmp_names),
		    memcmp(p->names, p->cmp_names, p->nstats * MUX_STAT_NAME_LEN))) {
		pr_warn("mux_bond: %s ethtool stats isn't compatible\n", d->name);
		return 0;
	}
	s->values = kcalloc(p->nstats, sizeof(u64), GFP_KERNEL);
	if (!s->values) {
		if (*fixed)
			mux_free_stats(p);
		return -ENOMEM;
	}
	// This is the baseline: what the slave counted before joining stays out of the master's sums.
	mux_slave_values(d, p->nstats, s->values);
	return 0;
}

int mux_lag_enslave(struct net_device *master, struct net_device *slave)
{
	struct mux_lag_priv *p = netdev_priv(master);
	struct slave_info *s;
	bool fixed;
	int err;

	rtnl_lock();
	// master must come from mux_lag_create, as its private area is used unchecked. A second
	// enslave of the same device is refused, so a slave has one list entry.
	if (slave == master || mux_find_slave(p, slave)) {
		rtnl_unlock();
		return -1;
	}
	s = kzalloc(sizeof(*s), GFP_KERNEL);
	if (!s) {
		rtnl_unlock();
		return -ENOMEM;
	}
	s->dev = slave;
	err = mux_slave_stats(p, s, &fixed);
	if (err)
		goto err_free;
	err = netdev_master_upper_dev_link(slave, master, NULL, NULL, NULL);
	if (err) {
		if (fixed)
			mux_free_stats(p);
		kfree(s->values);
		goto err_free;
	}
	p->nslaves++;
	// The snapshot is taken and the slave listed under one hold of the lock. A reader that found
	// the slave without its snapshot would add its whole past traffic to the master.
	spin_lock(&p->stats_lock);
	dev_get_stats(slave, &s->snap);
	list_add_tail(&s->list, &p->slaves);
	spin_unlock(&p->stats_lock);
	// A slave that is already up raises no NETDEV_UP event on joining, so it is made active here.
	if (slave->flags & IFF_UP) {
		s->active = 1;
		mux_update_slaves(p);
	}
	rtnl_unlock();
	return 0;
err_free:
	kfree(s);
	rtnl_unlock();
	return err;
}
EXPORT_SYMBOL(mux_lag_enslave);

// Needs RTNL held: the notifier already runs under it, while mux_lag_release takes it first.
static int __mux_lag_release(struct mux_lag_priv *p, struct net_device *slave)
{
	struct rtnl_link_stats64 cur;
	struct slave_info *s = mux_find_slave(p, slave);
	u32 i;

	if (!s)
		return -EINVAL;
	netdev_upper_dev_unlink(slave, p->dev);
	// The last growth is added and the slave unlisted in one step, so that a concurrent read
	// counts it exactly once.
	spin_lock(&p->stats_lock);
	dev_get_stats(slave, &cur);
	mux_stats_add(&p->acc, &cur, &s->snap);
	list_del(&s->list);
	spin_unlock(&p->stats_lock);
	if (s->values && mux_slave_values(slave, p->nstats, p->tmp_values)) {
		for (i = 0; i < p->nstats; i++)
			p->acc_values[i] += p->tmp_values[i] - s->values[i];
	}
	p->nslaves--;
	// The slave is already off the list, so the recomputation sees the remaining ones and may
	// relax the limits or take the master down.
	if (s->active) {
		s->active = 0;
		mux_update_slaves(p);
	}
	kfree(s->values);
	kfree(s);
	return 0;
}

int mux_lag_release(struct net_device *master, struct net_device *slave)
{
	int err;

	rtnl_lock();
	err = __mux_lag_release(netdev_priv(master), slave);
	rtnl_unlock();
	return err;
}
EXPORT_SYMBOL(mux_lag_release);

static int mux_netdev_event(struct notifier_block *nb, unsigned long event, void *ptr)
{
	struct net_device *dev = netdev_notifier_info_to_dev(ptr);
	struct net_device *master = netdev_master_upper_dev_get(dev);
	struct mux_lag_priv *p;
	struct slave_info *s;

	if (!mux_is_master(master))
		return NOTIFY_DONE;
	p = netdev_priv(master);
	s = mux_find_slave(p, dev);
	if (!s)
		return NOTIFY_DONE;
	switch (event) {
	case NETDEV_UP:
	case NETDEV_DOWN:
		// The state comes from the device's flags and not from the event, so both events share one
		// path.
		s->active = !!(dev->flags & IFF_UP);
		mux_update_slaves(p);
		break;
	case NETDEV_FEAT_CHANGE:
		mux_update_slaves(p);
		break;
	// A smaller slave MTU always pulls the master down. A larger one is followed just when this is
	// the single active slave, since others may not carry it: with slaves at 1500 and 9000,
	// raising the second to 9600 leaves the master at 1500.
	case NETDEV_CHANGEMTU:
		if ((dev->flags & IFF_UP) && (dev->mtu < master->mtu || p->nactive == 1))
			dev_set_mtu(master, dev->mtu);
		break;
	case NETDEV_UNREGISTER:
		/* A slave going away leaves the master first, its counters kept. */
		__mux_lag_release(p, dev);
		break;
	}
	return NOTIFY_DONE;
}

static struct notifier_block mux_notifier = {
	.notifier_call = mux_netdev_event,
};

static int __init mux_bond_init(void)
{
	return register_netdevice_notifier(&mux_notifier);
}

static void __exit mux_bond_exit(void)
{
	struct mux_lag_priv *p, *n;
	struct slave_info *s, *t;

	// Unregistering a notifier replays down and unregister events for the existing devices, so
	// slaves are released through mux_netdev_event here. The loop below deals with any that
	// remain.
	unregister_netdevice_notifier(&mux_notifier);
	rtnl_lock();
	if (!list_empty(&mux_masters))
		pr_warn("mux_bond: mux_lag still registered devices will be removed\n");
	list_for_each_entry_safe(p, n, &mux_masters, link)
	{
		list_for_each_entry_safe(s, t, &p->slaves, list) __mux_lag_release(p, s->dev);
		mux_lag_remove(p);
	}
	rtnl_unlock();
}

module_init(mux_bond_init);
module_exit(mux_bond_exit);
MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("Aggregation master over several host NICs");
