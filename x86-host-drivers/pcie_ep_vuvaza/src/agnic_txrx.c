// SPDX-License-Identifier: GPL-2.0
/*
 * vuvaza_host_nic: frames on the rings. Transmit puts a tagged frame on its queue's ring and
 * a completion pass frees what the NPU has sent; receive builds frames around the buffers the
 * NPU filled, hands them to phys_port and feeds the buffer pools with new buffers.
 */
#define pr_fmt(fmt) "vuvaza_host_nic: " fmt

#include <linux/etherdevice.h>
#include <linux/if_vlan.h>
#include <linux/ip.h>
#include <linux/ipv6.h>
#include <linux/dma-mapping.h>
#include <linux/ratelimit.h>
#include <linux/slab.h>
#include "compat.h"
#include "vuvaza_facility.h"
#include "pport.h"
#include "agnic.h"

/* Transmit command word. */
#define TX_IP_OFF_MASK	 0x7f
#define TX_IP_HLEN_SHIFT 8
#define TX_IP_HLEN_MASK	 0x1f
#define TX_NO_L4_CSUM	 BIT(14)
#define TX_NO_L3_CSUM	 BIT(15)
#define TX_L4_UDP	 (1u << 24)
#define TX_L4_OTHER	 (2u << 24)
#define TX_L3_IPV6	 (1u << 26)
#define TX_L3_OTHER	 (2u << 26)
#define TX_CMD_FIXED	 (BIT(28) | BIT(29))
#define TX_MIN_IP_OFF	 14

#define RX_NO_BUFFER	0xcafe
// Written over a descriptor's cookie once it has been read, so that agnic_rx_cookie refuses the
// descriptor if it is met again before the NPU refills it.
#define RX_COOKIE_TAKEN 0xdeaddead
#define RX_COOKIE_BAD	0xcafecafe

static atomic_t agnic_orphaned_skb_count = ATOMIC_INIT(0);
static DEFINE_RATELIMIT_STATE(agnic_orphan_rs, 5 * HZ, 10);

struct agnic_tx_desc {
	__le32 cmd;
	u8 offset;
	u8 vlan;
	__le16 len;
	u8 reserved[8];
	__le64 buffer;
	__le64 cookie;
} __packed;

struct agnic_rx_desc {
	__le32 status;
	u8 offset;
	u8 reserved0;
	__le16 len;
	u8 reserved1[4];
	__le32 hash;
	__le64 buffer;
	__le64 cookie;
} __packed;

struct agnic_bp_desc {
	__le64 buffer;
	__le64 cookie;
} __packed;

/* The command word of a frame whose Ethernet header begins tag bytes into the data. */
static u32 agnic_tx_cmd(struct sk_buff *skb, u32 tag)
{
	u8 *eth = skb->data + tag;
	// Counted from the Ethernet header, not from skb->data, where the port tag still stands in
	// front.
	int o = skb_network_header(skb) - eth, depth = ETH_HLEN;
	__be16 type = skb->protocol;
	u32 cmd, h = 0, l4 = 0;
	bool other = false;

	// Walks past stacked VLAN tags to the inner protocol. With one tag the type is read at eth +
	// 16 and depth goes from 14 to 18. A tag that runs past the linear data gives type 0, which is
	// neither IPv4 nor IPv6.
	while (eth_type_vlan(type)) {
		if (tag + depth + VLAN_HLEN > skb_headlen(skb)) {
			type = 0;
			break;
		}
		type = ((struct vlan_hdr *)(eth + depth))->h_vlan_encapsulated_proto;
		depth += VLAN_HLEN;
	}
	// The offset field has seven bits, so an IP header beyond 127 bytes is described as unknown
	// with offset 0 rather than with a truncated offset.
	if (o < TX_MIN_IP_OFF || o > TX_IP_OFF_MASK) {
		o = 0;
		other = true;
	} else if (type == htons(ETH_P_IP) && tag + o + sizeof(struct iphdr) <= skb_headlen(skb)) {
		h = ip_hdr(skb)->ihl;
		l4 = ip_hdr(skb)->protocol;
	} else if (type == htons(ETH_P_IPV6) &&
		   tag + o + sizeof(struct ipv6hdr) <= skb_headlen(skb)) {
		// The length is in 32-bit words, as with ihl: a transport header 40 bytes on gives 10.
		if (skb_transport_header(skb) != skb_network_header(skb))
			h = (skb_transport_header(skb) - skb_network_header(skb)) / 4;
		l4 = ipv6_hdr(skb)->nexthdr;
	} else {
		other = true;
	}

	cmd = TX_CMD_FIXED | o | (h & TX_IP_HLEN_MASK) << TX_IP_HLEN_SHIFT;
	if (other)
		cmd |= TX_L3_OTHER | TX_NO_L3_CSUM;
	else if (type == htons(ETH_P_IPV6))
		cmd |= TX_L3_IPV6;
	if (l4 == IPPROTO_UDP)
		cmd |= TX_L4_UDP;
	else if (other || l4 != IPPROTO_TCP)
		cmd |= TX_L4_OTHER | TX_NO_L4_CSUM;
	// Only CHECKSUM_PARTIAL asks the device to compute a checksum; in the other states the NPU has
	// to leave the frame's checksums alone.
	if (skb->ip_summed != CHECKSUM_PARTIAL)
		cmd |= TX_NO_L3_CSUM | TX_NO_L4_CSUM;
	return cmd;
}

