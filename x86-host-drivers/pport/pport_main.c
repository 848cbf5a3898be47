// SPDX-License-Identifier: GPL-2.0
/*
 * phys_port module start and stop, the per-namespace proc files and the "pport" link type.
 */
#include <linux/module.h>
#include <linux/netdevice.h>
#include <linux/etherdevice.h>
#include <linux/if_link.h>
#include <linux/proc_fs.h>
#include <linux/seq_file.h>
#include <net/net_namespace.h>
#include <net/netns/generic.h>
#include <net/rtnetlink.h>
#include "compat.h"
#include "pport_priv.h"

// Registers the "pport" rtnetlink link type and gives its devices a view in proc. Loading sets up
// the per-namespace state, the notifier and the work queue before the link type, since from then
// on user space can create devices. A create request passes pport_validate, then pport_newlink,
// which finds the parent, fills the private area and hands over to pport_register_common. Device
// entries and the name type go through the initial namespace's state, whatever namespace the
// device is in.
unsigned int pport_net_id;
struct workqueue_struct *pport_wq;

/* ---- proc files ---- */

static struct pport_net *pport_init_net(void)
{
	// The pernet core assigns pport_net_id, so this lookup works only once register_pernet_subsys
	// has succeeded.
	return net_generic(&init_net, pport_net_id);
}

u16 pport_name_type(void)
{
	return pport_init_net()->name_type;
}

// Indexed by the PPORT_NAME_TYPE_ values. A new type needs its string at the matching index, or
// pport_config_show prints UNKNOWN for it.
static const char *const pport_name_types[] = {
	"PPORT_NAME_TYPE_PLUS_PORT_ID",
	"PPORT_NAME_TYPE_PLUS_ALPHA_NUM",
};

static int pport_config_show(struct seq_file *seq, void *v)
{
	u16 type = pport_name_type();
	struct net_device *dev;

	seq_puts(seq, "PORT Dev name\t | PORT_ID\n");
	seq_printf(seq, "Name-Type: %s\n",
		   type < ARRAY_SIZE(pport_name_types) ? pport_name_types[type] : "UNKNOWN");
	// The RCU read lock keeps listed devices from being freed during the walk, so nothing inside
	// the loop may sleep.
	rcu_read_lock();
	for_each_netdev_rcu(&init_net, dev)
	{
		struct pport_dev_priv *p;

		// Another driver's private area has a different layout, so this test must come before
		// netdev_priv is read as pport_dev_priv.
		if (!is_pport_dev(dev))
			continue;
		p = netdev_priv(dev);
		seq_printf(seq, "%-15s| %.4x  | %s\n", dev->name, p->id, p->real_dev->name);
	}
	rcu_read_unlock();
	return 0;
}

static int pport_dev_show(struct seq_file *seq, void *v)
{
	// This is the pointer pport_proc_add_dev stored. No reference is taken here, so the entry has
	// to be removed before the device is freed.
	struct net_device *dev = seq->private;
	struct pport_dev_priv *p = netdev_priv(dev);
	struct rtnl_link_stats64 st;
	const struct rtnl_link_stats64 *s = dev_get_stats(dev, &st);

	seq_printf(seq, "%s  VID: %.4x\t dev->priv_flags: %llx\n", dev->name, p->id,
		   (unsigned long long)dev->priv_flags);
	seq_printf(seq, "%30s %12llu\n", "total frames received", s->rx_packets);
	seq_printf(seq, "%30s %12llu\n", "total bytes  received", s->rx_bytes);
	seq_printf(seq, "%30s %12llu\n", "total dropped recv frames", s->rx_dropped);
	seq_puts(seq, "\n");
	seq_printf(seq, "%30s %12llu\n", "total frames transmitted", s->tx_packets);
	seq_printf(seq, "%30s %12llu\n", "total bytes  transmitted", s->tx_bytes);
	seq_printf(seq, "%30s %12llu\n", "total dropped xmit frames", s->tx_dropped);
	seq_printf(seq, "Parent Device: %s\n", p->real_dev->name);
	return 0;
}

int pport_proc_add_dev(struct net_device *dev)
{
	struct pport_dev_priv *p = netdev_priv(dev);
	struct pport_net *pn = pport_init_net();

	// That name belongs to the file pport_net_init creates in the same directory.
	if (!strcmp(dev->name, "config"))
		return -EINVAL;
	p->proc_entry = proc_create_single_data(dev->name, 0600, pn->proc_dir, pport_dev_show, dev);
	return p->proc_entry ? 0 : -ENOBUFS;
}

