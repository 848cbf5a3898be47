// SPDX-License-Identifier: GPL-2.0
/*
 * Test-only guest module for mux_bond: drives its four exported calls on command, sends
 * frames with a chosen hash, and offers fake slave devices whose ethtool statistics (count,
 * names, values) the test sets.
 *
 *   echo "CMD ARGS" > /sys/module/muxlag_test/parameters/ctl
 *   cat /sys/module/muxlag_test/parameters/ctl_result
 *
 * Commands (the result is the call's return code unless said otherwise):
 *   fake NAME N [TAG [MAXMTU]]  a fake slave with N ethtool statistics "TAG_stat<i>" (N = 0:
 *                               no ethtool statistics at all), MTU range 68..MAXMTU
 *   unfake NAME                 unregister a fake slave
 *   stat NAME I V               a fake slave's statistic I is V from now on
 *   count NAME N                a fake slave now reports N statistics
 *   create NAME                 mux_lag_create
 *   destroy M                   mux_lag_destroy
 *   enslave M S, release M S    mux_lag_enslave, mux_lag_release
 *   xmit DEV N HASH [STEP]      send N frames on DEV with layer-4 hashes HASH, HASH+STEP, ...:
 *                               the first non-zero queueing result, else 0
 *   race M N                    N frames through master M, each followed by a read of its
 *                               statistics, while a second thread reads them without pause
 *   bench M S N                 N frames through master M against N straight on its slave S:
 *                               "MASTER SLAVE" in ns per frame
 */
#include <linux/module.h>
#include <linux/netdevice.h>
#include <linux/etherdevice.h>
#include <linux/ethtool.h>
#include <linux/rtnetlink.h>
#include <linux/skbuff.h>
#include <linux/kthread.h>
#include "mux_bond.h"

#define MAX_FAKES 16
#define MAX_STATS 8
#define FRAME_LEN 60

struct fake {
	char tag[8];
	u32 nstats;
	u64 vals[MAX_STATS];
};

static struct net_device *fakes[MAX_FAKES];
static char ctl_result[64];
module_param_string(ctl_result, ctl_result, sizeof(ctl_result), 0444);
MODULE_PARM_DESC(ctl_result, "Result of the last command");
static DEFINE_MUTEX(ctl_lock);

static netdev_tx_t fake_xmit(struct sk_buff *skb, struct net_device *dev)
{
	dev->stats.tx_packets++;
	dev->stats.tx_bytes += skb->len;
	dev_kfree_skb_any(skb);
	return NETDEV_TX_OK;
}

static const struct net_device_ops fake_netdev_ops = {
	.ndo_start_xmit = fake_xmit,
};

static int fake_sset_count(struct net_device *dev, int sset)
{
	struct fake *f = netdev_priv(dev);

	return sset == ETH_SS_STATS ? f->nstats : -EOPNOTSUPP;
}

static void fake_strings(struct net_device *dev, u32 sset, u8 *buf)
{
	struct fake *f = netdev_priv(dev);
	u32 i;

	for (i = 0; i < f->nstats; i++, buf += ETH_GSTRING_LEN) {
		memset(buf, 0, ETH_GSTRING_LEN);
		snprintf(buf, ETH_GSTRING_LEN, "%s_stat%u", f->tag, i);
	}
}

static void fake_stats(struct net_device *dev, struct ethtool_stats *st, u64 *data)
{
	struct fake *f = netdev_priv(dev);

	/* Like many drivers: as many values as it has now, whatever the caller asked. */
	memcpy(data, f->vals, f->nstats * sizeof(u64));
}

static const struct ethtool_ops fake_ethtool_ops = {
	.get_sset_count = fake_sset_count,
	.get_strings = fake_strings,
	.get_ethtool_stats = fake_stats,
};

static void fake_setup(struct net_device *dev)
{
	ether_setup(dev);
	dev->netdev_ops = &fake_netdev_ops;
	dev->priv_flags |= IFF_NO_QUEUE;
	dev->min_mtu = 68;
	dev->needs_free_netdev = true;
	eth_hw_addr_random(dev);
}