static u8 agnic_tx_vlans(struct sk_buff *skb, u32 tag)
{
	if (!skb_vlan_tag_present(skb) && !eth_type_vlan(skb->protocol))
		return 0;
	// tag + 16 is the type behind a first VLAN tag in the data: 12 address bytes, 2 of outer type
	// and 2 of tag control come before it.
	if (tag + 18 <= skb_headlen(skb) &&
	    get_unaligned((__be16 *)(skb->data + tag + 16)) == htons(ETH_P_8021Q))
		return 2;
	return 1;
}

void agnic_txdone_timer_set(struct agnic_q_vector *qv)
{
	if (qv->adapter->features & AGNIC_F_MSIX_TX)
		return;
	// The exchange lets just the caller that turns the flag from 0 to 1 start the timer. The flag
	// stays 1 while the tasklet re-arms the timer itself.
	if (!xchg(&qv->txdone_pending, 1))
		hrtimer_start(&qv->txdone_timer, ns_to_ktime(AGNIC_TXDONE_NS),
			      HRTIMER_MODE_REL_PINNED);
}

static void agnic_tx_drop(struct agnic_ring *r, struct sk_buff *skb, bool error)
{
	r->drop_pkts++;
	r->drop_bytes += skb->len;
	if (error)
		r->errors++;
	dev_kfree_skb_any(skb);
}

