// SPDX-License-Identifier: GPL-2.0
/*
 * A test backend for phys_port: a full table ("own"), a default table ("def") and a partial
 * one ("part": only cached_state_get and link_ksettings_get), per-slot results and values
 * set from the test, a call trace, custom hooks, extra statistics and IPsec offload.
 *
 *   echo "CMD ARGS" > /sys/module/pport_testbe/parameters/cmd
 *   cat /sys/module/pport_testbe/parameters/result
 *
 * Commands (REAL and IFNAME are interface names, ID a number):
 *   make REAL ID | drop REAL ID | find REAL ID | uses REAL | realdev IFNAME | tag IFNAME
 *   own REAL ID own|part|none | unown REAL ID | def own|part|none
 *   ret SLOT VALUE          result of one backend operation (slot name, "all" for every one)
 *   val NAME VALUE          what the operations report (see tb_vals)
 *   trace                   the calls since the last "trace", one "name id args" a line
 *   devdata IFNAME set|get KEY [VALUE]
 *   stats on|bad|off        two extra statistics (bad: a failing callback)
 *   hooks off | hooks RX TX rx: the receive hook pulls RX bytes and returns RX; TX pushes
 *                           TX bytes of 0xee and returns TX (other values returned as they are)
 *   xfrm IFNAME on|off
 */
#include <linux/module.h>
#include <linux/netdevice.h>
#include <linux/etherdevice.h>
#include <linux/rtnetlink.h>
#include <linux/spinlock.h>
#include <linux/ethtool.h>
#include "pport.h"

// Fakes the hardware side of a port and lets a test steer it through module parameters. A write to
// cmd goes through tb_cmd to run, which registers devices, tables, hooks or statistics, or changes
// the arrays rets and vals. The tb_ callbacks answer from these arrays, and many of them also log
// their call in trace_buf, which a read of the trace parameter returns and empties. The arrays
// have no lock, so a test sets them before it triggers the operation that reads them. The buffer
// below keeps the outcome of the last command until the next one overwrites it.
static char result[256];

/* ---- trace ---- */

#define TRACE_LEN 8192
// Guards trace_buf and trace_len together.
static DEFINE_SPINLOCK(trace_lock);
static char trace_buf[TRACE_LEN];
// Bytes in use, without the closing NUL. It stays at or below TRACE_LEN - 1, so
// trace_buf[trace_len] is always a valid place for the NUL.
static size_t trace_len;

// Appends one formatted line; the newline is added here, so formats must not bring their own. The
// irqsave lock lets callbacks log from process and interrupt context alike.
static __printf(1, 2) void tb_trace(const char *fmt, ...)
{
	unsigned long flags;
	va_list ap;

	spin_lock_irqsave(&trace_lock, flags);
	// Once the buffer is full, further lines are dropped until a read of the trace empties it.
	if (trace_len < TRACE_LEN - 1) {
		va_start(ap, fmt);
		// vscnprintf returns the characters stored, not those wanted, so the length cannot run
		// past the end. With 8180 bytes used and a 20 character line, 12 bytes are left: 11
		// characters and the NUL fit, trace_len becomes 8191 and the newline is left out.
		trace_len += vscnprintf(trace_buf + trace_len, TRACE_LEN - trace_len, fmt, ap);
		va_end(ap);
		if (trace_len < TRACE_LEN - 1)
			trace_buf[trace_len++] = '\n';
		trace_buf[trace_len] = 0;
	}
	spin_unlock_irqrestore(&trace_lock, flags);
}

// Copy and reset happen under one lock hold, so a line logged by another CPU cannot slip in
// between them and be wiped unread.
static int trace_get(char *buf, const struct kernel_param *kp)
{
	unsigned long flags;
	int n;

	spin_lock_irqsave(&trace_lock, flags);
	n = scnprintf(buf, PAGE_SIZE, "%s", trace_buf);
	trace_len = 0;
	trace_buf[0] = 0;
	spin_unlock_irqrestore(&trace_lock, flags);
	return n;
}

static const struct kernel_param_ops trace_ops = {
	.get = trace_get,
};
module_param_cb(trace, &trace_ops, NULL, 0444);
MODULE_PARM_DESC(trace, "Backend calls since the last read (reading clears)");

/* ---- slots and values ---- */

