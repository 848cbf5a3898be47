// SPDX-License-Identifier: GPL-2.0
/*
 * vuvaza_host_nic: per-queue counters through ethtool's statistics and the device's 64-bit
 * counters. The names are built once, when the device is probed; the module serves one device.
 */
#define pr_fmt(fmt) "vuvaza_host_nic: " fmt

#include <linux/ethtool.h>
#include <linux/netdevice.h>
#include <linux/slab.h>
#include "agnic.h"

// Exposes the rings' packet, byte and error counters in two forms: one named value per queue for
// ethtool, and device totals for the 64-bit statistics. Names and values are matched by position
// only, so the name tables, the line count and the order in which values are written must change
// together. The ring pointers have to be mapped before any reader here runs.
#define AGNIC_GSTRING_MAX 1024

// Slot 0 being non-NULL marks the table as taken. The largest need is 16 * 3 + 16 * 5 = 128 lines,
// well inside the table.
static char *agnic_gstring_q_stats[AGNIC_GSTRING_MAX];
static int gstring_q_num_lines;

// Same order as the values agnic_get_ethtool_stats writes for a receive queue. The 3 in the line
// count is this table's length, and the 5 is that of the transmit table.
static const char *const agnic_rx_stat_names[] = { "pkts", "bytes", "errors" };
static const char *const agnic_tx_stat_names[] = { "pkts", "bytes", "dropped_pkts", "dropped_bytes",
						   "errors" };

static void agnic_get_strings(struct net_device *dev, u32 sset, u8 *data)
{
	int i;

	if (sset != ETH_SS_STATS)
		return;
	for (i = 0; i < gstring_q_num_lines; i++)
		memcpy(data + i * ETH_GSTRING_LEN, agnic_gstring_q_stats[i], ETH_GSTRING_LEN);
}

// Writes exactly gstring_q_num_lines values, receive queues first, into a buffer sized from
// agnic_get_sset_count. One extra value would run past its end.
static void agnic_get_ethtool_stats(struct net_device *dev, struct ethtool_stats *stats, u64 *v)
{
	struct agnic_adapter *a = netdev_priv(dev);
	int q;

	for (q = 0; q < a->num_rx_queues; q++) {
		struct agnic_ring *r = a->rx_ring[q];

		*v++ = r->pkts;
		*v++ = r->bytes;
		*v++ = r->errors;
	}
	for (q = 0; q < a->num_tx_queues; q++) {
		struct agnic_ring *r = a->tx_ring[q];

		*v++ = r->pkts;
		*v++ = r->bytes;
		*v++ = r->drop_pkts;
		*v++ = r->drop_bytes;
		*v++ = r->errors;
	}
}

static int agnic_get_sset_count(struct net_device *dev, int sset)
{
	return sset == ETH_SS_STATS ? gstring_q_num_lines : -EOPNOTSUPP;
}

static const struct ethtool_ops agnic_ethtool_ops = {
	.get_strings = agnic_get_strings,
	.get_ethtool_stats = agnic_get_ethtool_stats,
	.get_sset_count = agnic_get_sset_count,
};

int agnic_ethtool_init(struct net_device *dev)
{
	struct agnic_adapter *a = netdev_priv(dev);
	int q, i, n = 0;

	if (agnic_gstring_q_stats[0]) {
		pr_err("%s: gsting init failed, already in use\n", "agnic_ethtool_init");
		return -EEXIST;
	}
	// With 4 queues each way this is 12 + 20 = 32 lines.
	gstring_q_num_lines = 3 * a->num_rx_queues + 5 * a->num_tx_queues;
	for (i = 0; i < gstring_q_num_lines; i++) {
		// Zeroed, so the fixed-length copy to user space carries no stale bytes after the name.
		agnic_gstring_q_stats[i] = kzalloc(ETH_GSTRING_LEN, GFP_KERNEL);
		if (!agnic_gstring_q_stats[i]) {
			// Copes with a partly filled table, since kfree accepts NULL, and also resets the line
			// count.
			agnic_ethtool_release();
			pr_err("%s: gsting init failed (%d)\n", "agnic_ethtool_init", -ENOMEM);
			return -ENOMEM;
		}
	}
	// n runs on through both loops, which puts all receive names before the transmit names. A name
	// such as mv-pcimux0_txq15_dropped_bytes takes 30 characters plus the terminator and fits the
	// 32 bytes; longer ones are cut.
	for (q = 0; q < a->num_rx_queues; q++)
		for (i = 0; i < ARRAY_SIZE(agnic_rx_stat_names); i++)
			snprintf(agnic_gstring_q_stats[n++], ETH_GSTRING_LEN, "%s_rxq%d_%s",
				 dev->name, q, agnic_rx_stat_names[i]);
	for (q = 0; q < a->num_tx_queues; q++)
		for (i = 0; i < ARRAY_SIZE(agnic_tx_stat_names); i++)
			snprintf(agnic_gstring_q_stats[n++], ETH_GSTRING_LEN, "%s_txq%d_%s",
				 dev->name, q, agnic_tx_stat_names[i]);
	dev->ethtool_ops = &agnic_ethtool_ops;
	return 0;
}

// Clears each slot after freeing it, so a second call is harmless and a later init finds slot 0
// free.
void agnic_ethtool_release(void)
{
	int i;

	for (i = 0; i < AGNIC_GSTRING_MAX; i++) {
		kfree(agnic_gstring_q_stats[i]);
		agnic_gstring_q_stats[i] = NULL;
	}
	gstring_q_num_lines = 0;
}

void agnic_get_stats64(struct net_device *dev, struct rtnl_link_stats64 *s)
{
	struct agnic_adapter *a = netdev_priv(dev);
	int q;

	s->rx_packets = s->rx_bytes = s->tx_packets = s->tx_bytes = 0;
	for (q = 0; q < a->num_rx_queues; q++) {
		s->rx_packets += a->rx_ring[q]->pkts;
		s->rx_bytes += a->rx_ring[q]->bytes;
	}
	for (q = 0; q < a->num_tx_queues; q++) {
		s->tx_packets += a->tx_ring[q]->pkts;
		s->tx_bytes += a->tx_ring[q]->bytes;
	}
	// Errors and drops come from the device's own counters, not from the per-ring ones summed
	// above.
	s->rx_errors = dev->stats.rx_errors;
	s->rx_dropped = dev->stats.rx_dropped;
	s->tx_dropped = dev->stats.tx_dropped;
	s->collisions = dev->stats.collisions;
}
