// SPDX-License-Identifier: GPL-2.0
/*
 * vuvaza_mgmt_eth: the management Ethernet interface mvmgmt0 to the NPU, over the facility
 * "mvmgmt". The host is port 1 of a two-port link whose port 0 is the NPU firmware. The host
 * owns both queues (1024 descriptors of one 2048-byte buffer each, DMA-coherent) and publishes
 * their control records through the window; frames are copied into and out of the buffers.
 * Both directions are polled: the host looks at its receive queue every 2 jiffies, the NPU
 * polls the host's transmit queue; no doorbell is used. A link state word in the window,
 * driven by a worker every 125 jiffies, brings the link up and down.
 *
 * The window and the queues' DMA memory belong to the NPU's PCI function: when its driver is
 * unbound, the interface is stopped and removed before the function goes, and the module stays
 * loaded without it until unloaded.
 */
#define pr_fmt(fmt) "pcinet: " fmt

#include <linux/module.h>
#include <linux/pci.h>
#include <linux/mutex.h>
#include <linux/netdevice.h>
#include <linux/etherdevice.h>
#include <linux/ethtool.h>
#include <linux/dma-mapping.h>
#include <linux/io.h>
#include <linux/io-64-nonatomic-lo-hi.h>
#include <linux/sched/signal.h>
#include <linux/delay.h>
#include <linux/slab.h>
#include "compat.h"
#include "vuvaza_facility.h"

/* The "mvmgmt" window. */
#define WIN_RXQ_CTRL 0
#define WIN_TXQ_CTRL 8
#define WIN_STATE    16
#define WIN_CHANGE   20
#define WIN_PATTERN  24
#define WIN_MIN_SIZE 28

#define LINK_IDLE	0
#define LINK_OPEN	0x80 /* host asks to open */
#define LINK_STOP	0x81 /* either side asks to stop */
#define LINK_HOST_READY 0x82 /* host queues published */
#define LINK_NPU_READY	0x83 /* NPU answers */

#define PATTERN_NPU	0xaa55aa55
#define PATTERN_HOST	0xbb66bb66
#define PATTERN_WAIT_MS 5000

#define QUEUE_ENTRIES 1024
#define QUEUE_BUF     2048
#define QUEUE_READY   0x1234567
#define DESC_FULL     BIT(31) /* set by the producer */
#define DESC_TAKEN    BIT(24) /* set by the consumer */
#define RX_HEADROOM   64
#define RX_MAX_LEN    (QUEUE_BUF - RX_HEADROOM)
#define TX_MIN_LEN    64

#define LINK_PERIOD   125
#define RX_PERIOD     2
#define TX_TIMEOUT    1250
#define STOP_PAUSE_MS 30
#define STOP_WAIT_NR  132

#define PCINET_PORT 1
#define PCINET_DOWN 1 /* state bit */

/* Queue control record, shared with the NPU. */
struct pcinet_queue_ctrl {
	__le64 desc_va; /* host use */
	__le64 reserved;
	__le32 entries;
	__le32 last;
	__le32 push;
	__le32 pop;
	__le32 ready;
	__le32 pad;
	__le64 desc_dma;
};
static_assert(sizeof(struct pcinet_queue_ctrl) == 48);

struct pcinet_desc {
	__le32 flags;
	__le32 len;
	__le64 buf_dma;
	__le64 buf_va; /* host use */
	__le64 reserved;
};
static_assert(sizeof(struct pcinet_desc) == 32);

/*
 * One queue. The host keeps its own index (push on transmit, pop on receive) and its own
 * buffer addresses; from the shared records it reads only the NPU's index.
 */
struct pcinet_queue {
	struct pcinet_queue_ctrl *ctrl;
	dma_addr_t ctrl_dma;
	struct pcinet_desc *desc;
	dma_addr_t desc_dma;
	void *buf[QUEUE_ENTRIES];
	dma_addr_t buf_dma[QUEUE_ENTRIES];
	u32 index;
};

struct pcinet_info;

struct pcinet_priv {
	struct net_device *ndev;
	struct pcinet_info *info;
	struct delayed_work link_work;
	unsigned long state;
	bool started;
	bool setup_done;
	bool link_work_ready;
	bool napi_on;
	int port;
	int rx_by_timer;
	int dbell_on_tx;
	struct timer_list rx_timer;
	struct napi_struct napi;
	struct net_device_stats stats;
	struct pcinet_queue rxq;
	struct pcinet_queue txq;
};