static const char *const slot_names[] = {
	"state_set",
	"state_get",
	"cached_state_get",
	"mtu_set",
	"max_mtu_get",
	"mac_set",
	"mac_get",
	"max_mac_filter_get",
	"mc_filter_add",
	"mc_filter_delete",
	"mc_filter_flush",
	"uc_filter_add",
	"uc_filter_delete",
	"uc_filter_flush",
	"promisc_set",
	"allmulti_set",
	"set_pauseparam",
	"get_pauseparam",
	"set_fecparam",
	"get_fecparam",
	"set_features",
	"get_features",
	"get_ethtool_stats",
	"get_ethtool_cached_stats",
	"link_modes_get_supported",
	"link_ksettings_set",
	"link_ksettings_get",
	"link_speed_set",
	"link_speed_get",
	"link_duplex_set",
	"link_duplex_get",
	"link_autoneg_set",
	"link_autoneg_get",
	"link_type_get",
	"link_advertising_set",
	"link_advertising_get",
	"link_lp_advertising_get",
	"eth_tp_mdix_set",
	"eth_tp_mdix_get",
	"set_phys_id",
	"get_module_info",
	"get_module_eeprom",
};
#define NSLOTS ARRAY_SIZE(slot_names)
// Return value per operation, indexed by the S_ constants; 0 means success. Set with the "ret"
// command.
static int rets[NSLOTS];

// Must keep the order of slot_names: "ret" stores at the index of the name, the callbacks read at
// the constant. "mtu_set" is the fourth name, so index 3, which is S_MTU_SET. A new operation
// needs an entry at the same place in both.
enum {
	S_STATE_SET,
	S_STATE_GET,
	S_CACHED_STATE_GET,
	S_MTU_SET,
	S_MAX_MTU_GET,
	S_MAC_SET,
	S_MAC_GET,
	S_MAX_MAC_FILTER_GET,
	S_MC_ADD,
	S_MC_DEL,
	S_MC_FLUSH,
	S_UC_ADD,
	S_UC_DEL,
	S_UC_FLUSH,
	S_PROMISC,
	S_ALLMULTI,
	S_SET_PAUSE,
	S_GET_PAUSE,
	S_SET_FEC,
	S_GET_FEC,
	S_SET_FEATURES,
	S_GET_FEATURES,
	S_STATS,
	S_CACHED_STATS,
	S_SUPPORTED,
	S_KSET,
	S_KGET,
	S_SPEED_SET,
	S_SPEED_GET,
	S_DUPLEX_SET,
	S_DUPLEX_GET,
	S_AN_SET,
	S_AN_GET,
	S_TYPE,
	S_ADV_SET,
	S_ADV_GET,
	S_LP_ADV,
	S_MDIX_SET,
	S_MDIX_GET,
	S_PHYS_ID,
	S_MOD_INFO,
	S_MOD_EEPROM,
};

/* Values the operations report; "mac" is the last octet of 02:00:00:00:20:xx (0: zero). */
static const char *const val_names[] = {
	"mac",	       "max_mtu",    "total",	    "max_uc",	    "max_mc",
	"features",    "supported",  "advertising", "autoneg",	    "port",
	"mdix",	       "up",	     "speed",	    "duplex",	    "lp",
	"module_type", "eeprom_len", "stats",	    "cached_stats",
};
// Same order as val_names, for the same reason. NVALS sizes vals and bounds the name search, so
// val_names must have exactly that many entries.
enum {
	V_MAC,
	V_MAX_MTU,
	V_TOTAL,
	V_MAX_UC,
	V_MAX_MC,
	V_FEATURES,
	V_SUPPORTED,
	V_ADVERTISING,
	V_AUTONEG,
	V_PORT,
	V_MDIX,
	V_UP,
	V_SPEED,
	V_DUPLEX,
	V_LP,
	V_MODULE_TYPE,
	V_EEPROM_LEN,
	V_STATS,
	V_CACHED_STATS,
	NVALS
};
// Signed and 64 bits wide, so that one array can hold link mode masks as well as negative results.
// Each callback narrows the value to the type of its output.
static s64 vals[NVALS];