void pport_proc_del_dev(struct net_device *dev)
{
	struct pport_dev_priv *p = netdev_priv(dev);

	// proc_remove accepts NULL and waits for readers still inside pport_dev_show. Clearing the
	// pointer afterwards makes a second call harmless.
	proc_remove(p->proc_entry);
	p->proc_entry = NULL;
}

static int __net_init pport_net_init(struct net *net)
{
	struct pport_net *pn = net_generic(net, pport_net_id);

	pn->name_type = PPORT_NAME_TYPE_PLUS_ALPHA_NUM;
	pn->proc_dir = proc_net_mkdir(net, "pport", net->proc_net);
	if (pn->proc_dir)
		pn->proc_config =
			proc_create_single("config", 0600, pn->proc_dir, pport_config_show);
	// Pernet memory starts zeroed, so proc_config is still NULL when the directory could not be
	// made, and one test covers both failures.
	if (!pn->proc_config) {
		pr_err("phys_port: can't create entry in proc filesystem!\n");
		proc_remove(pn->proc_dir);
		pn->proc_dir = NULL;
		return -ENOBUFS;
	}
	return 0;
}

static void __net_exit pport_net_exit(struct net *net)
{
	struct pport_net *pn = net_generic(net, pport_net_id);

	proc_remove(pn->proc_config);
	proc_remove(pn->proc_dir);
}

static struct pernet_operations pport_net_ops = {
	.init = pport_net_init,
	.exit = pport_net_exit,
	.id = &pport_net_id,
	.size = sizeof(struct pport_net),
};

/* ---- link type "pport" ---- */

static const struct nla_policy pport_policy[IFLA_PPORT_MAX + 1] = {
	[IFLA_PPORT_ID] = { .type = NLA_U16 },
	[IFLA_PPORT_FLAGS] = { .len = sizeof(struct ifla_pport_flags) },
	[IFLA_PPORT_RES3] = { .type = NLA_NESTED },
	[IFLA_PPORT_RES4] = { .type = NLA_NESTED },
	[IFLA_PPORT_RES5] = { .type = NLA_U16 },
};

static int pport_validate(struct nlattr *tb[], struct nlattr *data[],
			  struct netlink_ext_ack *extack)
{
	if (tb[IFLA_ADDRESS]) {
		if (nla_len(tb[IFLA_ADDRESS]) != ETH_ALEN)
			return -EINVAL;
		if (!is_valid_ether_addr(nla_data(tb[IFLA_ADDRESS])))
			return -EADDRNOTAVAIL;
	}
	if (!data)
		return -EINVAL;
	if (data[IFLA_PPORT_FLAGS]) {
		const struct ifla_pport_flags *f = nla_data(data[IFLA_PPORT_FLAGS]);

		// A bit is refused only if it is both set and selected by the mask; an unknown bit outside
		// the mask passes here.
		if ((f->flags & f->mask) & ~PPORT_FLAG_LOOSE_BINDING)
			return -EINVAL;
	}
	return 0;
}

static int pport_apply_flags(struct net_device *dev, struct nlattr *data[])
{
	struct pport_dev_priv *p = netdev_priv(dev);
	const struct ifla_pport_flags *f;

	if (!data || !data[IFLA_PPORT_FLAGS])
		return 0;
	f = nla_data(data[IFLA_PPORT_FLAGS]);
	if (f->mask & ~PPORT_FLAG_LOOSE_BINDING)
		return 0;
	// Bits in the mask come from the request and the rest keep their value: a mask of
	// PPORT_FLAG_LOOSE_BINDING with flags 0 clears just that bit.
	p->flags = (f->flags & f->mask) | (p->flags & ~f->mask);
	return 0;
}

static int pport_newlink(struct net *src_net, struct net_device *dev, struct nlattr *tb[],
			 struct nlattr *data[], struct netlink_ext_ack *extack)
{
	struct net_device *real;
	u16 id;

