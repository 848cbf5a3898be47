// SPDX-License-Identifier: GPL-2.0
/*
 * Pport devices and their bookkeeping: the per-real-device id table, making and removing
 * pports, backend tables and custom extensions, the link-event work and the netdevice
 * notifier.
 */
#include <linux/module.h>
#include <linux/netdevice.h>
#include <linux/etherdevice.h>
#include <linux/rtnetlink.h>
#include <linux/slab.h>
#include "compat.h"
#include "pport_priv.h"

// Maps ids on a real network device to the pports stacked on it, and carries device state between
// the two. A real device with at least one referenced id has a record on this list, holding
// refcounted id entries and slot groups that lead from an id straight to its pport.
// register_pport_device enters a new pport in both, unregister_pport_dev takes it out, and the
// record goes with its last id. Changes need RTNL while frame lookups run under RCU, so a record
// is linked only once filled and freed after a grace period. Backend operations are swapped while
// a pport is down, and a self-requeueing work item follows its link.
LIST_HEAD(pport_info_list);

/* True under RTNL; otherwise warns once and is false. */
#define PPORT_RTNL_HELD()                                                                          \
	({                                                                                         \
		bool __held = rtnl_is_locked();                                                    \
		WARN_ONCE(!__held, "RTNL: assertion failed at %s (%d)\n", "pport_dev", __LINE__);  \
		__held;                                                                            \
	})

/* ---- bookkeeping ---- */

struct pport_real_dev_info *pport_real_dev_info_find(const struct net_device *real_dev)
{
	struct pport_real_dev_info *info;

	// The walk is valid under either RTNL or an RCU read section, and the result may be used only
	// while that protection lasts.
	list_for_each_entry_rcu(info, &pport_info_list, list,
				lockdep_rtnl_is_held()) if (info->real_dev == real_dev) return info;
	return NULL;
}
EXPORT_SYMBOL(pport_real_dev_info_find);

static struct net_device *pport_slot_get(struct pport_real_dev_info *info, u16 id)
{
	// Groups are allocated on demand, so NULL here just means that no pport has yet used this id
	// range on the device.
	struct net_device __rcu **group = READ_ONCE(info->groups[pport_group(id)]);
	struct net_device *dev;

	if (!group)
		return NULL;
	dev = rcu_dereference_rtnl(group[pport_slot(id)]);
	// Different ids can map to one slot, so a filled slot is a match only when the pport in it
	// carries the full id asked for.
	if (dev && ((struct pport_dev_priv *)netdev_priv(dev))->id != id)
		return NULL;
	return dev;
}

/*
 * The pport with this id on the device a frame arrived on. Frames of an aggregated link
 * arrive on a slave while the pports sit on its master.
 */
struct net_device *pport_lookup_rcu(const struct net_device *real_dev, u16 id)
{
	struct pport_real_dev_info *info = pport_real_dev_info_find(real_dev);
	struct net_device *dev = info ? pport_slot_get(info, id) : NULL;
	struct net_device *master;

	// A pport directly on the receiving device wins; the master is tried only when the device has
	// no record or no pport with this id.
	if (dev)
		return dev;
	master = netdev_master_upper_dev_get_rcu((struct net_device *)real_dev);
	info = master ? pport_real_dev_info_find(master) : NULL;
	return info ? pport_slot_get(info, id) : NULL;
}

static struct pport_pid_entry *pport_pid_find(struct pport_real_dev_info *info, u16 id)
{
	struct pport_pid_entry *e;

	list_for_each_entry(e, &info->pid_list, list) if (e->id == id) return e;
	return NULL;
}