// Restores the state of a freshly loaded module. It clears rets too, so errors injected with "ret"
// are gone as well; values not set below are 0.
static void vals_reset(void)
{
	memset(rets, 0, sizeof(rets));
	memset(vals, 0, sizeof(vals));
	vals[V_MAX_MTU] = 9000;
	vals[V_TOTAL] = 32;
	vals[V_MAX_UC] = 16;
	vals[V_MAX_MC] = 16;
	vals[V_PORT] = PORT_FIBRE;
	vals[V_UP] = 1;
	vals[V_SPEED] = SPEED_10000;
	vals[V_DUPLEX] = DUPLEX_FULL;
	// A mask with one bit per ethtool link mode number, here bit 12, so 0x1000. It agrees with the
	// default speed and duplex above.
	vals[V_SUPPORTED] = BIT_ULL(ETHTOOL_LINK_MODE_10000baseT_Full_BIT);
	vals[V_MODULE_TYPE] = ETH_MODULE_SFF_8636;
	vals[V_EEPROM_LEN] = 256;
	vals[V_STATS] = 1000;
	vals[V_CACHED_STATS] = 100;
}

// Contains the return itself, so it has to be the last statement of a callback.
#define RET(slot) return rets[slot]

static int tb_state_set(u16 id, int state)
{
	tb_trace("state_set %x %d", id, state);
	RET(S_STATE_SET);
}

// As in the other getters, the output is written even if the slot holds an error, so a caller that
// ignores the result still sees the value.
static int tb_state_get(u16 id, u8 *up)
{
	tb_trace("state_get %x", id);
	*up = vals[V_UP];
	RET(S_STATE_GET);
}

// Shared by own_ops and part_ops. It logs nothing, unlike state_get, so a test cannot count these
// calls in the trace.
static int tb_cached_state_get(u16 id, u8 *up)
{
	*up = vals[V_UP];
	RET(S_CACHED_STATE_GET);
}

static int tb_mtu_set(u16 id, u32 mtu)
{
	tb_trace("mtu_set %x %u", id, mtu);
	RET(S_MTU_SET);
}

// The return value is the MTU itself, so "val max_mtu" steers this operation and "ret" does not. A
// failure is set the same way: "val max_mtu -5" makes it return -5.
static int tb_max_mtu_get(u16 id)
{
	tb_trace("max_mtu_get %x", id);
	return vals[V_MAX_MTU];
}

static int tb_mac_set(u16 id, const u8 *mac)
{
	tb_trace("mac_set %x %pM", id, mac);
	RET(S_MAC_SET);
}

static int tb_mac_get(u16 id, u8 *mac)
{
	static const u8 base[ETH_ALEN] = { 0x02, 0x00, 0x00, 0x00, 0x20, 0x00 };

	tb_trace("mac_get %x", id);
	// Zero selects the all-zero address. Otherwise the value replaces the last octet: 5 gives
	// 02:00:00:00:20:05. Only the low 8 bits are kept, so useful values are 1 to 255.
	if (vals[V_MAC]) {
		ether_addr_copy(mac, base);
		mac[5] = vals[V_MAC];
	} else {
		eth_zero_addr(mac);
	}
	RET(S_MAC_GET);
}

// The three limits are independent of each other. By default 16 + 16 fits the total of 32; a test
// can set a total below the sum.
static int tb_max_mac_filter_get(u16 id, u16 *total, u16 *max_uc, u16 *max_mc)
{
	tb_trace("max_mac_filter_get %x", id);
	*total = vals[V_TOTAL];
	*max_uc = vals[V_MAX_UC];
	*max_mc = vals[V_MAX_MC];
	RET(S_MAX_MAC_FILTER_GET);
}

// Generates the four address filter callbacks. name is joined to the format at compile time, so it
// must be a string literal, and it should match the entry in slot_names so that trace and "ret"
// use the same word.
#define TB_MAC_OP(fn, name, slot)                                                                  \
	static int fn(u16 id, const u8 *mac)                                                       \
	{                                                                                          \
		tb_trace(name " %x %pM", id, mac);                                                 \
		RET(slot);                                                                         \
	}
TB_MAC_OP(tb_mc_add, "mc_filter_add", S_MC_ADD)
TB_MAC_OP(tb_mc_del, "mc_filter_delete", S_MC_DEL)
TB_MAC_OP(tb_uc_add, "uc_filter_add", S_UC_ADD)
TB_MAC_OP(tb_uc_del, "uc_filter_delete", S_UC_DEL)

