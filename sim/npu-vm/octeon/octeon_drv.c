// SPDX-License-Identifier: GPL-2.0
/*
 * Test-only stand-in for the OCTEON TX host driver octeon_drv. It exports the facility calls
 * otx_mgmt uses and plays the NPU's side of the management facility in host memory: every
 * millisecond an hrtimer (hard interrupt context, as a device interrupt would be) answers the
 * host's mailbox, consumes the transmit ring, hands the frames to a peer (npu_peer.h) whose
 * answers go into the receive buffers, updates the shadow words and raises an event when the
 * host has enabled them.
 *
 * Knobs (/sys/module/octeon_drv/parameters/): eagain (answer -EAGAIN that many more times),
 * enoent, small_window, no_dbell, mute (no acknowledgement, no message), stall_tx (consume
 * nothing), seq0 (announce "running" with sequence number 0), no_events (never raise an
 * event), and the actions ping (the peer sends N echo requests), inject and inject_frag (one
 * received frame claiming that length, the second marked as a fragment), restart (report
 * "stopped", then "running" again) and tx_shadow (write that value once into the transmit
 * shadow word).
 * Counters: dbells, events, tx_frames, rx_frames, tx_min_len, echo_seen, host_trace (the
 * host status words seen, newest last).
 */
#include "npu_peer.h"
#include "octeon_facility.h"
#include <linux/dma-mapping.h>
#include <linux/hrtimer.h>
#include <linux/io.h>
#include <linux/mm.h>
#include <linux/module.h>
#include <linux/platform_device.h>
#include <linux/vmalloc.h>

#define WIN_SIZE	  0x20000
#define WIN_HOST_STATUS	  128
#define WIN_EVENT_ENABLE  136
#define WIN_HOST_MBOX	  152
#define WIN_TARGET_STATUS 256
#define WIN_DBELL_REQ	  264
#define WIN_TARGET_ACK	  272
#define WIN_TARGET_MBOX	  280
#define WIN_TX_RING	  0x400
#define WIN_RX_RING	  0x10000
#define RING_ENTRIES	  2048
#define RING_MASK	  (RING_ENTRIES - 1)
#define RX_BUF		  0x3000
#define HOST_READY	  1
#define HOST_RUNNING	  2
#define TARGET_STOPPED	  1
#define TARGET_RUNNING	  2
#define MSG_TARGET_STATUS 2
#define BACKLOG		  64

static int eagain;
module_param(eagain, int, 0644);
static bool enoent, small_window, no_dbell, mute, stall_tx, seq0, no_events;
module_param(enoent, bool, 0644);
module_param(small_window, bool, 0644);
module_param(no_dbell, bool, 0644);
module_param(mute, bool, 0644);
module_param(stall_tx, bool, 0644);
module_param(seq0, bool, 0644);
module_param(no_events, bool, 0644);
static int ping, inject, inject_frag, restart, tx_shadow = -1;
module_param(ping, int, 0644);
module_param(inject, int, 0644);
module_param(inject_frag, int, 0644);
module_param(restart, int, 0644);
module_param(tx_shadow, int, 0644);
static unsigned int dbells, events, tx_frames, rx_frames, tx_min_len, echo_seen;
module_param(dbells, uint, 0444);
module_param(events, uint, 0444);
module_param(tx_frames, uint, 0444);
module_param(rx_frames, uint, 0444);
module_param(tx_min_len, uint, 0444);
module_param(echo_seen, uint, 0444);
static char host_trace[64];
module_param_string(host_trace, host_trace, sizeof(host_trace), 0444);

struct frame {
	u32 len; /* the length the descriptor claims */
	bool frag;
	u16 size;
	u8 data[NPU_PEER_FRAME_MAX];
};

static struct {
	struct platform_device *pdev;
	void *win;
	struct hrtimer timer;
	spinlock_t cb_lock;
	mv_facility_event_cb cb;
	void *cb_arg;
	u8 host_seq;
	u8 seq;
	u64 host_status;
	bool announce;
	bool running; /* what the target last announced */
	u32 tx_cons;
	u32 rx_fill;
	struct npu_peer peer;
	struct frame backlog[BACKLOG];
	u32 head, tail;
} tgt;

static u64 win_rd(u32 off)
{
	return READ_ONCE(*(u64 *)(tgt.win + off));
}

static void win_wr(u32 off, u64 v)
{
	WRITE_ONCE(*(u64 *)(tgt.win + off), v);
}

/* Host memory behind a DMA address: no IOMMU, so the address is the physical one. */
static void *host_mem(u64 dma, size_t len)
{
	if (!len || !pfn_valid(PHYS_PFN(dma)) || !pfn_valid(PHYS_PFN(dma + len - 1)))
		return NULL;
	return phys_to_virt(dma);
}

static struct frame *backlog_add(void)
{
	struct frame *f;

	if (tgt.tail - tgt.head == BACKLOG)
		return NULL;
	f = &tgt.backlog[tgt.tail % BACKLOG];
	memset(f, 0, offsetof(struct frame, data));
	tgt.tail++;
	return f;
}

