// SPDX-License-Identifier: GPL-2.0
/*
 * otx_mgmt: the management Ethernet interface "mvmgmt%d" to the NPU of an OCTEON TX system,
 * over the management facility of the host driver octeon_drv. Frames travel through one
 * transmit and one receive ring of 16-byte descriptors in the facility window; the target
 * reports how far it has consumed or filled a ring in a shadow word in host memory. The two
 * sides announce their state through status words and a small mailbox in the same window.
 * Receive runs from NAPI on the target's events, or from a task that polls (rx_polling).
 */
#include <linux/module.h>
#include <linux/netdevice.h>
#include <linux/etherdevice.h>
#include <linux/dma-mapping.h>
#include <linux/io.h>
#include <linux/io-64-nonatomic-lo-hi.h>
#include <linux/slab.h>
#include <linux/delay.h>
#include <linux/sched/signal.h>
#include <linux/workqueue.h>
#include "compat.h"
#include "octeon_facility.h"

// octeon_drv fills this record, so both sides must agree on its layout. With 8-byte pointers, 8 +
// 48 puts map_addr at 56, map_size follows at 64 and the doorbell count at 68.
static_assert(offsetof(struct mv_facility_conf, map_addr) == 56);
static_assert(offsetof(struct mv_facility_conf, map_size) == 64);
static_assert(offsetof(struct mv_facility_conf, num_h2t_dbells) == 68);

// Without sysfs permissions the value is fixed at load time; otx_mgmt_create reads it once to
// choose the task.
static int rx_polling;
module_param(rx_polling, int, 0);
MODULE_PARM_DESC(rx_polling, "Run Rx processing in continuous polling mode");

/* The facility window. */
#define WIN_MIN_SIZE	  0x20000
// The host writes the words from 128 to 152 and reads those from 256 to 280. A ring takes 0x8020
// bytes, so the transmit ring ends at 0x8420, below the receive ring at 0x10000, which ends at
// 0x18020 within WIN_MIN_SIZE.
#define WIN_HOST_STATUS	  128
#define WIN_EVENT_ENABLE  136
#define WIN_HOST_ACK	  144
#define WIN_HOST_MBOX	  152
#define WIN_TARGET_STATUS 256
#define WIN_DBELL_REQ	  264
#define WIN_TARGET_ACK	  272
#define WIN_TARGET_MBOX	  280
#define WIN_TX_RING	  0x400
#define WIN_RX_RING	  0x10000

// The host goes from READY to RUNNING when the target runs, to STOPPING when the target stops, and
// after rebuilding the rings to READY again, or to ERROR if that failed.
#define HOST_READY     1
#define HOST_RUNNING   2
#define HOST_STOPPING  3
#define HOST_ERROR     4
#define TARGET_RUNNING 2

#define MSG_HOST_STATUS	  1
#define MSG_TARGET_STATUS 2
#define MSG_ACK_WANTED	  BIT(0)
// A message word carries its type in bits 0 to 7, the sequence number in bits 8 to 15 and the
// flags from bit 16. Flags of 5 mean an acknowledgement is wanted and two more words follow; the
// highest count of 7 still fits MBOX_WORDS.
#define MSG_WORDS(flags)  (((flags) >> 1) & 7)
#define MBOX_WORDS	  8
// ACK_STEP, ACK_TIMEOUT and SETUP_RETRY are in jiffies, so their real length depends on HZ: 25
// jiffies are 100 ms at HZ 250.
#define ACK_STEP	  3
#define ACK_TIMEOUT	  25

// Must stay a power of two, because indices wrap by masking with RING_ENTRIES - 1.
#define RING_ENTRIES  2048
#define RING_HDR      32
#define RING_BYTES    (RING_HDR + RING_ENTRIES * 16)
#define RX_BUF_SIZE   0x3000
#define TX_MIN_LEN    60
#define TX_DBELL_HOLD 4
#define OTX_MTU	      9600
#define SETUP_RETRY   250
#define POLL_YIELD    100

/* Ring header words and descriptor fields. */
#define RING_PROD	  0
#define RING_CONS	  4
#define RING_NUM	  8
#define RING_BUFSIZE	  12
#define RING_SHADOW	  16
#define DESC_IS_FRAG	  BIT_ULL(29)
#define DESC_TOTAL_LEN(w) (((w) >> 30) & 0xffff)
#define DESC_PTR_TYPE(w)  (((w) >> 46) & 3)
#define DESC_PTR_LEN(w)	  (((w) >> 48) & 0xffff)
// A frame sits in a single buffer, so its length goes in twice, as pointer length and as total
// length; the fragment bit and the pointer type stay 0.
#define DESC_INFO(len)	  ((u64)(len) << 48 | (u64)(len) << 30)

// prod is the next slot the host fills and cons the next one it completes; both stay below count.
// Slots from cons up to prod belong to the target and have their buffer in skbs and its mapping in
// dma. lock guards the indices and arrays, and valid tells whether the ring is set up.
struct otx_ring {
	u32 prod;
	u32 cons;
	u32 count;
	u32 mask;
	void __iomem *hdr;
	void __iomem *prod_reg;
	u32 *shadow;
	struct sk_buff **skbs;
	dma_addr_t *dma;
	bool valid;
	spinlock_t lock;
};