// Takes one reference on an id. A NULL dev records the id without a pport, and a later call with a
// device fills it in. Adding id 5 twice leaves one entry with refcnt 2 and nr_pids 1, so two
// pport_pid_del calls are needed to drop it.
int pport_pid_add(struct net_device *real_dev, struct net_device *dev, u16 id)
{
	struct pport_real_dev_info *info;
	struct pport_pid_entry *e;
	bool new_info = false;

	if (!PPORT_RTNL_HELD())
		return -1;
	info = pport_real_dev_info_find(real_dev);
	if (!info) {
		info = kzalloc(sizeof(*info), GFP_KERNEL);
		if (!info)
			return -ENOMEM;
		info->real_dev = real_dev;
		INIT_LIST_HEAD(&info->pid_list);
		// The new record stays off the global list until its first id entry exists. No reader can
		// have seen it before then, so the failure path below can use plain kfree.
		new_info = true;
	}
	e = pport_pid_find(info, id);
	if (e) {
		e->refcnt++;
		if (dev)
			e->dev = dev;
		return 0;
	}
	e = kzalloc(sizeof(*e), GFP_KERNEL);
	if (!e) {
		if (new_info)
			kfree(info);
		return -ENOMEM;
	}
	e->id = id;
	e->refcnt = 1;
	e->dev = dev;
	list_add_tail(&e->list, &info->pid_list);
	info->nr_pids++;
	if (new_info)
		list_add_rcu(&info->list, &pport_info_list);
	return 0;
}
EXPORT_SYMBOL(pport_pid_add);

// Runs after the grace period, when no RCU reader can still be following the record or its groups.
// Groups that were never allocated are NULL, which kfree accepts.
static void pport_info_free_rcu(struct rcu_head *head)
{
	struct pport_real_dev_info *info = container_of(head, struct pport_real_dev_info, rcu);
	int i;

	for (i = 0; i < PPORT_GROUPS; i++)
		kfree(info->groups[i]);
	kfree(info);
}

void pport_pid_del(struct net_device *real_dev, u16 id)
{
	struct pport_real_dev_info *info;
	struct pport_pid_entry *e;

	if (!PPORT_RTNL_HELD())
		return;
	info = pport_real_dev_info_find(real_dev);
	e = info ? pport_pid_find(info, id) : NULL;
	// An unknown id is ignored, and an entry with references left stays in place.
	if (!e || --e->refcnt)
		return;
	list_del(&e->list);
	kfree(e);
	// nr_pids counts distinct ids, not references, so the record is unlinked when its last id
	// entry goes.
	if (--info->nr_pids)
		return;
	list_del_rcu(&info->list);
	call_rcu(&info->rcu, pport_info_free_rcu);
}
EXPORT_SYMBOL(pport_pid_del);

// Looks only at the given device, without the fallback to a master that pport_lookup_rcu has.
struct net_device *pport_find_dev(struct net_device *real_dev, u16 id)
{
	struct pport_real_dev_info *info;

	if (!PPORT_RTNL_HELD())
		return NULL;
	info = pport_real_dev_info_find(real_dev);
	return info ? pport_slot_get(info, id) : NULL;
}
EXPORT_SYMBOL(pport_find_dev);

bool pport_uses_dev(const struct net_device *dev)
{
	struct pport_real_dev_info *info;

	// Without RTNL the count cannot be relied on, so the answer is the cautious one: in use.
	if (!PPORT_RTNL_HELD())
		return true;
	info = pport_real_dev_info_find(dev);
	// Counts registered pports, so a device with only ids recorded by pport_pid_add and no pport
	// on them gives false.
	return info && info->nr_pports;
}
EXPORT_SYMBOL(pport_uses_dev);

struct net_device *pport_dev_real_dev(const struct net_device *dev)
{
	struct net_device *real = ((struct pport_dev_priv *)netdev_priv(dev))->real_dev;

	// Pports can be stacked on pports; the walk goes down until it reaches a device that is not
	// one.
	while (is_pport_dev(real))
		real = ((struct pport_dev_priv *)netdev_priv(real))->real_dev;
	return real;
}
EXPORT_SYMBOL(pport_dev_real_dev);

u16 pport_dev_pport_id(const struct net_device *dev)
{
	return ((struct pport_dev_priv *)netdev_priv(dev))->id;
}
EXPORT_SYMBOL(pport_dev_pport_id);