static int tb_mc_flush(u16 id)
{
	tb_trace("mc_filter_flush %x", id);
	RET(S_MC_FLUSH);
}

static int tb_uc_flush(u16 id)
{
	tb_trace("uc_filter_flush %x", id);
	RET(S_UC_FLUSH);
}

static int tb_promisc_set(u16 id, u8 on)
{
	tb_trace("promisc_set %x %u", id, on);
	RET(S_PROMISC);
}

static int tb_allmulti_set(u16 id, u8 on)
{
	tb_trace("allmulti_set %x %u", id, on);
	RET(S_ALLMULTI);
}

// The settings arrive by pointer but are only read here; the caller's values stay as they were.
static int tb_set_pauseparam(u16 id, u32 *an, u32 *rx, u32 *tx)
{
	tb_trace("set_pauseparam %x %u %u %u", id, *an, *rx, *tx);
	RET(S_SET_PAUSE);
}

// Reports fixed settings that no "val" can change, and that do not follow an earlier
// set_pauseparam.
static int tb_get_pauseparam(u16 id, u32 *an, u32 *rx, u32 *tx)
{
	tb_trace("get_pauseparam %x", id);
	*an = 1;
	*rx = 1;
	*tx = 0;
	RET(S_GET_PAUSE);
}

// Logs only the requested modes; active is not read.
static int tb_set_fecparam(u16 id, u32 *active, u32 *fec)
{
	tb_trace("set_fecparam %x %u", id, *fec);
	RET(S_SET_FEC);
}

// The active mode is deliberately one of the two configured ones, so the two outputs differ and a
// swap would show.
static int tb_get_fecparam(u16 id, u32 *active, u32 *fec)
{
	tb_trace("get_fecparam %x", id);
	*active = ETHTOOL_FEC_RS;
	*fec = ETHTOOL_FEC_RS | ETHTOOL_FEC_BASER;
	RET(S_GET_FEC);
}

// Only bits reaches the trace; mask and changed are ignored.
static int tb_set_features(u16 id, u32 bits, u64 mask, u64 changed)
{
	tb_trace("set_features %x %u", id, bits);
	RET(S_SET_FEATURES);
}

static int tb_get_features(u16 id, u64 *mask)
{
	tb_trace("get_features %x", id);
	*mask = vals[V_FEATURES];
	RET(S_GET_FEATURES);
}

// len is in bytes. Counter i gets base + i, so each value shows its position: 24 bytes with base
// 1000 give 1000, 1001, 1002. A remainder of less than 8 bytes is left untouched.
static void tb_fill(u64 *c, u32 len, u64 base)
{
	u32 i;

	for (i = 0; i < len / sizeof(u64); i++)
		c[i] = base + i;
}

static int tb_get_ethtool_stats(u16 id, u64 *c, u32 len)
{
	tb_trace("get_ethtool_stats %x %u", id, len);
	tb_fill(c, len, vals[V_STATS]);
	RET(S_STATS);
}

// Starts from its own base, so the values tell which of the two sources was read: by default up to
// 900 cached counters stay below the 1000 where the others start. Not logged.
static int tb_get_ethtool_cached_stats(u16 id, u64 *c, u32 len)
{
	tb_fill(c, len, vals[V_CACHED_STATS]);
	RET(S_CACHED_STATS);
}

static int tb_link_modes_get_supported(u16 id, u64 *modes)
{
	*modes = vals[V_SUPPORTED];
	RET(S_SUPPORTED);
}

static int tb_link_ksettings_set(u16 id, u8 an, u32 speed, u8 duplex)
{
	tb_trace("link_ksettings_set %x %u %u %u", id, an, speed, duplex);
	RET(S_KSET);
}

// Also in part_ops. It reads the same vals as the single speed, duplex and autoneg getters, so
// both ways of asking agree.
static int tb_link_ksettings_get(u16 id, u8 *an, u32 *speed, u8 *duplex)
{
	tb_trace("link_ksettings_get %x", id);
	*an = vals[V_AUTONEG];
	*speed = vals[V_SPEED];
	*duplex = vals[V_DUPLEX];
	RET(S_KGET);
}

// Neither logs nor stores the speed; a later link_speed_get still reports vals. The duplex and
// autoneg setters behave alike.
static int tb_link_speed_set(u16 id, u32 speed)
{
	RET(S_SPEED_SET);
}

