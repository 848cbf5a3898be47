// SPDX-License-Identifier: GPL-2.0
/*
 * vuvaza_host_nic: the NPU's host NIC, one network device "mv-pcimux%d" over the facility
 * "giu". Module load binds to the PCI function vuvaza_facility owns, waits for the NPU, sets
 * up the management rings and registers the device; the data rings come at the first open.
 */
#define pr_fmt(fmt) "vuvaza_host_nic: " fmt

#include <linux/module.h>
#include <linux/etherdevice.h>
#include <linux/delay.h>
#include <linux/pci.h>
#include <linux/rtnetlink.h>
#include <linux/io.h>
#include <linux/io-64-nonatomic-lo-hi.h>
#include "compat.h"
#include "vuvaza_facility.h"
#include "agnic.h"

// Brings the NIC up at module load and takes it down at unload. Loading finds the facility window
// and its DMA device, allocates the net device and runs agnic_net_probe, which waits for the NPU,
// builds the vectors, starts the management rings, asks for the capabilities, maps queues to
// vectors and registers the device. Each step depends on the ones before it, and the error labels
// undo them in reverse. The net device pointer in the facility's driver data marks the NIC as
// present, and unload finds it there again.
static int feature_enable = 1;
module_param(feature_enable, int, 0444);
MODULE_PARM_DESC(feature_enable, "Feature Enable Mask (Bit0=Keep-alive)");

int agnic_msix_mode = 1;
module_param_named(msix_mode, agnic_msix_mode, int, 0444);
MODULE_PARM_DESC(msix_mode, "MSI-X Mode (Disabled=0, Rx=1, Tx=2, Rx & Tx=3");

static int default_queue;
module_param(default_queue, int, 0444);
MODULE_PARM_DESC(default_queue, "Set default queue for non IP frames");

static int rss_mode;
module_param(rss_mode, int, 0444);
MODULE_PARM_DESC(rss_mode, "Set rss_mode (2TUPLE=0, 5TUPLE=1)");

// Bit n selects CPU n. A mask naming any CPU that is not online makes the probe fail instead of
// being trimmed.
static long cpu_mask;
module_param(cpu_mask, long, 0444);
MODULE_PARM_DESC(cpu_mask, "CPU Mask (when set to 0 then online cpus mask will be used");

static int num_qs_per_tc = 1;
module_param(num_qs_per_tc, int, 0444);
MODULE_PARM_DESC(num_qs_per_tc, "Number of queues per TC. 2 and above means RSS is enable");

static int num_tcs = 1;
module_param(num_tcs, int, 0444);
MODULE_PARM_DESC(num_tcs, "Number of TCs for both ingress and egress");

// Any negative value selects the default message set given to netif_msg_init. The permission 0
// keeps the parameter out of sysfs.
static int debug = -1;
module_param(debug, int, 0);
MODULE_PARM_DESC(debug, "Debug message level (0=Off, 1=probe, 16=All))");

static const struct net_device_ops agnic_netdev_ops;

static int agnic_ioctl(struct net_device *dev, struct ifreq *ifr, int cmd)
{
	return -EOPNOTSUPP;
}

// Only logs the stall; the queue is not reset here.
static void agnic_net_tx_timeout(struct net_device *dev, unsigned int txqueue)
{
	pr_err("%s: Tx timeout on txqueue %u\n", dev->name, txqueue);
}

static const struct net_device_ops agnic_netdev_ops = {
	.ndo_open = agnic_net_open,
	.ndo_stop = agnic_net_stop,
	.ndo_start_xmit = agnic_net_xmit,
	.ndo_set_rx_mode = agnic_set_rx_mode,
	.ndo_set_mac_address = agnic_net_set_address,
	.ndo_validate_addr = eth_validate_addr,
	.ndo_do_ioctl = agnic_ioctl,
	.ndo_change_mtu = agnic_change_mtu,
	.ndo_tx_timeout = agnic_net_tx_timeout,
	.ndo_get_stats64 = agnic_get_stats64,
	.ndo_vlan_rx_add_vid = agnic_net_add_vlan,
	.ndo_vlan_rx_kill_vid = agnic_net_kill_vlan,
	.ndo_set_features = agnic_set_features,
	.ndo_set_tx_maxrate = agnic_set_tx_maxrate,
};

