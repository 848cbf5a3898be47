// SPDX-License-Identifier: GPL-2.0
/*
 * net_agent: one pport per NPU port, its backend operations served over the NPU firmware's
 * mailbox in the facility "nwa" window. Built with NWA_MUX_BOND the pports sit on an
 * aggregation master over several host NICs; without it on the single host NIC.
 */
#include <linux/module.h>
#include <linux/kernel.h>
#include <linux/slab.h>
#include <linux/io.h>
#include <linux/delay.h>
#include <linux/sched.h>
#include <linux/jiffies.h>
#include <linux/mutex.h>
#include <linux/workqueue.h>
#include <linux/kobject.h>
#include <linux/sysfs.h>
#include <linux/netdevice.h>
#include <linux/rtnetlink.h>
#include <linux/ethtool.h>
#include <net/net_namespace.h>

#include "compat.h"
#include "pport.h"
#include "vuvaza_facility.h"
#ifdef NWA_MUX_BOND
#include "mux_bond.h"
#endif

// Publishes the ports that the NPU firmware lists as pports on a host network device and turns
// their backend operations into request and reply messages in a shared memory window. nwa_init
// only queues nwa_create_work, which goes through facility handle, window, mailbox start, port
// list, lower device and registration; when something is not there yet it requeues itself and
// resumes from what the static nwa records. Then nwa_bulk_work keeps refreshing link state and
// counters, which the cached operations read. Messages from operations and works alike go through
// nwa_exchange, one at a time under cmd_mtx.
#define NWA_MAGIC	   0xcafebabe
#define NWA_CMD_OFFSET	   52
#define NWA_REG_MAGIC	   0
#define NWA_REG_CMD_OFF	   4
#define NWA_REG_CMD_LEN	   8
#define NWA_REG_EVT_OFF	   12
#define NWA_REG_EVT_LEN	   16
#define NWA_REG_HOST_STATE 24
#define NWA_REG_REQ_LEN	   28
#define NWA_REG_FW_STATE   32
#define NWA_REG_REPLY_LEN  36
// Handshake: the host posts once length and request are written, the firmware turns ready when the
// reply is in place, and the host reports the reply taken; a new request waits until the firmware
// reads idle again.
#define NWA_HOST_POSTED	   1
#define NWA_HOST_TAKEN	   2
#define NWA_FW_IDLE	   0
#define NWA_FW_READY	   1

#define NWA_MSG_PORT_LIST 1
#define NWA_MSG_SET	  3
#define NWA_MSG_GET	  4
#define NWA_MSG_BULK	  69

#define NWA_REPLY_MAGIC	   20
#define NWA_REPLY_HDR	   8
#define NWA_GET_REPLY_LEN  264
#define NWA_REQ_LEN	   32
// 8 bytes of header, 4 of port count and 100 entries of 20 bytes reach to 2012, where the NIC
// count sits; the version word at 2016 ends the reply at 2020.
#define NWA_LIST_REPLY_LEN 2020
#define NWA_MAX_PORTS	   100
#define NWA_PORT_ENTRY	   20
// One byte of link state, padding up to offset 8, then 256 bytes of counters: room for 32 of them,
// so PPORT_HW_STATS_NUM must not exceed 32.
#define NWA_BULK_RECORD	   264
#define NWA_BULK_REPLY_LEN (NWA_REPLY_HDR + NWA_MAX_PORTS * NWA_BULK_RECORD)
#define NWA_VERSION	   0xaaaa0001
// Left out of the version comparison: 0xaaab0001 is accepted like 0xaaaa0001 without a warning.
#define NWA_VERSION_IGNORE BIT(16)
// Counted in jiffies, so the period follows HZ: one second at 250, a quarter of a second at 1000.
#define NWA_POLL_JIFFIES   250

// These numbers go into the request as they are, at byte 4, and form the protocol with the
// firmware; renumbering one breaks it.
enum nwa_op {
	NWA_OP_STATE = 0,
	NWA_OP_MTU = 2,
	NWA_OP_MAC = 3,
	NWA_OP_SPEED = 4,
	NWA_OP_LINK_TYPE = 10,
	NWA_OP_FEC = 11,
	NWA_OP_AUTONEG = 12,
	NWA_OP_DUPLEX = 13,
	NWA_OP_STATS = 14,
	NWA_OP_SUPPORTED = 64,
	NWA_OP_ADVERTISING = 67,
	NWA_OP_LP_ADVERTISING = 68,
	NWA_OP_PROMISC = 69,
	NWA_OP_ALLMULTI = 70,
	NWA_OP_FEATURES = 71,
	NWA_OP_PAUSE = 72,
	NWA_OP_MC_ADD = 73,
	NWA_OP_MC_DEL = 74,
	NWA_OP_MC_FLUSH = 75,
	NWA_OP_UC_ADD = 76,
	NWA_OP_UC_DEL = 77,
	NWA_OP_UC_FLUSH = 78,
	NWA_OP_MDIX = 79,
	NWA_OP_IDENTIFY = 80,
	NWA_OP_MODULE_INFO = 82,
	NWA_OP_MODULE_EEPROM = 83,
	NWA_OP_KSETTINGS = 85,
};

#define NWA_PORT_EXTERNAL BIT(0)
#define NWA_PORT_LAG	  BIT(1)

// Limits and flags come once from the port list; link and counters are overwritten by
// nwa_bulk_work, and snapshot is filled when stats_clear is written. Values are already in host
// byte order.
struct nwa_port {
	u16 id;
	u16 flags;
	u16 max_mtu;
	u16 max_uc;
	u16 max_mc;
	u16 max_filters;
	u8 link;
	u32 features;
	u32 features_user;
	u64 counters[PPORT_HW_STATS_NUM];
	u64 snapshot[PPORT_HW_STATS_NUM];
};