static int fake_slot(const char *name)
{
	int i;

	for (i = 0; i < MAX_FAKES; i++)
		if (fakes[i] && !strcmp(fakes[i]->name, name))
			return i;
	return -1;
}

static int fake_add(const char *name, u32 n, const char *tag, unsigned int max_mtu)
{
	struct net_device *dev;
	struct fake *f;
	int i, err;

	if (n > MAX_STATS || fake_slot(name) >= 0)
		return -EINVAL;
	for (i = 0; i < MAX_FAKES && fakes[i]; i++)
		;
	if (i == MAX_FAKES)
		return -ENOSPC;
	dev = alloc_netdev(sizeof(*f), name, NET_NAME_USER, fake_setup);
	if (!dev)
		return -ENOMEM;
	f = netdev_priv(dev);
	f->nstats = n;
	strscpy(f->tag, tag ?: "x", sizeof(f->tag));
	if (n)
		dev->ethtool_ops = &fake_ethtool_ops;
	dev->max_mtu = max_mtu;
	err = register_netdev(dev);
	if (err) {
		free_netdev(dev);
		return err;
	}
	fakes[i] = dev;
	return 0;
}

static struct fake *fake_get(const char *name)
{
	int i = fake_slot(name);

	return i < 0 ? NULL : netdev_priv(fakes[i]);
}

/* The device's pointer only: a reference held across mux_lag_destroy would block it. */
static struct net_device *dev_named(const char *name)
{
	struct net_device *dev = dev_get_by_name(&init_net, name);

	if (dev)
		dev_put(dev);
	return dev;
}

static struct sk_buff *frame(struct net_device *dev, u32 hash)
{
	struct sk_buff *skb = alloc_skb(FRAME_LEN + 64, GFP_KERNEL);
	u8 *d;

	if (!skb)
		return NULL;
	skb_reserve(skb, 64);
	d = skb_put_zero(skb, FRAME_LEN);
	eth_broadcast_addr(d);
	ether_addr_copy(d + ETH_ALEN, dev->dev_addr);
	d[12] = 0x88;
	d[13] = 0xb5;
	skb_reset_mac_header(skb);
	skb->protocol = htons(0x88b5);
	skb->dev = dev;
	skb_set_hash(skb, hash, PKT_HASH_TYPE_L4);
	return skb;
}

static int do_xmit(struct net_device *dev, u32 n, u32 hash, u32 step)
{
	struct sk_buff *skb;
	int rc, first = 0;
	u32 i;

	for (i = 0; i < n; i++, hash += step) {
		skb = frame(dev, hash);
		if (!skb)
			return -ENOMEM;
		rc = dev_queue_xmit(skb);
		if (rc && !first)
			first = rc;
	}
	return first;
}

/* Time n frames on dev; the frames are built outside the timed part. */
static u64 time_xmit(struct net_device *dev, u32 n)
{
	struct sk_buff *skb;
	u64 t, sum = 0;
	u32 i;

	for (i = 0; i < n; i++) {
		skb = frame(dev, i);
		if (!skb)
			break;
		t = ktime_get_ns();
		dev_queue_xmit(skb);
		sum += ktime_get_ns() - t;
	}
	return i ? div_u64(sum, i) : 0;
}

static int stats_reader(void *data)
{
	struct rtnl_link_stats64 st;

	while (!kthread_should_stop()) {
		dev_get_stats(data, &st);
		cond_resched();
	}
	return 0;
}

static int do_race(struct net_device *dev, u32 n)
{
	struct rtnl_link_stats64 st;
	struct task_struct *t;
	int rc = 0;
	u32 i;

	t = kthread_run(stats_reader, dev, "muxlag_reader");
	if (IS_ERR(t))
		return PTR_ERR(t);
	for (i = 0; i < n && !rc; i++) {
		rc = do_xmit(dev, 1, i, 1);
		dev_get_stats(dev, &st);
	}
	kthread_stop(t);
	return rc;
}