struct otx_mgmt_dev {
	struct net_device *ndev;
	struct device *dma_dev;
	void __iomem *win;
	u32 win_size;
	struct otx_ring rxq;
	struct otx_ring txq;
	u64 rx_packets, rx_bytes, rx_dropped;
	u64 tx_packets, tx_bytes, tx_dropped;
	int num_rxq;
	int num_txq;
	int ring_entries;
	u32 *tx_shadow;
	dma_addr_t tx_shadow_dma;
	u32 *rx_shadow;
	dma_addr_t rx_shadow_dma;
	struct napi_struct napi;
	bool open;
	struct workqueue_struct *wq;
	struct delayed_work task;
	struct mutex mbox_lock;
	u8 send_seq;
	u8 recv_seq;
	u8 mac[ETH_ALEN];
	// The driver's own copy of the status it last wrote to the window, so the frame paths can test
	// it without a slow device read.
	u64 host_status;
	// Transmit descriptors written since the last doorbell, guarded by the transmit ring's lock.
	int tx_held;
};

static struct workqueue_struct *mv_mgmt_wq;
static struct delayed_work setup_work;
static struct otx_mgmt_dev *otx_dev;
static bool wait_logged;
static bool polling_stop;

// Descriptor 3 lies at 32 + 48 = 80 bytes from the header; its first 8 bytes are the info word,
// the next 8 the buffer's DMA address.
static void __iomem *ring_desc(struct otx_ring *r, u32 i)
{
	return r->hdr + RING_HDR + i * 16;
}

/*
 * How far the target has got, from its shadow word: masked into the ring, and refused when
 * it lies beyond what the host has handed over (prod), which would take slots never used.
 */
static bool ring_target_index(struct otx_mgmt_dev *mdev, struct otx_ring *r, u32 *out)
{
	u32 t = READ_ONCE(*r->shadow) & r->mask;

	// Both distances are taken from cons, so the test holds across the wrap. With cons 2040 and
	// prod 8, 16 slots are out: index 5 is 13 ahead and accepted, index 20 is 28 ahead and
	// refused.
	if (((t - r->cons) & r->mask) > ((r->prod - r->cons) & r->mask)) {
		pr_err_ratelimited("otx_mgmt: %s: target index %u outside the ring\n",
				   mdev->ndev->name, t);
		return false;
	}
	// Keeps later reads of descriptors and frames from running ahead of the index that announces
	// them.
	rmb();
	*out = t;
	return true;
}

/* Free descriptors: those the host has completed, not only those the target has consumed. */
static u32 ring_space(struct otx_ring *r)
{
	// One slot stays unused, so that prod equal to cons can mean empty: an empty ring has 2047
	// free slots, and prod right behind cons gives 0.
	return (r->cons - r->prod - 1) & r->mask;
}

static void otx_ring_doorbell(struct otx_mgmt_dev *mdev, struct otx_ring *r)
{
	// The descriptors must reach the window before the producer index that hands them over. The
	// target gets an interrupt just when its request word asks for one.
	wmb();
	writel(r->prod, r->prod_reg);
	if (readq(mdev->win + WIN_DBELL_REQ))
		mv_send_facility_dbell(MV_FACILITY_MGMT, 0);
}

// Sleeps on the mutex and while waiting, so it needs process context. The wait ends with
// -ETIMEDOUT after ACK_TIMEOUT or when a signal is pending.
static int otx_send_host_status(struct otx_mgmt_dev *mdev, u64 status, bool ack)
{
	unsigned long deadline = jiffies + ACK_TIMEOUT;
	u8 seq;
	int ret = 0;

	mutex_lock(&mdev->mbox_lock);
	// The status is in place before the mailbox word that announces it. With sequence number 5 and
	// an acknowledgement wanted, that word is 0x10501, and the wait below ends when the target
	// writes back 5.
	writeq(status, mdev->win + WIN_HOST_STATUS);
	WRITE_ONCE(mdev->host_status, status);
	seq = ++mdev->send_seq;
	wmb();
	writeq(MSG_HOST_STATUS | (u64)seq << 8 | (ack ? (u64)MSG_ACK_WANTED << 16 : 0),
	       mdev->win + WIN_HOST_MBOX);
	while (ack && readq(mdev->win + WIN_TARGET_ACK) != seq) {
		if (time_after(jiffies, deadline) || signal_pending(current)) {
			pr_err("otx_mgmt:mbox ack wait failed\n");
			ret = -ETIMEDOUT;
			break;
		}
		schedule_timeout_uninterruptible(ACK_STEP);
	}
	mutex_unlock(&mdev->mbox_lock);
	return ret;
}

// Called with the transmit lock held. A negative budget means no limit; the result is true when
// completed frames are left over for another call.
static bool otx_tx_complete(struct otx_mgmt_dev *mdev, int budget)
{
	struct otx_ring *r = &mdev->txq;
	u32 done, n = 0;

	if (!r->valid || !ring_target_index(mdev, r, &done))
		return false;
	while (r->cons != done && (budget < 0 || n < budget)) {
		struct sk_buff *skb = r->skbs[r->cons];

		if (skb) {
			dma_unmap_single(mdev->dma_dev, r->dma[r->cons], skb->len, DMA_TO_DEVICE);
			dev_consume_skb_any(skb);
		}
		// An emptied slot must read NULL, or otx_ring_free would unmap and free the frame a second
		// time.
		r->skbs[r->cons] = NULL;
		r->cons = (r->cons + 1) & r->mask;
		n++;
	}
	// otx_xmit stops the queue when the ring is full; this is where it starts again once slots are
	// free.
	if (n && netif_queue_stopped(mdev->ndev) && ring_space(r))
		netif_wake_queue(mdev->ndev);
	return r->cons != done;
}