static int tb_link_speed_get(u16 id, u32 *speed)
{
	tb_trace("link_speed_get %x", id);
	*speed = vals[V_SPEED];
	RET(S_SPEED_GET);
}

static int tb_link_duplex_set(u16 id, u8 duplex)
{
	RET(S_DUPLEX_SET);
}

static int tb_link_duplex_get(u16 id, u8 *duplex)
{
	*duplex = vals[V_DUPLEX];
	RET(S_DUPLEX_GET);
}

static int tb_link_autoneg_set(u16 id, u8 on)
{
	RET(S_AN_SET);
}

static int tb_link_autoneg_get(u16 id, u8 *an)
{
	*an = vals[V_AUTONEG];
	RET(S_AN_GET);
}

static int tb_link_type_get(u16 id, u8 *port)
{
	*port = vals[V_PORT];
	RET(S_TYPE);
}

// The mask is logged in hex but not kept, so link_advertising_get goes on reporting "val
// advertising".
static int tb_link_advertising_set(u16 id, u64 modes)
{
	tb_trace("link_advertising_set %x %llx", id, modes);
	RET(S_ADV_SET);
}

static int tb_link_advertising_get(u16 id, u64 *modes)
{
	*modes = vals[V_ADVERTISING];
	RET(S_ADV_GET);
}

static int tb_link_lp_advertising_get(u16 id, u64 *modes)
{
	tb_trace("link_lp_advertising_get %x", id);
	*modes = vals[V_LP];
	RET(S_LP_ADV);
}

static int tb_eth_tp_mdix_set(u16 id, u8 mdix)
{
	tb_trace("eth_tp_mdix_set %x %u", id, mdix);
	RET(S_MDIX_SET);
}

static int tb_eth_tp_mdix_get(u16 id, u8 *mdix)
{
	*mdix = vals[V_MDIX];
	RET(S_MDIX_GET);
}

static int tb_set_phys_id(u16 id, u32 state)
{
	tb_trace("set_phys_id %x %u", id, state);
	RET(S_PHYS_ID);
}

static int tb_get_module_info(u16 id, u32 *type, u32 *len)
{
	tb_trace("get_module_info %x", id);
	*type = vals[V_MODULE_TYPE];
	*len = vals[V_EEPROM_LEN];
	RET(S_MOD_INFO);
}

static int tb_get_module_eeprom(u16 id, u8 *buf, u32 len)
{
	u32 i;

	tb_trace("get_module_eeprom %x %u", id, len);
	// Each byte holds its offset modulo 256, except offset 2, which reads 0. Offset 260 therefore
	// holds 4. The length comes from the caller and is not compared with eeprom_len.
	for (i = 0; i < len; i++)
		buf[i] = i == 2 ? 0 : i;
	RET(S_MOD_EEPROM);
}

// Has an entry for each name in slot_names.
static const struct pport_hw_ops own_ops = {
	.state_set = tb_state_set,
	.state_get = tb_state_get,
	.cached_state_get = tb_cached_state_get,
	.mtu_set = tb_mtu_set,
	.max_mtu_get = tb_max_mtu_get,
	.mac_set = tb_mac_set,
	.mac_get = tb_mac_get,
	.max_mac_filter_get = tb_max_mac_filter_get,
	.mc_filter_add = tb_mc_add,
	.mc_filter_delete = tb_mc_del,
	.mc_filter_flush = tb_mc_flush,
	.uc_filter_add = tb_uc_add,
	.uc_filter_delete = tb_uc_del,
	.uc_filter_flush = tb_uc_flush,
	.promisc_set = tb_promisc_set,
	.allmulti_set = tb_allmulti_set,
	.set_pauseparam = tb_set_pauseparam,
	.get_pauseparam = tb_get_pauseparam,
	.set_fecparam = tb_set_fecparam,
	.get_fecparam = tb_get_fecparam,
	.set_features = tb_set_features,
	.get_features = tb_get_features,
	.get_ethtool_stats = tb_get_ethtool_stats,
	.get_ethtool_cached_stats = tb_get_ethtool_cached_stats,
	.link_modes_get_supported = tb_link_modes_get_supported,
	.link_ksettings_set = tb_link_ksettings_set,
	.link_ksettings_get = tb_link_ksettings_get,
	.link_speed_set = tb_link_speed_set,
	.link_speed_get = tb_link_speed_get,
	.link_duplex_set = tb_link_duplex_set,
	.link_duplex_get = tb_link_duplex_get,
	.link_autoneg_set = tb_link_autoneg_set,
	.link_autoneg_get = tb_link_autoneg_get,
	.link_type_get = tb_link_type_get,
	.link_advertising_set = tb_link_advertising_set,
	.link_advertising_get = tb_link_advertising_get,
	.link_lp_advertising_get = tb_link_lp_advertising_get,
	.eth_tp_mdix_set = tb_eth_tp_mdix_set,
	.eth_tp_mdix_get = tb_eth_tp_mdix_get,
	.set_phys_id = tb_set_phys_id,
	.get_module_info = tb_get_module_info,
	.get_module_eeprom = tb_get_module_eeprom,
};