struct pcinet_info {
	struct device *pf_dev;
	/* NULL once the facility is gone: nothing may touch the window then. */
	void __iomem *win;
	/* NULL before the device is made and once the NPU function's unbind removed it. */
	struct pcinet_priv *priv;
	u32 handle;
};

static struct pcinet_info *pcinet_info;
/* Serialises load and unload, and their use of the window, with the NPU function's unbind. */
static DEFINE_MUTEX(pcinet_lock);

static u32 win_read(struct pcinet_info *info, u32 off)
{
	return info->win ? readl(info->win + off) : 0;
}

static void win_write(struct pcinet_info *info, u32 off, u32 v)
{
	if (info->win)
		writel(v, info->win + off);
}

static u8 win_change(struct pcinet_info *info)
{
	return info->win ? readb(info->win + WIN_CHANGE) : 0;
}

static void win_set_change(struct pcinet_info *info, u8 v)
{
	if (info->win)
		writeb(v, info->win + WIN_CHANGE);
}

static u32 queue_next(u32 i)
{
	return i == QUEUE_ENTRIES - 1 ? 0 : i + 1;
}

/* The NPU's index of a queue; one outside the queue is refused. */
static bool queue_peer_index(struct pcinet_priv *priv, struct pcinet_queue *q, __le32 *word,
			     u32 *out)
{
	u32 v = le32_to_cpu(READ_ONCE(*word));

	if (v >= QUEUE_ENTRIES) {
		pr_err_ratelimited("Error: %s: NPU queue index %u out of range\n", priv->ndev->name,
				   v);
		return false;
	}
	*out = v;
	return true;
}

static bool pcinet_rx_pending(struct pcinet_priv *priv)
{
	u32 push;

	if (!queue_peer_index(priv, &priv->rxq, &priv->rxq.ctrl->push, &push))
		return false;
	return push != priv->rxq.index;
}

static bool pcinet_txq_full(struct pcinet_priv *priv)
{
	u32 pop;

	if (!queue_peer_index(priv, &priv->txq, &priv->txq.ctrl->pop, &pop))
		return true;
	return queue_next(priv->txq.index) == pop;
}

static void pcinet_rx(struct timer_list *t)
{
	struct pcinet_priv *priv = from_timer(priv, t, rx_timer);

	if (test_bit(PCINET_DOWN, &priv->state))
		return;
	if (pcinet_rx_pending(priv))
		napi_schedule(&priv->napi);
	else
		mod_timer(&priv->rx_timer, jiffies + RX_PERIOD);
}

static int pcinet_rx_poll(struct napi_struct *napi, int budget)
{
	struct pcinet_priv *priv = container_of(napi, struct pcinet_priv, napi);
	struct pcinet_queue *q = &priv->rxq;
	struct net_device *ndev = priv->ndev;
	unsigned int frames = 0, bytes = 0;
	int done = 0;

	while (done < budget && pcinet_rx_pending(priv)) {
		struct pcinet_desc *d = &q->desc[q->index];
		struct sk_buff *skb = NULL;
		u32 len;

		dma_rmb();
		len = le32_to_cpu(READ_ONCE(d->len));
		/* The frame goes RX_HEADROOM into a QUEUE_BUF buffer: a longer one is dropped. */
		if (len < ETH_HLEN || len > RX_MAX_LEN) {
			pr_err_ratelimited("Error: %s: received length %u dropped\n", ndev->name,
					   len);
			priv->stats.rx_errors++;
			priv->stats.rx_length_errors++;
		} else {
			skb = netdev_alloc_skb(ndev, QUEUE_BUF);
			if (!skb) {
				pr_err("Error: %s: skb alloc failed\n", ndev->name);
				break;
			}
			skb_reserve(skb, RX_HEADROOM);
			skb_put_data(skb, q->buf[q->index], len);
			skb->ip_summed = CHECKSUM_UNNECESSARY;
			skb->protocol = eth_type_trans(skb, ndev);
			frames++;
			bytes += len;
		}
		WRITE_ONCE(d->flags,
			   cpu_to_le32((le32_to_cpu(d->flags) | DESC_TAKEN) & ~DESC_FULL));
		q->index = queue_next(q->index);
		dma_wmb();
		WRITE_ONCE(q->ctrl->pop, cpu_to_le32(q->index));
		if (skb)
			netif_receive_skb(skb);
		done++;
	}
	priv->stats.rx_packets += frames;
	priv->stats.rx_bytes += bytes;
	if (done < budget && napi_complete_done(napi, done) && !test_bit(PCINET_DOWN, &priv->state))
		mod_timer(&priv->rx_timer, jiffies + RX_PERIOD);
	return done;
}