// Every path returns NETDEV_TX_OK because the skb has by then been queued or freed; a busy code
// would make the stack send it again.
netdev_tx_t agnic_net_xmit(struct sk_buff *skb, struct net_device *dev)
{
	struct agnic_adapter *a = netdev_priv(dev);
	struct agnic_tx_cookie *c;
	struct agnic_tx_desc *d;
	struct netdev_queue *txq;
	struct agnic_ring *r;
	u16 q = skb_get_queue_mapping(skb);
	u32 mask, tag, len = skb->len;
	dma_addr_t dma;

	// pport_dev_hard_start_xmit sets the magic together with tag_len. Without it the start of the
	// Ethernet header is unknown, so the frame is dropped.
	if (PPORT_SKB_CB(skb)->magic != PPORT_SKB_CB_MAGIC || q >= a->num_tx_queues ||
	    !a->tx_ring[q] || !a->tx_ring[q]->desc) {
		dev->stats.tx_dropped++;
		dev_kfree_skb_any(skb);
		return NETDEV_TX_OK;
	}
	r = a->tx_ring[q];
	mask = r->entries - 1;
	txq = netdev_get_tx_queue(dev, q);
	tag = PPORT_SKB_CB(skb)->tag_len;

	// One slot stays empty so that equal indexes can mean an empty ring. With 8 entries, prod 7
	// and cons 0, (7 + 1) & 7 is 0 and the ring is full with 7 frames. The queue then stops until
	// a completion pass wakes it.
	if (((r->prod + 1) & mask) == READ_ONCE(r->cons)) {
		txq_trans_cond_update(txq);
		netif_tx_stop_queue(txq);
		dev->stats.tx_dropped++;
		agnic_tx_drop(r, skb, false);
		goto arm;
	}
	if (skb_shinfo(skb)->nr_frags) {
		agnic_err(a, "No support for fragmented skb.\n");
		dev->stats.tx_dropped++;
		agnic_tx_drop(r, skb, true);
		goto arm;
	}
	if (netif_tx_queue_stopped(txq)) {
		dev->stats.tx_errors++;
		dev->stats.tx_carrier_errors++;
		agnic_err(a, "Transmitting while stopped.\n");
		agnic_tx_drop(r, skb, true);
		goto arm;
	}

	// prod has not moved yet, so if the mapping below fails the NPU is not told of this slot and
	// the next frame overwrites it.
	d = (struct agnic_tx_desc *)r->desc + r->prod;
	memset(d, 0, sizeof(*d));
	d->vlan = agnic_tx_vlans(skb, tag) << 6;
	d->cmd = cpu_to_le32(agnic_tx_cmd(skb, tag));
	d->offset = 0;
	d->len = cpu_to_le16(len);
	c = (struct agnic_tx_cookie *)r->cookies + r->prod;
	d->cookie = cpu_to_le64((u64)(uintptr_t)c);
	dma = dma_map_single(a->pdev, skb->data, len, DMA_TO_DEVICE);
	if (dma_mapping_error(a->pdev, dma)) {
		agnic_err(a, "Failed to map Tx buffer.\n");
		dev->stats.tx_dropped++;
		agnic_tx_drop(r, skb, true);
		goto arm;
	}
	c->addr = dma;
	c->skb = skb;
	c->dma = dma;
	c->len = len;
	d->buffer = cpu_to_le64(dma);
	r->prod = (r->prod + 1) & mask;
	a->xmit_notify(r);
	// The descriptor must be visible before the new producer index, or the NPU could read a slot
	// that is not complete.
	wmb();
	agnic_idx_write(r->prod_p, r->prod);
	r->pkts++;
	r->bytes += len;
arm:
	agnic_txdone_timer_set(r->qv);
	return NETDEV_TX_OK;
}

static void agnic_tx_free_entry(struct agnic_ring *r, struct agnic_tx_cookie *c)
{
	if (c->len)
		dma_unmap_single(r->pdev, c->addr, c->len, DMA_TO_DEVICE);
	// An entry whose skb pointer is missing or not a valid kernel address is counted and logged
	// instead of freed, with at most 10 messages in 5 seconds.
	if (c->skb && virt_addr_valid(c->skb)) {
		dev_consume_skb_any(c->skb);
	} else {
		int n = atomic_inc_return(&agnic_orphaned_skb_count);

		if (__ratelimit(&agnic_orphan_rs)) {
			if (c->skb)
				pr_err("%s: orphaned skb. tx_cookie=%p skb=%p, "
				       "orphaned_skb_count=%d\n",
				       "agnic_tx_done_handle_ring", c, c->skb, n);
			else
				pr_err("%s: orphaned skb. tx_cookie=%p, orphaned_skb_count=%d\n",
				       "agnic_tx_done_handle_ring", c, n);
		}
	}
	c->skb = NULL;
	c->len = 0;
}

/* Frees what the NPU has sent; returns the frames still pending on the ring. */
static u32 agnic_tx_done_handle_ring(struct agnic_ring *r)
{
	struct net_device *dev = r->netdev;
	struct netdev_queue *txq = netdev_get_tx_queue(dev, r->qidx);
	u32 mask = r->entries - 1, npu, n, inflight, cons = r->cons, pending;

	npu = agnic_idx_read(r->cons_p) & mask;
	inflight = agnic_ring_used(r, r->prod, cons);
	// Capped at the frames in flight, so a stray NPU index cannot release slots that were not
	// filled. With cons 2, prod 5 and an NPU index of 7, 3 entries are freed, not 5.
	n = min(agnic_ring_used(r, npu, cons), inflight);
	while (n--) {
		agnic_tx_free_entry(r, (struct agnic_tx_cookie *)r->cookies + cons);
		cons = (cons + 1) & mask;
	}
	WRITE_ONCE(r->cons, cons);
	pending = agnic_ring_used(r, r->prod, cons);
	// Wakes the queue when at least 16 slots are free: with 1024 entries, at 1007 pending frames
	// or fewer.
	if (netif_tx_queue_stopped(txq) && pending < r->entries - 16)
		netif_tx_wake_queue(txq);
	return pending;
}