/* ---- making and removing pports ---- */

void pport_priv_init(struct net_device *dev, struct net_device *real_dev, u16 id, u16 flags)
{
	struct pport_dev_priv *p = netdev_priv(dev);

	p->id = id;
	p->flags = flags;
	p->real_dev = real_dev;
	p->dev = dev;
	p->hw_ops = NULL;
	// Holds the address of the global pointer, not its value, so a default table registered or
	// cleared later also takes effect for pports that already exist.
	p->def_hw_ops = &pport_def_hw_ops;
	p->wq = pport_wq;
	INIT_DELAYED_WORK(&p->link_work, pport_link_work);
	INIT_WORK(&p->sync_rx_mode_work, pport_sync_rx_mode_work);
	mutex_init(&p->sync_rx_mode_mtx);
	INIT_LIST_HEAD(&p->mc_shadow);
	INIT_LIST_HEAD(&p->uc_shadow);
	p->msg_enable = NETIF_MSG_LINK;
	// Unknown speed and duplex matter later: pport_link_work keeps a fibre port's carrier off
	// until both have been learned.
	p->speed = SPEED_UNKNOWN;
	p->duplex = DUPLEX_UNKNOWN;
	// Allows one message per 250 jiffies; the flag set next holds the report of suppressed
	// messages back until the state is released.
	ratelimit_state_init(&p->pport_ratelimit_link_ksettings, 250, 1);
	ratelimit_set_flags(&p->pport_ratelimit_link_ksettings, RATELIMIT_MSG_ON_RELEASE);
	dev->rtnl_link_ops = &pport_link_ops;
}

int pport_register_common(struct net_device *dev, struct netlink_ext_ack *extack)
{
	struct pport_dev_priv *p = netdev_priv(dev);
	struct net_device *real = p->real_dev;
	unsigned int g = pport_group(p->id), s = pport_slot(p->id);
	struct pport_real_dev_info *info;
	struct net_device __rcu **group;
	int err;

	/* Ids that share a slot cannot both have a pport on one real device. */
	info = pport_real_dev_info_find(real);
	if (info && info->groups[g] && rtnl_dereference(info->groups[g][s]))
		return -EEXIST;

	err = pport_pid_add(real, dev, p->id);
	if (err)
		return err;
	// Looked up again because pport_pid_add may just have created the record. The reference taken
	// there ensures it exists here.
	info = pport_real_dev_info_find(real);
	if (!info->groups[g]) {
		group = kcalloc(PPORT_GROUP_SLOTS, sizeof(*group), GFP_KERNEL);
		if (!group) {
			pport_pid_del(real, p->id);
			return -ENOBUFS;
		}
		// The release store makes the zeroed slots visible before the group pointer, so a
		// concurrent pport_slot_get cannot read uninitialised slots. The group then stays until
		// the whole record is freed.
		smp_store_release(&info->groups[g], group);
	}
	err = register_netdevice(dev);
	if (err) {
		pport_pid_del(real, p->id);
		return err;
	}
	err = netdev_upper_dev_link(real, dev, extack);
	if (err) {
		unregister_netdevice(dev);
		pport_pid_del(real, p->id);
		return err;
	}
	// The pport keeps a raw pointer to the real device, so it holds a reference that
	// unregister_pport_dev drops as its last step.
	dev_hold(real);
	netif_stacked_transfer_operstate(real, dev);
	linkwatch_fire_event(dev);
	// Filled only after registration and linking have succeeded, so frame lookups cannot find a
	// pport that is still being set up.
	rcu_assign_pointer(info->groups[g][s], dev);
	info->nr_pports++;
	return 0;
}