static void otx_dump_rq(struct otx_mgmt_dev *mdev, u32 filled)
{
	struct otx_ring *r = &mdev->rxq;
	u8 *buf;
	u32 i;

	pr_err("rq->element count %d\n, descq_tot_size %d\n", r->count, RING_BYTES);
	// The caller holds the receive lock, so the allocation may not sleep.
	buf = kmalloc(RING_BYTES, GFP_ATOMIC);
	if (!buf) {
		pr_err("rx error kmalloc\n");
		return;
	}
	memcpy_fromio(buf, r->hdr, RING_BYTES);
	pr_debug("prod_idx %u\n", *(u32 *)(buf + RING_PROD));
	pr_debug("cons_idx %u\n", *(u32 *)(buf + RING_CONS));
	pr_debug("num_entries %u\n", *(u32 *)(buf + RING_NUM));
	pr_debug("shadow_cons_idx_addr 0x%llx\n", *(u64 *)(buf + RING_SHADOW));
	for (i = r->cons; i != filled; i = (i + 1) & r->mask) {
		u64 info = *(u64 *)(buf + RING_HDR + i * 16);

		pr_debug("idx:%d is_frag:%d total_len:%d ptr_type:%d ptr_len:%d ptr:0x%llx\n", i,
			 !!(info & DESC_IS_FRAG), (int)DESC_TOTAL_LEN(info),
			 (int)DESC_PTR_TYPE(info), (int)DESC_PTR_LEN(info),
			 *(u64 *)(buf + RING_HDR + i * 16 + 8));
	}
	kfree(buf);
}

/* Posts empty buffers at the producer until the ring is full or memory runs out. */
static int otx_rx_post(struct otx_mgmt_dev *mdev, gfp_t gfp, bool setup)
{
	struct otx_ring *r = &mdev->rxq;

	while (ring_space(r)) {
		struct sk_buff *skb;
		dma_addr_t dma;

		// A slot beyond the producer should be empty. Overwriting a buffer still there would lose
		// both it and its mapping.
		if (r->skbs[r->prod]) {
			pr_err("otx_mgmt:refill err entry !empty\n");
			return -EEXIST;
		}
		skb = __netdev_alloc_skb(mdev->ndev, RX_BUF_SIZE, gfp);
		if (!skb) {
			if (setup)
				pr_err("otx_mgmt: skb alloc failed\n");
			else
				pr_err("otx_mgmt: skb alloc fail\n");
			return -ENOMEM;
		}
		dma = dma_map_single(mdev->dma_dev, skb->data, RX_BUF_SIZE, DMA_FROM_DEVICE);
		if (dma_mapping_error(mdev->dma_dev, dma)) {
			if (setup)
				pr_err("otx_mgmt: dma mapping failed\n");
			else
				pr_err("otx_mgmt: dma mapping fail\n");
			dev_kfree_skb_any(skb);
			return -ENOENT;
		}
		// The target writes the frame length into the info word, so it starts at 0 for a fresh
		// buffer.
		writeq(0, ring_desc(r, r->prod));
		writeq(dma, ring_desc(r, r->prod) + 8);
		r->skbs[r->prod] = skb;
		r->dma[r->prod] = dma;
		// The index moves in host memory only; the target learns of the new buffers from the
		// doorbell, or at setup from the ring header.
		r->prod = (r->prod + 1) & r->mask;
	}
	return 0;
}

static bool otx_rx(struct otx_mgmt_dev *mdev, int budget, bool napi)
{
	struct otx_ring *r = &mdev->rxq;
	struct net_device *ndev = mdev->ndev;
	u32 filled, n = 0;
	bool more;

	// While the interface is closed or the host is not running, filled buffers stay in the ring
	// untouched.
	if (!mdev->open || READ_ONCE(mdev->host_status) != HOST_RUNNING || !r->valid ||
	    !ring_target_index(mdev, r, &filled))
		return false;
	while (r->cons != filled && (budget < 0 || n < budget)) {
		struct sk_buff *skb = r->skbs[r->cons];
		u64 info;
		u32 len;

		// The mapping is given up before the processor reads the frame, as the DMA rules demand.
		// It covers the whole buffer, whatever length arrived.
		dma_unmap_single(mdev->dma_dev, r->dma[r->cons], RX_BUF_SIZE, DMA_FROM_DEVICE);
		info = readq(ring_desc(r, r->cons));
		rmb();
		len = DESC_TOTAL_LEN(info);
		/* A length beyond the buffer would write past the socket buffer. */
		if (len < TX_MIN_LEN || len > RX_BUF_SIZE || (info & DESC_IS_FRAG)) {
			pr_err("otx_mgmt: bad rx pkt\n");
			pr_err("is_frag:%d total_len:%d ptr_type:%d ptr_len:%d ptr:0x%llx\n",
			       !!(info & DESC_IS_FRAG), len, (int)DESC_PTR_TYPE(info),
			       (int)DESC_PTR_LEN(info), readq(ring_desc(r, r->cons) + 8));
			mdev->rx_dropped++;
			otx_dump_rq(mdev, filled);
			dev_kfree_skb_any(skb);
		} else {
			// The length is set before eth_type_trans, which pulls the Ethernet header off;
			// rx_bytes counts the frame with that header.
			skb_put(skb, len);
			skb->protocol = eth_type_trans(skb, ndev);
			mdev->rx_packets++;
			mdev->rx_bytes += len;
			if (napi)
				napi_gro_receive(&mdev->napi, skb);
			else
				netif_receive_skb(skb);
		}
		r->skbs[r->cons] = NULL;
		r->cons = (r->cons + 1) & r->mask;
		n++;
	}
	more = r->cons != filled;
	// Refilling once per batch needs one doorbell for many buffers. A failed refill leaves fewer
	// buffers posted, and the next round that takes a frame tries again.
	if (n) {
		otx_rx_post(mdev, GFP_ATOMIC, false);
		otx_ring_doorbell(mdev, r);
	}
	return more;
}

