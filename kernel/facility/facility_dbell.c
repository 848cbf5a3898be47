// SPDX-License-Identifier: GPL-2.0
/*
 * Doorbells of the facilities: target-to-host doorbells are MSI-X vectors of the PF, handed
 * out in table order; host-to-target doorbells are 32-bit writes into the target registers
 * (BAR4) at addresses the NPU publishes in the handshake record. Also the host heartbeat.
 */
#include <linux/pci.h>
#include <linux/interrupt.h>
#include <linux/io.h>
#include <linux/io-64-nonatomic-lo-hi.h>
#include <linux/slab.h>
#include <linux/mutex.h>
#include "compat.h"
#include "facility_priv.h"

int facility_t2h_dbell_init(struct facility_conf *conf)
{
	struct pci_dev *pdev = to_pci_dev(conf->pf_dev);
	u32 total = 0, named = 0, i, k;
	int nvec = 0;

	for (i = 0; i < conf->fclts_nr; i++) {
		struct facility_info *f = &conf->fclts[i];
		u32 nr = facilities[i].t2h_dbell_nr;

		if (!nr)
			continue;
		f->t2h_dbell = kcalloc(nr, sizeof(*f->t2h_dbell), GFP_KERNEL);
		if (!f->t2h_dbell)
			return -ENOMEM;
		f->t2h_dbell_nr = nr;
		for (k = 0; k < nr; k++)
			f->t2h_dbell[k].vec = total + k;
		total += nr;
	}
	if (total) {
		nvec = pci_alloc_irq_vectors(pdev, total, total, PCI_IRQ_MSIX);
		if (nvec < 0) {
			dev_err(conf->pf_dev, "t2h %d dbell unavailable, err %d\n", total, nvec);
			return -EFAULT;
		}
		conf->msix_allocated = 1;
		if (nvec != total) {
			dev_err(conf->pf_dev, "t2h dbell requested %d, got %d\n", total, nvec);
			return -EFAULT;
		}
	}
	for (i = 0; i < conf->fclts_nr; i++) {
		struct facility_info *f = &conf->fclts[i];

		for (k = 0; k < f->t2h_dbell_nr; k++) {
			struct t2h_dbell *db = &f->t2h_dbell[k];

			snprintf(db->name, sizeof(db->name), "%.*s-db%d", 10, f->name, k);
			db->irq = pci_irq_vector(pdev, db->vec);
			dev_err(conf->pf_dev, "using t2h irq vec: %d\n", db->irq);
			named++;
		}
	}
	if (nvec != named)
		dev_err(conf->pf_dev, "%s nvec(%d) != dbell_nr(%d)\n", __func__, nvec, named);
	return 0;
}

/*
 * Doorbell interrupts the release freed for a user that still held them: the user's own free
 * that comes later finds its doorbell here and succeeds without touching the interrupt, which
 * may by then belong to a new configuration.
 */
struct t2h_dbell_orphan {
	int handle;
	u32 dbell;
	void *dev_id;
};

static struct t2h_dbell_orphan t2h_orphans[FACILITY_T2H_MAX];
static DEFINE_MUTEX(t2h_orphan_lock);

static void facility_t2h_orphan_add(int handle, u32 dbell, void *dev_id)
{
	int n;

	mutex_lock(&t2h_orphan_lock);
	for (n = 0; n < ARRAY_SIZE(t2h_orphans); n++) {
		if (!t2h_orphans[n].dev_id) {
			t2h_orphans[n] = (struct t2h_dbell_orphan){ handle, dbell, dev_id };
			break;
		}
	}
	mutex_unlock(&t2h_orphan_lock);
}

/* Forgets the orphan of this doorbell; with a dev_id, only when it matches. */
static bool facility_t2h_orphan_take(int handle, u32 dbell, void *dev_id)
{
	bool found = false;
	int n;

	mutex_lock(&t2h_orphan_lock);
	for (n = 0; n < ARRAY_SIZE(t2h_orphans); n++) {
		struct t2h_dbell_orphan *o = &t2h_orphans[n];

		if (o->dev_id && o->handle == handle && o->dbell == dbell &&
		    (!dev_id || o->dev_id == dev_id)) {
			o->dev_id = NULL;
			found = true;
		}
	}
	mutex_unlock(&t2h_orphan_lock);
	return found;
}