void agnic_txdone_tasklet_callback(struct tasklet_struct *t)
{
	struct agnic_q_vector *qv = from_tasklet(qv, t, tasklet);
	struct agnic_adapter *a = qv->adapter;
	struct net_device *dev = a->netdev;
	// With fewer queues per class than CPUs, the pass shuts out transmit. The device lock is the
	// outer one and qv->lock the inner one.
	bool lock = a->num_qs_per_tc < num_present_cpus();
	unsigned long flags = 0;
	u32 sum = 0;
	int i;

	if (lock) {
		netif_tx_lock(dev);
		spin_lock_irqsave(&qv->lock, flags);
	}
	for (i = 0; i < qv->ntx && netif_running(dev); i++)
		if (qv->tx[i]->desc)
			sum += agnic_tx_done_handle_ring(qv->tx[i]);
	if (lock) {
		spin_unlock_irqrestore(&qv->lock, flags);
		netif_tx_unlock(dev);
	}
	if (a->features & AGNIC_F_MSIX_TX) {
		mv_dbell_enable(a->giu, agnic_irq_dbell(a, qv, true));
		WRITE_ONCE(qv->txdone_pending, 0);
	} else if (sum) {
		// txdone_pending stays 1 here, so agnic_txdone_timer_set does not start the timer a second
		// time.
		hrtimer_start(&qv->txdone_timer, ns_to_ktime(AGNIC_TXDONE_NS),
			      HRTIMER_MODE_REL_PINNED);
	} else {
		WRITE_ONCE(qv->txdone_pending, 0);
	}
}

enum hrtimer_restart agnic_txdone_hr_timer_callback(struct hrtimer *t)
{
	struct agnic_q_vector *qv = container_of(t, struct agnic_q_vector, txdone_timer);

	if (!test_bit(TASKLET_STATE_SCHED, &qv->tasklet.state))
		tasklet_schedule(&qv->tasklet);
	return HRTIMER_NORESTART;
}

// Releases all frames from cons to prod without asking the NPU how far it got, and takes no lock,
// so the ring must be out of use on both sides.
void agnic_tx_ring_clean(struct agnic_ring *r)
{
	u32 mask = r->entries - 1;

	while (r->cons != r->prod) {
		struct agnic_tx_cookie *c = (struct agnic_tx_cookie *)r->cookies + r->cons;

		if (c->len)
			dma_unmap_single(r->pdev, c->addr, c->len, DMA_TO_DEVICE);
		dev_kfree_skb_any(c->skb);
		c->skb = NULL;
		c->len = 0;
		r->cons = (r->cons + 1) & mask;
	}
}

// The buffer must still be mapped. A NULL buf marks the slot as empty for agnic_bpool_alloc_entry
// and agnic_rx_cookie.
void agnic_bpool_free_entry(struct agnic_ring *pool, struct agnic_bp_cookie *c)
{
	dma_unmap_single(pool->pdev, c->dma, c->size, DMA_FROM_DEVICE);
	kfree(c->buf);
	c->buf = NULL;
}

int agnic_bpool_alloc_entry(struct agnic_ring *pool, u32 i)
{
	struct agnic_bp_cookie *c = (struct agnic_bp_cookie *)pool->cookies + i;
	struct agnic_bp_desc *d = (struct agnic_bp_desc *)pool->desc + i;
	u32 size = AGNIC_RX_OFFSET + pool->buf_size;
	dma_addr_t dma;
	void *buf;

	/* A buffer the NPU never handed back is not lost with its slot. */
	if (c->buf)
		agnic_bpool_free_entry(pool, c);
	// Must come from kmalloc, because agnic_rx_ring turns it into an skb with slab_build_skb;
	// alloc_size therefore also has to hold the skb_shared_info at the end.
	buf = kmalloc(pool->alloc_size, GFP_ATOMIC | __GFP_NOWARN);
	if (!buf)
		return -ENOMEM;
	dma = dma_map_single(pool->pdev, buf, size, DMA_FROM_DEVICE);
	if (dma_mapping_error(pool->pdev, dma)) {
		dev_err(pool->pdev, "agnic: Error: Failed to map B-Pool buffer (0x%p / %d).\n", buf,
			size);
		kfree(buf);
		return -ENOMEM;
	}
	// The NPU writes AGNIC_RX_OFFSET bytes in, which leaves headroom, while the mapping and
	// c->size count from the start of the buffer.
	d->buffer = cpu_to_le64(dma + AGNIC_RX_OFFSET);
	d->cookie = cpu_to_le64((u64)(uintptr_t)c);
	c->buf = buf;
	c->pool = pool;
	c->dma = dma;
	c->size = size;
	return 0;
}