// The default style prints the id in hex, so 0xc123 gives "pport_c123". In the other style, ids
// without bit 15 print their low byte: 0x0005 gives "pport_l5". With bit 15 set the fields are
// split out: 0xc123 has low five bits 3, next three bits 1, bit 14 set and bits 8 to 13 equal to
// 1, giving "pport_l3s1t1".
static void pport_dev_name(char *name, u16 id)
{
	if (pport_name_type() != PPORT_NAME_TYPE_PLUS_ALPHA_NUM)
		snprintf(name, IFNAMSIZ, "pport_%.4x", id);
	else if (!(id & 0x8000))
		snprintf(name, IFNAMSIZ, "pport_l%d", id & 0xff);
	else
		snprintf(name, IFNAMSIZ, "pport_l%ds%d%c%d", id & 0x1f, (id >> 5) & 7,
			 id & 0x4000 ? 't' : 'p', (id >> 8) & 0x3f);
}

int register_pport_device(struct net_device *real_dev, u16 id)
{
	struct pport_dev_priv *p;
	struct net_device *dev;
	char name[IFNAMSIZ];
	int err;

	if (!PPORT_RTNL_HELD())
		return -1;
	if (pport_find_dev(real_dev, id))
		return -EEXIST;
	pport_dev_name(name, id);
	dev = alloc_netdev_mqs(sizeof(struct pport_dev_priv), name, NET_NAME_UNKNOWN, pport_setup,
			       1, 1);
	if (!dev)
		return -ENOBUFS;
	pport_priv_init(dev, real_dev, id, PPORT_FLAG_LOOSE_BINDING);
	// Starts at the real device's MTU but no higher than 1500: 9000 gives 1500, while 1400 stays
	// 1400.
	dev->mtu = min_t(unsigned int, real_dev->mtu, ETH_DATA_LEN);

	err = pport_register_common(dev, NULL);
	if (err) {
		/* Once registration began, unregistering frees the device. */
		if (dev->reg_state == NETREG_UNINITIALIZED || !dev->needs_free_netdev)
			free_netdev(dev);
		return err;
	}
	p = netdev_priv(dev);
	// The pport shares the real device's receive queue array from here on. Its own allocation is
	// kept in own_rx because it must be put back before the pport is freed.
	p->own_rx = dev->_rx;
	dev->_rx = real_dev->_rx;
	return 0;
}
EXPORT_SYMBOL(register_pport_device);

void unregister_pport_dev(struct net_device *dev, struct list_head *kill_list)
{
	struct pport_dev_priv *p = netdev_priv(dev);
	struct net_device *real;
	struct pport_real_dev_info *info;
	struct net_device __rcu **group;
	struct pport_pid_entry *e;

	if (!PPORT_RTNL_HELD())
		return;
	if (!is_pport_dev(dev)) {
		netdev_warn(dev, "is not a pport, skipping netdev unregister\n");
		return;
	}
	real = p->real_dev;
	// Waits for a running sync to finish before the shadow lists are freed, since that work could
	// otherwise still be using them.
	cancel_work_sync(&p->sync_rx_mode_work);
	pport_free_shadow_lists(p);
	info = pport_real_dev_info_find(real);
	if (!info) {
		netdev_err(dev, "pport_dev is an orphan, can't unregister\n");
		return;
	}
	info->nr_pports--;
	group = info->groups[pport_group(p->id)];
	// Clears the slot only if it holds this very device, so that new lookups stop finding the
	// pport before it is unregistered.
	if (group && rtnl_dereference(group[pport_slot(p->id)]) == dev)
		RCU_INIT_POINTER(group[pport_slot(p->id)], NULL);
	netdev_upper_dev_unlink(real, dev);
	// Puts the pport's own queue array back, so that freeing the device releases that one and not
	// the array belonging to the real device.
	if (p->own_rx) {
		dev->_rx = p->own_rx;
		p->own_rx = NULL;
	}
	// With a kill_list the device is only queued and the caller must finish the batch; with NULL
	// it is unregistered at once. Its memory outlives this function either way, so p may still be
	// read below.
	unregister_netdevice_queue(dev, kill_list);
	// Other references may keep the id entry alive, so its device pointer is cleared first; the
	// notifier would otherwise follow it to a freed pport. The pport_pid_del call may free both
	// entry and record, so neither is touched afterwards.
	e = pport_pid_find(info, p->id);
	if (e && e->dev == dev)
		e->dev = NULL;
	pport_pid_del(real, p->id);
	dev_put(real);
}
EXPORT_SYMBOL(unregister_pport_dev);