// bound, win and started mark how far setup has come, so that a requeued nwa_create_work does not
// repeat a finished step. handle means something only once bound is set.
struct npu_mailbox {
	void __iomem *win;
	u32 win_size;
	int handle;
	bool bound;
	bool started;
	void __iomem *regs;
	void __iomem *cmd_buf;
	size_t cmd_len;
	struct mutex cmd_mtx;
	void __iomem *evt_buf;
	size_t evt_len;
	struct mutex evt_mtx;
};

static struct {
	struct npu_mailbox mbox;
	struct nwa_port *ports;
	u32 nports;
	u32 nnics;
	struct net_device *real_dev;
	// 0 until port creation reaches its end, 1 when the ports are registered, 2 when the list was
	// empty or a registration failed.
	int status;
	bool cleared;
	u32 next_nic;
	const char *mux_name;
	const char *mux_prefix;
	struct workqueue_struct *wq;
	struct delayed_work create_work;
	struct delayed_work bulk_work;
	struct kobject *kobj;
	bool said_facility, said_real_dev, said_found, said_net_dev, said_lag;
} nwa;

/* ---- mailbox ---- */

static u32 reg_rd(u32 off)
{
	return ioread32(nwa.mbox.regs + off);
}

static void reg_wr(u32 off, u32 v)
{
	iowrite32(v, nwa.mbox.regs + off);
}

/* Waits for the register at OFF to read WANT; false after MS milliseconds. */
static bool nwa_poll(u32 off, u32 want, unsigned int ms)
{
	// The register is read before the clock is checked, so a sleep that overruns the deadline is
	// still followed by one last read. It sleeps, so callers need process context.
	unsigned long end = jiffies + msecs_to_jiffies(ms);

	for (;;) {
		if (reg_rd(off) == want)
			return true;
		if (time_after(jiffies, end))
			return false;
		usleep_range(10, 20);
		cond_resched();
	}
}

static int nwa_mbox_start(void)
{
	struct npu_mailbox *m = &nwa.mbox;
	u32 cmd_off, cmd_len, evt_off, evt_len;

	// Apart from rejecting a window too small for the registers, this keeps win_size - cmd_off
	// from wrapping below zero further down.
	if (m->win_size < NWA_CMD_OFFSET)
		return -EBADE;
	m->regs = m->win;
	// Both registers must show their fixed values before the others are believed. -ETIMEDOUT makes
	// nwa_create_work try again, while -EBADE ends setup.
	if (!nwa_poll(NWA_REG_MAGIC, NWA_MAGIC, 100) ||
	    !nwa_poll(NWA_REG_CMD_OFF, NWA_CMD_OFFSET, 100))
		return -ETIMEDOUT;
	cmd_off = reg_rd(NWA_REG_CMD_OFF);
	cmd_len = reg_rd(NWA_REG_CMD_LEN);
	evt_off = reg_rd(NWA_REG_EVT_OFF);
	evt_len = reg_rd(NWA_REG_EVT_LEN);
	/* A command buffer reaching past the window is never used. */
	if (cmd_len > m->win_size - cmd_off) {
		pr_err("cmd msg buffer (%u) does not fit the window (%u)\n", cmd_len, m->win_size);
		return -EBADE;
	}
	m->cmd_buf = m->win + cmd_off;
	m->cmd_len = cmd_len;
	m->evt_buf = m->win + evt_off;
	m->evt_len = evt_len;
	mutex_init(&m->cmd_mtx);
	mutex_init(&m->evt_mtx);
	m->started = true;
	pr_info("Initialized cmd_mbox_len(%zu), evt_buf_len(%zu)\n", m->cmd_len, m->evt_len);
	return 0;
}

/* One exchange; the reply lands in OUT (zero-filled by the caller). Returns the reply bytes. */
static long nwa_exchange(const void *req, size_t len, void *out, size_t out_len)
{
	struct npu_mailbox *m = &nwa.mbox;
	size_t words = round_up(len, 4);
	long ret;
	u32 rlen;

	// Held from the first check to the copied reply, because request and reply share one buffer
	// and one set of registers. A silent firmware can thus keep other callers waiting for about 30
	// seconds.
	mutex_lock(&m->cmd_mtx);
	if (words > m->cmd_len) {
		pr_err("cmd msg is too long (%zu), max(%zu)\n", len, m->cmd_len);
		ret = -EMSGSIZE;
		goto out;
	}
	// The firmware may still be busy with the previous exchange; writing before it is idle would
	// overwrite the buffer under it.
	if (!nwa_poll(NWA_REG_FW_STATE, NWA_FW_IDLE, 1000)) {
		pr_err("finish reply from FW is timed out\n");
		ret = -EBUSY;
		goto out;
	}
	// Length and body must be in place before HOST_STATE says posted, since that write hands the
	// buffer to the firmware.
	reg_wr(NWA_REG_REQ_LEN, len);
	memcpy_toio(m->cmd_buf, req, len);
	// Rewrites the last partial word padded with zeros: for 6 bytes, the word at offset 4 holds
	// bytes 4 and 5 and two zeros. Requests built in this file are multiples of four long and skip
	// this.
	if (words > len) {
		u32 tail = 0;

		memcpy(&tail, (const u8 *)req + (len & ~3), len & 3);
		iowrite32(tail, m->cmd_buf + (len & ~3));
	}
	reg_wr(NWA_REG_HOST_STATE, NWA_HOST_POSTED);
	// A reply timeout returns 0, not an error. Callers notice it because their zero-filled buffer
	// has no NWA_REPLY_MAGIC, and nwa_reply_check turns that into -EBADE; an uncleared buffer
	// could pass off an old reply as new.
	ret = 0;
	if (!nwa_poll(NWA_REG_FW_STATE, NWA_FW_READY, 30000)) {
		pr_err("reply from FW is timed out\n");
		goto done;
	}
	rlen = reg_rd(NWA_REG_REPLY_LEN);
	if (rlen > out_len) {
		pr_err("ret_size (%u) > out_len(%zu)\n", rlen, out_len);
		ret = -EBADE;
		goto done;
	}
	/* The reply sits behind the request: both must lie inside the command buffer. */
	if (round_up(rlen, 4) > m->cmd_len - len) {
		pr_err("ret_size (%u) past cmd msg buffer (%zu)\n", rlen, m->cmd_len);
		ret = -EBADE;
		goto done;
	}
	// The reply begins right after the unpadded request. A get with its 32 bytes finds it at
	// offset 32, and a full 264-byte reply needs a command buffer of 296 bytes.
	memcpy_fromio(out, m->cmd_buf + len, rlen);
	ret = rlen;
done:
	// Also written after a timeout or a refused reply, because the request had been posted. The
	// two exits above that jump to out posted nothing and leave the state alone.
	reg_wr(NWA_REG_HOST_STATE, NWA_HOST_TAKEN);
out:
	mutex_unlock(&m->cmd_mtx);
	if (ret < 0)
		pr_err("cmd msg sent failed, err=%ld\n", ret);
	return ret;
}