/* MSI-X vectors belong to vuvaza_facility; the doorbells are requested at the first open. */
static int agnic_pci_acquire_msix_vectors(struct agnic_adapter *a)
{
	return 0;
}

// Nothing to do, but the hook must exist: the probe rejects an adapter that has acquire_msix
// without both the enable and the disable hook.
static int agnic_pci_disable_msix(struct agnic_adapter *a)
{
	return 0;
}

static int agnic_pci_enable_msix(struct agnic_adapter *a)
{
	return 0;
}

// Covers doorbells 0 to irqs_requested - 1, and so does nothing before any have been requested.
static void agnic_pci_irq_enable(struct agnic_adapter *a)
{
	int i;

	for (i = 0; i < a->irqs_requested; i++)
		mv_dbell_enable(a->giu, i);
}

static void agnic_pci_irq_disable(struct agnic_adapter *a)
{
	int i;

	for (i = 0; i < a->irqs_requested; i++)
		mv_dbell_disable(a->giu, i);
}

static void agnic_xmit_notify(struct agnic_ring *r)
{
}

// Frees the vectors and with them the ring records they embed, so the rings' own memory must be
// released first. Empty slots are skipped, which lets it clean up after a partial setup.
static void agnic_clear_interrupt_scheme(struct agnic_adapter *a)
{
	int v;

	for (v = 0; v < a->num_q_vectors; v++) {
		if (!a->q_vector[v])
			continue;
		netif_napi_del(&a->q_vector[v]->napi);
		kfree(a->q_vector[v]);
		a->q_vector[v] = NULL;
	}
	a->num_q_vectors = 0;
}

// Chooses the CPUs, derives the number of vectors and gives each vector a CPU of its own. It may
// lower num_qs_per_tc, so the queue counts must be computed afterwards.
static int agnic_init_interrupt_scheme(struct agnic_adapter *a)
{
	cpumask_t mask;
	int n, v, cpu;

	cpumask_clear(&mask);
	if (cpu_mask) {
		unsigned long m = cpu_mask;

		// Stops at nr_cpu_ids, as setting a bit beyond it in a cpumask is invalid.
		for (cpu = 0; cpu < BITS_PER_LONG && cpu < nr_cpu_ids; cpu++)
			if (m & BIT(cpu))
				cpumask_set_cpu(cpu, &mask);
		// The raw word is tested as well, because the loop above drops bits from nr_cpu_ids up.
		// With 8 CPUs online and cpu_mask 0x300, mask stays empty and would pass the subset test,
		// while 0x300 & ~0xff is non-zero and is refused.
		if ((m & ~cpumask_bits(cpu_online_mask)[0]) ||
		    !cpumask_subset(&mask, cpu_online_mask)) {
			pr_err("Available cpus (0x%lx) are not subset of online cpus (0x%lx)\n", m,
			       cpumask_bits(cpu_online_mask)[0]);
			return -1;
		}
	} else {
		cpumask_copy(&mask, cpu_online_mask);
	}
	cpumask_copy(&a->cpus, &mask);

	// With 8 queues per TC and 4 usable CPUs the value becomes 4. The probe multiplies this
	// reduced value by num_tcs for the receive queue count.
	if (cpumask_weight(&mask) < a->num_qs_per_tc) {
		agnic_warn(a,
			   "Qs per TC (%d) must be <= number of available CPUs. Reducing to %d\n",
			   a->num_qs_per_tc, cpumask_weight(&mask));
		a->num_qs_per_tc = cpumask_weight(&mask);
	}

	// Can be lower than the number of queues: 4 TCs with one queue each on 2 CPUs give 2 vectors,
	// which then serve two receive queues each.
	n = min_t(int, a->num_tcs * a->num_qs_per_tc, num_online_cpus());
	n = min(n, AGNIC_MAX_QUEUES);
	a->features |= a->msix_mode & (AGNIC_F_MSIX_RX | AGNIC_F_MSIX_TX);
	// Mode 3 needs separate receive and transmit doorbells for each vector, so 4 vectors take 8.
	// Modes 1 and 2 take one per vector, and other values none.
	a->num_dbell_irqs = a->msix_mode == 3			       ? 2 * n
			    : (a->msix_mode == 1 || a->msix_mode == 2) ? n
								       : 0;

	for (v = 0; v < n; v++) {
		struct agnic_q_vector *qv = kzalloc(sizeof(*qv), GFP_KERNEL);

		if (!qv)
			goto fail;
		qv->adapter = a;
		qv->idx = v;
		spin_lock_init(&qv->lock);
		netif_napi_add(a->netdev, &qv->napi, agnic_napi_poll);
		// Stored and counted before the CPU check, so that the fail path finds this vector and
		// frees it.
		a->q_vector[v] = qv;
		a->num_q_vectors = v + 1;
		cpu = cpumask_first(&mask);
		// Each vector removes its CPU from the mask. If the mask runs out before n vectors are
		// placed, the whole setup is undone.
		if (cpu >= nr_cpu_ids || !cpu_online(cpu)) {
			pr_err("cpu %d is not online. No cpu was assigned to q_vector %d\n", cpu,
			       v);
			goto fail;
		}
		cpumask_clear_cpu(cpu, &mask);
		qv->cpu = cpu;
		cpumask_copy(&qv->affinity, cpumask_of(cpu));
	}
	return 0;

// Reached for a missing CPU as well as for failed allocations; both return -ENOMEM.
fail:
	agnic_clear_interrupt_scheme(a);
	agnic_err(a, "Unable to allocate memory for queue vectors\n");
	a->features &= ~(AGNIC_F_MSIX_RX | AGNIC_F_MSIX_TX);
	a->num_rx_queues = a->num_tx_queues = 0;
	return -ENOMEM;
}