static int otx_event(void *arg)
{
	struct otx_mgmt_dev *mdev = arg;

	// Further events are held off while NAPI works; otx_napi_poll allows them again when both
	// rings are done.
	writeq(0, mdev->win + WIN_EVENT_ENABLE);
	napi_schedule(&mdev->napi);
	return 0;
}

static int otx_napi_poll(struct napi_struct *napi, int budget)
{
	struct otx_mgmt_dev *mdev = container_of(napi, struct otx_mgmt_dev, napi);
	bool more_tx, more_rx;

	spin_lock(&mdev->txq.lock);
	more_tx = otx_tx_complete(mdev, budget);
	spin_unlock(&mdev->txq.lock);
	spin_lock(&mdev->rxq.lock);
	more_rx = otx_rx(mdev, budget, true);
	spin_unlock(&mdev->rxq.lock);
	// Returning the full budget without napi_complete makes NAPI call again. Transmit leftovers
	// count too, although they are no received frames.
	if (more_tx || more_rx)
		return budget;
	napi_complete(napi);
	// A frame that arrives just before events are allowed again is still found, since the task
	// looks at both rings as well.
	writeq(1, mdev->win + WIN_EVENT_ENABLE);
	return 0;
}

static void otx_wait_napi_idle(struct otx_mgmt_dev *mdev)
{
	int i;

	// Gives up after 1000 sleeps of at least a millisecond, so a busy NAPI cannot hold up the
	// caller forever.
	for (i = 0; i < 1000 && test_bit(NAPI_STATE_SCHED, &mdev->napi.state); i++)
		msleep(1);
}

/* Unmaps and frees every frame the ring still holds and takes the ring out of the window. */
static void otx_ring_free(struct otx_mgmt_dev *mdev, struct otx_ring *r,
			  enum dma_data_direction dir)
{
	u32 i;

	spin_lock_bh(&r->lock);
	// A ring whose setup failed has no skbs array, and the loop is then skipped. Since the
	// pointers are cleared below, freeing a ring twice does no harm.
	for (i = 0; r->skbs && i < r->count; i++) {
		if (!r->skbs[i])
			continue;
		// The size must be the one mapped: the full buffer for receive, the frame's own length for
		// transmit.
		dma_unmap_single(mdev->dma_dev, r->dma[i],
				 dir == DMA_FROM_DEVICE ? RX_BUF_SIZE : r->skbs[i]->len, dir);
		dev_kfree_skb_any(r->skbs[i]);
	}
	kfree(r->skbs);
	kfree(r->dma);
	r->skbs = NULL;
	r->dma = NULL;
	r->prod = r->cons = 0;
	if (r->valid)
		memset_io(r->hdr, 0, RING_BYTES);
	r->valid = false;
	spin_unlock_bh(&r->lock);
}

static void otx_clean_txq(struct otx_mgmt_dev *mdev)
{
	otx_ring_free(mdev, &mdev->txq, DMA_TO_DEVICE);
}

static void otx_clean_rxq(struct otx_mgmt_dev *mdev)
{
	// otx_setup_rxq sets valid after the callback is registered and NAPI enabled, so valid also
	// tells that both need undoing. Disabling NAPI when it was not enabled would hang.
	if (mdev->rxq.valid) {
		writeq(0, mdev->win + WIN_EVENT_ENABLE);
		napi_disable(&mdev->napi);
		mv_facility_unregister_event_callback(MV_FACILITY_MGMT);
		netif_napi_del(&mdev->napi);
		synchronize_net();
	}
	otx_ring_free(mdev, &mdev->rxq, DMA_FROM_DEVICE);
}

/* The ring header as the target reads it: built in a buffer, copied in whole. */
static u8 *otx_ring_header(u32 bufsize, dma_addr_t shadow)
{
	// Zeroed memory gives both indices 0 and empty descriptors. The caller frees the buffer.
	u8 *buf = kzalloc(RING_BYTES, GFP_KERNEL);

	if (!buf)
		return NULL;
	*(__le32 *)(buf + RING_NUM) = cpu_to_le32(RING_ENTRIES);
	*(__le32 *)(buf + RING_BUFSIZE) = cpu_to_le32(bufsize);
	*(__le64 *)(buf + RING_SHADOW) = cpu_to_le64(shadow);
	return buf;
}

