// SPDX-License-Identifier: GPL-2.0
/*
 * vuvaza_host_nic: rings in host memory with their index words in the "giu" window, the
 * first-open set-up of the data rings and buffer pools, open and stop, the doorbell handlers,
 * the poll timers that stand in for interrupts, and the keep-alive watchdog.
 */
#define pr_fmt(fmt) "vuvaza_host_nic: " fmt

#include <linux/etherdevice.h>
#include <linux/delay.h>
#include <linux/dma-mapping.h>
#include <linux/slab.h>
#include <linux/percpu.h>
#include "compat.h"
#include "vuvaza_facility.h"
#include "agnic.h"

/* The data rings, pools and hardware queues are made once, at the first open. */
static bool agnic_first_open = true;

/* Takes the lowest free slot of the ring-index area, or -1. */
static int agnic_take_idx_slot(struct agnic_adapter *a)
{
	// The scan stops at the smaller of the reported slot count and RING_IDX_MAX_SLOT. Reading and
	// claiming a slot are two separate accesses, so allocations must not run in parallel.
	u32 n = min_t(u32, a->ring_idx_slots, RING_IDX_MAX_SLOT), i;

	for (i = 0; i < n; i++) {
		u32 __iomem *p = (u32 __iomem *)a->ring_idx + i;

		if (readl(p) == RING_IDX_FREE) {
			// The zero both marks the slot as taken and starts the index at 0, matching the ring's
			// own prod and cons.
			writel(0, p);
			return i;
		}
	}
	return -1;
}

static void agnic_release_idx_slot(struct agnic_adapter *a, u8 slot)
{
	writel(RING_IDX_FREE, (u32 __iomem *)a->ring_idx + slot);
}

// Allocates the cookies, the descriptor memory and two index slots, in that order, and undoes the
// earlier steps if a later one fails. r->type must be set beforehand, as it selects the cookie
// size. A failed ring has desc NULL, which agnic_free_ring_resources takes as nothing to free.
int agnic_alloc_ring_resources(struct agnic_adapter *a, struct agnic_ring *r, u32 desc_size,
			       u32 entries, bool cookies)
{
	size_t csize = 0, bytes = (size_t)desc_size * entries;
	int p, c;

	r->entries = entries;
	r->desc_size = desc_size;
	r->adapter = a;
	r->netdev = a->netdev;
	r->pdev = a->pdev;
	if (cookies) {
		switch (r->type) {
		case AGNIC_RING_CMD:
			// Commands awaiting a reply outlast their descriptors, so there are at least twice as
			// many cookies: a ring of 256 gets 512 or AGNIC_CMD_COOKIES, whichever is larger. The
			// send path masks with this count, which must be a power of two.
			r->n_cookies = max_t(u32, AGNIC_CMD_COOKIES, 2 * entries);
			csize = sizeof(struct agnic_cmd_cookie);
			break;
		case AGNIC_RING_TX:
			r->n_cookies = entries;
			csize = sizeof(struct agnic_tx_cookie);
			break;
		default:
			r->n_cookies = entries;
			csize = sizeof(struct agnic_bp_cookie);
			break;
		}
		r->cookies = kvcalloc(r->n_cookies, csize, GFP_KERNEL);
		if (!r->cookies) {
			agnic_err(a, "Failed to allocate %d Bytes for cookie_list.\n",
				  (int)(r->n_cookies * csize));
			return -ENOMEM;
		}
	}
	r->desc = dma_alloc_coherent(a->pdev, bytes, &r->dma, GFP_KERNEL);
	if (!r->desc) {
		agnic_err(a, "Failed to allocate %d Bytes for descriptors ring.", (int)bytes);
		goto err_cookies;
	}
	p = agnic_take_idx_slot(a);
	// The second slot is tried only if the first was found; if it fails, the first goes back
	// below.
	c = p < 0 ? -1 : agnic_take_idx_slot(a);
	if (c < 0) {
		if (p >= 0)
			agnic_release_idx_slot(a, p);
		agnic_err(a, "All Ring indices are occupied (%d entries).\n", a->ring_idx_slots);
		pr_err("Unable to allocate entry for ring control pointers.\n");
		dma_free_coherent(a->pdev, bytes, r->desc, r->dma);
		r->desc = NULL;
		kvfree(r->cookies);
		r->cookies = NULL;
		return -ENODEV;
	}
	r->prod_slot = p;
	r->cons_slot = c;
	r->prod_p = (u32 __iomem *)a->ring_idx + p;
	r->cons_p = (u32 __iomem *)a->ring_idx + c;
	r->prod = r->cons = 0;
	return 0;

err_cookies:
	kvfree(r->cookies);
	r->cookies = NULL;
	return -ENOMEM;
}