/* Takes the next ring record of a vector's storage for queue q. */
static struct agnic_ring *agnic_place_ring(struct agnic_adapter *a, struct agnic_q_vector *qv,
					   u32 type, int q)
{
	// The index depends on the counts, so the caller must raise ntx or nrx after every call, or
	// the next call returns the same record.
	struct agnic_ring *r = &qv->rings[qv->ntx + qv->nrx];

	r->type = type;
	r->qidx = q;
	r->entries = a->ring_size;
	r->qv = qv;
	r->adapter = a;
	r->netdev = a->netdev;
	r->pdev = a->pdev;
	return r;
}

/* Deals the transmit and receive queues out over the vectors, queue v, v + n, ... to vector v. */
static void agnic_map_rings_to_vectors(struct agnic_adapter *a)
{
	int n = a->num_q_vectors, v, i, q;
	int tx_left = a->num_tx_queues, rx_left = a->num_rx_queues;

	for (v = 0; v < n; v++) {
		struct agnic_q_vector *qv = a->q_vector[v];
		// Divides what is left by the vectors still to serve, so earlier vectors take the surplus.
		// With 2 vectors and 3 queues, vector 0 gets ceil(3 / 2) = 2 queues, 0 and 2, and vector 1
		// gets ceil(1 / 1) = 1, queue 1.
		int ntx = DIV_ROUND_UP(tx_left, n - v), nrx = DIV_ROUND_UP(rx_left, n - v);

		for (i = 0, q = v; i < ntx && q < a->num_tx_queues; i++, q += n) {
			a->tx_ring[q] = agnic_place_ring(a, qv, AGNIC_RING_TX, q);
			qv->tx[qv->ntx++] = a->tx_ring[q];
		}
		for (i = 0, q = v; i < nrx && q < a->num_rx_queues; i++, q += n) {
			a->rx_ring[q] = agnic_place_ring(a, qv, AGNIC_RING_RX, q);
			qv->rx[qv->nrx++] = a->rx_ring[q];
		}
		// Works because the counts started at zero. Mapping the same vectors a second time would
		// give wrong remainders.
		tx_left -= qv->ntx;
		rx_left -= qv->nrx;
	}
}

// Suggests one transmit queue per DMA engine for each CPU, using the same spacing by n as the
// vector mapping.
static int agnic_set_xps(struct agnic_adapter *a)
{
	int n = a->num_q_vectors, cpu, i;
	cpumask_var_t m;

	if (!zalloc_cpumask_var(&m, GFP_KERNEL))
		return -ENOMEM;
	for_each_present_cpu(cpu)
	{
		if (cpu >= 64)
			break;
		for (i = 0; i < a->num_dma_engines; i++) {
			// With 4 vectors and 2 engines, CPU 5 gets queue 5 % 4 = 1 for the first engine and 1
			// + 4 = 5 for the second.
			int q = cpu % n + i * n;

			// The transmit queue count is capped, so the queue computed for a later engine may not
			// exist.
			if (q >= a->num_tx_queues)
				continue;
			cpumask_clear(m);
			cpumask_set_cpu(cpu, m);
			netif_set_xps_queue(a->netdev, m, q);
		}
	}
	free_cpumask_var(m);
	return 0;
}