/* Host side of a ring: indices, window pointers, shadow word, the frame and address arrays. */
static int otx_ring_init(struct otx_mgmt_dev *mdev, struct otx_ring *r, u32 off, u32 *shadow,
			 const char *skbs_err, const char *dma_err)
{
	r->prod = r->cons = 0;
	r->count = RING_ENTRIES;
	r->mask = RING_ENTRIES - 1;
	r->hdr = mdev->win + off;
	r->prod_reg = r->hdr + RING_PROD;
	r->shadow = shadow;
	// An index left over from an earlier run would look like progress in the new ring.
	WRITE_ONCE(*shadow, 0);
	r->skbs = kcalloc(RING_ENTRIES, sizeof(*r->skbs), GFP_KERNEL);
	if (!r->skbs) {
		pr_err("%s", skbs_err);
		return -ENOMEM;
	}
	r->dma = kcalloc(RING_ENTRIES, sizeof(*r->dma), GFP_KERNEL);
	if (!r->dma) {
		pr_err("%s", dma_err);
		kfree(r->skbs);
		r->skbs = NULL;
		return -ENOMEM;
	}
	return 0;
}

static int otx_setup_txq(struct otx_mgmt_dev *mdev)
{
	struct otx_ring *r = &mdev->txq;
	u8 *buf = otx_ring_header(0, mdev->tx_shadow_dma);

	if (!buf) {
		pr_err("otx_mgmt: tq descq alloc failed\n");
		return -ENOMEM;
	}
	if (otx_ring_init(mdev, r, WIN_TX_RING, mdev->tx_shadow,
			  "otx_mgmt: tq skb_list alloc  failed\n",
			  "otx_mgmt: tq dma_list malloc failed\n")) {
		kfree(buf);
		return -ENOMEM;
	}
	// Frames do not enter the ring yet: otx_xmit drops them until the host status is RUNNING.
	r->valid = true;
	memcpy_toio(r->hdr, buf, RING_BYTES);
	kfree(buf);
	return 0;
}

static int otx_setup_rxq(struct otx_mgmt_dev *mdev)
{
	struct otx_ring *r = &mdev->rxq;
	u8 *buf = otx_ring_header(RX_BUF_SIZE, mdev->rx_shadow_dma);
	int err;

	if (!buf) {
		pr_err("otx_mgmt: rq descq alloc failed\n");
		return -ENOMEM;
	}
	if (otx_ring_init(mdev, r, WIN_RX_RING, mdev->rx_shadow,
			  "otx_mgmt: rq skb_list  alloc failed\n",
			  "otx_mgmt: rq dma_list  alloc failed\n")) {
		kfree(buf);
		return -ENOMEM;
	}
	/* The buffers' descriptors go straight into the window; the header follows last. */
	memcpy_toio(r->hdr + RING_HDR, buf + RING_HDR, RING_BYTES - RING_HDR);
	err = otx_rx_post(mdev, GFP_KERNEL, true);
	if (err)
		goto err;
	*(__le32 *)(buf + RING_PROD) = cpu_to_le32(r->prod);
	// Event callback and NAPI come after the buffers are posted, so a failure up to here leaves
	// nothing for otx_clean_rxq but the buffers and arrays.
	err = mv_facility_register_event_callback(MV_FACILITY_MGMT, otx_event, mdev);
	if (err) {
		pr_err("register event callback failed\n");
		err = -ENOENT;
		goto err;
	}
	netif_napi_add(mdev->ndev, &mdev->napi, otx_napi_poll);
	napi_enable(&mdev->napi);
	r->valid = true;
	writeq(1, mdev->win + WIN_EVENT_ENABLE);
	wmb();
	// The header makes the ring usable for the target, so it goes in after the descriptors. Its
	// producer index, 2047 after a complete fill, hands over the buffers without a doorbell.
	memcpy_toio(r->hdr, buf, RING_HDR);
	kfree(buf);
	return 0;
err:
	otx_clean_rxq(mdev);
	kfree(buf);
	return err;
}

static void otx_target_status(struct otx_mgmt_dev *mdev, u64 target)
{
	struct net_device *ndev = mdev->ndev;
	u64 host = READ_ONCE(mdev->host_status);
	int err;

	if (host == HOST_READY && target == TARGET_RUNNING) {
		pr_debug("otx_mgmt: target running\n");
		// The status must be RUNNING before the queue wakes, or otx_xmit would drop the first
		// frames.
		otx_send_host_status(mdev, HOST_RUNNING, false);
		netif_carrier_on(ndev);
		netif_wake_queue(ndev);
	} else if (host == HOST_RUNNING && target != TARGET_RUNNING) {
		pr_debug("otx_mgmt: target stopped\n");
		// Leaving RUNNING first makes otx_xmit and otx_rx turn frames away while the rings are
		// torn down and built anew. The target may have lost its place in them, so both start
		// again from index 0.
		otx_send_host_status(mdev, HOST_STOPPING, false);
		netif_carrier_off(ndev);
		otx_wait_napi_idle(mdev);
		otx_clean_rxq(mdev);
		otx_clean_txq(mdev);
		err = otx_setup_txq(mdev);
		if (!err) {
			err = otx_setup_rxq(mdev);
			if (err)
				otx_clean_txq(mdev);
		}
		otx_send_host_status(mdev, err ? HOST_ERROR : HOST_READY, false);
	} else {
		pr_err("otx_mgmt: unhandled state transition host_status:%llu target_status %llu\n",
		       host, target);
	}
}