// Does nothing for a ring that was not allocated or is already freed. Buffers still attached to
// cookies must be released first, because the cookies are the record of them.
void agnic_free_ring_resources(struct agnic_adapter *a, struct agnic_ring *r)
{
	if (!r->desc)
		return;
	agnic_release_idx_slot(a, r->prod_slot);
	agnic_release_idx_slot(a, r->cons_slot);
	dma_free_coherent(a->pdev, (size_t)r->desc_size * r->entries, r->desc, r->dma);
	r->desc = NULL;
	kvfree(r->cookies);
	r->cookies = NULL;
}

static int agnic_alloc_data_rings(struct agnic_adapter *a, bool tx)
{
	int n = tx ? a->num_tx_queues : a->num_rx_queues, q, err, i;

	for (q = 0; q < n; q++) {
		struct agnic_ring *r = tx ? a->tx_ring[q] : a->rx_ring[q];

		r->pkts = r->bytes = r->drop_pkts = r->drop_bytes = r->errors = 0;
		r->type = tx ? AGNIC_RING_TX : AGNIC_RING_RX;
		// Descriptors have 32 bytes. Transmit rings get cookies; receive rings have none, as their
		// buffers are tracked by the pools.
		err = agnic_alloc_ring_resources(a, r, 32, a->ring_size, tx);
		if (err) {
			if (a->msg_enable & NETIF_MSG_PROBE)
				agnic_info(a, "Allocation for %s Queue %u failed\n",
					   tx ? "Tx" : "Rx", q);
			// If queue 2 fails, queues 1 and 0 are freed; the failed one has cleaned up after
			// itself.
			while (q--)
				agnic_free_ring_resources(a, tx ? a->tx_ring[q] : a->rx_ring[q]);
			return err;
		}
		// Puts a marker into the last 8 bytes of each receive descriptor before the NPU learns of
		// the ring.
		if (!tx)
			for (i = 0; i < r->entries; i++)
				*(__le64 *)(r->desc + 32 * i + 24) = cpu_to_le64(0xdeaddead);
	}
	return 0;
}

void agnic_free_data_rings(struct agnic_adapter *a)
{
	int q;

	for (q = 0; q < a->num_tx_queues; q++) {
		// Leftover transmit entries are cleaned while the descriptors and cookies still exist, so
		// rings without memory are skipped.
		if (a->tx_ring[q] && a->tx_ring[q]->desc) {
			agnic_tx_ring_clean(a->tx_ring[q]);
			agnic_free_ring_resources(a, a->tx_ring[q]);
		}
	}
	for (q = 0; q < a->num_rx_queues; q++)
		if (a->rx_ring[q])
			agnic_free_ring_resources(a, a->rx_ring[q]);
}

