// SPDX-License-Identifier: GPL-2.0
/*
 * A stand-in host NIC for the pport tests: interface "mv-pcimux" (kernel device name
 * "mux_dev"). Transmit accepts only frames that carry the pport control block, records the
 * last one and counts; received frames are injected from the test through pport_do_receive.
 *
 *   echo "CMD ARGS" > /sys/module/pport_muxnic/parameters/cmd
 *   cat /sys/module/pport_muxnic/parameters/result
 *
 * Commands:
 *   rx HEX              inject one frame (tag first): "RC dev=NAME proto=P len=L" or "RC"
 *   tx IFNAME LEN [shared|tight]
 *                       send LEN bytes (Ethernet header first) on a pport, from a shared
 *                       socket buffer or one without headroom: "RC" (shared:
 *                       "RC users=N len=L" of the caller's buffer afterwards)
 *   last                the last frame the NIC accepted: "LEN CBMAGIC CBLEN HEX"
 *   count               "ACCEPTED REFUSED"
 *   uc                  the NIC's unicast filter list, sorted
 *   bench IFNAME N      the pport's receive and transmit cost against their floors
 */
#include <linux/module.h>
#include <linux/netdevice.h>
#include <linux/etherdevice.h>
#include <linux/rtnetlink.h>
#include <linux/spinlock.h>
#include "compat.h"
#include "pport.h"

#define MAX_FRAME 256

static struct net_device *nic;
static DEFINE_SPINLOCK(last_lock);
static u8 last_frame[MAX_FRAME];
static unsigned int last_len;
static u32 last_magic;
static u16 last_tag_len;
static atomic_t accepted, refused;
static char result[2 * MAX_FRAME + 64];

static netdev_tx_t muxnic_xmit(struct sk_buff *skb, struct net_device *dev)
{
	struct pport_skb_cb *cb = PPORT_SKB_CB(skb);
	unsigned long flags;

	if (cb->magic != PPORT_SKB_CB_MAGIC || cb->tag_len != PPORT_TAG_LEN) {
		atomic_inc(&refused);
		dev->stats.tx_dropped++;
		kfree_skb(skb);
		return NETDEV_TX_OK;
	}
	spin_lock_irqsave(&last_lock, flags);
	last_len = min_t(unsigned int, skb->len, MAX_FRAME);
	skb_copy_bits(skb, 0, last_frame, last_len);
	last_magic = cb->magic;
	last_tag_len = cb->tag_len;
	spin_unlock_irqrestore(&last_lock, flags);
	atomic_inc(&accepted);
	dev->stats.tx_packets++;
	dev_kfree_skb(skb);
	return NETDEV_TX_OK;
}

static const struct net_device_ops muxnic_ops = {
	.ndo_start_xmit = muxnic_xmit,
	.ndo_set_mac_address = eth_mac_addr,
	.ndo_validate_addr = eth_validate_addr,
};

static void muxnic_setup(struct net_device *dev)
{
	ether_setup(dev);
	dev->netdev_ops = &muxnic_ops;
	dev->priv_flags |= IFF_UNICAST_FLT;
	dev->min_mtu = 68;
	dev->max_mtu = 9600;
}

static int muxnic_rx(const char *hex)
{
	size_t n = strlen(hex) / 2;
	struct sk_buff *skb;
	int rc;

	skb = netdev_alloc_skb(nic, n + NET_IP_ALIGN);
	if (!skb)
		return -ENOMEM;
	skb_reserve(skb, NET_IP_ALIGN);
	if (hex2bin(skb_put(skb, n), hex, n)) {
		kfree_skb(skb);
		return -EINVAL;
	}
	skb->dev = nic;
	local_bh_disable();
	rc = pport_do_receive(skb);
	if (rc == 0) {
		snprintf(result, sizeof(result), "0 dev=%s proto=0x%04x len=%u", skb->dev->name,
			 ntohs(skb->protocol), skb->len);
		netif_receive_skb(skb);
	} else {
		snprintf(result, sizeof(result), "%d", rc);
		if (rc < 0)
			kfree_skb(skb);
	}
	local_bh_enable();
	return 0;
}