/* ---- backend tables ---- */

void register_pport_def_hw_ops(const struct pport_hw_ops *ops)
{
	WRITE_ONCE(pport_def_hw_ops, ops);
}
EXPORT_SYMBOL(register_pport_def_hw_ops);

int unregister_pport_def_hw_ops(void)
{
	WRITE_ONCE(pport_def_hw_ops, NULL);
	return 0;
}
EXPORT_SYMBOL(unregister_pport_def_hw_ops);

#define PPORT_CSUM_FEATURES (NETIF_F_IP_CSUM | NETIF_F_HW_CSUM | NETIF_F_IPV6_CSUM | NETIF_F_RXCSUM)

// Translates backend bits to feature flags: bit 0 is receive checksum and bit 1 is transmit
// checksum, so 3 gives both.
static netdev_features_t pport_csum_bits_to_features(u32 bits)
{
	netdev_features_t f = 0;

	if (bits & 1)
		f |= NETIF_F_RXCSUM;
	if (bits & 2)
		f |= NETIF_F_HW_CSUM;
	return f;
}

/* The pport whose table may change: RTNL held, the id known, the pport down. */
static int pport_hw_ops_dev(struct net_device *real_dev, u16 id, const char *verb,
			    struct net_device **out)
{
	struct net_device *dev;

	if (!PPORT_RTNL_HELD())
		return -1;
	dev = pport_find_dev(real_dev, id);
	if (!dev)
		return -EINVAL;
	// Refusing while the pport is up keeps the table from changing under an interface in use. The
	// output pointer is written only on success.
	if (dev->flags & IFF_UP) {
		netdev_err(dev, "Can't %s hw_ops in admin=IFF_UP\n", verb);
		return -EACCES;
	}
	*out = dev;
	return 0;
}

int register_pport_hw_ops(struct net_device *real_dev, u16 id, const struct pport_hw_ops *ops)
{
	struct pport_hw_features *hw;
	struct pport_dev_priv *p;
	struct net_device *dev;
	u64 mask = 0;
	u32 bits = 0;
	int max_mtu, err;

	err = pport_hw_ops_dev(real_dev, id, "register", &dev);
	if (err)
		return err;
	p = netdev_priv(dev);
	p->hw_ops = ops;
	if (pport_port_info_read(p))
		return -EFAULT;
	/* A backend without mac_get leaves the address as it is. */
	ether_addr_copy(dev->perm_addr, dev->dev_addr);
	if (PPORT_HW_CALL(p, mac_get, dev->perm_addr))
		return -EFAULT;
	// An address set explicitly by the user is kept; otherwise the pport takes the permanent
	// address.
	if (dev->addr_assign_type != NET_ADDR_SET)
		eth_hw_addr_set(dev, dev->perm_addr);
	if (ops && ops->max_mtu_get) {
		max_mtu = ops->max_mtu_get(id);
		// Values up to 68, including negative ones, are rejected with a warning and the current
		// limit stays.
		if (max_mtu > ETH_MIN_MTU)
			dev->max_mtu = max_mtu;
		else
			netdev_warn(dev, "Invalid HW max_mtu, max_mtu set to %d\n", dev->max_mtu);
	}
	// Without get_features the checksum flags are left alone and registration ends here with
	// success.
	if (!ops || !ops->get_features)
		return 0;
	if (ops->get_features(id, &mask))
		return -EFAULT;
	if ((u32)mask > 3) {
		netdev_err(dev, "phys_port: pport_hw_get_features returned invalid mask: 0x%x\n",
			   (u32)mask);
		return -EFAULT;
	}
	hw = kzalloc(sizeof(*hw), GFP_KERNEL);
	if (!hw)
		return -ENOMEM;
	// The low half of the mask lists what is on and the high half what the user may toggle. For
	// 0x0000000200000003 both checksums start on, but only the transmit one is switchable, so
	// receive checksum is fixed on.
	hw->on = pport_csum_bits_to_features((u32)mask);
	hw->switchable = pport_csum_bits_to_features((u32)(mask >> 32));
	kfree(p->hw_features);
	p->hw_features = hw;

	// Old checksum bits are cleared from all three sets first, so the result depends on the new
	// mask alone and not on an earlier registration.
	dev->hw_features &= ~PPORT_CSUM_FEATURES;
	dev->features &= ~PPORT_CSUM_FEATURES;
	dev->wanted_features &= ~PPORT_CSUM_FEATURES;
	dev->hw_features |= hw->switchable;
	dev->wanted_features |= hw->switchable;
	dev->features |= (hw->on & ~hw->switchable) | hw->switchable;
	netdev_update_features(dev);

	// Read after netdev_update_features, which may have changed the set, so the backend is told
	// what is really active.
	if (dev->features & NETIF_F_RXCSUM)
		bits |= 1;
	if (dev->features & NETIF_F_HW_CSUM)
		bits |= 2;
	PPORT_HW_CALL(p, set_features, bits, (u64)PPORT_CSUM_FEATURES, (u64)0);
	return 0;
}
EXPORT_SYMBOL(register_pport_hw_ops);