// Members not named here are NULL, which is how a test gets a backend that lacks operations.
static const struct pport_hw_ops part_ops = {
	.cached_state_get = tb_cached_state_get,
	.link_ksettings_get = tb_link_ksettings_get,
};

/* ---- custom hooks, statistics, IPsec ---- */

static int hook_rx_ret, hook_tx_ret;

// Logs the length before any bytes are pulled. The result set by the "hooks" command picks the
// behaviour.
static int tb_hook_rx(void *cookie, struct net_device *dev, struct sk_buff *skb)
{
	tb_trace("hook_rx %s %u", dev->name, skb->len);
	// With this result the hook has taken the packet, so it frees it here and the caller must not
	// touch it again. "hooks -115 0" selects this case.
	if (hook_rx_ret == -EINPROGRESS) {
		kfree_skb(skb);
		return -EINPROGRESS;
	}
	// Only lengths up to PPORT_TAG_META_LEN are pulled. A larger or negative number is returned
	// with the packet unchanged.
	if (hook_rx_ret >= 0 && hook_rx_ret <= PPORT_TAG_META_LEN)
		skb_pull(skb, hook_rx_ret);
	return hook_rx_ret;
}

// Needs at least hook_tx_ret bytes of headroom, since skb_push does not make room. Zero, negative
// and too large numbers leave the packet alone. Not logged.
static int tb_hook_tx(void *cookie, struct sk_buff *skb)
{
	if (hook_tx_ret > 0 && hook_tx_ret <= PPORT_TAG_META_LEN)
		memset(skb_push(skb, hook_tx_ret), 0xee, hook_tx_ret);
	return hook_tx_ret;
}

static const struct pport_cust_ops hooks = {
	.rx = tb_hook_rx,
	.tx = tb_hook_tx,
};

// In the order of the values: extra_one belongs to v[0], extra_two to v[1].
static const char extra_names[2][PPORT_STAT_NAME_LEN] = { "extra_one", "extra_two" };

// Writes two values whatever len says, which matches the count of 2 registered by the "stats"
// command.
static int tb_extra_stats(struct net_device *dev, u64 *v, u32 len)
{
	tb_trace("extra_stats %s %u", dev->name, len);
	v[0] = 7;
	v[1] = 8;
	return 0;
}

// Fails after writing the first value, so a test can see what the caller does with a half-filled
// array.
static int tb_extra_stats_bad(struct net_device *dev, u64 *v, u32 len)
{
	v[0] = 7;
	return -EIO;
}

// Only its address matters: it serves as a recognisable pointer for the IPsec handle and the hook
// cookie.
static int handle_cookie;

// Logs "handle" if the pointer given at registration came back unchanged, and "?" otherwise.
static int tb_xfrm_add(void *handle, struct xfrm_state *x)
{
	tb_trace("xfrm_state_add %s", handle == &handle_cookie ? "handle" : "?");
	return 0;
}

static void tb_xfrm_delete(void *handle, struct xfrm_state *x)
{
	tb_trace("xfrm_state_delete");
}

static void tb_xfrm_free(void *handle, struct xfrm_state *x)
{
	tb_trace("xfrm_state_free");
}

static const struct pport_xfrm_ops xfrm_ops = {
	.state_add = tb_xfrm_add,
	.state_delete = tb_xfrm_delete,
	.state_free = tb_xfrm_free,
};

/* ---- commands ---- */