static int muxnic_tx(const char *ifname, unsigned int len, const char *how)
{
	bool shared = how && !strcmp(how, "shared");
	bool tight = how && !strcmp(how, "tight");
	struct net_device *dev;
	struct sk_buff *skb;
	unsigned int i;
	u8 *d;
	int rc;

	if (len < ETH_HLEN || len > MAX_FRAME - PPORT_TAG_LEN)
		return -EINVAL;
	dev = dev_get_by_name(&init_net, ifname);
	if (!dev)
		return -ENODEV;
	skb = alloc_skb(len + (tight ? 0 : 128), GFP_KERNEL);
	if (!skb) {
		dev_put(dev);
		return -ENOMEM;
	}
	if (!tight)
		skb_reserve(skb, 128);
	d = skb_put(skb, len);
	eth_broadcast_addr(d);
	ether_addr_copy(d + ETH_ALEN, dev->dev_addr);
	d[12] = 0x88;
	d[13] = 0xb5;
	for (i = ETH_HLEN; i < len; i++)
		d[i] = i;
	skb_reset_mac_header(skb);
	skb->protocol = htons(0x88b5);
	skb->dev = dev;
	if (shared)
		skb_get(skb);
	rc = dev_queue_xmit(skb);
	if (shared) {
		/* Our reference is the only one left, and the frame is as we built it. */
		snprintf(result, sizeof(result), "%d users=%u len=%u", rc,
			 refcount_read(&skb->users), skb->len);
		kfree_skb(skb);
	} else {
		snprintf(result, sizeof(result), "%d", rc);
	}
	dev_put(dev);
	return 0;
}

/* The NIC's unicast filter list, sorted, space-separated. */
static void muxnic_uc(void)
{
	struct netdev_hw_addr *ha;
	u8 addr[ETH_ALEN];
	u64 addrs[16];
	int n = 0, i, j, len = 0;

	netif_addr_lock_bh(nic);
	netdev_for_each_uc_addr(ha, nic)
	{
		if (n < ARRAY_SIZE(addrs))
			addrs[n++] = ether_addr_to_u64(ha->addr);
	}
	netif_addr_unlock_bh(nic);
	for (i = 1; i < n; i++)
		for (j = i; j > 0 && addrs[j - 1] > addrs[j]; j--)
			swap(addrs[j - 1], addrs[j]);
	result[0] = 0;
	for (i = 0; i < n; i++) {
		u64_to_ether_addr(addrs[i], addr);
		len += scnprintf(result + len, sizeof(result) - len, "%s%pM", i ? " " : "", addr);
	}
}

static void muxnic_last(void)
{
	unsigned long flags;
	int n;

	spin_lock_irqsave(&last_lock, flags);
	n = snprintf(result, sizeof(result), "%u %08x %u ", last_len, last_magic, last_tag_len);
	bin2hex(result + n, last_frame,
		min_t(unsigned int, last_len, (sizeof(result) - n - 1) / 2));
	result[n + 2 * min_t(unsigned int, last_len, (sizeof(result) - n - 1) / 2)] = 0;
	spin_unlock_irqrestore(&last_lock, flags);
}

/* One frame for the bench: the tag for id and 60 bytes of Ethernet frame behind it. */
static struct sk_buff *bench_frame(struct net_device *dev, u16 id, bool tagged)
{
	unsigned int len = (tagged ? PPORT_TAG_LEN : 0) + 60;
	struct sk_buff *skb = netdev_alloc_skb(dev, len + 128);
	u8 *d;

	if (!skb)
		return NULL;
	skb_reserve(skb, 128);
	d = skb_put_zero(skb, len);
	if (tagged)
		put_unaligned_be16(id, d);
	skb->dev = dev;
	return skb;
}

/*
 * bench IFNAME N: receive N tagged frames through pport_do_receive and transmit N frames on
 * the pport, each against its floor (the same frames freed without the hook; sent on the
 * NIC directly with the control block filled). Result: "RX FLOOR TX FLOOR" in ns per frame.
 */