// The first word must be the magic and the second is the firmware's result, where any value but 0
// becomes -EINVAL.
static int nwa_reply_check(const u8 *reply)
{
	if (get_unaligned_le32(reply) != NWA_REPLY_MAGIC)
		return -EBADE;
	if (get_unaligned_le32(reply + 4))
		return -EINVAL;
	return 0;
}

// Bytes 0, 4 and 8 start type, op and port id; a set puts its value at 16. The memset keeps stack
// contents out of the unused bytes.
static void nwa_req(u8 *req, u32 type, u32 op, u16 id)
{
	memset(req, 0, NWA_REQ_LEN);
	put_unaligned_le32(type, req);
	put_unaligned_le32(op, req + 4);
	put_unaligned_le32(id, req + 8);
}

/* Get request OP for ID: the reply data (at most 256 bytes) lands in DATA. */
static int nwa_get(u16 id, u32 op, void *data, size_t len)
{
	u8 req[NWA_REQ_LEN];
	u8 *reply;
	long n;
	int err;

	reply = kzalloc(NWA_GET_REPLY_LEN, GFP_KERNEL);
	if (!reply)
		return -ENOMEM;
	nwa_req(req, NWA_MSG_GET, op, id);
	n = nwa_exchange(req, sizeof(req), reply, NWA_GET_REPLY_LEN);
	if (n < 0)
		err = n;
	else if ((err = nwa_reply_check(reply)) == 0 && n == 0)
		err = -EINVAL;
	// data stays untouched on error. A reply shorter than len still succeeds, with zeros from
	// kzalloc in place of the missing bytes.
	if (!err)
		memcpy(data, reply + NWA_REPLY_HDR,
		       min_t(size_t, len, NWA_GET_REPLY_LEN - NWA_REPLY_HDR));
	kfree(reply);
	return err;
}

/* Set request OP for ID with LEN bytes of VALUE (at most 16). */
static int nwa_set(u16 id, u32 op, const void *value, size_t len)
{
	u8 req[NWA_REQ_LEN];
	// Room for the header only: a set whose reply carries data fails with -EBADE in nwa_exchange.
	u8 reply[NWA_REPLY_HDR] = {};
	long n;

	nwa_req(req, NWA_MSG_SET, op, id);
	if (len)
		memcpy(req + 16, value, min_t(size_t, len, 16));
	n = nwa_exchange(req, sizeof(req), reply, sizeof(reply));
	if (n < 0)
		return n;
	return nwa_reply_check(reply);
}

static int nwa_set_u8(u16 id, u32 op, u8 v)
{
	return nwa_set(id, op, &v, 1);
}

static int nwa_set_u32(u16 id, u32 op, u32 v)
{
	__le32 w = cpu_to_le32(v);

	return nwa_set(id, op, &w, 4);
}

static int nwa_set_u64(u16 id, u32 op, u64 v)
{
	__le64 w = cpu_to_le64(v);

	return nwa_set(id, op, &w, 8);
}

static int nwa_get_u8(u16 id, u32 op, u8 *v)
{
	return nwa_get(id, op, v, 1);
}

static int nwa_get_u32(u16 id, u32 op, u32 *v)
{
	__le32 w;
	int err = nwa_get(id, op, &w, 4);

	if (!err)
		*v = le32_to_cpu(w);
	return err;
}

static int nwa_get_u64(u16 id, u32 op, u64 *v)
{
	__le64 w;
	int err = nwa_get(id, op, &w, 8);

	if (!err)
		*v = le64_to_cpu(w);
	return err;
}

// Returns the first record with this id, or NULL if the firmware did not list it; the operations
// below end up reporting NULL as -1.
static struct nwa_port *nwa_port_find(u16 id)
{
	u32 i;

	for (i = 0; i < nwa.nports; i++)
		if (nwa.ports[i].id == id)
			return &nwa.ports[i];
	return NULL;
}

/* ---- backend operations ---- */

static int nwa_state_set(u16 id, int state)
{
	return nwa_set_u8(id, NWA_OP_STATE, state);
}

static int nwa_state_get(u16 id, u8 *up)
{
	u8 v;
	int err = nwa_get_u8(id, NWA_OP_STATE, &v);

	if (!err)
		*up = !!v;
	return err;
}

// Answers from the last bulk reply without a mailbox exchange, so it does not wait, but may lag by
// a polling period or more.
static int nwa_cached_state_get(u16 id, u8 *up)
{
	struct nwa_port *p = nwa_port_find(id);

	if (!p)
		return -1;
	*up = !!p->link;
	return 0;
}

static int nwa_down_state_get(u16 id, u8 *up)
{
	*up = 0;
	return 0;
}

static int nwa_mtu_set(u16 id, u32 mtu)
{
	return nwa_set_u32(id, NWA_OP_MTU, mtu);
}

static int nwa_max_mtu_get(u16 id)
{
	struct nwa_port *p = nwa_port_find(id);

	return p ? p->max_mtu : -1;
}

static int nwa_mac_set(u16 id, const u8 *mac)
{
	return nwa_set(id, NWA_OP_MAC, mac, ETH_ALEN);
}