static void target_send(u64 status)
{
	tgt.running = status == TARGET_RUNNING;
	win_wr(WIN_TARGET_STATUS, status);
	tgt.seq = seq0 ? 0 : tgt.seq + 1;
	wmb();
	win_wr(WIN_TARGET_MBOX, MSG_TARGET_STATUS | (u64)tgt.seq << 8 | 1ull << 16);
}

static void trace_host(u64 status)
{
	size_t n = strlen(host_trace);

	if (n > sizeof(host_trace) - 4) {
		memmove(host_trace, host_trace + 2, n - 1);
		n -= 2;
	}
	snprintf(host_trace + n, sizeof(host_trace) - n, "%s%llu", n ? " " : "", status);
}

/* A new host message is acknowledged; a host that is ready again gets "running". */
static void target_mailbox(void)
{
	u64 msg = win_rd(WIN_HOST_MBOX);
	u8 seq = msg >> 8;

	if (seq != tgt.host_seq) {
		tgt.host_seq = seq;
		tgt.host_status = win_rd(WIN_HOST_STATUS);
		trace_host(tgt.host_status);
		if (!mute)
			win_wr(WIN_TARGET_ACK, seq);
		if (tgt.host_status == HOST_READY) {
			/* The host has built its rings afresh. */
			tgt.tx_cons = 0;
			tgt.rx_fill = 0;
			tgt.announce = true;
		}
	}
	if (mute)
		return;
	if (READ_ONCE(restart) && tgt.host_status == HOST_RUNNING) {
		WRITE_ONCE(restart, 0);
		target_send(TARGET_STOPPED);
	} else if (tgt.announce) {
		tgt.announce = false;
		target_send(TARGET_RUNNING);
	}
}

static bool target_tx(void)
{
	u8 *hdr = tgt.win + WIN_TX_RING;
	u32 prod = READ_ONCE(*(u32 *)hdr) & RING_MASK;
	u32 *shadow = host_mem(*(u64 *)(hdr + 16), sizeof(u32));
	bool work = false;

	if (shadow && READ_ONCE(tx_shadow) >= 0) {
		WRITE_ONCE(*shadow, READ_ONCE(tx_shadow));
		WRITE_ONCE(tx_shadow, -1);
		return true;
	}
	if (!shadow || READ_ONCE(stall_tx))
		return false;
	/* Frames are taken only while their answers have room. */
	while (tgt.tx_cons != prod && tgt.tail - tgt.head < BACKLOG) {
		u64 *d = (u64 *)(hdr + 32 + tgt.tx_cons * 16);
		u32 len = READ_ONCE(d[0]) >> 48;
		u8 *buf = host_mem(READ_ONCE(d[1]), len);
		struct frame *f;

		if (buf) {
			tx_frames++;
			if (!tx_min_len || len < tx_min_len)
				tx_min_len = len;
			f = backlog_add();
			if (f) {
				f->size = npu_peer_input(&tgt.peer, buf, len, f->data);
				f->len = f->size;
				if (!f->size)
					tgt.tail--;
			}
		}
		tgt.tx_cons = (tgt.tx_cons + 1) & RING_MASK;
		work = true;
	}
	echo_seen = tgt.peer.echo_replies_seen;
	if (work)
		WRITE_ONCE(*shadow, tgt.tx_cons);
	return work;
}

static bool target_rx(void)
{
	u8 *hdr = tgt.win + WIN_RX_RING;
	u32 posted = READ_ONCE(*(u32 *)hdr) & RING_MASK;
	u32 *shadow = host_mem(*(u64 *)(hdr + 16), sizeof(u32));
	bool work = false;

	if (!shadow)
		return false;
	while (tgt.head != tgt.tail && tgt.rx_fill != posted) {
		struct frame *f = &tgt.backlog[tgt.head % BACKLOG];
		u64 *d = (u64 *)(hdr + 32 + tgt.rx_fill * 16);
		u8 *buf = host_mem(READ_ONCE(d[1]), RX_BUF);

		if (!buf)
			break;
		memcpy(buf, f->data, min_t(u32, f->size, RX_BUF));
		WRITE_ONCE(d[0], (u64)(f->len & 0xffff) << 30 | (u64)f->size << 48 |
					 (f->frag ? BIT_ULL(29) : 0));
		wmb();
		tgt.rx_fill = (tgt.rx_fill + 1) & RING_MASK;
		WRITE_ONCE(*shadow, tgt.rx_fill);
		tgt.head++;
		rx_frames++;
		work = true;
	}
	return work;
}