static int muxnic_bench(const char *ifname, unsigned int n)
{
	u64 t0, rx = 0, rx_floor = 0, tx = 0, tx_floor = 0;
	struct net_device *dev;
	struct sk_buff *skb;
	u16 id;
	unsigned int i;

	dev = dev_get_by_name(&init_net, ifname);
	if (!dev)
		return -ENODEV;
	if (pport_get_port_tag(dev, &id)) {
		dev_put(dev);
		return -EINVAL;
	}
	for (i = 0; i < n; i++) {
		skb = bench_frame(nic, id, true);
		if (!skb)
			break;
		t0 = ktime_get_ns();
		local_bh_disable();
		pport_do_receive(skb);
		kfree_skb(skb);
		local_bh_enable();
		rx += ktime_get_ns() - t0;

		skb = bench_frame(nic, id, true);
		if (!skb)
			break;
		t0 = ktime_get_ns();
		local_bh_disable();
		kfree_skb(skb);
		local_bh_enable();
		rx_floor += ktime_get_ns() - t0;

		skb = bench_frame(dev, id, false);
		if (!skb)
			break;
		t0 = ktime_get_ns();
		dev_queue_xmit(skb);
		tx += ktime_get_ns() - t0;

		skb = bench_frame(nic, id, true);
		if (!skb)
			break;
		PPORT_SKB_CB(skb)->magic = PPORT_SKB_CB_MAGIC;
		PPORT_SKB_CB(skb)->tag_len = PPORT_TAG_LEN;
		t0 = ktime_get_ns();
		dev_queue_xmit(skb);
		tx_floor += ktime_get_ns() - t0;
	}
	dev_put(dev);
	if (!i)
		return -ENOMEM;
	snprintf(result, sizeof(result), "%llu %llu %llu %llu", div_u64(rx, i),
		 div_u64(rx_floor, i), div_u64(tx, i), div_u64(tx_floor, i));
	return 0;
}

static int muxnic_cmd(const char *val, const struct kernel_param *kp)
{
	char buf[2 * MAX_FRAME + 32], *args[4] = { NULL };
	char *s = buf;
	unsigned int len;
	int n = 0, rc = 0;

	strscpy(buf, val, sizeof(buf));
	strim(buf);
	while (n < 4 && (args[n] = strsep(&s, " ")) != NULL)
		n++;
	if (!args[0])
		return -EINVAL;
	if (!strcmp(args[0], "rx") && args[1]) {
		rc = muxnic_rx(args[1]);
	} else if (!strcmp(args[0], "tx") && args[2]) {
		rc = kstrtouint(args[2], 0, &len);
		if (!rc)
			rc = muxnic_tx(args[1], len, args[3]);
	} else if (!strcmp(args[0], "bench") && args[2]) {
		rc = kstrtouint(args[2], 0, &len);
		if (!rc)
			rc = muxnic_bench(args[1], len);
	} else if (!strcmp(args[0], "uc")) {
		muxnic_uc();
	} else if (!strcmp(args[0], "last")) {
		muxnic_last();
	} else if (!strcmp(args[0], "count")) {
		snprintf(result, sizeof(result), "%d %d", atomic_read(&accepted),
			 atomic_read(&refused));
	} else {
		rc = -EINVAL;
	}
	if (rc)
		snprintf(result, sizeof(result), "error %d", rc);
	return 0;
}

static const struct kernel_param_ops cmd_ops = {
	.set = muxnic_cmd,
};
module_param_cb(cmd, &cmd_ops, NULL, 0200);
MODULE_PARM_DESC(cmd, "Test command");
module_param_string(result, result, sizeof(result), 0444);
MODULE_PARM_DESC(result, "Result of the last command");

static int __init muxnic_init(void)
{
	static const u8 addr[ETH_ALEN] = { 0x02, 0x00, 0x00, 0x00, 0x10, 0x00 };
	int err;

	nic = alloc_netdev(0, "mv-pcimux", NET_NAME_USER, muxnic_setup);
	if (!nic)
		return -ENOMEM;
	nic->dev.init_name = "mux_dev";
	eth_hw_addr_set(nic, addr);
	err = register_netdev(nic);
	if (err)
		free_netdev(nic);
	return err;
}

static void __exit muxnic_exit(void)
{
	unregister_netdev(nic);
	free_netdev(nic);
}

module_init(muxnic_init);
module_exit(muxnic_exit);
MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("Stand-in host NIC for the pport tests");