// Creates one pool of 16-byte descriptors per receive queue. The receive rings must be in place,
// since the pool takes over their vector.
static int agnic_alloc_bpools(struct agnic_adapter *a)
{
	int q, err;

	for (q = 0; q < a->num_rx_queues; q++) {
		struct agnic_ring *p = &a->bpool[q];

		p->type = AGNIC_RING_BPOOL;
		p->qidx = q;
		p->buf_size = a->buf_size;
		p->alloc_size = a->rx_alloc_size;
		p->pending = 0;
		p->qv = a->rx_ring[q]->qv;
		err = agnic_alloc_ring_resources(a, p, 16, a->ring_size, true);
		if (err) {
			agnic_err(a, "Failed to allocate buffers pool %d.\n", q);
			while (q--)
				agnic_free_ring_resources(a, &a->bpool[q]);
			return err;
		}
	}
	return 0;
}

// Frees the pool rings but not the packet buffers, which agnic_free_bpool_buffers has to release
// beforehand.
void agnic_free_bpools(struct agnic_adapter *a)
{
	int q;

	for (q = 0; q < a->num_rx_queues; q++)
		agnic_free_ring_resources(a, &a->bpool[q]);
}

void agnic_free_bpool_buffers(struct agnic_adapter *a)
{
	int q;
	u32 i;

	for (q = 0; q < a->num_rx_queues; q++) {
		struct agnic_ring *p = &a->bpool[q];
		struct agnic_bp_cookie *c = p->cookies;

		if (!c)
			continue;
		// Walks the cookies instead of the ring indices, so it finds buffers wherever the producer
		// and consumer stand, including those of a partly filled pool.
		for (i = 0; i < p->n_cookies; i++)
			if (c[i].buf)
				agnic_bpool_free_entry(p, &c[i]);
	}
}

/*
 * Doorbell of a vector: receive uses doorbell v; transmit completion uses doorbell v, or
 * v + n when both directions take interrupts.
 */
u32 agnic_irq_dbell(struct agnic_adapter *a, const struct agnic_q_vector *qv, bool tx)
{
	// With 4 vectors and interrupts in both directions, vector 1 receives on doorbell 1 and
	// completes on doorbell 5. With transmit interrupts alone it completes on doorbell 1.
	if (tx && (a->features & AGNIC_F_MSIX_RX))
		return qv->idx + a->num_q_vectors;
	return qv->idx;
}

static irqreturn_t agnic_rx_irq_handler(int irq, void *data)
{
	struct agnic_q_vector *qv = data;
	struct agnic_adapter *a = qv->adapter;

	if (test_bit(AGNIC_DOWN, &a->state))
		agnic_info(a, "interface is down; nothing to do\n");
	else
		napi_schedule(&qv->napi);
	return IRQ_HANDLED;
}

static irqreturn_t agnic_tx_done_handler(int irq, void *data)
{
	struct agnic_q_vector *qv = data;
	struct agnic_adapter *a = qv->adapter;

	if (test_bit(AGNIC_DOWN, &a->state)) {
		agnic_info(a, "interface is down; nothing to do\n");
		return IRQ_HANDLED;
	}
	// agnic_disable_tx waits for this flag to clear, so it is raised before the tasklet is
	// scheduled.
	qv->txdone_pending = 1;
	mv_dbell_disable_nosync(a->giu, agnic_irq_dbell(a, qv, true));
	if (!test_bit(TASKLET_STATE_SCHED, &qv->tasklet.state))
		tasklet_hi_schedule(&qv->tasklet);
	return IRQ_HANDLED;
}

// irq_rx and irq_tx record what was actually granted. That lets this undo a partial request and be
// called again without freeing twice.
void agnic_free_dbell_irqs(struct agnic_adapter *a)
{
	int v;

	for (v = 0; v < a->num_q_vectors; v++) {
		struct agnic_q_vector *qv = a->q_vector[v];

		if (qv->irq_rx)
			mv_free_dbell_irq(a->giu, agnic_irq_dbell(a, qv, false), qv);
		if (qv->irq_tx)
			mv_free_dbell_irq(a->giu, agnic_irq_dbell(a, qv, true), qv);
		qv->irq_rx = qv->irq_tx = false;
	}
	a->irqs_requested = 0;
}