static netdev_tx_t pcinet_start_xmit(struct sk_buff *skb, struct net_device *ndev)
{
	struct pcinet_priv *priv = netdev_priv(ndev);
	struct pcinet_queue *q = &priv->txq;
	struct pcinet_desc *d;
	u32 len;

	if (skb_is_nonlinear(skb)) {
		pr_err("Error: %s: can't transmit fragmented skb\n", ndev->name);
		priv->stats.tx_dropped++;
		dev_kfree_skb_any(skb);
		return NETDEV_TX_OK;
	}
	if (netif_queue_stopped(ndev) || !priv->setup_done) {
		priv->stats.tx_errors++;
		priv->stats.tx_carrier_errors++;
		pr_err("Error: %s: transmitting while stopped\n", ndev->name);
		dev_kfree_skb_any(skb);
		return NETDEV_TX_OK;
	}
	if (pcinet_txq_full(priv)) {
		priv->stats.tx_dropped++;
		return NETDEV_TX_BUSY;
	}
	if (skb_put_padto(skb, TX_MIN_LEN)) {
		priv->stats.tx_errors++;
		return NETDEV_TX_OK;
	}
	len = skb->len;
	if (len > QUEUE_BUF) {
		priv->stats.tx_dropped++;
		dev_kfree_skb_any(skb);
		return NETDEV_TX_OK;
	}
	d = &q->desc[q->index];
	memcpy(q->buf[q->index], skb->data, len);
	WRITE_ONCE(d->len, cpu_to_le32(len));
	dma_wmb();
	WRITE_ONCE(d->flags, cpu_to_le32((le32_to_cpu(d->flags) | DESC_FULL) & ~DESC_TAKEN));
	q->index = queue_next(q->index);
	dma_wmb();
	WRITE_ONCE(q->ctrl->push, cpu_to_le32(q->index));
	priv->stats.tx_packets++;
	priv->stats.tx_bytes += len;
	dev_consume_skb_any(skb);
	return NETDEV_TX_OK;
}

static void pcinet_free_queue(struct device *dev, struct pcinet_queue *q)
{
	u32 i;

	for (i = 0; i < QUEUE_ENTRIES; i++) {
		if (q->buf[i])
			dma_free_coherent(dev, QUEUE_BUF, q->buf[i], q->buf_dma[i]);
		q->buf[i] = NULL;
	}
	if (q->desc)
		dma_free_coherent(dev, QUEUE_ENTRIES * sizeof(*q->desc), q->desc, q->desc_dma);
	if (q->ctrl)
		dma_free_coherent(dev, sizeof(*q->ctrl), q->ctrl, q->ctrl_dma);
	q->desc = NULL;
	q->ctrl = NULL;
}

static int pcinet_alloc_queue(struct device *dev, struct pcinet_queue *q, bool rx)
{
	q->ctrl = dma_alloc_coherent(dev, sizeof(*q->ctrl), &q->ctrl_dma, GFP_KERNEL);
	if (!q->ctrl) {
		pr_err("Error: Failed to allocate %s control structure\n", rx ? "RxQ" : "TxQ");
		return -ENOMEM;
	}
	q->desc =
		dma_alloc_coherent(dev, QUEUE_ENTRIES * sizeof(*q->desc), &q->desc_dma, GFP_KERNEL);
	if (!q->desc) {
		pr_err("Error: Failed to allocate queue memory\n");
		pr_err("Error: Cannot allocate %s-Queue memory\n", rx ? "Rx" : "Tx");
		return -ENOMEM;
	}
	q->ctrl->desc_va = cpu_to_le64((uintptr_t)q->desc);
	q->ctrl->reserved = 0;
	q->ctrl->entries = cpu_to_le32(QUEUE_ENTRIES);
	q->ctrl->last = cpu_to_le32(QUEUE_ENTRIES - 1);
	q->ctrl->push = 0;
	q->ctrl->pop = 0;
	q->ctrl->ready = 0;
	q->ctrl->desc_dma = cpu_to_le64(q->desc_dma);
	q->index = 0;
	return 0;
}