	if (!data || !data[IFLA_PPORT_ID])
		return -EINVAL;
	if (!tb[IFLA_LINK])
		return -EINVAL;
	// The index is resolved in src_net. The lookup takes no reference and relies on the RTNL lock
	// that rtnetlink holds around newlink.
	real = __dev_get_by_index(src_net, nla_get_u32(tb[IFLA_LINK]));
	if (!real)
		return -ENODEV;
	id = nla_get_u16(data[IFLA_PPORT_ID]);
	// An id can be used once per parent, while the same id on two parents is no conflict.
	if (pport_find_dev(real, id))
		return -EEXIST;

	// Has to run before pport_apply_flags, which merges the requested bits into flags already in
	// the private area.
	pport_priv_init(dev, real, id, 0);
	// Without IFLA_MTU the parent's value is inherited. Otherwise rtnetlink has already stored the
	// request in dev->mtu, and it may not exceed the parent's: 9000 over a parent at 1500 fails.
	if (!tb[IFLA_MTU])
		dev->mtu = real->mtu;
	else if (dev->mtu > real->mtu)
		return -EINVAL;
	pport_apply_flags(dev, data);
	return pport_register_common(dev, extack);
}

static int pport_changelink(struct net_device *dev, struct nlattr *tb[], struct nlattr *data[],
			    struct netlink_ext_ack *extack)
{
	return pport_apply_flags(dev, data);
}

static size_t pport_get_size(const struct net_device *dev)
{
	return 28;
}

static int pport_fill_info(struct sk_buff *skb, const struct net_device *dev)
{
	const struct pport_dev_priv *p = netdev_priv(dev);
	// The full mask marks each flag bit as reported. The attribute is left out when no flag is
	// set.
	struct ifla_pport_flags f = { .flags = p->flags, .mask = 0xffffffff };

	if (nla_put_u16(skb, IFLA_PPORT_ID, p->id))
		return -EMSGSIZE;
	if (p->flags && nla_put(skb, IFLA_PPORT_FLAGS, sizeof(f), &f))
		return -EMSGSIZE;
	return 0;
}

static struct net *pport_get_link_net(const struct net_device *dev)
{
	return &init_net;
}

struct rtnl_link_ops pport_link_ops __read_mostly = {
	.kind = "pport",
	.priv_size = sizeof(struct pport_dev_priv),
	.setup = pport_setup,
	.maxtype = IFLA_PPORT_MAX,
	.policy = pport_policy,
	.validate = pport_validate,
	.newlink = pport_newlink,
	.changelink = pport_changelink,
	.dellink = unregister_pport_dev,
	.get_size = pport_get_size,
	.fill_info = pport_fill_info,
	.get_link_net = pport_get_link_net,
};

/* ---- module ---- */

static int __init pport_init(void)
{
	int err;

	pr_info("phys_port: %s v%s\n", PPORT_DRV_NAME, PPORT_DRV_VERSION);
	err = register_pernet_subsys(&pport_net_ops);
	if (err)
		return err;
	err = pport_notifier_init();
	if (err)
		goto err_pernet;
	/* The work queue exists before the first pport can be made. */
	pport_wq = alloc_ordered_workqueue("phys_port", WQ_MEM_RECLAIM);
	if (!pport_wq) {
		err = -ENOMEM;
		goto err_notifier;
	}
	err = rtnl_link_register(&pport_link_ops);
	if (err)
		goto err_wq;
	return 0;

// The labels undo the finished steps in reverse order, and a failing step jumps to the label that
// undoes the one before it.
err_wq:
	destroy_workqueue(pport_wq);
err_notifier:
	pport_notifier_exit();
err_pernet:
	unregister_pernet_subsys(&pport_net_ops);
	return err;
}

static void __exit pport_exit(void)
{
	// Deletes the remaining pports through dellink, so it goes first, while the notifier, the proc
	// directories and the work queue still exist.
	rtnl_link_unregister(&pport_link_ops);
	pport_notifier_exit();
	unregister_pernet_subsys(&pport_net_ops);
	flush_workqueue(pport_wq);
	destroy_workqueue(pport_wq);
	// Waits for RCU callbacks already queued, which must not run after the module's code is
	// unloaded.
	rcu_barrier();
}

module_init(pport_init);
module_exit(pport_exit);
MODULE_LICENSE("GPL");
MODULE_DESCRIPTION(PPORT_DRV_NAME);
MODULE_VERSION(PPORT_DRV_VERSION);
MODULE_ALIAS_RTNL_LINK("pport");