/* Frees the interrupts users still hold, so the vectors can go without leaking them. */
static void facility_t2h_dbell_free_held(struct facility_conf *conf)
{
	u32 i, k;

	for (i = 0; conf->fclts && i < conf->fclts_nr; i++) {
		struct facility_info *f = &conf->fclts[i];

		for (k = 0; k < f->t2h_dbell_nr; k++) {
			struct t2h_dbell *db = &f->t2h_dbell[k];

			if (!db->requested)
				continue;
			dev_warn(conf->pf_dev, "%s still requested at release, freed\n", db->name);
			irq_update_affinity_hint(db->irq, NULL);
			free_irq(db->irq, db->dev_id);
			facility_t2h_orphan_add(i, k, db->dev_id);
			db->requested = false;
		}
	}
}

void facility_t2h_dbell_release(struct facility_conf *conf)
{
	u32 i;

	facility_t2h_dbell_free_held(conf);
	if (conf->msix_allocated) {
		pci_free_irq_vectors(to_pci_dev(conf->pf_dev));
		conf->msix_allocated = 0;
	}
	for (i = 0; conf->fclts && i < conf->fclts_nr; i++) {
		kfree(conf->fclts[i].t2h_dbell);
		conf->fclts[i].t2h_dbell = NULL;
		conf->fclts[i].t2h_dbell_nr = 0;
	}
}

int facility_h2t_dbell_init(struct facility_conf *conf)
{
	u32 i;

	if (!conf->trgt_reg_addr.virt) {
		dev_err(conf->pf_dev, "trgt_reg_addr is NULL\n");
		return -EFAULT;
	}
	for (i = 0; i < conf->fclts_nr; i++) {
		struct facility_info *f = &conf->fclts[i];
		u32 nr = facilities[i].h2t_dbell_nr;

		if (!nr)
			continue;
		f->h2t_dbell = kcalloc(nr, sizeof(*f->h2t_dbell), GFP_KERNEL);
		if (!f->h2t_dbell)
			return -ENOMEM;
		f->h2t_dbell_nr = nr;
	}
	return 0;
}

void facility_h2t_dbell_release(struct facility_conf *conf)
{
	u32 i;

	for (i = 0; conf->fclts && i < conf->fclts_nr; i++) {
		kfree(conf->fclts[i].h2t_dbell);
		conf->fclts[i].h2t_dbell = NULL;
		conf->fclts[i].h2t_dbell_nr = 0;
	}
}

/*
 * Copies the doorbells the NPU has published into the host's table. An address from the NPU
 * becomes a pointer into BAR4 only when it is aligned and lies inside the mapping; any other
 * value counts as not published.
 */
void facility_h2t_dbell_worker(struct work_struct *work)
{
	struct facility_conf *conf =
		container_of(to_delayed_work(work), struct facility_conf, dbell_work);
	struct facility_handshake __iomem *hs = conf->handshake;
	u32 i, k, g = 0, missing = 0;

	if (!(readl(&hs->flags) & HS_H2T_PUBLISHED)) {
		schedule_delayed_work(&conf->dbell_work, FACILITY_DBELL_PERIOD);
		return;
	}
	for (i = 0; i < conf->fclts_nr; i++) {
		struct facility_info *f = &conf->fclts[i];

		for (k = 0; k < f->h2t_dbell_nr; k++, g++) {
			struct h2t_dbell *db = &f->h2t_dbell[k];
			u64 addr = lo_hi_readq(&hs->dbell[g].addr);

			if (!addr) {
				missing++;
				continue;
			}
			if (!IS_ALIGNED(addr, sizeof(u32)) ||
			    conf->trgt_reg_addr.size < sizeof(u32) ||
			    addr > conf->trgt_reg_addr.size - sizeof(u32)) {
				dev_warn_ratelimited(conf->pf_dev,
						     "facility %s dbell %d address %#llx outside "
						     "target registers\n",
						     f->name, k, addr);
				missing++;
				continue;
			}
			/* A sender that sees the address must also see its data. */
			WRITE_ONCE(db->data, readl(&hs->dbell[g].data));
			smp_wmb();
			WRITE_ONCE(db->addr, conf->trgt_reg_addr.virt + addr);
		}
	}
	if (!missing) {
		dev_info(conf->pf_dev,
			 "facility finished setting all %d Host => Target doorbells\n", g);
		return;
	}
	if (--conf->dbell_worker_remain == 0) {
		dev_err(conf->pf_dev, "h2t dbell worker stopped, missing %d total dbells %d\n",
			missing, g);
		return;
	}
	schedule_delayed_work(&conf->dbell_work, FACILITY_DBELL_PERIOD);
}