/* One round of the task: the target's mailbox, then both rings unless NAPI has them. */
static void otx_task_round(struct otx_mgmt_dev *mdev)
{
	u64 msg[MBOX_WORDS] = { 0 };
	bool seen = false;
	u32 i;
	u8 seq;

	mutex_lock(&mdev->mbox_lock);
	msg[0] = readq(mdev->win + WIN_TARGET_MBOX);
	seq = msg[0] >> 8;
	// A message is new when its sequence number differs from the last one handled. For example,
	// 0x10302 is a target status message with number 3 that wants an acknowledgement and has no
	// further words.
	if (seq != mdev->recv_seq) {
		mdev->recv_seq = seq;
		seen = true;
		for (i = 1; i <= MSG_WORDS(msg[0] >> 16); i++)
			msg[i] = readq(mdev->win + WIN_TARGET_MBOX + 8 * i);
	}
	// Released before the message is handled, because otx_target_status sends the host status,
	// which takes the same mutex.
	mutex_unlock(&mdev->mbox_lock);
	if (seen && (msg[0] & 0xff) == MSG_TARGET_STATUS) {
		// The message just signals a change; the status itself is read from its own word in the
		// window.
		otx_target_status(mdev, readq(mdev->win + WIN_TARGET_STATUS));
		if ((msg[0] >> 16) & MSG_ACK_WANTED)
			writeq(seq, mdev->win + WIN_HOST_ACK);
	}
	// If the lock is taken, NAPI or otx_xmit is at work on the ring, and the next round comes soon
	// enough. The soft interrupts are off because NAPI takes the same lock in that context.
	if (spin_trylock_bh(&mdev->txq.lock)) {
		otx_tx_complete(mdev, -1);
		spin_unlock_bh(&mdev->txq.lock);
	}
	if (spin_trylock_bh(&mdev->rxq.lock)) {
		otx_rx(mdev, -1, false);
		spin_unlock_bh(&mdev->rxq.lock);
	}
}

static void otx_periodic_task(struct work_struct *work)
{
	struct otx_mgmt_dev *mdev = container_of(to_delayed_work(work), struct otx_mgmt_dev, task);

	otx_task_round(mdev);
	// Queued again after the round is done, so a long round delays the next one and they do not
	// pile up.
	queue_delayed_work(mdev->wq, &mdev->task, msecs_to_jiffies(1));
}

static void otx_polling_task(struct work_struct *work)
{
	struct otx_mgmt_dev *mdev = container_of(to_delayed_work(work), struct otx_mgmt_dev, task);
	unsigned int n = 0;

	// This work item does not return until polling_stop is set, so the flag must be set before
	// anyone waits for the task to end.
	while (!READ_ONCE(polling_stop)) {
		otx_task_round(mdev);
		if (++n % POLL_YIELD == 0)
			cond_resched();
	}
}

static netdev_tx_t otx_xmit(struct sk_buff *skb, struct net_device *ndev)
{
	struct otx_mgmt_dev *mdev = netdev_priv(ndev);
	struct otx_ring *r = &mdev->txq;
	dma_addr_t dma;

	// A descriptor holds one address, so a frame spread over fragments cannot be sent and is
	// dropped.
	if (!mdev->open || READ_ONCE(mdev->host_status) != HOST_RUNNING || skb_is_nonlinear(skb))
		goto drop;
	// Short frames are padded to 60 bytes. eth_skb_pad frees the frame when it fails, so this path
	// must not go through drop, which would free it again.
	if (eth_skb_pad(skb)) {
		mdev->tx_dropped++;
		return NETDEV_TX_OK;
	}
	spin_lock(&r->lock);
	if (!r->valid) {
		spin_unlock(&r->lock);
		goto drop;
	}
	/* The queue stops when the ring fills and completion wakes it; this is a last guard. */
	if (!ring_space(r)) {
		netif_stop_queue(ndev);
		// Descriptors held back are announced now; otherwise the target would not drain the ring
		// and the queue would not wake.
		if (mdev->tx_held) {
			otx_ring_doorbell(mdev, r);
			mdev->tx_held = 0;
		}
		spin_unlock(&r->lock);
		return NETDEV_TX_BUSY;
	}
	dma = dma_map_single(mdev->dma_dev, skb->data, skb->len, DMA_TO_DEVICE);
	if (dma_mapping_error(mdev->dma_dev, dma)) {
		pr_err("dma mapping err in xmit\n");
		spin_unlock(&r->lock);
		goto drop;
	}
	writeq(DESC_INFO(skb->len), ring_desc(r, r->prod));
	writeq(dma, ring_desc(r, r->prod) + 8);
	r->skbs[r->prod] = skb;
	r->dma[r->prod] = dma;
	r->prod = (r->prod + 1) & r->mask;
	mdev->tx_packets++;
	mdev->tx_bytes += skb->len;
	if (!ring_space(r))
		netif_stop_queue(ndev);
	// In a burst of six frames the first four are held, the fifth rings the doorbell for all five,
	// and the sixth, with none to follow, rings again. A stopped queue also forces the doorbell,
	// as no later frame would do it.
	if (netdev_xmit_more() && mdev->tx_held < TX_DBELL_HOLD && !netif_queue_stopped(ndev)) {
		mdev->tx_held++;
	} else {
		otx_ring_doorbell(mdev, r);
		mdev->tx_held = 0;
	}
	spin_unlock(&r->lock);
	return NETDEV_TX_OK;
drop:
	mdev->tx_dropped++;
	dev_kfree_skb_any(skb);
	return NETDEV_TX_OK;
}