static const struct pport_hw_ops *table(const char *name)
{
	if (!strcmp(name, "own"))
		return &own_ops;
	if (!strcmp(name, "part"))
		return &part_ops;
	// "none" and unknown names alike give NULL, which callers take as no table.
	return NULL;
}

// Returns the index of the first match or -1. All n entries must be valid strings.
static int lookup(const char *const *names, size_t n, const char *name)
{
	size_t i;

	for (i = 0; i < n; i++)
		if (!strcmp(names[i], name))
			return i;
	return -1;
}

// Runs one command; the caller holds RTNL. Returns 1 if result is already filled in, 0 to have
// "ok" reported, or a negative errno to have "error N" reported.
static int run(char **a, int n)
{
	struct net_device *real = NULL, *dev = NULL;
	u16 id = 0;
	int rc = 0, i;
	u32 v;
	s64 x;

	// For these five commands the second word is no interface name, so the lookup is skipped. An
	// unknown command with an argument is looked up too, and may end in -ENODEV rather than
	// -EINVAL. No reference is taken; RTNL keeps the device in place.
	if (n >= 2 && strcmp(a[0], "ret") && strcmp(a[0], "val") && strcmp(a[0], "def") &&
	    strcmp(a[0], "stats") && strcmp(a[0], "hooks")) {
		real = __dev_get_by_name(&init_net, a[1]);
		if (!real)
			return -ENODEV;
	}
	// Parsed only where the third word is an ID, as "xfrm" has on or off there. Base 0 accepts
	// 0x10 as well as 16; values above 65535 are rejected.
	if (n >= 3 &&
	    (!strcmp(a[0], "make") || !strcmp(a[0], "drop") || !strcmp(a[0], "find") ||
	     !strcmp(a[0], "own") || !strcmp(a[0], "unown")) &&
	    kstrtou16(a[2], 0, &id))
		return -EINVAL;

	if (!strcmp(a[0], "make") && n == 3) {
		rc = register_pport_device(real, id);
	} else if (!strcmp(a[0], "drop") && n == 3) {
		dev = pport_find_dev(real, id);
		if (!dev)
			return -ENOENT;
		unregister_pport_dev(dev, NULL);
	} else if (!strcmp(a[0], "find") && n == 3) {
		dev = pport_find_dev(real, id);
		snprintf(result, sizeof(result), "%s", dev ? dev->name : "none");
		return 1;
	} else if (!strcmp(a[0], "uses") && n == 2) {
		rc = pport_uses_dev(real);
	} else if (!strcmp(a[0], "realdev") && n == 2) {
		snprintf(result, sizeof(result), "%s %x", pport_dev_real_dev(real)->name,
			 pport_dev_pport_id(real));
		return 1;
	} else if (!strcmp(a[0], "tag") && n == 2) {
		// Both the return code and the tag are shown; id is still 0 if the call does not set it.
		rc = pport_get_port_tag(real, &id);
		snprintf(result, sizeof(result), "%d %x", rc, id);
		return 1;
	} else if (!strcmp(a[0], "own") && n == 4) {
		// "none" passes a NULL table on to the registration.
		rc = register_pport_hw_ops(real, id, table(a[3]));
	} else if (!strcmp(a[0], "unown") && n == 3) {
		rc = unregister_pport_hw_ops(real, id);
	} else if (!strcmp(a[0], "def") && n == 2) {
		// Any word other than own and part withdraws the default table.
		if (table(a[1]))
			register_pport_def_hw_ops(table(a[1]));
		else
			rc = unregister_pport_def_hw_ops();
	} else if (!strcmp(a[0], "ret") && n == 3) {
		if (kstrtoint(a[2], 0, &rc))
			return -EINVAL;
		if (!strcmp(a[1], "all")) {
			for (i = 0; i < NSLOTS; i++)
				rets[i] = rc;
			return 0;
		}
		i = lookup(slot_names, NSLOTS, a[1]);
		if (i < 0)
			return -EINVAL;
		rets[i] = rc;
		// rc held the value to store; cleared so that it is not reported as the command's outcome.
		rc = 0;
	} else if (!strcmp(a[0], "val") && n == 3) {
		// The check for three words covers reset too, so it takes a third word that is ignored, as
		// in "val reset 0".
		if (!strcmp(a[1], "reset")) {
			vals_reset();
			return 0;
		}
		i = lookup(val_names, NVALS, a[1]);
		if (i < 0 || kstrtos64(a[2], 0, &x))
			return -EINVAL;
		vals[i] = x;
	} else if (!strcmp(a[0], "devdata") && n >= 4) {
		if (kstrtoint(a[3], 0, &i))
			return -EINVAL;
		v = 0;
		if (!strcmp(a[2], "set")) {
			if (n < 5 || kstrtou32(a[4], 0, &v))
				return -EINVAL;
			rc = cust_set_dev_data(real, i, &v);
		} else {
			// A marker, so that the result shows whether the call wrote a value. Any word other
			// than "set" ends up here.
			v = 12345;
			rc = cust_get_dev_data(real, i, &v);
		}
		snprintf(result, sizeof(result), "%d %u", rc, v);
		return 1;
	} else if (!strcmp(a[0], "stats") && n == 2) {
		struct cust_stat_cfg cfg = { .count = 2, .names = extra_names };

		// Removes an earlier configuration first, so "on" and "bad" can follow each other without
		// an "off" between.
		cust_del_stat_config();
		if (!strcmp(a[1], "off"))
			return 0;
		// Every word except "bad" and "off" selects the working callback.
		cfg.get = strcmp(a[1], "bad") ? tb_extra_stats : tb_extra_stats_bad;
		rc = cust_add_stat_config(&cfg);
	} else if (!strcmp(a[0], "hooks") && n >= 2) {
		if (!strcmp(a[1], "off")) {
			cust_set_ops(NULL);
			return 0;
		}
		if (n != 3 || kstrtoint(a[1], 0, &hook_rx_ret) || kstrtoint(a[2], 0, &hook_tx_ret))
			return -EINVAL;
		// The cookie goes in before the hooks, so it is in place when they can first be called.
		cust_set_def_cookie(&handle_cookie);
		cust_set_ops(&hooks);
	} else if (!strcmp(a[0], "xfrm") && n == 3) {
		if (!strcmp(a[2], "on"))
			rc = pport_xfrm_register(real, &handle_cookie, &xfrm_ops);
		else
			pport_xfrm_deregister(real);
	} else {
		return -EINVAL;
	}
	// A failure of the called function appears as a bare number, such as -17, while a malformed
	// command gives "error -22".
	snprintf(result, sizeof(result), "%d", rc);
	return 1;
}