int mv_get_num_dbell(int handle, int direction, u32 *count)
{
	struct facility_conf *conf;
	struct facility_info *f;
	int ret;

	rcu_read_lock();
	ret = facility_conf_check(handle, &conf);
	if (!ret && !count)
		ret = -EINVAL;
	if (ret)
		goto out;
	f = &conf->fclts[handle];
	switch (direction) {
	case FACILITY_DBELL_T2H:
		*count = f->t2h_dbell_nr;
		break;
	case FACILITY_DBELL_H2T:
		*count = f->h2t_dbell_nr;
		break;
	default:
		ret = -EINVAL;
	}
out:
	rcu_read_unlock();
	return ret;
}
EXPORT_SYMBOL_GPL(mv_get_num_dbell);

int mv_get_msi_id(int handle, u32 dbell, u32 *msi_id)
{
	struct facility_conf *conf;
	struct facility_info *f;
	int ret;

	if (!msi_id)
		return -EINVAL;
	rcu_read_lock();
	ret = facility_conf_check(handle, &conf);
	if (ret)
		goto out;
	f = &conf->fclts[handle];
	if (dbell >= f->t2h_dbell_nr) {
		dev_err(conf->pf_dev, "facility %s dbell %d invalid\n", f->name, dbell);
		ret = -EINVAL;
	} else if (!f->t2h_dbell[dbell].irq) {
		dev_err(conf->pf_dev, "facility %s dbell %d is not set\n", f->name, dbell);
		ret = -EAGAIN;
	} else {
		*msi_id = f->t2h_dbell[dbell].vec;
	}
out:
	rcu_read_unlock();
	return ret;
}
EXPORT_SYMBOL_GPL(mv_get_msi_id);

/*
 * Shared look-up of the interrupt calls. Their users hold the interrupts they request, and
 * must free them before the configuration is released, so the result outlives no release.
 */
static int facility_t2h_dbell_get(int handle, u32 dbell, struct facility_info **fp,
				  struct t2h_dbell **dbp)
{
	struct facility_conf *conf = READ_ONCE(fclts_conf);
	struct facility_info *f;

	if (!conf || !READ_ONCE(conf->conf_done)) {
		if (conf)
			dev_err(conf->pf_dev, "free_dbell_irq !conf_done\n");
		else
			pr_err("free_dbell_irq !conf_done\n");
		return -EAGAIN;
	}
	if (handle < 0 || handle >= conf->fclts_nr)
		return -ENOENT;
	f = &conf->fclts[handle];
	if (dbell >= f->t2h_dbell_nr) {
		dev_err(conf->pf_dev, "Invalid dbell %d for facility %s\n", dbell, f->name);
		return -EINVAL;
	}
	*fp = f;
	*dbp = &f->t2h_dbell[dbell];
	return 0;
}

int mv_request_dbell_irq(int handle, u32 dbell, irq_handler_t handler, void *dev_id,
			 const struct cpumask *affinity)
{
	struct facility_info *f;
	struct t2h_dbell *db;
	int ret = facility_t2h_dbell_get(handle, dbell, &f, &db);

	if (ret)
		return ret;
	/* Requested disabled: the handler must not run before the user enables it. */
	ret = request_irq(db->irq, handler, IRQF_NO_AUTOEN, db->name, dev_id);
	if (ret) {
		dev_err(f->conf->pf_dev, "request dbell irq facility %s dbell %d err %d\n", f->name,
			dbell, ret);
		return ret;
	}
	if (affinity)
		irq_update_affinity_hint(db->irq, affinity);
	db->dev_id = dev_id;
	db->requested = true;
	facility_t2h_orphan_take(handle, dbell, NULL);
	dev_info(f->conf->pf_dev, "%s request_irq = %d\n", db->name, db->irq);
	return 0;
}
EXPORT_SYMBOL_GPL(mv_request_dbell_irq);