int unregister_pport_hw_ops(struct net_device *real_dev, u16 id)
{
	struct pport_hw_features *hw;
	struct pport_dev_priv *p;
	struct net_device *dev;

	int err;

	err = pport_hw_ops_dev(real_dev, id, "unregister", &dev);
	if (err)
		return err;
	p = netdev_priv(dev);
	dev->max_mtu = 65535;
	dev->mtu = min_t(unsigned int, real_dev->mtu, ETH_DATA_LEN);
	p->hw_ops = NULL;
	hw = p->hw_features;
	if (hw) {
		// Dropping the switchable bits from both sets before the update makes the core recompute
		// the active features without them.
		dev->hw_features &= ~hw->switchable;
		dev->wanted_features &= ~hw->switchable;
		p->hw_features = NULL;
		kfree(hw);
		netdev_update_features(dev);
	}
	return 0;
}
EXPORT_SYMBOL(unregister_pport_hw_ops);

/* ---- custom extensions ---- */

void cust_set_ops(const struct pport_cust_ops *ops)
{
	WRITE_ONCE(pport_cust_ops, ops);
}
EXPORT_SYMBOL(cust_set_ops);

const struct pport_cust_ops *cust_get_ops(void)
{
	return READ_ONCE(pport_cust_ops);
}
EXPORT_SYMBOL(cust_get_ops);

void cust_set_def_cookie(void *cookie)
{
	WRITE_ONCE(pport_cust_def_cookie, cookie);
}
EXPORT_SYMBOL(cust_set_def_cookie);

void *cust_get_def_cookie(void)
{
	return READ_ONCE(pport_cust_def_cookie);
}
EXPORT_SYMBOL(cust_get_def_cookie);

int cust_set_dev_data(struct net_device *dev, int key, u32 *value)
{
	if (!dev || !is_pport_dev(dev))
		return -ENODEV;
	// Only key 1 stores anything; key 0 is accepted and has no effect.
	if (key > 1)
		return -EINVAL;
	if (key == 1)
		((struct pport_dev_priv *)netdev_priv(dev))->cust_data = *value;
	return 0;
}
EXPORT_SYMBOL(cust_set_dev_data);

int cust_get_dev_data(struct net_device *dev, int key, u32 *value)
{
	if (!dev || !is_pport_dev(dev))
		return -ENODEV;
	if (key > 1)
		return -EINVAL;
	// For key 0 the call succeeds but leaves *value untouched, so a caller that needs a defined
	// result must initialise it.
	if (key == 1)
		*value = ((struct pport_dev_priv *)netdev_priv(dev))->cust_data;
	return 0;
}
EXPORT_SYMBOL(cust_get_dev_data);