static int pcinet_alloc_buffers(struct device *dev, struct pcinet_queue *q)
{
	u32 i;

	for (i = 0; i < QUEUE_ENTRIES; i++) {
		struct pcinet_desc *d = &q->desc[i];

		q->buf[i] = dma_alloc_coherent(dev, QUEUE_BUF, &q->buf_dma[i], GFP_KERNEL);
		if (!q->buf[i])
			return -ENOMEM;
		d->flags = 0;
		d->len = 0;
		d->buf_dma = cpu_to_le64(q->buf_dma[i]);
		d->buf_va = cpu_to_le64((uintptr_t)q->buf[i]);
		d->reserved = 0;
	}
	return 0;
}

/* Makes the port's queues, once per module life, and publishes them to the NPU. */
static int pcinet_init_port(struct pcinet_priv *priv)
{
	struct pcinet_info *info = priv->info;
	struct device *dev = info->pf_dev;

	if (priv->setup_done)
		return 0;
	if (pcinet_alloc_queue(dev, &priv->rxq, true) ||
	    pcinet_alloc_queue(dev, &priv->txq, false)) {
		pr_err("Error: Failed to allocate pcinet network queues\n");
		goto err;
	}
	if (pcinet_alloc_buffers(dev, &priv->rxq)) {
		pr_err("Error: Failed to allocate pcinet network Rx buffers\n");
		goto err;
	}
	if (pcinet_alloc_buffers(dev, &priv->txq)) {
		pr_err("Error: Failed to allocate pcinet network Tx buffers\n");
		goto err;
	}
	if (info->win) {
		lo_hi_writeq(priv->rxq.ctrl_dma, info->win + WIN_RXQ_CTRL);
		lo_hi_writeq(priv->txq.ctrl_dma, info->win + WIN_TXQ_CTRL);
	}
	win_write(info, WIN_PATTERN, 0);
	dma_wmb();
	WRITE_ONCE(priv->rxq.ctrl->ready, cpu_to_le32(QUEUE_READY));
	WRITE_ONCE(priv->txq.ctrl->ready, cpu_to_le32(QUEUE_READY));
	priv->setup_done = true;
	return 0;
err:
	pr_err("Error: %s: Failed to allocate resources\n", priv->ndev->name);
	pcinet_free_queue(dev, &priv->txq);
	pcinet_free_queue(dev, &priv->rxq);
	return -ENOMEM;
}

static void pcinet_worker_link_up(struct pcinet_priv *priv)
{
	/* Never up without queues, and NAPI is enabled once per link up. */
	if (test_bit(PCINET_DOWN, &priv->state) || !priv->setup_done || priv->napi_on)
		return;
	napi_enable(&priv->napi);
	priv->napi_on = true;
	mod_timer(&priv->rx_timer, jiffies + RX_PERIOD);
	netif_wake_queue(priv->ndev);
	netif_carrier_on(priv->ndev);
}

static void pcinet_take_down(struct pcinet_priv *priv)
{
	if (test_and_set_bit(PCINET_DOWN, &priv->state))
		return;
	timer_delete_sync(&priv->rx_timer);
	netif_trans_update(priv->ndev);
	netif_stop_queue(priv->ndev);
	if (priv->napi_on) {
		napi_disable(&priv->napi);
		priv->napi_on = false;
	}
	/* A poll that ran before the down bit was set may have re-armed the timer. */
	timer_delete_sync(&priv->rx_timer);
	netif_carrier_off(priv->ndev);
}

static void pcinet_link_worker(struct work_struct *work)
{
	struct pcinet_priv *priv =
		container_of(to_delayed_work(work), struct pcinet_priv, link_work);
	struct pcinet_info *info = priv->info;

	if (win_change(info)) {
		switch (win_read(info, WIN_STATE)) {
		case LINK_STOP:
			pcinet_take_down(priv);
			win_set_change(info, 0);
			win_write(info, WIN_STATE, LINK_IDLE);
			break;
		case LINK_NPU_READY:
			win_set_change(info, 0);
			pcinet_worker_link_up(priv);
			break;
		case LINK_OPEN:
			/* Without queues the request stays open and is tried again. */
			if (!pcinet_init_port(priv))
				win_write(info, WIN_STATE, LINK_HOST_READY);
			break;
		default:
			break;
		}
	}
	schedule_delayed_work(&priv->link_work, LINK_PERIOD);
}