static int nwa_mac_get(u16 id, u8 *mac)
{
	return nwa_get(id, NWA_OP_MAC, mac, ETH_ALEN);
}

static int nwa_max_mac_filter_get(u16 id, u16 *total, u16 *max_uc, u16 *max_mc)
{
	struct nwa_port *p = nwa_port_find(id);

	if (!p)
		return -1;
	*total = p->max_filters;
	*max_uc = p->max_uc;
	*max_mc = p->max_mc;
	return 0;
}

static int nwa_mc_filter_add(u16 id, const u8 *mac)
{
	return nwa_set(id, NWA_OP_MC_ADD, mac, ETH_ALEN);
}

static int nwa_mc_filter_delete(u16 id, const u8 *mac)
{
	return nwa_set(id, NWA_OP_MC_DEL, mac, ETH_ALEN);
}

static int nwa_mc_filter_flush(u16 id)
{
	return nwa_set(id, NWA_OP_MC_FLUSH, NULL, 0);
}

static int nwa_uc_filter_add(u16 id, const u8 *mac)
{
	return nwa_set(id, NWA_OP_UC_ADD, mac, ETH_ALEN);
}

static int nwa_uc_filter_delete(u16 id, const u8 *mac)
{
	return nwa_set(id, NWA_OP_UC_DEL, mac, ETH_ALEN);
}

static int nwa_uc_filter_flush(u16 id)
{
	return nwa_set(id, NWA_OP_UC_FLUSH, NULL, 0);
}

static int nwa_promisc_set(u16 id, u8 on)
{
	return nwa_set_u8(id, NWA_OP_PROMISC, !!on);
}

static int nwa_allmulti_set(u16 id, u8 on)
{
	return nwa_set_u8(id, NWA_OP_ALLMULTI, !!on);
}

static int nwa_get_pauseparam(u16 id, u32 *autoneg, u32 *rx_pause, u32 *tx_pause)
{
	__le32 w[3];
	int err = nwa_get(id, NWA_OP_PAUSE, w, sizeof(w));

	if (err)
		return err;
	*autoneg = le32_to_cpu(w[0]);
	*rx_pause = le32_to_cpu(w[1]);
	*tx_pause = le32_to_cpu(w[2]);
	return 0;
}

static int nwa_set_pauseparam(u16 id, u32 *autoneg, u32 *rx_pause, u32 *tx_pause)
{
	__le32 w[3] = { cpu_to_le32(*autoneg), cpu_to_le32(*rx_pause), cpu_to_le32(*tx_pause) };
	int err = nwa_set(id, NWA_OP_PAUSE, w, sizeof(w));

	if (err)
		return err;
	// Reads the values back so that the caller's variables hold what the firmware now reports; an
	// error here can therefore follow a set that succeeded.
	return nwa_get_pauseparam(id, autoneg, rx_pause, tx_pause);
}

// The index is the code on the wire, OFF 0 to AUTO 3, so the order is part of the protocol.
static const u32 nwa_fec_modes[] = { ETHTOOL_FEC_OFF, ETHTOOL_FEC_BASER, ETHTOOL_FEC_RS,
				     ETHTOOL_FEC_AUTO };

static int nwa_set_fecparam(u16 id, u32 *active_fec, u32 *fec)
{
	u8 code;

	for (code = 0; code < ARRAY_SIZE(nwa_fec_modes); code++)
		if (*fec == nwa_fec_modes[code])
			return nwa_set_u8(id, NWA_OP_FEC, code);
	return -EINVAL;
}

static int nwa_get_fecparam(u16 id, u32 *active_fec, u32 *fec)
{
	u8 v, cfg, act;
	int err = nwa_get_u8(id, NWA_OP_FEC, &v);

	if (err)
		return err;
	// Bits 0 to 2 hold the configured mode, bits 4 to 6 the active one, valid if bit 7 is set.
	// 0xA1 gives BASER configured and RS active; with bit 7 clear the active mode repeats the
	// configured one.
	cfg = v & 7;
	if (cfg >= ARRAY_SIZE(nwa_fec_modes))
		return -EINVAL;
	*fec = nwa_fec_modes[cfg];
	*active_fec = nwa_fec_modes[cfg];
	act = (v >> 4) & 7;
	if ((v & BIT(7)) && act < ARRAY_SIZE(nwa_fec_modes))
		*active_fec = nwa_fec_modes[act];
	return 0;
}

static int nwa_set_features(u16 id, u32 bits, u64 mask, u64 changed)
{
	return nwa_set_u32(id, NWA_OP_FEATURES, bits);
}

// Packs two words into one: features in the low half, features_user in the high half. The cast has
// to precede the shift, as shifting a 32-bit value by 32 is undefined.
static int nwa_get_features(u16 id, u64 *mask)
{
	struct nwa_port *p = nwa_port_find(id);

	if (!p)
		return -1;
	*mask = p->features | (u64)p->features_user << 32;
	return 0;
}

/* Counters less the snapshot while "cleared" is on; false when the port has no record. */
static bool nwa_cleared_counters(u16 id, u64 *counters, u32 len, struct nwa_port **pp)
{
	struct nwa_port *p = nwa_port_find(id);
	u32 i;

	*pp = p;
	// pp is set even when the result is false, so callers can tell an unknown port from clearing
	// being off.
	if (!p) {
		pr_err("port_id=%d Not found\n", id);
		return false;
	}
	if (!nwa.cleared)
		return false;
	// Unsigned subtraction stays right across a wrap: a count of 5 with a snapshot 3 below 2^64
	// gives 8. Both come from bulk replies, so the figures are as old as the last one.
	for (i = 0; i < min_t(u32, len, PPORT_HW_STATS_NUM); i++)
		counters[i] = p->counters[i] - p->snapshot[i];
	return true;
}