/* ---- link-event work ---- */

void pport_link_work(struct work_struct *work)
{
	struct pport_dev_priv *p =
		container_of(to_delayed_work(work), struct pport_dev_priv, link_work);
	const struct pport_hw_ops *ops = pport_hw(p);
	struct net_device *dev = p->dev;
	// The starting value means that a backend with no cached_state_get is treated as having its
	// link up.
	u8 up = 1;

	if (ops && ops->cached_state_get && ops->cached_state_get(p->id, &up)) {
		netdev_err(dev, "failed to get port status\n");
		goto again;
	}
	if (!up && netif_carrier_ok(dev)) {
		PPORT_HW_CALL(p, state_set, PPORT_STATE_LINK_DOWN);
		netif_carrier_off(dev);
		if (p->msg_enable & NETIF_MSG_LINK)
			netdev_info(dev, "link down\n");
	} else if (up && !netif_carrier_ok(dev)) {
		if (p->port == PORT_FIBRE) {
			// The backend fills local copies, so a failed call cannot leave half-updated settings
			// in the pport.
			u8 an = p->autoneg, duplex = p->duplex;
			u32 speed = p->speed;

			if (PPORT_HW_CALL(p, link_ksettings_get, &an, &speed, &duplex)) {
				netdev_err(dev, "failed to get port ksettings\n");
			} else {
				p->autoneg = an;
				p->speed = speed;
				p->duplex = duplex;
			}
			// The carrier stays off and the query is repeated on the next run while either value
			// is unknown. If a read fails but both were learned earlier, the link still comes up
			// with the old values.
			if (p->speed == (u32)SPEED_UNKNOWN || p->duplex == DUPLEX_UNKNOWN)
				goto again;
		}
		netif_carrier_on(dev);
		PPORT_HW_CALL(p, state_set, PPORT_STATE_LINK_UP);
		if (p->msg_enable & NETIF_MSG_LINK)
			netdev_info(dev, "link up\n");
	}
again:
	// Every path ends here, so the work re-arms itself until something cancels it.
	queue_delayed_work(p->wq, &p->link_work, PPORT_LINK_WORK_NEXT);
}

/* ---- netdevice notifier ---- */

static int pport_own_event(struct net_device *dev, unsigned long event)
{
	int err = 0;

	switch (event) {
	case NETDEV_REGISTER:
		err = pport_proc_add_dev(dev);
		break;
	case NETDEV_UNREGISTER:
		pport_proc_del_dev(dev);
		break;
	case NETDEV_CHANGENAME:
		pport_proc_del_dev(dev);
		err = pport_proc_add_dev(dev);
		break;
	}
	// Passing the error on lets a failed proc entry veto the registration of the pport.
	return notifier_from_errno(err);
}

static void pport_real_changeaddr(struct net_device *real, struct net_device *dev)
{
	struct pport_dev_priv *p = netdev_priv(dev);

	// real_dev_addr is the real device's address as last seen, so an unchanged address needs no
	// work. A pport that is down is skipped without refreshing it.
	if (!(dev->flags & IFF_UP) || ether_addr_equal(p->real_dev_addr, real->dev_addr))
		return;
	// A pport with a borrowed address simply follows the real device.
	if (dev->addr_assign_type == NET_ADDR_STOLEN) {
		eth_hw_addr_set(dev, real->dev_addr);
		dev->addr_assign_type = real->addr_assign_type;
		call_netdevice_notifiers(NETDEV_CHANGEADDR, dev);
	} else {
		// The real device must accept frames for the pport's address whenever it differs from its
		// own. If both use A and the real device moves to B, A is added to its unicast list;
		// moving back to A removes it.
		bool was_other = !ether_addr_equal(dev->dev_addr, p->real_dev_addr);
		bool is_other = !ether_addr_equal(dev->dev_addr, real->dev_addr);

		if (was_other && !is_other)
			dev_uc_del(real, dev->dev_addr);
		if (!was_other && is_other)
			dev_uc_add(real, dev->dev_addr);
	}
	ether_addr_copy(p->real_dev_addr, real->dev_addr);
}