static int otx_open(struct net_device *ndev)
{
	struct otx_mgmt_dev *mdev = netdev_priv(ndev);

	// Holds the module while the interface is up, so it cannot be unloaded under an open
	// interface; otx_stop gives the reference back.
	if (!try_module_get(THIS_MODULE))
		return -ENODEV;
	mdev->open = true;
	netif_start_queue(ndev);
	return 0;
}

static int otx_stop(struct net_device *ndev)
{
	struct otx_mgmt_dev *mdev = netdev_priv(ndev);

	mdev->open = false;
	module_put(THIS_MODULE);
	return 0;
}

static int otx_set_mac_address(struct net_device *ndev, void *p)
{
	struct otx_mgmt_dev *mdev = netdev_priv(ndev);
	struct sockaddr *sa = p;

	if (is_multicast_ether_addr(sa->sa_data) || is_zero_ether_addr(sa->sa_data))
		return -EADDRNOTAVAIL;
	eth_hw_addr_set(ndev, sa->sa_data);
	ether_addr_copy(mdev->mac, sa->sa_data);
	return 0;
}

static void otx_get_stats64(struct net_device *ndev, struct rtnl_link_stats64 *s)
{
	struct otx_mgmt_dev *mdev = netdev_priv(ndev);

	if (mdev->num_rxq) {
		s->rx_packets += mdev->rx_packets;
		s->rx_bytes += mdev->rx_bytes;
		s->rx_dropped += mdev->rx_dropped;
	}
	if (mdev->num_txq) {
		s->tx_packets += mdev->tx_packets;
		s->tx_bytes += mdev->tx_bytes;
		s->tx_dropped += mdev->tx_dropped;
	}
}

static const struct net_device_ops otx_netdev_ops = {
	.ndo_open = otx_open,
	.ndo_stop = otx_stop,
	.ndo_start_xmit = otx_xmit,
	.ndo_set_mac_address = otx_set_mac_address,
	.ndo_get_stats64 = otx_get_stats64,
};

static void otx_free_shadows(struct otx_mgmt_dev *mdev)
{
	// The sizes must equal those allocated in otx_mgmt_create: one u32 each, with both queue
	// counts at 1.
	if (mdev->rx_shadow)
		dma_free_coherent(mdev->dma_dev, sizeof(u32) * mdev->num_rxq, mdev->rx_shadow,
				  mdev->rx_shadow_dma);
	if (mdev->tx_shadow)
		dma_free_coherent(mdev->dma_dev, sizeof(u32) * mdev->num_txq, mdev->tx_shadow,
				  mdev->tx_shadow_dma);
}

static int otx_mgmt_create(struct mv_facility_conf *conf)
{
	struct otx_mgmt_dev *mdev;
	struct net_device *ndev;
	u32 *tx_shadow, *rx_shadow;
	dma_addr_t tx_dma, rx_dma;
	int err;

	// The shadow words come first because the ring headers carry their DMA addresses. Until they
	// are stored in mdev, each failure has to free them by hand.
	tx_shadow = dma_alloc_coherent(conf->dma_dev, sizeof(u32), &tx_dma, GFP_KERNEL);
	if (!tx_shadow) {
		pr_err("otx_mgmt: dma_alloc_coherent tq failed\n");
		return -ENOMEM;
	}
	rx_shadow = dma_alloc_coherent(conf->dma_dev, sizeof(u32), &rx_dma, GFP_KERNEL);
	if (!rx_shadow) {
		pr_err("otx_mgmt: dma_alloc_coherent rq failed\n");
		dma_free_coherent(conf->dma_dev, sizeof(u32), tx_shadow, tx_dma);
		return -ENOMEM;
	}
	ndev = alloc_netdev_mqs(sizeof(*mdev), "mvmgmt%d", NET_NAME_ENUM, ether_setup, 1, 1);
	if (!ndev) {
		pr_err("otx_mgmt: alloc_netdev failed\n");
		dma_free_coherent(conf->dma_dev, sizeof(u32), rx_shadow, rx_dma);
		dma_free_coherent(conf->dma_dev, sizeof(u32), tx_shadow, tx_dma);
		return -ENOMEM;
	}
	mdev = netdev_priv(ndev);
	mdev->ndev = ndev;
	mdev->dma_dev = conf->dma_dev;
	mdev->win = conf->map_addr.bar_map;
	mdev->win_size = conf->map_size;
	mdev->num_rxq = 1;
	mdev->num_txq = 1;
	mdev->ring_entries = RING_ENTRIES;
	mdev->tx_shadow = tx_shadow;
	mdev->tx_shadow_dma = tx_dma;
	mdev->rx_shadow = rx_shadow;
	mdev->rx_shadow_dma = rx_dma;
	spin_lock_init(&mdev->txq.lock);
	spin_lock_init(&mdev->rxq.lock);
	ndev->netdev_ops = &otx_netdev_ops;
	ndev->features = NETIF_F_HIGHDMA;
	ndev->hw_features = NETIF_F_HIGHDMA;
	ndev->max_mtu = OTX_MTU;
	ndev->mtu = OTX_MTU;
	// The carrier stays off until the target reports that it is running.
	netif_carrier_off(ndev);
	eth_hw_addr_random(ndev);
	ether_addr_copy(mdev->mac, ndev->dev_addr);

	err = otx_setup_txq(mdev);
	if (err) {
		pr_err("otx_mgmt setup tx rings failed\n");
		goto err_free;
	}
	err = otx_setup_rxq(mdev);
	if (err) {
		pr_err("otx_mgmt: setup rx rings failed\n");
		goto err_txq;
	}
	mdev->wq = alloc_ordered_workqueue("otx_mgmt", WQ_MEM_RECLAIM);
	if (!mdev->wq) {
		pr_err("otx_mgmt: alloc_ordered_workqueue failed\n");
		err = -ENOMEM;
		goto err_rxq;
	}
	mutex_init(&mdev->mbox_lock);
	err = register_netdev(ndev);
	if (err) {
		pr_err("otx_mgmt: register_netdev failed\n");
		goto err_wq;
	}
	// Set after registration has succeeded, so otx_mgmt_exit finds either a complete device or
	// none.
	otx_dev = mdev;
	// READY is announced once both rings are in the window; the task then waits for the target's
	// answer.
	otx_send_host_status(mdev, HOST_READY, false);
	INIT_DELAYED_WORK(&mdev->task, rx_polling ? otx_polling_task : otx_periodic_task);
	queue_delayed_work(mdev->wq, &mdev->task, msecs_to_jiffies(1));
	return 0;

err_wq:
	destroy_workqueue(mdev->wq);
err_rxq:
	otx_clean_rxq(mdev);
err_txq:
	otx_clean_txq(mdev);
err_free:
	otx_free_shadows(mdev);
	free_netdev(ndev);
	return err;
}