// Expects the caller to have set netdev, pdev, mgmt, win_size, giu and the hooks. On failure it
// undoes its own steps, but the caller still frees the net device.
static int agnic_net_probe(struct agnic_adapter *a)
{
	struct net_device *dev = a->netdev;
	int err, i;
	u32 off;

	if (a->acquire_msix && (!a->enable_msix || !a->disable_msix)) {
		agnic_err(a, "Missing msix handling callbacks\n");
		return -EINVAL;
	}
	if (!a->irq_enable || !a->irq_disable) {
		agnic_err(a, "IRQ mask / unmask callbacks are mandatory\n");
		return -EINVAL;
	}
	// Shifts the parameter by one: 0 becomes 1 and 1 becomes 2. The range check also lets -1
	// through, as hash type 0.
	a->hash_type = rss_mode + 1;
	if (a->hash_type < 0 || a->hash_type > 2) {
		agnic_err(a, "rss-mode not in range [%d-%d]\n", 0, 2);
		return -EINVAL;
	}

	a->netdev = dev;
	a->msg_enable = netif_msg_init(debug, NETIF_MSG_DRV | NETIF_MSG_PROBE | NETIF_MSG_LINK);
	// Must be set before agnic_init_interrupt_scheme, which derives the feature flags and the
	// doorbell count from it.
	a->msix_mode = agnic_msix_mode;
	strscpy(a->mux_name, "mux_dev", sizeof(a->mux_name));
	dev->netdev_ops = &agnic_netdev_ops;
	dev->watchdog_timeo = AGNIC_TX_TIMEOUT;
	// hw_features is what the user may toggle, features is what starts enabled. The VLAN filter is
	// only in the second set, so it stays on.
	dev->hw_features = NETIF_F_IP_CSUM | NETIF_F_IPV6_CSUM | NETIF_F_GRO | NETIF_F_RXCSUM |
			   NETIF_F_LOOPBACK;
	dev->features =
		NETIF_F_IP_CSUM | NETIF_F_IPV6_CSUM | NETIF_F_HW_VLAN_CTAG_FILTER | NETIF_F_RXCSUM;
	dev->vlan_features |= NETIF_F_IP_CSUM | NETIF_F_IPV6_CSUM | NETIF_F_RXCSUM;

	// Sleeps up to 1000 times for 10 to 20 ms, so module load can block for 10 to 20 seconds or
	// somewhat longer. The MAC address and the index offset are read only after this.
	for (i = 0; !(readl(a->mgmt + MGMT_STATUS) & MGMT_ST_READY); i++) {
		if (i == 1000) {
			agnic_err(a, "Timeout while waiting for device ready.\n");
			return -ENOMEM;
		}
		usleep_range(10000, 20000);
	}
	{
		u8 mac[ETH_ALEN];

		memcpy_fromio(mac, a->mgmt + MGMT_MAC, ETH_ALEN);
		eth_hw_addr_set(dev, mac);
	}

	a->rx_offset = AGNIC_RX_OFFSET;
	a->ring_size = AGNIC_RING_SIZE;
	a->num_tcs = num_tcs;
	a->num_qs_per_tc = num_qs_per_tc;
	a->feature_enable = feature_enable;
	dev->tx_queue_len = AGNIC_RING_SIZE;
	a->ring_idx_slots = RING_IDX_SLOTS;

	/* The whole index area must lie in the first 64 KiB of the window, and in the window. */
	off = readl(a->mgmt + MGMT_RING_IDX_OFF);
	// The sum is done in 64 bits, since in 32 bits an offset of 0xfffffffc would wrap to 1540 and
	// pass. The highest offset the limit allows is 65536 - 1544 = 63992. The alignment test is
	// there because the area is accessed as 32-bit words.
	if ((u64)off + RING_IDX_AREA > RING_IDX_LIMIT || (u64)off + RING_IDX_AREA > a->win_size ||
	    off % 4) {
		agnic_err(a, "not enough memory on BAR for rings indicex pointers!\n");
		return -ENOMEM;
	}
	a->ring_idx_off = off;
	a->ring_idx = a->mgmt + off;
	// Sets every index word to RING_IDX_FREE before any ring is allocated.
	memset_io(a->ring_idx, 0xff, RING_IDX_AREA);

	if (a->num_tcs < 1 || a->num_qs_per_tc < 1) {
		agnic_err(a, "Failed to initialize interrupts scheme (Err %d).\n", -EINVAL);
		err = -EINVAL;
		goto err_idx;
	}
	err = agnic_init_interrupt_scheme(a);
	if (err) {
		agnic_err(a, "Failed to initialize interrupts scheme (Err %d).\n", err);
		goto err_idx;
	}

	a->irq_disable(a);
	// The interface counts as down from here, before polling or registration can lead to a look at
	// the state.
	set_bit(AGNIC_DOWN, &a->state);
	clear_bit(AGNIC_FATAL, &a->state);

	a->cmd_ring.type = AGNIC_RING_CMD;
	// Both management rings use 64-byte descriptors and 256 entries. Only the command ring asks
	// for cookies.
	err = agnic_alloc_ring_resources(a, &a->cmd_ring, 64, AGNIC_MGMT_RING, true);
	if (err) {
		agnic_err(a, "Failed to allocate command Queue.\n");
		goto err_irq;
	}
	a->notif_ring.type = AGNIC_RING_NOTIF;
	err = agnic_alloc_ring_resources(a, &a->notif_ring, 64, AGNIC_MGMT_RING, false);
	if (err) {
		agnic_err(a, "Failed to allocate NOTIF Queue.\n");
		goto err_cmd;
	}
	// The wait queue and the lock must be initialised before polling starts and before any command
	// is sent.
	init_waitqueue_head(&a->mgmt_wait_q);
	spin_lock_init(&a->cmd_lock);
	err = agnic_mgmt_set_mgmt_queues(a);
	if (err)
		goto err_notif;
	// Set before polling starts, and on every way out cleared before the management rings are
	// freed.
	a->features |= AGNIC_F_MGMT_READY;

	err = agnic_irqpoll_start(a);
	if (err)
		goto err_mgmt;

	rtnl_lock();
	err = agnic_get_hw_cap(a);
	rtnl_unlock();
	if (err)
		goto err_poll;
	if (a->buf_size < AGNIC_MIN_BUF_SIZE) {
		agnic_err(a, "supported buf_size:%d too small\n", a->buf_size);
		err = -EINVAL;
		goto err_poll;
	}
	// Rounds buffer plus headroom up to a multiple of 64, then adds room for the skb overhead. A
	// buf_size of 1588 gives 1652, rounded to 1664, plus 320 = 1984.
	a->rx_alloc_size = ((a->buf_size + AGNIC_RX_OFFSET + 63) & ~63u) + AGNIC_SKB_OVERHEAD;
	// Cannot underflow, because buf_size was just checked to be at least 1588.
	dev->max_mtu = a->buf_size - AGNIC_MTU_OVERHEAD;

	/* The device has room for 16 queues each way, and so have the tables. */
	a->num_rx_queues = min(a->num_tcs * a->num_qs_per_tc, AGNIC_MAX_QUEUES);
	// Each DMA engine gets its own set of transmit queues: 4 receive queues and 2 engines make 8,
	// while 16 and 2 are cut from 32 to 16.
	a->num_tx_queues = min(a->num_rx_queues * a->num_dma_engines, AGNIC_MAX_QUEUES);
	// Needs both final counts, and must come before registration, because the statistics callbacks
	// follow the ring pointers without a NULL check.
	agnic_map_rings_to_vectors(a);
	agnic_info(a, "Multiqueue %s: Rx Queue count = %u, Tx Queue count = %u\n",
		   a->num_rx_queues > 1 ? "Enabled" : "Disabled", a->num_rx_queues,
		   a->num_tx_queues);
	agnic_info(a, "Multiqueue DMA %s: DMA count = %u\n",
		   a->num_dma_engines > 1 ? "Enabled" : "Disabled", a->num_dma_engines);

	dev->min_mtu = ETH_MIN_MTU;
	dev->mtu = dev->max_mtu;
	// register_netdev replaces the %d with the first free number.
	strscpy(dev->name, "mv-pcimux%d", sizeof(dev->name));
	err = register_netdev(dev);
	if (err)
		goto err_poll;
	netif_carrier_off(dev);
	// Must follow registration, since the counter names contain the final device name. A failure
	// skips agnic_ethtool_release: the init has either cleaned up already or found names it does
	// not own.
	err = agnic_ethtool_init(dev);
	if (err)
		goto err_unreg;
	if (agnic_set_xps(a)) {
		err = -ENOMEM;
		goto err_ethtool;
	}
	if (a->msg_enable & NETIF_MSG_PROBE)
		agnic_info(a, "Derided GIU-NIC Network Adapter\n");
	return 0;

// The labels fall through, so each one undoes its own step and all the earlier ones.
err_ethtool:
	agnic_ethtool_release();
err_unreg:
	unregister_netdev(dev);
err_poll:
	a->features &= ~AGNIC_F_MGMT_READY;
	agnic_irqpoll_stop(a);
err_mgmt:
	// Repeated for the case where polling failed to start and the label above was skipped.
	a->features &= ~AGNIC_F_MGMT_READY;
err_notif:
	agnic_free_ring_resources(a, &a->notif_ring);
err_cmd:
	agnic_free_ring_resources(a, &a->cmd_ring);
err_irq:
	agnic_clear_interrupt_scheme(a);
err_idx:
	a->ring_idx = NULL;
	return err;
}