static int pport_device_event(struct notifier_block *nb, unsigned long event, void *ptr)
{
	struct net_device *real = netdev_notifier_info_to_dev(ptr);
	struct pport_real_dev_info *info;
	struct pport_pid_entry *e, *tmp;
	LIST_HEAD(list);

	if (is_pport_dev(real))
		return pport_own_event(real, event);
	info = pport_real_dev_info_find(real);
	if (!info)
		return NOTIFY_DONE;

	switch (event) {
	case NETDEV_PRE_TYPE_CHANGE:
		// Changing the link-layer type is refused while pports depend on the device.
		return info->nr_pports ? NOTIFY_BAD : NOTIFY_DONE;
	case NETDEV_UNREGISTER:
		// This event is also sent when a device moves to another network namespace; the pports are
		// removed only if it is really going away.
		if (real->reg_state != NETREG_UNREGISTERING)
			break;
		/* The last entry's removal frees info after a grace period. */
		list_for_each_entry_safe(e, tmp, &info->pid_list, list) if (e->dev)
			unregister_pport_dev(e->dev, &list);
		unregister_netdevice_many(&list);
		break;
	case NETDEV_DOWN:
		list_for_each_entry(e, &info->pid_list, list)
		{
			struct pport_dev_priv *p;

			if (!e->dev)
				continue;
			p = netdev_priv(e->dev);
			// Loosely bound pports, which include those made by register_pport_device, keep their
			// own up or down state when the real device goes down.
			if ((e->dev->flags & IFF_UP) && !(p->flags & PPORT_FLAG_LOOSE_BINDING))
				list_add(&e->dev->close_list, &list);
		}
		dev_close_many(&list, true);
		break;
	default:
		list_for_each_entry(e, &info->pid_list, list)
		{
			struct net_device *dev = e->dev;
			struct pport_dev_priv *p;

			if (!dev)
				continue;
			p = netdev_priv(dev);
			switch (event) {
			case NETDEV_UP:
				if (!(dev->flags & IFF_UP) &&
				    !(p->flags & PPORT_FLAG_LOOSE_BINDING))
					dev_change_flags(dev, dev->flags | IFF_UP, NULL);
				break;
			case NETDEV_CHANGE:
				netif_stacked_transfer_operstate(real, dev);
				break;
			case NETDEV_CHANGEMTU:
				// The MTU is only ever lowered: a drop to 1400 takes a 1500 pport with it, but a
				// later rise does not raise it again.
				if (dev->mtu > real->mtu)
					dev_set_mtu(dev, real->mtu);
				break;
			case NETDEV_CHANGEADDR:
				pport_real_changeaddr(real, dev);
				break;
			case NETDEV_FEAT_CHANGE:
				dev->hard_header_len = real->hard_header_len;
				netdev_update_features(dev);
				break;
			case NETDEV_BONDING_FAILOVER:
			case NETDEV_NOTIFY_PEERS:
			case NETDEV_RESEND_IGMP:
				// Repeated with the pport as subject, so listeners that watch the pport and not
				// the real device also react.
				call_netdevice_notifiers(event, dev);
				break;
			}
		}
	}
	return NOTIFY_DONE;
}

static struct notifier_block pport_notifier_block = {
	.notifier_call = pport_device_event,
};

int pport_notifier_init(void)
{
	// Registration replays register and up events for devices that already exist, so the handler
	// can run before this call returns.
	return register_netdevice_notifier(&pport_notifier_block);
}

void pport_notifier_exit(void)
{
	unregister_netdevice_notifier(&pport_notifier_block);
}