// Requests the doorbells of each vector with CPU v as its affinity. The first failure ends the
// loop and releases those already granted, so callers have nothing to undo.
static int agnic_request_dbell_irqs(struct agnic_adapter *a)
{
	int v, err = 0;

	for (v = 0; v < a->num_q_vectors && !err; v++) {
		struct agnic_q_vector *qv = a->q_vector[v];

		if (a->features & AGNIC_F_MSIX_RX) {
			err = mv_request_dbell_irq(a->giu, agnic_irq_dbell(a, qv, false),
						   agnic_rx_irq_handler, qv, cpumask_of(v));
			qv->irq_rx = !err;
		}
		if (!err && (a->features & AGNIC_F_MSIX_TX)) {
			err = mv_request_dbell_irq(a->giu, agnic_irq_dbell(a, qv, true),
						   agnic_tx_done_handler, qv, cpumask_of(v));
			qv->irq_tx = !err;
		}
		a->irqs_requested += qv->irq_rx + qv->irq_tx;
	}
	if (err)
		agnic_free_dbell_irqs(a);
	return err;
}

/* Fills entries 0 to entries - 2 of every pool; the last entry keeps no buffer. */
static int agnic_fill_bpools(struct agnic_adapter *a)
{
	int q;
	u32 i;

	for (q = 0; q < a->num_rx_queues; q++) {
		struct agnic_ring *p = &a->bpool[q];
		struct agnic_bp_cookie *c = p->cookies;
		__le64 *d = p->desc;

		// With 1024 entries, buffers go into 0 to 1022 and the producer index becomes 1023. An
		// error leaves the pool partly filled for the caller to free.
		for (i = 0; i + 1 < p->entries; i++) {
			if (agnic_bpool_alloc_entry(p, i)) {
				agnic_err(a, "Failed to allocate B-Pool buffer (%d Bytes).\n",
					  p->alloc_size);
				return -ENOMEM;
			}
		}
		// The unused last entry still gets its pool and, in the second half of its descriptor, the
		// address of its cookie.
		c[i].pool = p;
		d[2 * i + 1] = cpu_to_le64((u64)(uintptr_t)&c[i]);
		agnic_idx_write(p->cons_p, 0);
		p->prod = p->entries - 1;
		agnic_idx_write(p->prod_p, p->prod);
	}
	return 0;
}

// Both hrtimer_cancel and tasklet_kill wait for a running callback, so this must not be called
// from either. The timer exists just when completion has no interrupt.
static void agnic_stop_txdone(struct agnic_adapter *a)
{
	int v;

	for (v = 0; v < a->num_q_vectors; v++) {
		struct agnic_q_vector *qv = a->q_vector[v];

		if (!(a->features & AGNIC_F_MSIX_TX))
			hrtimer_cancel(&qv->txdone_timer);
		qv->txdone_pending = 0;
		tasklet_kill(&qv->tasklet);
	}
}

static void agnic_first_open_undo(struct agnic_adapter *a)
{
	// Buffers come first because the pools' cookies lead to them.
	agnic_free_bpool_buffers(a);
	agnic_free_bpools(a);
	agnic_free_data_rings(a);
}