static int pcinet_open(struct net_device *ndev)
{
	struct pcinet_priv *priv = netdev_priv(ndev);
	struct pcinet_info *info = priv->info;

	netif_carrier_off(ndev);
	netif_stop_queue(ndev);
	memset(&priv->stats, 0, sizeof(priv->stats));
	timer_setup(&priv->rx_timer, pcinet_rx, 0);
	if (!priv->link_work_ready) {
		INIT_DELAYED_WORK(&priv->link_work, pcinet_link_worker);
		priv->link_work_ready = true;
	}
	clear_bit(PCINET_DOWN, &priv->state);
	win_write(info, WIN_STATE, LINK_OPEN);
	win_set_change(info, 1);
	timer_delete_sync(&priv->rx_timer);
	schedule_delayed_work(&priv->link_work, LINK_PERIOD);
	pr_info("%s: started\n", ndev->name);
	priv->started = true;
	return 0;
}

static int pcinet_stop(struct net_device *ndev)
{
	struct pcinet_priv *priv = netdev_priv(ndev);
	struct pcinet_info *info = priv->info;
	int i;

	msleep(STOP_PAUSE_MS);
	if (win_read(info, WIN_STATE) == LINK_HOST_READY)
		msleep(2000);
	cancel_delayed_work_sync(&priv->link_work);
	pcinet_take_down(priv);
	if (win_read(info, WIN_STATE) != LINK_IDLE) {
		win_write(info, WIN_STATE, LINK_STOP);
		win_set_change(info, 1);
		for (i = 0; i < STOP_WAIT_NR && win_read(info, WIN_STATE) != LINK_IDLE; i++)
			msleep(STOP_PAUSE_MS);
		if (win_read(info, WIN_STATE) != LINK_IDLE)
			pr_warn("%s: wait for peer timeout\n", ndev->name);
	}
	pr_info("%s: stopped\n", ndev->name);
	priv->started = false;
	return 0;
}

static int pcinet_set_mac_address(struct net_device *ndev, void *p)
{
	struct sockaddr *sa = p;

	if (is_multicast_ether_addr(sa->sa_data) || is_zero_ether_addr(sa->sa_data))
		return -EADDRNOTAVAIL;
	eth_hw_addr_set(ndev, sa->sa_data);
	return 0;
}

static void pcinet_tx_timeout(struct net_device *ndev, unsigned int txqueue)
{
	pr_err("Error: %s: Tx timeout on queue %u\n", ndev->name, txqueue);
}

static struct net_device_stats *pcinet_get_stats(struct net_device *ndev)
{
	struct pcinet_priv *priv = netdev_priv(ndev);

	return &priv->stats;
}

static const struct net_device_ops pcinet_dev_ops = {
	.ndo_open = pcinet_open,
	.ndo_stop = pcinet_stop,
	.ndo_start_xmit = pcinet_start_xmit,
	.ndo_set_mac_address = pcinet_set_mac_address,
	.ndo_tx_timeout = pcinet_tx_timeout,
	.ndo_get_stats = pcinet_get_stats,
};

static u32 pcinet_check_link(struct net_device *ndev)
{
	return netif_carrier_ok(ndev) ? 1 : 0;
}

static const struct ethtool_ops pcinet_ethtool_ops = {
	.get_link = pcinet_check_link,
};