static int nwa_get_ethtool_stats(u16 id, u64 *counters, u32 len)
{
	__le64 w[PPORT_HW_STATS_NUM];
	struct nwa_port *p;
	u32 i;
	int err;

	if (nwa_cleared_counters(id, counters, len, &p))
		return 0;
	if (!p)
		return -1;
	err = nwa_get(id, NWA_OP_STATS, w, sizeof(w));
	if (err)
		return err;
	for (i = 0; i < min_t(u32, len, PPORT_HW_STATS_NUM); i++)
		counters[i] = le64_to_cpu(w[i]);
	return 0;
}

static int nwa_get_ethtool_cached_stats(u16 id, u64 *counters, u32 len)
{
	struct nwa_port *p;

	if (nwa_cleared_counters(id, counters, len, &p))
		return 0;
	if (!p)
		return -1;
	memcpy(counters, p->counters, min_t(u32, len, PPORT_HW_STATS_NUM) * sizeof(u64));
	return 0;
}

static int nwa_link_modes_get_supported(u16 id, u64 *modes)
{
	return nwa_get_u64(id, NWA_OP_SUPPORTED, modes);
}

static int nwa_link_ksettings_set(u16 id, u8 autoneg, u32 speed, u8 duplex)
{
	// Nine bytes: autoneg at 0, speed at 4 in little-endian, duplex at 8, and zeros between, which
	// the initialiser provides. nwa_link_ksettings_get reads the same layout.
	u8 v[9] = { autoneg };

	put_unaligned_le32(speed, v + 4);
	v[8] = duplex;
	return nwa_set(id, NWA_OP_KSETTINGS, v, sizeof(v));
}

static int nwa_link_ksettings_get(u16 id, u8 *autoneg, u32 *speed, u8 *duplex)
{
	u8 v[9];
	int err = nwa_get(id, NWA_OP_KSETTINGS, v, sizeof(v));

	if (err)
		return err;
	*autoneg = v[0];
	*speed = get_unaligned_le32(v + 4);
	*duplex = v[8];
	return 0;
}

static int nwa_link_speed_set(u16 id, u32 speed)
{
	return nwa_set_u32(id, NWA_OP_SPEED, speed);
}

static int nwa_link_speed_get(u16 id, u32 *speed)
{
	return nwa_get_u32(id, NWA_OP_SPEED, speed);
}

static int nwa_link_duplex_set(u16 id, u8 duplex)
{
	return nwa_set_u8(id, NWA_OP_DUPLEX, duplex);
}

static int nwa_link_duplex_get(u16 id, u8 *duplex)
{
	return nwa_get_u8(id, NWA_OP_DUPLEX, duplex);
}

static int nwa_link_autoneg_set(u16 id, u8 on)
{
	return nwa_set_u8(id, NWA_OP_AUTONEG, !!on);
}

static int nwa_link_autoneg_get(u16 id, u8 *autoneg)
{
	return nwa_get_u8(id, NWA_OP_AUTONEG, autoneg);
}

static int nwa_link_type_get(u16 id, u8 *port)
{
	return nwa_get_u8(id, NWA_OP_LINK_TYPE, port);
}

static int nwa_link_advertising_set(u16 id, u64 modes)
{
	return nwa_set_u64(id, NWA_OP_ADVERTISING, modes);
}

static int nwa_link_advertising_get(u16 id, u64 *modes)
{
	return nwa_get_u64(id, NWA_OP_ADVERTISING, modes);
}

static int nwa_link_lp_advertising_get(u16 id, u64 *modes)
{
	return nwa_get_u64(id, NWA_OP_LP_ADVERTISING, modes);
}

// Serves the supported, advertising and partner queries of LAG ports with an empty set.
static int nwa_lag_modes_get(u16 id, u64 *modes)
{
	*modes = 0;
	return 0;
}

static int nwa_lag_link_type_get(u16 id, u8 *port)
{
	*port = 0;
	return 0;
}

static int nwa_eth_tp_mdix_set(u16 id, u8 mdix_ctrl)
{
	return nwa_set_u8(id, NWA_OP_MDIX, mdix_ctrl);
}

static int nwa_eth_tp_mdix_get(u16 id, u8 *mdix_ctrl)
{
	return nwa_get_u8(id, NWA_OP_MDIX, mdix_ctrl);
}

static int nwa_set_phys_id(u16 id, u32 state)
{
	return nwa_set_u8(id, NWA_OP_IDENTIFY, state);
}

static int nwa_get_module_info(u16 id, u32 *type, u32 *eeprom_len)
{
	__le32 w[2];
	int err = nwa_get(id, NWA_OP_MODULE_INFO, w, sizeof(w));

	if (err)
		return err;
	*type = le32_to_cpu(w[0]);
	*eeprom_len = le32_to_cpu(w[1]);
	return 0;
}

static int nwa_get_module_eeprom(u16 id, u8 *buf, u32 len)
{
	return nwa_get(id, NWA_OP_MODULE_EEPROM, buf, min_t(u32, len, 256));
}

static const struct pport_hw_ops nwa_pport_ext_port_ops = {
	.state_set = nwa_state_set,
	.state_get = nwa_state_get,
	.cached_state_get = nwa_cached_state_get,
	.mtu_set = nwa_mtu_set,
	.max_mtu_get = nwa_max_mtu_get,
	.mac_set = nwa_mac_set,
	.mac_get = nwa_mac_get,
	.max_mac_filter_get = nwa_max_mac_filter_get,
	.mc_filter_add = nwa_mc_filter_add,
	.mc_filter_delete = nwa_mc_filter_delete,
	.mc_filter_flush = nwa_mc_filter_flush,
	.uc_filter_add = nwa_uc_filter_add,
	.uc_filter_delete = nwa_uc_filter_delete,
	.uc_filter_flush = nwa_uc_filter_flush,
	.promisc_set = nwa_promisc_set,
	.allmulti_set = nwa_allmulti_set,
	.set_pauseparam = nwa_set_pauseparam,
	.get_pauseparam = nwa_get_pauseparam,
	.set_fecparam = nwa_set_fecparam,
	.get_fecparam = nwa_get_fecparam,
	.set_features = nwa_set_features,
	.get_features = nwa_get_features,
	.get_ethtool_stats = nwa_get_ethtool_stats,
	.get_ethtool_cached_stats = nwa_get_ethtool_cached_stats,
	.link_modes_get_supported = nwa_link_modes_get_supported,
	.link_ksettings_set = nwa_link_ksettings_set,
	.link_ksettings_get = nwa_link_ksettings_get,
	.link_speed_set = nwa_link_speed_set,
	.link_speed_get = nwa_link_speed_get,
	.link_duplex_set = nwa_link_duplex_set,
	.link_duplex_get = nwa_link_duplex_get,
	.link_autoneg_set = nwa_link_autoneg_set,
	.link_autoneg_get = nwa_link_autoneg_get,
	.link_type_get = nwa_link_type_get,
	.link_advertising_set = nwa_link_advertising_set,
	.link_advertising_get = nwa_link_advertising_get,
	.link_lp_advertising_get = nwa_link_lp_advertising_get,
	.eth_tp_mdix_set = nwa_eth_tp_mdix_set,
	.eth_tp_mdix_get = nwa_eth_tp_mdix_get,
	.set_phys_id = nwa_set_phys_id,
	.get_module_info = nwa_get_module_info,
	.get_module_eeprom = nwa_get_module_eeprom,
};