// Allocates rings, pools and interrupts, then describes them to the NPU and fills the pools. The
// order matters: the queue commands carry ring addresses and interrupt ids. Any failure releases
// the memory again.
static int agnic_first_open_setup(struct agnic_adapter *a)
{
	struct net_device *dev = a->netdev;
	int err;

	err = agnic_alloc_data_rings(a, true);
	if (!err)
		err = agnic_alloc_data_rings(a, false);
	if (!err)
		err = agnic_alloc_bpools(a);
	if (!err)
		err = agnic_request_dbell_irqs(a);
	// The interrupt request cleans up after itself, so at this point just memory is left to free.
	// Parts that were not reached are skipped, having no descriptors or cookies.
	if (err)
		goto err;
	err = agnic_config_hw_queues(a);
	if (err)
		goto err_irqs;
	agnic_set_rx_mode(dev);
	err = agnic_send_mtu(a, dev->mtu);
	if (err)
		goto err_irqs;
	err = agnic_fill_bpools(a);
	if (err) {
		agnic_free_bpool_buffers(a);
		agnic_info(a, "%s - Not implemented.\n", "agnic_destroy_hw_queues");
		goto err_irqs;
	}
	// Runs when bit 0 of feature_enable is set. The first keep-alive has to arrive within one
	// period from here.
	if ((a->feature_enable & 1) && !a->ka_setup) {
		a->ka_period = AGNIC_KA_PERIOD;
		INIT_WORK(&a->ka_work, agnic_wd_work_handler);
		timer_setup(&a->ka_timer, agnic_ka_timer_cb, 0);
		a->ka_timer.expires = jiffies + a->ka_period;
		add_timer_on(&a->ka_timer, a->mgmt_cpu >= 0 ? a->mgmt_cpu : raw_smp_processor_id());
		a->ka_setup = true;
	}
	return 0;

err_irqs:
	agnic_free_dbell_irqs(a);
err:
	agnic_first_open_undo(a);
	return err;
}

// Runs on each open, since the previous stop cancelled the timers and killed the tasklets.
static void agnic_vectors_prepare(struct agnic_adapter *a)
{
	int v;

	for (v = 0; v < a->num_q_vectors; v++) {
		struct agnic_q_vector *qv = a->q_vector[v];

		if (!(a->features & AGNIC_F_MSIX_TX)) {
			hrtimer_init(&qv->txdone_timer, CLOCK_MONOTONIC, HRTIMER_MODE_REL_PINNED);
			qv->txdone_timer.function = agnic_txdone_hr_timer_callback;
		}
		qv->txdone_pending = 0;
		tasklet_setup(&qv->tasklet, agnic_txdone_tasklet_callback);
	}
}

// Brings the interface up. Rings, pools and interrupts are made on the first open and kept across
// stops, so later opens just restart NAPI, the timers and the NPU.
int agnic_net_open(struct net_device *dev)
{
	struct agnic_adapter *a = netdev_priv(dev);
	int err, v;

	if (test_bit(AGNIC_FATAL, &a->state)) {
		agnic_info(a, "Exit net open due to previous fatal error\n");
		return -EFAULT;
	}
	netif_carrier_off(dev);
	if (agnic_first_open) {
		// Cleared before the attempt, so set-up is not repeated after a failure; AGNIC_FATAL makes
		// later opens return -EFAULT instead.
		agnic_first_open = false;
		err = agnic_first_open_setup(a);
		if (err) {
			set_bit(AGNIC_FATAL, &a->state);
			return err;
		}
	}
	// Without receive interrupts the poll timers have to schedule NAPI.
	if (!(a->features & AGNIC_F_MSIX_RX))
		a->features |= AGNIC_F_RX_POLLED;
	agnic_vectors_prepare(a);
	for (v = 0; v < a->num_q_vectors; v++)
		napi_enable(&a->q_vector[v]->napi);
	// NAPI is ready by now, so an interrupt or poll can use it. The bit must be clear before the
	// enable command, or a link-up message would be refused.
	clear_bit(AGNIC_DOWN, &a->state);
	a->irq_enable(a);

	err = agnic_set_enable(a, true);
	if (!err) {
		err = agnic_irqpoll_start(a);
		if (err)
			agnic_set_enable(a, false);
	}
	if (err) {
		set_bit(AGNIC_DOWN, &a->state);
		a->irq_disable(a);
		for (v = 0; v < a->num_q_vectors; v++)
			napi_disable(&a->q_vector[v]->napi);
		agnic_stop_txdone(a);
		a->features &= ~AGNIC_F_RX_POLLED;
		agnic_free_bpool_buffers(a);
		agnic_info(a, "%s - Not implemented.\n", "agnic_destroy_hw_queues");
		agnic_free_dbell_irqs(a);
		agnic_first_open_undo(a);
		set_bit(AGNIC_FATAL, &a->state);
		return err;
	}
	netif_set_real_num_tx_queues(dev, a->num_tx_queues);
	netif_set_real_num_rx_queues(dev, a->num_rx_queues);
	netif_tx_wake_all_queues(dev);
	return 0;
}