static int pcinet_init(struct pcinet_info *info, int port)
{
	struct net_device *ndev;
	struct pcinet_priv *priv;
	u8 addr[ETH_ALEN] = {
		0, 0, (port << 4) | 2, (port << 4) | 3, (port << 4) | 4, (port << 4) | 5
	};
	u32 count;
	int err;

	ndev = alloc_etherdev(sizeof(*priv));
	if (!ndev) {
		pr_err("Error: netdev alloc failed\n");
		return -ENOMEM;
	}
	snprintf(ndev->name, IFNAMSIZ, "mvmgmt%d", ndev->ifindex);
	eth_hw_addr_set(ndev, addr);
	ndev->flags &= ~IFF_MULTICAST;
	ndev->mtu = ETH_DATA_LEN;
	ndev->tx_queue_len = QUEUE_ENTRIES;
	ndev->watchdog_timeo = TX_TIMEOUT;
	ndev->features = NETIF_F_RXCSUM;
	ndev->hw_features = NETIF_F_RXCSUM;
	ndev->netdev_ops = &pcinet_dev_ops;

	priv = netdev_priv(ndev);
	memset(priv, 0, sizeof(*priv));
	priv->port = port;
	err = mv_get_num_dbell(info->handle, port ^ 1, &count);
	if (err) {
		pr_err("Error: %s: get RX dbell failed, err = %d\n", ndev->name, err);
		goto err;
	}
	priv->rx_by_timer = 1;
	err = mv_get_num_dbell(info->handle, port, &count);
	if (err) {
		pr_err("Error: %s: get TX dbell failed, err = %d\n", ndev->name, err);
		goto err;
	}
	priv->dbell_on_tx = 0;
	netif_napi_add(ndev, &priv->napi, pcinet_rx_poll);
	ndev->ethtool_ops = &pcinet_ethtool_ops;
	priv->ndev = ndev;
	priv->info = info;
	info->priv = priv;
	set_bit(PCINET_DOWN, &priv->state);

	err = register_netdev(ndev);
	if (err) {
		pr_err("Error: %s: netdev register failed, err = %d\n", ndev->name, err);
		info->priv = NULL;
		goto err;
	}
	pr_info("%s: netdev registered, ifindex = %d\n", ndev->name, ndev->ifindex);
	return 0;
err:
	free_netdev(ndev);
	return -1;
}

/* Unregistering stops the interface first, so nothing uses the queues when they go. */
static void pcinet_remove(struct pcinet_priv *priv)
{
	struct net_device *ndev = priv->ndev;
	struct pcinet_info *info = priv->info;

	unregister_netdev(ndev);
	if (priv->setup_done) {
		win_write(info, WIN_PATTERN, 0);
		WRITE_ONCE(priv->rxq.ctrl->ready, 0);
		WRITE_ONCE(priv->txq.ctrl->ready, 0);
		pcinet_free_queue(info->pf_dev, &priv->rxq);
		pcinet_free_queue(info->pf_dev, &priv->txq);
	}
	free_netdev(ndev);
}

/*
 * The NPU function is about to lose its driver, and with it the window and the DMA memory of
 * the queues: the interface goes now, stopped as at unload while the NPU can still answer.
 * Called with pcinet_lock held.
 */
static void pcinet_detach(struct pcinet_info *info)
{
	struct vuvaza_dev *vdev = dev_get_drvdata(info->pf_dev);
	struct pcinet_priv *priv = info->priv;
	char name[IFNAMSIZ];

	if (priv) {
		strscpy(name, priv->ndev->name, sizeof(name));
		if (vdev && vdev->mgmt_ndev == priv->ndev)
			vdev->mgmt_ndev = NULL;
		pcinet_remove(priv);
		info->priv = NULL;
		pr_info("%s: NPU function unbound, interface removed\n", name);
	}
	info->win = NULL;
}

static int pcinet_pci_notify(struct notifier_block *nb, unsigned long action, void *data)
{
	struct device *dev = data;

	if (action != BUS_NOTIFY_UNBIND_DRIVER)
		return NOTIFY_DONE;
	mutex_lock(&pcinet_lock);
	if (pcinet_info && pcinet_info->win && dev == pcinet_info->pf_dev)
		pcinet_detach(pcinet_info);
	mutex_unlock(&pcinet_lock);
	return NOTIFY_OK;
}

static struct notifier_block pcinet_pci_nb = {
	.notifier_call = pcinet_pci_notify,
};

/*
 * Waits for the NPU's presence pattern; a fatal signal ends the wait, and so does the NPU
 * function's unbind. Returns with pcinet_lock held once the pattern is there.
 */
static int pcinet_wait_pattern(struct pcinet_info *info)
{
	u32 v;

	for (;;) {
		mutex_lock(&pcinet_lock);
		if (!info->win) {
			mutex_unlock(&pcinet_lock);
			pr_err("Error: NPU function unbound while waiting for the pattern\n");
			return -ENODEV;
		}
		v = readl(info->win + WIN_PATTERN);
		if (v == PATTERN_NPU)
			return 0;
		pr_warn("Warn: Failed to detect pcinet pattern ptr: %p status_value: 0x%x\n",
			info->win, v);
		mutex_unlock(&pcinet_lock);
		pr_warn("Warn: Retry in %d ms\n", PATTERN_WAIT_MS);
		schedule_timeout_killable(msecs_to_jiffies(PATTERN_WAIT_MS));
		if (fatal_signal_pending(current))
			return -EINTR;
	}
}