// Takes down a registered device. Work that can still use the rings ends first, then ring memory
// goes, then the vectors holding the ring records, and last the net device that contains the
// adapter.
static void agnic_net_remove(struct agnic_adapter *a)
{
	struct net_device *dev = a->netdev;

	// The timer and the work are touched only if they were set up; the sync calls wait for a
	// running handler to finish.
	if (a->ka_setup) {
		timer_delete_sync(&a->ka_timer);
		cancel_work_sync(&a->ka_work);
	}
	agnic_ethtool_release();
	// Unregistering closes an interface that is still up, so the stop handler runs here. The
	// management rings and their polling must therefore still be alive.
	unregister_netdev(dev);
	a->features &= ~AGNIC_F_MGMT_READY;
	agnic_free_bpool_buffers(a);
	agnic_info(a, "%s - Not implemented.\n", "agnic_destroy_hw_queues");
	agnic_free_dbell_irqs(a);
	agnic_free_bpools(a);
	// Before the vectors are cleared, because the ring records are stored inside them.
	agnic_free_data_rings(a);
	// Polling has to end before the command and notification rings are freed.
	agnic_irqpoll_stop(a);
	agnic_free_ring_resources(a, &a->cmd_ring);
	agnic_free_ring_resources(a, &a->notif_ring);
	agnic_mc_list_free(a);
	agnic_clear_interrupt_scheme(a);
	// Last, because the adapter is the net device's private area and is gone after this.
	free_netdev(dev);
}