static void otx_mgmt_setup(struct work_struct *work)
{
	struct mv_facility_conf conf = { 0 };
	int ret = mv_get_facility_conf(MV_FACILITY_MGMT, &conf);

	if (ret == -ENOENT) {
		pr_err("otx_mgmt: failed to get facility config; Error: Unsupported facility\n");
		pr_err("otx_mgmt: init failed; error = %d\n", -ENODEV);
		return;
	}
	if (ret == -EAGAIN) {
		if (!wait_logged)
			pr_info("otx_mgmt: Waiting for facility config availability\n");
		wait_logged = true;
		// The facility may appear after this module has loaded, so the work queues itself again
		// until it gets a final answer. The message above is logged just once.
		queue_delayed_work(mv_mgmt_wq, &setup_work, SETUP_RETRY);
		return;
	}
	if (ret) {
		pr_err("otx_mgmt: init failed; error = %d\n", ret);
		return;
	}
	pr_info("otx_mgmt: Got the facility config\n");
	/* A window the driver did not map is as good as none. */
	if (!conf.map_addr.bar_map || conf.map_size < WIN_MIN_SIZE) {
		pr_err("otx_mgmt:bar size less %d\n", conf.map_addr.bar_map ? conf.map_size : 0);
		pr_err("otx_mgmt: init failed; error = %d\n", -ENODEV);
		return;
	}
	// otx_ring_doorbell uses doorbell 0, so at least one must exist.
	if (!conf.num_h2t_dbells) {
		pr_err("otx_mgmt:need at least 1 h2t dbell %d\n", 0);
		pr_err("otx_mgmt: init failed; error = %d\n", -ENODEV);
		return;
	}
	pr_debug("otx_mgmt:conf.map_addr.bar_map %p\n", conf.map_addr.bar_map);
	pr_debug("otx_mgmt:conf.map_size %d\n", conf.map_size);
	ret = otx_mgmt_create(&conf);
	if (ret)
		pr_err("otx_mgmt: init failed; error = %d\n", ret);
}

static int __init otx_mgmt_init(void)
{
	// Setup runs from a work item, so loading the module does not wait for the facility and
	// succeeds even if the setup fails later.
	mv_mgmt_wq = alloc_ordered_workqueue("mv_mgmt", WQ_MEM_RECLAIM);
	if (!mv_mgmt_wq)
		return -ENOMEM;
	INIT_DELAYED_WORK(&setup_work, otx_mgmt_setup);
	queue_delayed_work(mv_mgmt_wq, &setup_work, 0);
	return 0;
}

static void __exit otx_mgmt_exit(void)
{
	struct otx_mgmt_dev *mdev;

	// Set first, because the cancel of the task below waits for it and a polling task ends only on
	// this flag.
	WRITE_ONCE(polling_stop, true);
	cancel_delayed_work_sync(&setup_work);
	destroy_workqueue(mv_mgmt_wq);
	// Read after the setup work is cancelled: from here on no device can appear any more.
	mdev = otx_dev;
	if (!mdev)
		return;
	netif_carrier_off(mdev->ndev);
	// The target is told, and given time to confirm, before the rings it uses are taken away.
	otx_send_host_status(mdev, HOST_STOPPING, true);
	otx_wait_napi_idle(mdev);
	// With the task gone, nothing rebuilds the rings that are freed next.
	cancel_delayed_work_sync(&mdev->task);
	otx_clean_rxq(mdev);
	otx_clean_txq(mdev);
	otx_send_host_status(mdev, HOST_STOPPING, true);
	destroy_workqueue(mdev->wq);
	unregister_netdev(mdev->ndev);
	// mdev lies in the private area of the net device, so the shadow words are freed before it.
	otx_free_shadows(mdev);
	free_netdev(mdev->ndev);
}

module_init(otx_mgmt_init);
module_exit(otx_mgmt_exit);
MODULE_LICENSE("GPL");