/* Frames the tests ask for: the peer's echo requests and frames of a claimed length. */
static void target_requests(void)
{
	struct frame *f;
	int *req[] = { &inject, &inject_frag };
	int i, len;

	while (READ_ONCE(ping) > 0) {
		WRITE_ONCE(ping, ping - 1);
		f = backlog_add();
		if (!f)
			break;
		f->size = npu_peer_ping(&tgt.peer, f->data);
		f->len = f->size;
		if (!f->size)
			tgt.tail--;
	}
	for (i = 0; i < ARRAY_SIZE(req); i++) {
		len = READ_ONCE(*req[i]);
		if (!len)
			continue;
		WRITE_ONCE(*req[i], 0);
		f = backlog_add();
		if (!f)
			continue;
		f->len = len;
		f->frag = i == 1;
		f->size = min_t(int, len, sizeof(f->data));
		memset(f->data, 0xff, min_t(int, f->size, 6));
		if (f->size >= 14) {
			memcpy(f->data + 6, tgt.peer.mac, 6);
			f->data[12] = 0x88;
			f->data[13] = 0xb5;
		}
	}
}

static enum hrtimer_restart target_tick(struct hrtimer *t)
{
	bool work = false;

	target_mailbox();
	/* The rings belong to the target only while both sides run. */
	if (tgt.host_status == HOST_RUNNING && tgt.running && !mute) {
		target_requests();
		work = target_tx();
		work |= target_rx();
	}
	if (work && win_rd(WIN_EVENT_ENABLE) == 1 && !READ_ONCE(no_events)) {
		spin_lock(&tgt.cb_lock);
		if (tgt.cb) {
			events++;
			tgt.cb(tgt.cb_arg);
		}
		spin_unlock(&tgt.cb_lock);
	}
	hrtimer_forward_now(t, ms_to_ktime(1));
	return HRTIMER_RESTART;
}

int mv_get_facility_conf(int type, struct mv_facility_conf *conf)
{
	if (type != MV_FACILITY_MGMT || READ_ONCE(enoent))
		return -ENOENT;
	if (READ_ONCE(eagain) > 0) {
		WRITE_ONCE(eagain, eagain - 1);
		return -EAGAIN;
	}
	memset(conf, 0, sizeof(*conf));
	conf->dma_dev = &tgt.pdev->dev;
	conf->map_addr.bar_map = (void __iomem *)tgt.win;
	conf->map_size = small_window ? WIN_SIZE - 1 : WIN_SIZE;
	conf->num_h2t_dbells = no_dbell ? 0 : 1;
	conf->num_t2h_dbells = 1;
	return 0;
}
EXPORT_SYMBOL_GPL(mv_get_facility_conf);

int mv_send_facility_dbell(int type, int dbell)
{
	if (type != MV_FACILITY_MGMT || dbell != 0)
		return -EINVAL;
	dbells++;
	return 0;
}
EXPORT_SYMBOL_GPL(mv_send_facility_dbell);

int mv_facility_register_event_callback(int type, mv_facility_event_cb handler, void *arg)
{
	unsigned long flags;
	int ret = 0;

	if (type != MV_FACILITY_MGMT)
		return -ENOENT;
	spin_lock_irqsave(&tgt.cb_lock, flags);
	if (tgt.cb) {
		ret = -EBUSY;
	} else {
		tgt.cb = handler;
		tgt.cb_arg = arg;
	}
	spin_unlock_irqrestore(&tgt.cb_lock, flags);
	return ret;
}
EXPORT_SYMBOL_GPL(mv_facility_register_event_callback);

/* Returns once no handler runs any more. */
int mv_facility_unregister_event_callback(int type)
{
	unsigned long flags;

	if (type != MV_FACILITY_MGMT)
		return -ENOENT;
	spin_lock_irqsave(&tgt.cb_lock, flags);
	tgt.cb = NULL;
	tgt.cb_arg = NULL;
	spin_unlock_irqrestore(&tgt.cb_lock, flags);
	return 0;
}
EXPORT_SYMBOL_GPL(mv_facility_unregister_event_callback);

static int __init octeon_drv_init(void)
{
	int err;

	tgt.win = vzalloc(WIN_SIZE);
	if (!tgt.win)
		return -ENOMEM;
	tgt.pdev = platform_device_register_simple("octeon_drv_sim", -1, NULL, 0);
	if (IS_ERR(tgt.pdev)) {
		vfree(tgt.win);
		return PTR_ERR(tgt.pdev);
	}
	err = dma_coerce_mask_and_coherent(&tgt.pdev->dev, DMA_BIT_MASK(64));
	if (err) {
		platform_device_unregister(tgt.pdev);
		vfree(tgt.win);
		return err;
	}
	spin_lock_init(&tgt.cb_lock);
	npu_peer_init(&tgt.peer);
	/* The target wants a doorbell after the host produces. */
	win_wr(WIN_DBELL_REQ, 1);
	hrtimer_init(&tgt.timer, CLOCK_MONOTONIC, HRTIMER_MODE_REL);
	tgt.timer.function = target_tick;
	hrtimer_start(&tgt.timer, ms_to_ktime(1), HRTIMER_MODE_REL);
	return 0;
}

static void __exit octeon_drv_exit(void)
{
	hrtimer_cancel(&tgt.timer);
	platform_device_unregister(tgt.pdev);
	vfree(tgt.win);
}

module_init(octeon_drv_init);
module_exit(octeon_drv_exit);
MODULE_DESCRIPTION("Test stand-in for the OCTEON TX host driver");
MODULE_LICENSE("GPL");