/* Enable, disable and disable-without-waiting differ only in the interrupt call. */
static int facility_t2h_dbell_irq_op(int handle, u32 dbell, void (*op)(unsigned int irq))
{
	struct facility_info *f;
	struct t2h_dbell *db;
	int ret = facility_t2h_dbell_get(handle, dbell, &f, &db);

	if (ret)
		return ret;
	op(db->irq);
	return 0;
}

int mv_dbell_enable(int handle, u32 dbell)
{
	return facility_t2h_dbell_irq_op(handle, dbell, enable_irq);
}
EXPORT_SYMBOL_GPL(mv_dbell_enable);

int mv_dbell_disable(int handle, u32 dbell)
{
	return facility_t2h_dbell_irq_op(handle, dbell, disable_irq);
}
EXPORT_SYMBOL_GPL(mv_dbell_disable);

int mv_dbell_disable_nosync(int handle, u32 dbell)
{
	return facility_t2h_dbell_irq_op(handle, dbell, disable_irq_nosync);
}
EXPORT_SYMBOL_GPL(mv_dbell_disable_nosync);

int mv_free_dbell_irq(int handle, u32 dbell, void *dev_id)
{
	struct facility_info *f;
	struct t2h_dbell *db;
	int ret;

	/* Already freed when the configuration went away under the user. */
	if (facility_t2h_orphan_take(handle, dbell, dev_id))
		return 0;
	ret = facility_t2h_dbell_get(handle, dbell, &f, &db);
	if (ret)
		return ret;
	/* free_irq() warns about a hint left behind. */
	irq_update_affinity_hint(db->irq, NULL);
	free_irq(db->irq, dev_id);
	db->requested = false;
	dev_info(f->conf->pf_dev, "free_irq = %d\n", db->irq);
	return 0;
}
EXPORT_SYMBOL_GPL(mv_free_dbell_irq);

int mv_send_dbell(int handle, u32 dbell)
{
	struct facility_conf *conf;
	struct facility_info *f;
	void __iomem *addr;
	int ret;

	rcu_read_lock();
	ret = facility_conf_check(handle, &conf);
	if (ret)
		goto out;
	f = &conf->fclts[handle];
	if (dbell >= f->h2t_dbell_nr) {
		dev_err(conf->pf_dev, "facility %s dbell %d invalid\n", f->name, dbell);
		ret = -EINVAL;
		goto out;
	}
	addr = READ_ONCE(f->h2t_dbell[dbell].addr);
	if (!addr) {
		dev_err(conf->pf_dev, "facility %s dbell %d is not set\n", f->name, dbell);
		ret = -EAGAIN;
		goto out;
	}
	smp_rmb();
	writel(READ_ONCE(f->h2t_dbell[dbell].data), addr);
out:
	rcu_read_unlock();
	return ret;
}
EXPORT_SYMBOL_GPL(mv_send_dbell);

void mv_facility_host_is_alive(int handle)
{
	struct facility_conf *conf;
	struct facility_handshake __iomem *hs;

	rcu_read_lock();
	if (!facility_conf_check(handle, &conf)) {
		hs = conf->handshake;
		writel(readl(&hs->flags) | HS_HOST_ALIVE, &hs->flags);
	}
	rcu_read_unlock();
}
EXPORT_SYMBOL_GPL(mv_facility_host_is_alive);

void vuvaza_pci_heartbeat_timeout(struct timer_list *t)
{
	struct vuvaza_dev *vdev = from_timer(vdev, t, heartbeat_timer);

	mv_facility_host_is_alive(vdev->ctrl_handle);
	mod_timer(&vdev->heartbeat_timer, jiffies + VUVAZA_HEARTBEAT_PERIOD);
}