static void agnic_disable_traffic(struct agnic_adapter *a)
{
	int v, i;

	// The disable command is not confirmed, so the loop below waits for NAPI itself: up to 1000
	// sleeps of 10 to 20 microseconds per vector, after which it logs and goes on.
	if (agnic_set_enable(a, false)) {
		pr_err("Failed to disable HW\n");
		agnic_err(a, "Failed to disable traffic\n");
	}
	for (v = 0; v < a->num_q_vectors; v++) {
		struct agnic_q_vector *qv = a->q_vector[v];

		for (i = 0; test_bit(NAPI_STATE_SCHED, &qv->napi.state); i++) {
			if (i == 1000) {
				agnic_err(a,
					  "%s: Timeout while waiting NAPI to complete for q_vector "
					  "%d.\n",
					  "agnic_disable_traffic", v);
				break;
			}
			usleep_range(10, 20);
		}
	}
}

static void agnic_disable_tx(struct agnic_adapter *a)
{
	int v, i;

	// Stopping the queues first keeps new packets out while completions drain. The wait is limited
	// to 50000 sleeps, about 0.5 to 1 second per vector.
	netif_tx_stop_all_queues(a->netdev);
	for (v = 0; v < a->num_q_vectors; v++) {
		struct agnic_q_vector *qv = a->q_vector[v];

		for (i = 0; READ_ONCE(qv->txdone_pending); i++) {
			if (i == 50000) {
				agnic_err(a,
					  "%s: Timeout while waiting Tx done to complete for "
					  "q_vector %d.\n",
					  "agnic_disable_tx", v);
				break;
			}
			usleep_range(10, 20);
		}
	}
}

int agnic_net_stop(struct net_device *dev)
{
	struct agnic_adapter *a = netdev_priv(dev);
	int v;

	// Both the network stack and the keep-alive watchdog can stop the interface. The second caller
	// leaves here; otherwise napi_disable would wait forever on an instance that is already
	// disabled.
	if (test_and_set_bit(AGNIC_DOWN, &a->state))
		return 0;
	a->irq_disable(a);
	agnic_disable_traffic(a);
	agnic_disable_tx(a);
	// Keeps the poll timers from scheduling NAPI again before it is disabled.
	if (!(a->features & AGNIC_F_MSIX_RX))
		a->features &= ~AGNIC_F_RX_POLLED;
	for (v = 0; v < a->num_q_vectors; v++)
		napi_disable(&a->q_vector[v]->napi);
	netif_carrier_off(dev);
	agnic_stop_txdone(a);
	return 0;
}

// Stands in for interrupts on its CPU: the management CPU drains notifications, and receive
// polling schedules NAPI.
static void agnic_irqpoll_timer_handler(struct timer_list *t)
{
	struct agnic_poll_timer *pt = from_timer(pt, t, timer);
	struct agnic_q_vector *qv = pt->qv;
	struct agnic_adapter *a = qv->adapter;
	u32 f = READ_ONCE(a->features);
	int i, err;

	if ((f & AGNIC_F_MGMT_READY) && smp_processor_id() == a->mgmt_cpu) {
		// Handles at most four messages per run, which bounds the time spent in timer context. An
		// empty ring ends the loop quietly, other errors with a message.
		for (i = 0; i < 4; i++) {
			err = agnic_mgmt_notif_handle(a);
			if (err) {
				if (err != -ENOMSG)
					agnic_err(a,
						  "Failed in notification message handling (%d).\n",
						  err);
				break;
			}
		}
	}
	if (f & AGNIC_F_RX_POLLED)
		napi_schedule(&qv->napi);
	// Clearing both flags lets the timer run out, which agnic_irqpoll_stop depends on.
	if (f & (AGNIC_F_MGMT_READY | AGNIC_F_RX_POLLED))
		mod_timer(t, jiffies + READ_ONCE(a->poll_interval));
}