int agnic_bpool_refill_rx_buffs(struct agnic_ring *pool, u32 count)
{
	u32 mask = pool->entries - 1, free, i;
	int err = 0;

	free = pool->entries - 1 -
	       agnic_ring_used(pool, pool->prod, agnic_idx_read(pool->cons_p) & mask);
	if (count > free) {
		dev_warn(
			pool->pdev,
			"agnic: Warn: BUG: Trying to refill more buffers (%d) than allowed (%d).\n",
			count, free);
		count = free;
	}
	for (i = 0; i < count; i++) {
		err = agnic_bpool_alloc_entry(pool, pool->prod);
		if (err) {
			// Left for agnic_napi_poll to try again: a count of 8 that fails at i = 2 adds 6. The
			// index is still written below, so the 2 new buffers reach the NPU.
			pool->pending += count - i;
			break;
		}
		pool->prod = (pool->prod + 1) & mask;
	}
	wmb();
	agnic_idx_write(pool->prod_p, pool->prod);
	return err;
}

/* The pool cookie a receive descriptor names, when it is one of this pool's own. */
static struct agnic_bp_cookie *agnic_rx_cookie(struct agnic_ring *pool, u64 v)
{
	uintptr_t base = (uintptr_t)pool->cookies, p = (uintptr_t)v;
	struct agnic_bp_cookie *c;

	// The value comes back from the device, so it must lie inside the cookie array and on an
	// element boundary before it is used as a pointer.
	if (!v || v == RX_COOKIE_BAD || v == RX_COOKIE_TAKEN || p < base ||
	    p >= base + pool->n_cookies * sizeof(*c) || (p - base) % sizeof(*c))
		return NULL;
	c = (struct agnic_bp_cookie *)p;
	return c->pool == pool && c->buf ? c : NULL;
}

static bool agnic_rx_csum_ok(u32 s)
{
	// 0x12000000 (bits 28 and 25) passes, and fails once bit 13 or bit 23 is added. 0x42000000
	// (bits 30 and 25) passes even with bit 23 set.
	return (((s & BIT(28)) && !(s & (BIT(23) | BIT(24)))) || (s & BIT(30))) &&
	       (s & (BIT(25) | BIT(26))) && !(s & (BIT(13) | BIT(14)));
}

static void agnic_rx_refill_one(struct agnic_ring *pool, const char *what)
{
	if (agnic_bpool_refill_rx_buffs(pool, 1))
		dev_warn(pool->pdev,
			 "agnic: Warn: Can't refill BPool%s, %d bytes, %d pending; will retry\n",
			 what, pool->alloc_size, pool->pending);
}

/* A bad entry: counted, its buffer freed, one new buffer for the pool. */
static void agnic_rx_bad(struct agnic_ring *r, struct agnic_ring *pool, struct agnic_bp_cookie *c)
{
	r->netdev->stats.rx_errors++;
	r->errors++;
	if (c && c->buf)
		agnic_bpool_free_entry(pool, c);
	agnic_rx_refill_one(pool, " (build_skb)");
}