static const struct pport_hw_ops nwa_pport_int_port_ops = {
	.state_get = nwa_down_state_get,
	.cached_state_get = nwa_down_state_get,
	.max_mtu_get = nwa_max_mtu_get,
	.mac_get = nwa_mac_get,
	.set_pauseparam = nwa_set_pauseparam,
	.get_pauseparam = nwa_get_pauseparam,
	.get_ethtool_stats = nwa_get_ethtool_stats,
	.get_ethtool_cached_stats = nwa_get_ethtool_cached_stats,
	.link_modes_get_supported = nwa_link_modes_get_supported,
	.link_type_get = nwa_link_type_get,
	.link_advertising_get = nwa_link_advertising_get,
	.link_lp_advertising_get = nwa_link_lp_advertising_get,
	.link_ksettings_get = nwa_link_ksettings_get,
	.link_speed_get = nwa_link_speed_get,
	.link_duplex_get = nwa_link_duplex_get,
	.link_autoneg_get = nwa_link_autoneg_get,
};

static const struct pport_hw_ops nwa_pport_lag_port_ops = {
	.state_get = nwa_down_state_get,
	.cached_state_get = nwa_down_state_get,
	.max_mtu_get = nwa_max_mtu_get,
	.get_ethtool_stats = nwa_get_ethtool_stats,
	.get_ethtool_cached_stats = nwa_get_ethtool_cached_stats,
	.link_modes_get_supported = nwa_lag_modes_get,
	.link_type_get = nwa_lag_link_type_get,
	.link_advertising_get = nwa_lag_modes_get,
	.link_lp_advertising_get = nwa_lag_modes_get,
};

static const struct pport_hw_ops *nwa_port_ops(const struct nwa_port *p)
{
	// LAG is tested first, so a port with both flags set gets the LAG operations.
	if (p->flags & NWA_PORT_LAG)
		return &nwa_pport_lag_port_ops;
	if (p->flags & NWA_PORT_EXTERNAL)
		return &nwa_pport_ext_port_ops;
	return &nwa_pport_int_port_ops;
}

/* ---- port list and discovery ---- */

static void nwa_read_port_list(void)
{
	u8 req[4];
	u8 *reply;
	long n;
	u32 count, ver, i;

	reply = kzalloc(NWA_LIST_REPLY_LEN, GFP_KERNEL);
	if (!reply)
		return;
	// This request is the bare type word, without the 32-byte layout of nwa_req. On failure nports
	// stays 0, and since started is already set the list is not asked for again; nwa_create_work
	// then ends up with status 2.
	put_unaligned_le32(NWA_MSG_PORT_LIST, req);
	n = nwa_exchange(req, sizeof(req), reply, NWA_LIST_REPLY_LEN);
	if (n < 0 || nwa_reply_check(reply))
		goto out;
	ver = get_unaligned_le32(reply + 2016);
	if ((ver & ~NWA_VERSION_IGNORE) != (NWA_VERSION & ~NWA_VERSION_IGNORE))
		pr_warn("nwa: HOST-TARGET MailBox versions are different\n");
	count = get_unaligned_le32(reply + 8);
	if (!count || !n)
		goto out;
	nwa.nports = min_t(u32, count, NWA_MAX_PORTS);
	nwa.nnics = reply[2012];
	for (i = 0; i < nwa.nports; i++) {
		const u8 *e = reply + 12 + i * NWA_PORT_ENTRY;
		struct nwa_port *p = &nwa.ports[i];

		p->id = get_unaligned_le16(e);
		p->flags = get_unaligned_le16(e + 2);
		p->max_mtu = get_unaligned_le16(e + 4);
		p->max_uc = get_unaligned_le16(e + 6);
		p->max_mc = get_unaligned_le16(e + 8);
		p->max_filters = get_unaligned_le16(e + 10);
		p->features = get_unaligned_le32(e + 12);
		p->features_user = get_unaligned_le32(e + 16);
	}
out:
	kfree(reply);
}

/*
 * The host NIC: the device named "mv-pcimux" (or the host NIC's own "mv-pcimux<n>"), or the
 * first one whose name begins "mux_dev". Matched by name alone: another driver's private
 * area is no place to read strings from.
 */
static struct net_device *nwa_find_real_dev(void)
{
	struct net_device *dev;

	// The exact name wins over the prefixes. The caller must hold rtnl, as the list is walked and
	// the device returned without a reference.
	dev = __dev_get_by_name(&init_net, nwa.mux_name);
	if (dev)
		return dev;
	for_each_netdev(&init_net, dev)
	{
		if (!strncmp(dev_name(&dev->dev), nwa.mux_prefix, 7) ||
		    !strncmp(dev->name, nwa.mux_prefix, 7) ||
		    !strncmp(dev->name, nwa.mux_name, strlen(nwa.mux_name)))
			return dev;
	}
	return NULL;
}