// Reports success to the writer even if the command failed; the test has to read result to learn
// the outcome.
static int tb_cmd(const char *val, const struct kernel_param *kp)
{
	char buf[128], *args[6] = { NULL }, *s = buf;
	int n = 0, rc;

	// Works on a copy because strsep cuts the string in place. Text beyond 127 characters is
	// dropped.
	strscpy(buf, val, sizeof(buf));
	// Removes the newline that echo appends. The return value is unused, so leading blanks remain
	// and produce empty words.
	strim(buf);
	// Splits at single spaces: two in a row give an empty word. At most 6 words are kept. An empty
	// write gives one empty word, which run rejects.
	while (n < 6 && (args[n] = strsep(&s, " ")) != NULL)
		n++;
	if (!n)
		return -EINVAL;
	// Held across the whole command: __dev_get_by_name needs it, and the devices found must not
	// vanish before they are used.
	rtnl_lock();
	rc = run(args, n);
	rtnl_unlock();
	if (rc < 0)
		snprintf(result, sizeof(result), "error %d", rc);
	else if (rc == 0)
		snprintf(result, sizeof(result), "ok");
	return 0;
}

static const struct kernel_param_ops cmd_ops = {
	.set = tb_cmd,
};
module_param_cb(cmd, &cmd_ops, NULL, 0200);
MODULE_PARM_DESC(cmd, "Test command");
module_param_string(result, result, sizeof(result), 0444);
MODULE_PARM_DESC(result, "Result of the last command");

static int __init tb_init(void)
{
	// Without this the speed, MTU and the other defaults would read as 0 until a "val reset".
	vals_reset();
	return 0;
}

static void __exit tb_exit(void)
{
	// The hooks, statistics callback and default table point into this module's memory, so they
	// are withdrawn before it is unloaded.
	cust_set_ops(NULL);
	cust_del_stat_config();
	unregister_pport_def_hw_ops();
}

module_init(tb_init);
module_exit(tb_exit);
MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("Test backend for phys_port");