/* Takes at most budget frames from one receive ring; returns how many were taken. */
static u32 agnic_rx_ring(struct agnic_q_vector *qv, struct agnic_ring *r, u32 budget)
{
	struct agnic_adapter *a = qv->adapter;
	struct net_device *dev = a->netdev;
	struct agnic_ring *pool = &a->bpool[r->qidx];
	u32 mask = r->entries - 1, prod, n, i, delivered = 0;
	u64 bytes = 0;

	prod = agnic_idx_read(r->prod_p) & mask;
	if (prod == r->cons || test_bit(AGNIC_DOWN, &a->state))
		return 0;
	n = min(agnic_ring_used(r, prod, r->cons), budget);
	// Keeps the descriptor reads after the read of the producer index; otherwise old descriptor
	// contents could be seen.
	rmb();
	for (i = 0; i < n; i++) {
		struct agnic_rx_desc *d = (struct agnic_rx_desc *)r->desc + r->cons;
		u64 bufw = le64_to_cpu(d->buffer);
		struct agnic_bp_cookie *c;
		u32 len = le16_to_cpu(d->len), off = d->offset;
		struct sk_buff *skb;
		void *buf;
		int ret;

		c = (bufw >> 48) == RX_NO_BUFFER ? NULL
						 : agnic_rx_cookie(pool, le64_to_cpu(d->cookie));
		d->cookie = cpu_to_le64(RX_COOKIE_TAKEN);
		if (!c || AGNIC_RX_OFFSET + off + len > c->size) {
			agnic_rx_bad(r, pool, c);
			goto next;
		}
		buf = c->buf;
		dma_unmap_single(pool->pdev, c->dma, c->size, DMA_FROM_DEVICE);
		// The buffer now belongs to this function and then to the skb. Clearing buf keeps the pool
		// from unmapping and freeing it again.
		c->buf = NULL;
		skb = slab_build_skb(buf);
		if (!skb) {
			dev_warn(a->pdev, "agnic: Warn: Failed to alloc rx skb (%p@%d)!\n", NULL,
				 r->cons);
			kfree(buf);
			agnic_rx_bad(r, pool, NULL);
			goto next;
		}
		skb_set_hash(skb, le32_to_cpu(d->hash), PKT_HASH_TYPE_L3);
		skb_reserve(skb, AGNIC_RX_OFFSET + off);
		skb_put(skb, len);
		skb->dev = dev;
		skb_record_rx_queue(skb, r->qidx);
		if (dev->features & NETIF_F_RXCSUM)
			skb->ip_summed = agnic_rx_csum_ok(le32_to_cpu(d->status))
						 ? CHECKSUM_UNNECESSARY
						 : CHECKSUM_NONE;
		rcu_read_lock();
		ret = pport_do_receive(skb);
		rcu_read_unlock();
		// Zero sends the frame on to GRO, a positive value means a hook has taken the skb and it
		// must not be touched, and a negative one leaves it to be freed here.
		if (ret == 0) {
			bytes += len;
			napi_gro_receive(&qv->napi, skb);
			delivered++;
		} else if (ret > 0) {
			agnic_rx_refill_one(pool, "");
		} else {
			kfree_skb(skb);
			agnic_rx_bad(r, pool, NULL);
		}
	next:
		r->cons = (r->cons + 1) & mask;
	}
	agnic_idx_write(r->cons_p, r->cons);
	r->pkts += delivered;
	r->bytes += bytes;
	// Delivered frames are replaced in one batch, the others one by one above: of 10 entries with
	// 7 delivered, 3 single refills come before one of 7.
	if (delivered && agnic_bpool_refill_rx_buffs(pool, delivered))
		dev_warn(a->pdev,
			 "agnic: Warn: Can't refill BPool, %d bytes, %d pending; will retry\n",
			 pool->alloc_size, pool->pending);
	return n;
}

int agnic_napi_poll(struct napi_struct *napi, int budget)
{
	struct agnic_q_vector *qv = container_of(napi, struct agnic_q_vector, napi);
	struct agnic_adapter *a = qv->adapter;
	u32 b = budget, total = 0, taken, owed;
	bool again = false;
	int i;

	if (test_bit(AGNIC_DOWN, &a->state)) {
		napi_complete_done(napi, 0);
		return 0;
	}
	if (qv->nrx > 1)
		b = max_t(u32, 1, budget / qv->nrx);
	for (i = 0; i < qv->nrx; i++) {
		struct agnic_ring *r = qv->rx[i], *pool = &a->bpool[r->qidx];

		if (!r->desc || !pool->desc)
			continue;
		taken = agnic_rx_ring(qv, r, b);
		total += taken;
		if (taken >= b)
			again = true;
		if (pool->pending) {
			owed = pool->pending;
			// Cleared first, because the refill adds back whatever it still cannot allocate.
			pool->pending = 0;
			agnic_bpool_refill_rx_buffs(pool, owed);
			if (pool->pending)
				again = true;
		}
	}
	// Returning the full budget without napi_complete_done keeps the poll scheduled, even if total
	// is lower, since a ring may hold more frames or a pool is still owed buffers.
	if (again)
		return budget;
	napi_complete_done(napi, total);
	return min_t(int, total, budget - 1);
}