#ifdef NWA_MUX_BOND
static struct net_device *nwa_find_nic(u32 n)
{
	char name[IFNAMSIZ];
	struct net_device *dev;

	snprintf(name, sizeof(name), "%s%u", nwa.mux_prefix, n);
	for_each_netdev(&init_net, dev) if (!strcmp(dev_name(&dev->dev), name) ||
					    !strcmp(dev->name, name)) return dev;
	if (!nwa.said_net_dev) {
		pr_info("nwa: waiting for net device %s\n", name);
		nwa.said_net_dev = true;
	}
	return NULL;
}

/* 0 done, -EAGAIN again, other errors end port creation for good. */
static int nwa_mux_setup(void)
{
	struct net_device *nic;
	int err;

	// Only the first pass creates the master; a retry finds real_dev set and goes on with the
	// NICs.
	if (!nwa.real_dev) {
		err = mux_lag_create(&init_net, "mv-muxlag");
		if (err) {
			pr_err("nwa: can't create mux lag error code %x\n", err);
			pr_err("nwa: mux lag was not created\n");
			return -ENODEV;
		}
		rtnl_lock();
		nwa.real_dev = __dev_get_by_name(&init_net, "mv-muxlag");
		rtnl_unlock();
		if (!nwa.real_dev) {
			pr_err("nwa: mux lag was not created\n");
			return -ENODEV;
		}
		pr_info("nwa: mux lag created\n");
	}
	// next_nic moves on only after a successful enslave. If mux_dev1 is missing, -EAGAIN leaves it
	// at 1, and the next try starts there without enslaving mux_dev0 twice.
	for (; nwa.next_nic < nwa.nnics; nwa.next_nic++) {
		rtnl_lock();
		nic = nwa_find_nic(nwa.next_nic);
		rtnl_unlock();
		if (!nic)
			return -EAGAIN;
		err = mux_lag_enslave(nwa.real_dev, nic);
		if (err) {
			pr_err("nwa: could not enslave device %s%d\n", nwa.mux_prefix,
			       nwa.next_nic);
			return -ENODEV;
		}
	}
	return 0;
}
#endif

/* ---- works ---- */

static void nwa_again(void)
{
	queue_delayed_work(nwa.wq, &nwa.create_work, NWA_POLL_JIFFIES);
}

static void nwa_create_work(struct work_struct *w)
{
	struct npu_mailbox *m = &nwa.mbox;
	struct facility_bar_map map;
	int err, status;
	u32 i;

	// -EAGAIN is worth waiting for; another negative result ends setup without a requeue, and the
	// module stays loaded with no pports.
	if (!m->bound) {
		err = mv_get_facility_handle("nwa");
		if (err == -EAGAIN) {
			if (!nwa.said_facility)
				pr_info("nwa: waiting for facility config availability\n");
			nwa.said_facility = true;
			return nwa_again();
		}
		if (err < 0) {
			pr_info("nwa facility not supported; reason=%d\n", err);
			return;
		}
		m->handle = err;
		m->bound = true;
	}
	if (!m->win) {
		err = mv_get_bar_mem_map(m->handle, &map);
		if (err) {
			pr_err("nwa bar_mem_map failed, reason=%d\n", err);
			if (err == -EAGAIN)
				nwa_again();
			return;
		}
		if (!map.va) {
			pr_err("nwa bar_map.addr.host_addr wasn't set\n");
			return;
		}
		pr_info("nwa facility initialized\n");
		m->win = map.va;
		m->win_size = map.size;
	}
	if (!m->started) {
		err = nwa_mbox_start();
		if (err == -ETIMEDOUT)
			return nwa_again();
		if (err)
			return;
		nwa_read_port_list();
	}
#ifdef NWA_MUX_BOND
	if (nwa.nnics > 1) {
		err = nwa_mux_setup();
		if (err == -EAGAIN)
			return nwa_again();
		if (err)
			return;
	} else
#endif
		if (!nwa.real_dev) {
		rtnl_lock();
		nwa.real_dev = nwa_find_real_dev();
		rtnl_unlock();
		if (!nwa.real_dev) {
			if (!nwa.said_real_dev)
				pr_info("nwa: waiting for real device ...\n");
			nwa.said_real_dev = true;
			return nwa_again();
		}
		pr_info("nwa: found real device\n");
	}

	status = nwa.nports ? 1 : 2;
	for (i = 0; i < nwa.nports; i++) {
		struct nwa_port *p = &nwa.ports[i];

		// Both registrations happen under one rtnl hold, so no other rtnl user sees a pport
		// without its operations while this succeeds.
		rtnl_lock();
		err = register_pport_device(nwa.real_dev, p->id);
		if (err) {
			rtnl_unlock();
			pr_err("Fail register pport %x\n", p->id);
			status = 2;
			break;
		}
		err = register_pport_hw_ops(nwa.real_dev, p->id, nwa_port_ops(p));
		rtnl_unlock();
		if (err) {
			pr_err("Fail register internal pport %x ops\n", p->id);
			status = 2;
			break;
		}
	}
	nwa.status = status;
	queue_delayed_work(nwa.wq, &nwa.bulk_work, NWA_POLL_JIFFIES);
}