int agnic_irqpoll_start(struct agnic_adapter *a)
{
	int v, n;

	if (!(a->features & (AGNIC_F_MGMT_READY | AGNIC_F_RX_POLLED)))
		return 0;
	// With receive interrupts the timer serves just management, every 15 jiffies. Otherwise the
	// interval is 0 and it fires again on the next tick.
	a->poll_interval = (a->features & AGNIC_F_MSIX_RX) ? 15 : 0;
	if (a->poll_timers)
		goto rearm;
	// The memory comes zeroed, so a NULL qv marks a CPU without a timer for both rearming and
	// stopping.
	a->poll_timers = alloc_percpu(struct agnic_poll_timer);
	if (!a->poll_timers) {
		pr_err("failed to allocate percpu Timer resources\n");
		return -ENOMEM;
	}
	a->mgmt_cpu = -1;
	n = (a->features & AGNIC_F_MSIX_RX) ? 1 : a->num_q_vectors;
	for (v = 0; v < n; v++) {
		struct agnic_q_vector *qv = a->q_vector[v];
		// There is one timer per CPU, so the vectors polled here must sit on different CPUs. The
		// first one's CPU also takes the management ring.
		struct agnic_poll_timer *pt = per_cpu_ptr(a->poll_timers, qv->cpu);

		pt->qv = qv;
		timer_setup(&pt->timer, agnic_irqpoll_timer_handler, 0);
		pt->timer.expires = jiffies;
		if (a->mgmt_cpu < 0) {
			a->mgmt_cpu = qv->cpu;
			pr_info("cpu %d will poll the Mng Qs\n", qv->cpu);
		}
		add_timer_on(&pt->timer, qv->cpu);
	}
	return 0;

rearm:
	/* Timers stopped by the last stop start again (receive polled after a stop). */
	n = (a->features & AGNIC_F_MSIX_RX) ? 1 : a->num_q_vectors;
	for (v = 0; v < n; v++) {
		struct agnic_poll_timer *pt = per_cpu_ptr(a->poll_timers, a->q_vector[v]->cpu);

		// A timer that is still pending, kept alive by management polling, must not be added a
		// second time.
		if (!timer_pending(&pt->timer) && pt->qv) {
			pt->timer.expires = jiffies;
			add_timer_on(&pt->timer, pt->qv->cpu);
		}
	}
	return 0;
}

void agnic_irqpoll_stop(struct agnic_adapter *a)
{
	int cpu;

	// While either flag is set the handler would rearm itself, so callers clear both before the
	// timers and their memory can go.
	if (!a->poll_timers || (a->features & (AGNIC_F_MGMT_READY | AGNIC_F_RX_POLLED)))
		return;
	for_each_present_cpu(cpu)
	{
		struct agnic_poll_timer *pt = per_cpu_ptr(a->poll_timers, cpu);

		if (pt->qv)
			timer_delete_sync(&pt->timer);
	}
	free_percpu(a->poll_timers);
	a->poll_timers = NULL;
}

void agnic_ka_timer_cb(struct timer_list *t)
{
	struct agnic_adapter *a = from_timer(a, t, ka_timer);

	pr_err("Keep alive watchdog timeout!!\n");
	// Stopping the interface sleeps, which a timer callback may not do, so a work item takes over.
	// The timer is not rearmed here; the next keep-alive does that.
	schedule_work(&a->ka_work);
}

void agnic_wd_work_handler(struct work_struct *w)
{
	struct agnic_adapter *a = container_of(w, struct agnic_adapter, ka_work);

	agnic_net_stop(a->netdev);
}