static int __init pcinet_module_init(void)
{
	struct facility_bar_map map;
	struct pcinet_info *info;
	struct vuvaza_dev *vdev;
	struct device *dev;
	int h, err;

	h = mv_get_facility_handle("mvmgmt");
	if (h < 0) {
		pr_err("get mvmgmt facility handle failed %d\n", h);
		return h;
	}
	err = mv_get_bar_mem_map(h, &map);
	/* A facility the NPU published no window for cannot carry the link. */
	if (!err && (!map.va || map.size < WIN_MIN_SIZE))
		err = -ENODEV;
	if (err) {
		pr_err("barmap failed %d\n", err);
		return err;
	}
	err = mv_pci_get_dma_dev(h, 0, &dev);
	vdev = err ? NULL : dev_get_drvdata(dev);
	if (!err && !vdev)
		err = -ENODEV;
	if (err) {
		pr_err("get device failed %d\n", err);
		return err;
	}
	if (vdev->mgmt_ndev) {
		pr_err("Error: driver probed already\n");
		return -EFAULT;
	}
	info = kzalloc(sizeof(*info), GFP_KERNEL);
	if (!info) {
		pr_err("Error: Failed to allocate pcinet info\n");
		return -ENOMEM;
	}
	info->pf_dev = get_device(dev);
	info->win = (void __iomem *)map.va;
	info->handle = h;
	pcinet_info = info;
	err = bus_register_notifier(&pci_bus_type, &pcinet_pci_nb);
	if (err)
		goto err_free;

	err = pcinet_wait_pattern(info);
	if (err)
		goto err;
	pr_info("Found pattern at:%p\n", info->win);
	writel(PATTERN_HOST, info->win + WIN_PATTERN);

	err = pcinet_init(info, PCINET_PORT);
	if (err) {
		mutex_unlock(&pcinet_lock);
		pr_err("Error: pcinet_init failed %d\n", err);
		goto err;
	}
	vdev->mgmt_ndev = info->priv->ndev;
	pr_info("%s: driver init done\n", info->priv->ndev->name);
	mutex_unlock(&pcinet_lock);
	return 0;
err:
	bus_unregister_notifier(&pci_bus_type, &pcinet_pci_nb);
err_free:
	pcinet_info = NULL;
	put_device(info->pf_dev);
	kfree(info);
	return err;
}

static void __exit pcinet_module_exit(void)
{
	struct pcinet_info *info = pcinet_info;
	struct vuvaza_dev *vdev = NULL;
	struct device *dev;
	int h, err;

	/*
	 * The interface goes whatever the facility's state: its code leaves with the module. An
	 * unbind of the NPU function has already removed it; one that comes now waits for the
	 * lock and then finds nothing left to do.
	 */
	mutex_lock(&pcinet_lock);
	h = mv_get_facility_handle("mvmgmt");
	if (h < 0) {
		pr_err("get mgmt facility handle failed %d\n", h);
		info->win = NULL;
	} else {
		err = mv_pci_get_dma_dev(h, 0, &dev);
		if (err)
			pr_err("get mgmt facility device failed %d\n", err);
		else if (dev == info->pf_dev)
			vdev = dev_get_drvdata(dev);
	}
	if (info->priv) {
		if (vdev && vdev->mgmt_ndev == info->priv->ndev)
			vdev->mgmt_ndev = NULL;
		pcinet_remove(info->priv);
		info->priv = NULL;
	}
	info->win = NULL;
	mutex_unlock(&pcinet_lock);
	bus_unregister_notifier(&pci_bus_type, &pcinet_pci_nb);
	put_device(info->pf_dev);
	kfree(info);
	pr_info("driver removed\n");
}

module_init(pcinet_module_init);
module_exit(pcinet_module_exit);
MODULE_VERSION("1");
MODULE_DESCRIPTION("PCI-NET NIC driver");
MODULE_LICENSE("GPL");