static void nwa_bulk_work(struct work_struct *w)
{
	// Type and count, then 8 bytes per port with the id in the second half: 3 ports make 32 bytes,
	// with ids at 12, 20 and 28.
	size_t len = 8 + 8 * nwa.nports;
	u8 *req, *reply;
	long n;
	u32 i;

	req = kzalloc(len, GFP_KERNEL);
	reply = kzalloc(NWA_BULK_REPLY_LEN, GFP_KERNEL);
	if (!req || !reply)
		goto out;
	put_unaligned_le32(NWA_MSG_BULK, req);
	put_unaligned_le32(nwa.nports, req + 4);
	for (i = 0; i < nwa.nports; i++)
		put_unaligned_le32(nwa.ports[i].id, req + 8 + 8 * i + 4);
	n = nwa_exchange(req, len, reply, NWA_BULK_REPLY_LEN);
	if (n < 0 || nwa_reply_check(reply))
		goto out;
	for (i = 0; i < nwa.nports; i++) {
		// Records are matched by position alone, record i to ports[i]; the third one starts at 8 +
		// 2 * 264 = 536.
		const u8 *r = reply + NWA_REPLY_HDR + i * NWA_BULK_RECORD;
		int k;

		nwa.ports[i].link = r[0];
		for (k = 0; k < PPORT_HW_STATS_NUM; k++)
			nwa.ports[i].counters[k] = get_unaligned_le64(r + 8 + 8 * k);
	}
// Failed rounds come here too: old values stay, kfree accepts NULL, and requeueing on every path
// keeps the polling alive.
out:
	kfree(req);
	kfree(reply);
	queue_delayed_work(nwa.wq, &nwa.bulk_work, NWA_POLL_JIFFIES);
}

/* ---- sysfs ---- */

static ssize_t status_show(struct kobject *k, struct kobj_attribute *a, char *buf)
{
	return sysfs_emit(buf, "%d\n", nwa.status);
}

static ssize_t stats_clear_store(struct kobject *k, struct kobj_attribute *a, const char *buf,
				 size_t count)
{
	int v, err;
	u32 i;

	err = kstrtoint(buf, 10, &v);
	if (err)
		return err;
	if (v) {
		// Snapshots are filled before the flag goes up, so that clearing does not subtract an
		// older one. Writing a nonzero value again moves the base to the current counters.
		for (i = 0; i < nwa.nports; i++)
			memcpy(nwa.ports[i].snapshot, nwa.ports[i].counters,
			       sizeof(nwa.ports[i].snapshot));
		nwa.cleared = true;
	} else {
		nwa.cleared = false;
	}
	return count;
}

static struct kobj_attribute nwa_status_attr = __ATTR(status, 0400, status_show, NULL);
static struct kobj_attribute nwa_stats_clear_attr =
	__ATTR(stats_clear, 0200, NULL, stats_clear_store);
static struct attribute *nwa_attrs[] = {
	&nwa_status_attr.attr,
	&nwa_stats_clear_attr.attr,
	NULL,
};
static const struct attribute_group nwa_group = { .attrs = nwa_attrs };

/* ---- module ---- */

static int __init nwa_init(void)
{
	int err;

	pr_info("Loading Derided Network Agent Driver\n");
	nwa.mux_name = "mv-pcimux";
	nwa.mux_prefix = "mux_dev";
	// Ordered, so the create and bulk works never run at the same time.
	nwa.wq = alloc_ordered_workqueue("mv_nwa", WQ_MEM_RECLAIM);
	if (!nwa.wq)
		return -ENOMEM;
	nwa.ports = kcalloc(NWA_MAX_PORTS, sizeof(*nwa.ports), GFP_KERNEL);
	if (!nwa.ports) {
		err = -ENOMEM;
		goto err_wq;
	}
	INIT_DELAYED_WORK(&nwa.create_work, nwa_create_work);
	INIT_DELAYED_WORK(&nwa.bulk_work, nwa_bulk_work);
	// Needs nwa.ports, which the work fills in. It may already run while sysfs is being set up,
	// hence the cancel on the error path.
	queue_delayed_work(nwa.wq, &nwa.create_work, NWA_POLL_JIFFIES);
	nwa.kobj = kobject_create_and_add("nwa_pports", kernel_kobj);
	if (!nwa.kobj) {
		err = -ENOMEM;
		goto err_work;
	}
	err = sysfs_create_group(nwa.kobj, &nwa_group);
	if (err) {
		pr_err("failed to create the nwa_ports group in /sys/kernel/nwa_pports\n");
		kobject_put(nwa.kobj);
		goto err_work;
	}
	return 0;
err_work:
	cancel_delayed_work_sync(&nwa.create_work);
	kfree(nwa.ports);
err_wq:
	destroy_workqueue(nwa.wq);
	return err;
}

static void __exit nwa_exit(void)
{
	struct net_device *dev;
	u32 i;

	// A create work still running could queue the bulk work after this first cancel, so bulk is
	// cancelled once more when create is gone for good.
	cancel_delayed_work_sync(&nwa.bulk_work);
	cancel_delayed_work_sync(&nwa.create_work);
	cancel_delayed_work_sync(&nwa.bulk_work);
	// Removes the sysfs files while nwa.ports still exists, as stats_clear writes to it.
	kobject_put(nwa.kobj);
	if (nwa.real_dev) {
		for (i = 0; i < nwa.nports; i++) {
			rtnl_lock();
			dev = pport_find_dev(nwa.real_dev, nwa.ports[i].id);
			if (dev)
				unregister_pport_dev(dev, NULL);
			rtnl_unlock();
		}
	}
#ifdef NWA_MUX_BOND
	if (nwa.nnics > 1 && nwa.real_dev) {
		struct net_device *nic;
		char name[IFNAMSIZ];

		// The NICs leave the master before it is destroyed, and a failure is only logged so that
		// the rest is still taken down.
		for (i = 0; i < nwa.nnics; i++) {
			snprintf(name, sizeof(name), "%s%u", nwa.mux_prefix, i);
			rtnl_lock();
			nic = __dev_get_by_name(&init_net, name);
			rtnl_unlock();
			if (!nic)
				pr_err("nwa: can't find device %s%d\n", nwa.mux_prefix, i);
			else if (mux_lag_release(nwa.real_dev, nic))
				pr_err("nwa: can't release device %s%d\n", nwa.mux_prefix, i);
		}
		if (mux_lag_destroy(nwa.real_dev))
			pr_err("nwa: can't destroy mux_lag\n");
	}
#endif
	destroy_workqueue(nwa.wq);
	// Freed last, after the pports whose operations read it and the works are gone.
	kfree(nwa.ports);
	pr_info("Unloading Derided Network Agent Driver\n");
}

module_init(nwa_init);
module_exit(nwa_exit);
MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("Network Agent Driver");