static int ctl_cmd(char **a, int n)
{
	struct net_device *m, *s;
	unsigned int u, v, w;
	struct fake *f;

	if (!strcmp(a[0], "fake") && n >= 3) {
		w = 9000;
		if (kstrtouint(a[2], 0, &u) || (n >= 5 && kstrtouint(a[4], 0, &w)))
			return -EINVAL;
		return fake_add(a[1], u, n >= 4 ? a[3] : NULL, w);
	}
	if (!strcmp(a[0], "unfake") && n >= 2) {
		int i = fake_slot(a[1]);

		if (i < 0)
			return -ENODEV;
		unregister_netdev(fakes[i]);
		fakes[i] = NULL;
		return 0;
	}
	if (!strcmp(a[0], "stat") && n >= 4) {
		f = fake_get(a[1]);
		if (!f || kstrtouint(a[2], 0, &u) || u >= MAX_STATS || kstrtouint(a[3], 0, &v))
			return -EINVAL;
		f->vals[u] = v;
		return 0;
	}
	if (!strcmp(a[0], "count") && n >= 3) {
		f = fake_get(a[1]);
		if (!f || kstrtouint(a[2], 0, &u) || u > MAX_STATS)
			return -EINVAL;
		f->nstats = u;
		return 0;
	}
	if (!strcmp(a[0], "create") && n >= 2)
		return mux_lag_create(&init_net, a[1]);
	m = n >= 2 ? dev_named(a[1]) : NULL;
	if (!m)
		return -ENODEV;
	if (!strcmp(a[0], "destroy"))
		return mux_lag_destroy(m);
	if (!strcmp(a[0], "xmit") && n >= 4) {
		w = 0;
		if (kstrtouint(a[2], 0, &u) || kstrtouint(a[3], 0, &v) ||
		    (n >= 5 && kstrtouint(a[4], 0, &w)))
			return -EINVAL;
		return do_xmit(m, u, v, n >= 5 ? w : 1);
	}
	if (!strcmp(a[0], "race") && n >= 3)
		return kstrtouint(a[2], 0, &u) ?: do_race(m, u);
	s = n >= 3 ? dev_named(a[2]) : NULL;
	if (!s)
		return -ENODEV;
	if (!strcmp(a[0], "enslave"))
		return mux_lag_enslave(m, s);
	if (!strcmp(a[0], "release"))
		return mux_lag_release(m, s);
	if (!strcmp(a[0], "bench") && n >= 4) {
		if (kstrtouint(a[3], 0, &u) || !u)
			return -EINVAL;
		snprintf(ctl_result, sizeof(ctl_result), "%llu %llu", time_xmit(m, u),
			 time_xmit(s, u));
		return 1;
	}
	return -EINVAL;
}

static int ctl_set(const char *val, const struct kernel_param *kp)
{
	char buf[128], *p = buf, *a[5];
	int n = 0, rc;

	strscpy(buf, val, sizeof(buf));
	strim(buf);
	while (n < 5 && (a[n] = strsep(&p, " ")) != NULL)
		n++;
	mutex_lock(&ctl_lock);
	rc = ctl_cmd(a, n);
	if (rc != 1)
		snprintf(ctl_result, sizeof(ctl_result), "%d", rc);
	mutex_unlock(&ctl_lock);
	return 0;
}

static const struct kernel_param_ops ctl_ops = { .set = ctl_set };
module_param_cb(ctl, &ctl_ops, NULL, 0200);
MODULE_PARM_DESC(ctl, "Test command");

static void __exit muxlag_test_exit(void)
{
	int i;

	for (i = 0; i < MAX_FAKES; i++)
		if (fakes[i])
			unregister_netdev(fakes[i]);
}

static int __init muxlag_test_init(void)
{
	return 0;
}

module_init(muxlag_test_init);
module_exit(muxlag_test_exit);
MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("Test driver for the mux_bond aggregation master");