static void agnic_netdev_setup(struct net_device *dev)
{
	ether_setup(dev);
}

static int __init agnic_init_module(void)
{
	struct facility_bar_map map;
	struct agnic_adapter *a;
	struct net_device *dev;
	struct vuvaza_dev *vdev;
	struct device *pf;
	int giu, err;
	u64 off;

	giu = mv_get_facility_handle("giu");
	if (giu < 0) {
		pr_err("agnic: get giu facility handle failed %d\n", giu);
		return giu;
	}
	err = mv_get_bar_mem_map(giu, &map);
	if (!err && (!map.va || map.size < MGMT_AREA_SIZE))
		err = -EFAULT;
	if (err) {
		pr_err("agnic: barmap failed %d\n", err);
		return err;
	}
	err = mv_pci_get_dma_dev(giu, 0, &pf);
	if (err) {
		pr_err("agnic: get device failed %d\n", err);
		return err;
	}
	vdev = dev_get_drvdata(pf);
	if (!vdev)
		return -ENODEV;
	// Only one NIC can be bound to the function; a second attempt stops before anything is written
	// to the window.
	if (vdev->host_nic_ndev) {
		dev_err(pf, "agnic: Error: driver probed already\n");
		return -EFAULT;
	}
	if (dev_is_pci(pf) && pci_find_ext_capability(to_pci_dev(pf), PCI_EXT_CAP_ID_SRIOV)) {
		static const int bars[] = { 0, 2 };
		int i;

		/* The NPU finds its first VF's BAR0 and BAR2 windows by these offsets. */
		for (i = 0; i < ARRAY_SIZE(bars); i++) {
			err = mv_get_bar_vf_off(bars[i], &off);
			if (err) {
				dev_err(pf, "agnic: Error: Failed to get BAR%d VF offset\n",
					bars[i]);
				return err;
			}
			// Two 32-bit writes, low half first, so the 64-bit value does not reach the device in
			// one access.
			lo_hi_writeq(off, map.va + (bars[i] ? MGMT_VF_BAR2 : MGMT_VF_BAR0));
			dev_info(pf, "agnic: First VF offset on BAR%d is %#llx\n", bars[i], off);
		}
	} else {
		dev_warn(pf, "agnic: Warn: SR-IOV capability extension not found!\n");
	}

	// The private area comes zeroed, so counters, flags and pointers not set below start at 0 or
	// NULL. The name is a placeholder that the probe replaces.
	dev = alloc_netdev_mqs(sizeof(*a), "mux_dev", NET_NAME_UNKNOWN, agnic_netdev_setup,
			       AGNIC_MAX_QUEUES, AGNIC_MAX_QUEUES);
	if (!dev) {
		dev_err(pf, "agnic: Error: alloc_netdev failed");
		return -ENOMEM;
	}
	SET_NETDEV_DEV(dev, pf);
	// Published before the probe, so the failure path has to reset it before the net device is
	// freed.
	vdev->host_nic_ndev = dev;
	a = netdev_priv(dev);
	a->netdev = dev;
	a->giu = giu;
	a->pdev = pf;
	a->mgmt = (void __iomem *)map.va;
	a->win_size = map.size;
	// Zero is a valid CPU number, so -1 stands for no CPU.
	a->mgmt_cpu = -1;
	INIT_LIST_HEAD(&a->mc_list);
	a->acquire_msix = agnic_pci_acquire_msix_vectors;
	a->disable_msix = agnic_pci_disable_msix;
	a->enable_msix = agnic_pci_enable_msix;
	a->irq_enable = agnic_pci_irq_enable;
	a->irq_disable = agnic_pci_irq_disable;
	a->xmit_notify = agnic_xmit_notify;

	err = agnic_mgmt_custom_init();
	if (!err)
		err = agnic_net_probe(a);
	if (err) {
		dev_err(pf, "agnic: Error: netdev init failed (%d)\n", err);
		// Also runs when agnic_mgmt_custom_init itself failed, so the exit function must cope with
		// that.
		agnic_mgmt_custom_exit();
		vdev->host_nic_ndev = NULL;
		free_netdev(dev);
		return err;
	}
	dev_info(pf, "agnic: %s: driver init done\n", dev->name);
	return 0;
}

static void __exit agnic_cleanup_module(void)
{
	struct vuvaza_dev *vdev;
	struct device *pf;
	int giu, err;

	giu = mv_get_facility_handle("giu");
	if (giu < 0) {
		pr_err("agnic: get agnic facility handle failed %d\n", giu);
		return;
	}
	err = mv_pci_get_dma_dev(giu, 0, &pf);
	if (err) {
		pr_err("agnic: get agnic facility device failed %d\n", err);
		return;
	}
	vdev = dev_get_drvdata(pf);
	// Without a recorded net device only the custom message state is torn down.
	if (vdev && vdev->host_nic_ndev) {
		agnic_net_remove(netdev_priv(vdev->host_nic_ndev));
		// Cleared because the net device was just freed, and a later load would otherwise take it
		// for a bound NIC.
		vdev->host_nic_ndev = NULL;
	}
	agnic_mgmt_custom_exit();
	dev_info(pf, "agnic: driver removed\n");
}

module_init(agnic_init_module);
module_exit(agnic_cleanup_module);
MODULE_LICENSE("GPL");
MODULE_VERSION("1");
MODULE_DESCRIPTION("Vuvaza AGNIC Driver");
