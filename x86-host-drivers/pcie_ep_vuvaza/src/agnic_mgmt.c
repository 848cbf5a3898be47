// SPDX-License-Identifier: GPL-2.0
/*
 * vuvaza_host_nic: the management channel to the NPU firmware. Commands go out on the command
 * ring, replies and unsolicited notifications come back on the notification ring, both in
 * 64-byte descriptors carrying 56 bytes of a message each. On top of it: the queue
 * configuration, the device operations that the NPU carries out, and custom messages for
 * other kernel code.
 */
#define pr_fmt(fmt) "vuvaza_host_nic: " fmt

#include <linux/module.h>
#include <linux/etherdevice.h>
#include <linux/delay.h>
#include <linux/rtnetlink.h>
#include <linux/vmalloc.h>
#include <linux/io.h>
#include <linux/io-64-nonatomic-lo-hi.h>
#include "compat.h"
#include "vuvaza_facility.h"
#include "agnic.h"

// Carries commands to the NPU and matches its answers to the senders. A sender splits its message
// into descriptors under cmd_lock, tags them with an index and leaves its reply buffer in the
// cookie of that index; agnic_mgmt_notif_handle looks the cookie up, fills the buffer and either
// wakes the sleeping sender or calls the custom callback. Messages with index 0xffff answer no
// command and go to the link and keep-alive handling or to the callback.
// agnic_mgmt_set_mgmt_queues must announce both rings before commands can be answered, and
// agnic_mgmt_custom_init must allocate the parameter table before custom messages are used.
struct agnic_mgmt_desc {
	__le16 cmd_idx;
	u8 app_code;
	u8 reserved;
	u8 cmd_code;
	u8 client_id;
	u8 client_type;
	u8 flags;
	u8 data[56];
} __packed;

#define DESC_PAYLOAD	 56
#define DESC_NO_REPLY	 BIT(5)
// The position sits in bits 6 and 7 of flags, above the no-reply bit 5 and the five ext bits. So
// 0x40 is a first or middle piece, 0x80 a last piece, and 0x20 a single descriptor that wants no
// reply.
#define DESC_POS_SHIFT	 6
#define DESC_POS_SINGLE	 0
#define DESC_POS_FIRST	 1 /* first or middle */
#define DESC_POS_LAST	 2
#define DESC_EXT_MASK	 0x1f
#define CMD_IDX_NOTIF	 0xffff
#define APP_CODE_NIC	 2
#define NOTIF_BUF_SIZE	 1024
// Counted in jiffies, so the real time depends on HZ: 5 seconds at 250, 1.25 seconds at 1000.
#define CMD_WAIT_JIFFIES 1250

enum {
	CMD_QUEUES_CFG = 1,
	CMD_QUEUES_DONE = 2,
	CMD_EGRESS_TC_ADD = 3,
	CMD_EGRESS_Q_ADD = 4,
	CMD_INGRESS_TC_ADD = 5,
	CMD_INGRESS_Q_ADD = 6,
	CMD_ENABLE = 7,
	CMD_DISABLE = 8,
	CMD_QUEUES_INIT = 9,
	CMD_MAC_SET = 13,
	CMD_PROMISC = 14,
	CMD_ALLMULTI = 15,
	CMD_MTU = 16,
	CMD_LOOPBACK = 17,
	CMD_VLAN_ADD = 18,
	CMD_VLAN_REMOVE = 19,
	CMD_MC_ADD = 22,
	CMD_MC_REMOVE = 23,
	CMD_PORT_RATE = 28,
	CMD_QUEUE_RATE = 29,
	CMD_CAPABILITIES = 30,
};

enum {
	NOTIF_LINK = 1,
	NOTIF_KEEP_ALIVE = 2,
};

// Bookkeeping of one custom message that expects a reply, found by its command index. The send
// path fills it, and agnic_mgmt_custom_process hands the cookie back to the callback and clears
// in_use.
struct agnic_cb_msg_param {
	u32 in_use;
	u32 deadline_ms;
	u64 cookie;
};

// One entry for each value of a 16-bit command index, so no index can reach past the table.
#define CB_MSG_PARAMS 65536

// Index given to the latest command. It advances even when the cookie it lands on is busy, so the
// next attempt tries the following one.
static u16 agnic_last_cmd_idx;
// Messages that answer no command are assembled here; bytes beyond 1024 are dropped.
static u8 agnic_notif_buf[NOTIF_BUF_SIZE];
static struct agnic_cb_msg_param *cb_msg_params;

int agnic_mgmt_custom_init(void)
{
	// 65536 entries of 16 bytes make 1 MiB, which vzalloc can supply without physically contiguous
	// memory. The zero fill marks every entry as not in use.
	cb_msg_params = vzalloc(array_size(CB_MSG_PARAMS, sizeof(*cb_msg_params)));
	return cb_msg_params ? 0 : -ENOMEM;
}

void agnic_mgmt_custom_exit(void)
{
	vfree(cb_msg_params);
	cb_msg_params = NULL;
}

static u32 agnic_idx_offset(struct agnic_adapter *a, u8 slot)
{
	// Index words are 32 bits wide, so slot 3 lies 12 bytes past ring_idx_off. The NPU is given
	// these offsets, while the host uses the mapped pointers prod_p and cons_p.
	return a->ring_idx_off + 4 * slot;
}

// Announces both management rings and waits for the NPU to accept them. The wait sleeps 1 to 2 ms
// up to 1000 times, so it needs process context and gives up after one to two seconds or a little
// more.
int agnic_mgmt_set_mgmt_queues(struct agnic_adapter *a)
{
	struct agnic_ring *c = &a->cmd_ring, *n = &a->notif_ring;
	int i;

	lo_hi_writeq(c->dma, a->mgmt + MGMT_CMD_ADDR);
	writel(agnic_idx_offset(a, c->prod_slot), a->mgmt + MGMT_CMD_PROD);
	writel(agnic_idx_offset(a, c->cons_slot), a->mgmt + MGMT_CMD_CONS);
	writel(c->entries, a->mgmt + MGMT_CMD_SIZE);
	lo_hi_writeq(n->dma, a->mgmt + MGMT_NOTIF_ADDR);
	writel(agnic_idx_offset(a, n->prod_slot), a->mgmt + MGMT_NOTIF_PROD);
	writel(agnic_idx_offset(a, n->cons_slot), a->mgmt + MGMT_NOTIF_CONS);
	writel(n->entries, a->mgmt + MGMT_NOTIF_SIZE);
	// Addresses, offsets and sizes have to be out before the status bit that tells the NPU to read
	// them.
	wmb();
	writel(readl(a->mgmt + MGMT_STATUS) | MGMT_ST_QUEUES_SET, a->mgmt + MGMT_STATUS);
	for (i = 0; i < 1000; i++) {
		if (readl(a->mgmt + MGMT_STATUS) & MGMT_ST_QUEUES_OK)
			return 0;
		usleep_range(1000, 2000);
	}
	agnic_err(a, "Timeout while waiting for device response.\n");
	return -ETIMEDOUT;
}

// Queues one command without sleeping. On success the descriptors are visible to the NPU and
// c->cmd_idx names the cookie; on an error nothing has been put on the ring. The request is copied
// into the descriptors, while the reply buffer is only referenced and must outlive the call.
static int agnic_mgmt_command_send_process(struct agnic_adapter *a, struct agnic_cmd *c)
{
	struct agnic_ring *r = &a->cmd_ring;
	struct agnic_cmd_cookie *cookie;
	u32 d, free, i, mask = r->entries - 1;
	u16 idx;

	if (c->req && !c->req_len) {
		agnic_err(a, "mgmt msg length is 0\n");
		return -EINVAL;
	}
	// A command without payload still takes one descriptor. 48 bytes fit in one, 130 bytes need
	// three, holding 56, 56 and 18.
	d = max_t(u32, 1, DIV_ROUND_UP(c->req_len, DESC_PAYLOAD));

	spin_lock_bh(&a->cmd_lock);
	// One entry stays unused, so that equal producer and consumer indices can mean nothing but an
	// empty ring. The masking requires a power of two as the ring size.
	free = r->entries - 1 - agnic_ring_used(r, r->prod, agnic_idx_read(r->cons_p) & mask);
	if (free < d) {
		spin_unlock_bh(&a->cmd_lock);
		agnic_warn(
			a,
			"Msg size is %d which requires %d descriptors and only %d are available\n",
			c->req_len, d, free);
		return -EBUSY;
	}
	// The mask wraps the index, which also requires a power of two for n_cookies. With 1024
	// cookies, 1023 is followed by 0, which is replaced by 1, so index 0 is not handed out.
	idx = (agnic_last_cmd_idx + 1) & (r->n_cookies - 1);
	if (!idx)
		idx = 1;
	agnic_last_cmd_idx = idx;
	cookie = (struct agnic_cmd_cookie *)r->cookies + idx;
	// A buffer still in the cookie means that an earlier command with this index is waiting for
	// its reply. Commands without a reply leave it NULL and free their index at once.
	if (cookie->buf) {
		spin_unlock_bh(&a->cmd_lock);
		agnic_warn(a, "%s - No available cookie\n", "agnic_mgmt_command_send_process");
		return -ENOBUFS;
	}
	// The entry is filled before the producer index moves, because the reply can arrive right
	// after that and looks the entry up.
	if (c->custom && c->resp) {
		struct agnic_cb_msg_param *p = &cb_msg_params[idx];

		if (p->in_use) {
			spin_unlock_bh(&a->cmd_lock);
			agnic_err(a, "Send custom message return invalid message index %d\n", idx);
			return -1;
		}
		p->in_use = 1;
		p->cookie = c->custom_cookie;
		p->deadline_ms = jiffies_to_msecs(jiffies) + c->custom_timeout_ms;
	}
	for (i = 0; i < d; i++) {
		struct agnic_mgmt_desc *desc = r->desc + (size_t)r->prod * r->desc_size;
		// Three descriptors get the positions first, first, last; the receiving side uses the same
		// scheme to find the end of a message.
		u8 pos = d == 1 ? DESC_POS_SINGLE : i + 1 < d ? DESC_POS_FIRST : DESC_POS_LAST;

		memset(desc, 0, sizeof(*desc));
		desc->cmd_idx = cpu_to_le16(idx);
		desc->app_code = APP_CODE_NIC;
		desc->cmd_code = c->cmd_code;
		desc->client_id = c->client_id;
		desc->client_type = c->client_type;
		desc->flags = (c->resp ? 0 : DESC_NO_REPLY) | pos << DESC_POS_SHIFT;
		// Without a request the data stays zero from the memset. The last piece copies just the
		// remainder, such as 18 bytes of a 130-byte message.
		if (c->req)
			memcpy(desc->data, (u8 *)c->req + DESC_PAYLOAD * i,
			       min_t(u32, DESC_PAYLOAD, c->req_len - DESC_PAYLOAD * i));
		r->prod = (r->prod + 1) & mask;
	}
	// The cookie is reset before the NPU can see the command; done left over from an earlier use
	// would end the wait at once. A non-NULL buf also claims the index.
	cookie->done = 0;
	cookie->status = 0;
	cookie->buf = c->resp;
	cookie->len = c->resp ? c->resp_len : 0;
	// The descriptors must reach memory before the producer index that exposes them, or the NPU
	// could read stale entries.
	wmb();
	agnic_idx_write(r->prod_p, r->prod);
	spin_unlock_bh(&a->cmd_lock);
	c->cmd_idx = idx;
	return 0;
}

/* A sender that gave up: a late reply finds no buffer to write into. */
static void agnic_mgmt_forget(struct agnic_adapter *a, u16 idx)
{
	// The notification handler holds this lock from finding the buffer until it has finished
	// copying. Once the lock is taken here no copy is in progress, and the caller may let a buffer
	// on its stack go.
	spin_lock_bh(&a->cmd_lock);
	((struct agnic_cmd_cookie *)a->cmd_ring.cookies)[idx].buf = NULL;
	spin_unlock_bh(&a->cmd_lock);
}

// Sends a command and, if it has a reply buffer, sleeps until the reply is in. Returns 0, a
// negative errno for a local failure or the positive status the NPU reported. Callers that must
// not sleep have to pass no reply buffer.
int agnic_mgmt_command_send(struct agnic_adapter *a, struct agnic_cmd *c)
{
	struct agnic_cmd_cookie *cookie;
	bool locked;
	long t;
	int err;

	if (c->resp && !c->resp_len) {
		agnic_err(a, "mgmt response buf length is 0\n");
		return -EINVAL;
	}
	err = agnic_mgmt_command_send_process(a, c);
	if (err) {
		agnic_err(a, "mgmt command send failed\n");
		return err;
	}
	if (!c->resp)
		return 0;
	cookie = (struct agnic_cmd_cookie *)a->cmd_ring.cookies + c->cmd_idx;
	locked = rtnl_is_locked();
	ASSERT_RTNL();
	// RTNL is given up for the wait, so other configuration work can run meanwhile. State that a
	// caller checked under RTNL before this call may have changed when it returns.
	if (locked)
		rtnl_unlock();
	t = wait_event_interruptible_timeout(a->mgmt_wait_q, READ_ONCE(cookie->done),
					     CMD_WAIT_JIFFIES);
	if (locked)
		rtnl_lock();
	// A negative result means a signal and zero means the time ran out; the macro returns at least
	// 1 if done was set, even at the last moment.
	if (t < 0) {
		agnic_warn(a, "Interrupt while waiting for command %d completion.\n", c->cmd_code);
		err = -ERESTARTSYS;
	} else if (t == 0 && !READ_ONCE(cookie->done)) {
		agnic_err(a, "Timeout while waiting for command %d completion.\n", c->cmd_code);
		err = -ETIMEDOUT;
	} else if (!READ_ONCE(cookie->done)) {
		agnic_err(a, "Bad state, event triggered but condition is still 0x0.\n");
		err = -1;
	}
	if (err) {
		// The reply buffer often lies on the stack of agnic_nic_cmd, so it has to be withdrawn
		// before returning.
		agnic_mgmt_forget(a, c->cmd_idx);
		agnic_err(a, "mgmt command receive failed\n");
		return err;
	}
	// Pairs with the write barrier in agnic_mgmt_notif_handle: having seen done, this side also
	// sees the status and the reply.
	smp_rmb();
	if (cookie->status) {
		agnic_err(a, "mgmt command receive failed\n");
		return cookie->status;
	}
	return 0;
}

// Does not wait, so the result tells just whether the command was queued. A reply buffer stays
// registered after the return and must remain allocated until the reply has come.
int agnic_mgmt_async_command_send(struct agnic_adapter *a, struct agnic_cmd *c)
{
	int err = agnic_mgmt_command_send_process(a, c);

	if (err)
		agnic_err(a, "mgmt command send failed\n");
	return err;
}

static int agnic_mgmt_notif_process(struct agnic_adapter *a, u8 code, const u8 *buf)
{
	struct net_device *dev = a->netdev;

	switch (code) {
	case NOTIF_LINK:
		// The first four bytes hold the link state, with non-zero meaning up. A repeated report of
		// the current state changes nothing.
		if (get_unaligned_le32(buf)) {
			if (netif_carrier_ok(dev))
				return 0;
			// Carrier must stay off while the interface is down, so agnic_net_open clears
			// AGNIC_DOWN before it enables the NPU.
			if (test_bit(AGNIC_DOWN, &a->state)) {
				pr_err("agnic is down, cannot enable carrier\n");
				agnic_err(a, "Failed to execute link change (%d)\n", -1);
				return -1;
			}
			netif_carrier_on(dev);
			agnic_info(a, "AGNIC Link is Up\n");
		} else if (netif_carrier_ok(dev)) {
			agnic_info(a, "AGNIC Link is Down\n");
			netif_carrier_off(dev);
		}
		return 0;
	case NOTIF_KEEP_ALIVE:
		// Every keep-alive pushes the watchdog out by a full period, so it fires after one period
		// of silence. ka_setup guards against touching a timer that has not been set up yet.
		if (a->ka_setup)
			mod_timer(&a->ka_timer, jiffies + a->ka_period);
		return 0;
	default:
		agnic_err(a, "Unknown command code %d!! Unable to process command.\n", code);
		return -EOPNOTSUPP;
	}
}

// Delivers a message to the registered callback, after checking the client id and, for replies,
// that the index belongs to a pending custom message. Unsolicited messages carry the cookie ~0.
static int agnic_mgmt_custom_process(struct agnic_adapter *a, u8 client_id, u16 idx, u8 code,
				     u8 *buf, u16 len)
{
	struct agnic_cb_msg_param *p = idx < CB_MSG_PARAMS ? &cb_msg_params[idx] : NULL;
	u64 cookie = ~0ull;
	int ret = 0;

	if (client_id != a->custom_client_id) {
		agnic_err(a, "Invalid Client Id, Registered Id %d != Message Id %d\n",
			  a->custom_client_id, client_id);
		ret = -1;
	} else if (!a->custom_cb) {
		agnic_err(a, "No registeration of custom CB function\n");
		ret = -1;
	} else if (idx != CMD_IDX_NOTIF) {
		u32 now = jiffies_to_msecs(jiffies);

		if (!p->in_use) {
			agnic_err(a, "Invalid cmd index %d cmd_code %d\n", idx, code);
			return -1;
		}
		// The signed difference survives the wrap of the 32-bit counter: deadline 0xfffffff0 and
		// now 0x10 give 32 ms late. A late reply is logged and still delivered.
		if ((s32)(now - p->deadline_ms) > 0)
			agnic_err(a,
				  "custom CB function timeout expired (current %d, timeout %d)\n",
				  now, p->deadline_ms);
		cookie = p->cookie;
	}
	// cmd_lock is not held here, so the callback may send further messages. It can run from the
	// poll timer and therefore must not sleep.
	if (!ret)
		a->custom_cb(a->custom_data, code, cookie, buf, len);
	// Released after the callback, and also when the client id was wrong or no callback was set.
	if (idx != CMD_IDX_NOTIF && p)
		p->in_use = 0;
	return ret;
}

/* Skips a descriptor that cannot start a message. */
static void agnic_notif_skip(struct agnic_ring *r)
{
	r->cons = (r->cons + 1) & (r->entries - 1);
	agnic_idx_write(r->cons_p, r->cons);
}

// Takes one whole message off the notification ring, which may span several descriptors. Returns
// -ENOMSG when the ring is empty, so that callers can loop until then. cons has no lock of its
// own; the poll timer handler calls this on the management CPU alone.
int agnic_mgmt_notif_handle(struct agnic_adapter *a)
{
	struct agnic_ring *r = &a->notif_ring;
	struct agnic_cmd_cookie *cookie = NULL;
	struct agnic_mgmt_desc *desc, *last = NULL;
	u32 mask = r->entries - 1, prod, copied = 0, room;
	u8 *buf, first_pos, client_type, client_id, code;
	u16 idx;
	int ret = 0;

	prod = agnic_idx_read(r->prod_p) & mask;
	if (prod == r->cons)
		return -ENOMSG;
	// The descriptor may be read only after the producer index that announced it.
	rmb();
	desc = r->desc + (size_t)r->cons * r->desc_size;
	idx = le16_to_cpu(desc->cmd_idx);

	// Held across lookup and copy, so that a sender timing out cannot withdraw its buffer halfway.
	spin_lock_bh(&a->cmd_lock);
	if (idx == CMD_IDX_NOTIF) {
		buf = agnic_notif_buf;
		room = NOTIF_BUF_SIZE;
	} else if (idx >= a->cmd_ring.n_cookies) {
		spin_unlock_bh(&a->cmd_lock);
		agnic_err(a, "Bad value in notification cmd_idx (0x%x).\n", idx);
		agnic_notif_skip(r);
		return -EOVERFLOW;
	} else {
		cookie = (struct agnic_cmd_cookie *)a->cmd_ring.cookies + idx;
		// No buffer means that the sender gave up, asked for no reply or already has it. One
		// descriptor is dropped, since there is nowhere to copy it.
		if (!cookie->buf) {
			spin_unlock_bh(&a->cmd_lock);
			agnic_err(a,
				  "cmd code %d (cmd idx %d) has NULL buffer. Skip this "
				  "notification\n",
				  desc->cmd_code, idx);
			agnic_notif_skip(r);
			return -1;
		}
		buf = cookie->buf;
		room = cookie->len;
	}
	first_pos = desc->flags >> DESC_POS_SHIFT;
	for (;;) {
		u8 pos;
		u32 n;

		// Later pieces may not be published yet, so the producer index is read again for each one.
		// The first piece was checked before the loop.
		if (last) {
			prod = agnic_idx_read(r->prod_p) & mask;
			if (prod == r->cons) {
				agnic_err(a, "ring is empty in the middle of S/G message\n");
				goto abandon;
			}
			rmb();
		}
		desc = r->desc + (size_t)r->cons * r->desc_size;
		pos = desc->flags >> DESC_POS_SHIFT;
		// Follow-up pieces must repeat the index and carry a first/middle or last position;
		// otherwise a new message would be mixed into this one.
		if (first_pos == DESC_POS_FIRST && last) {
			if (le16_to_cpu(desc->cmd_idx) != idx) {
				agnic_err(a, "desc->cmd_idx (%d) != cmd_idx (%d)\n",
					  le16_to_cpu(desc->cmd_idx), idx);
				goto abandon;
			}
			if (pos != DESC_POS_FIRST && pos != DESC_POS_LAST) {
				agnic_err(a, "Invalid buf position (%d) during S/G message\n", pos);
				goto abandon;
			}
			if (desc->flags & DESC_EXT_MASK) {
				agnic_err(a, "Invalid Ext desc number during S/G message\n");
				goto abandon;
			}
		}
		// Limits the copy to the buffer. A 48-byte reply buffer takes 48 of the 56 bytes; the
		// 1024-byte one takes 18 full pieces and 16 bytes of the next. Surplus pieces are still
		// consumed, with n at 0.
		n = min_t(u32, room - copied, DESC_PAYLOAD);
		memcpy(buf + copied, desc->data, n);
		copied += n;
		last = desc;
		r->cons = (r->cons + 1) & mask;
		// Bit 0 is set for first and middle pieces; single (0) and last (2) end the message.
		if (!(pos & 1))
			break;
	}
	agnic_idx_write(r->cons_p, r->cons);
	client_type = last->client_type;
	client_id = last->client_id;
	code = last->cmd_code;

	if (client_type == AGNIC_CLIENT_NIC && cookie) {
		// The first reply byte is the NPU's status, with 0 for success.
		cookie->status = buf[0];
		smp_wmb();
		WRITE_ONCE(cookie->done, 1);
		cookie->buf = NULL;
		spin_unlock_bh(&a->cmd_lock);
		wake_up_interruptible(&a->mgmt_wait_q);
		if (buf[0]) {
			agnic_err(a, "notification failure (err %d cmd_code %d).\n", buf[0], code);
			return -1;
		}
		return 0;
	}
	// Custom replies have no sleeping sender, so done is left alone. Clearing the buffer makes the
	// index available again.
	if (cookie)
		cookie->buf = NULL;
	spin_unlock_bh(&a->cmd_lock);
	if (client_type != AGNIC_CLIENT_NIC)
		ret = agnic_mgmt_custom_process(a, client_id, idx, code, buf, copied);
	else
		ret = agnic_mgmt_notif_process(a, code, buf);
	return ret;

abandon:
	// done stays 0, so a waiting sender runs into its timeout. The pieces read so far are given
	// back below and not looked at again.
	if (cookie)
		cookie->buf = NULL;
	spin_unlock_bh(&a->cmd_lock);
	agnic_idx_write(r->cons_p, r->cons);
	return -1;
}

/* One NIC management command with an optional 48-byte payload and reply. */
static int agnic_nic_cmd(struct agnic_adapter *a, u8 code, void *payload, bool reply, u8 *resp)
{
	// Takes the reply when the caller wants confirmation but not the contents. The stack is good
	// enough, as agnic_mgmt_command_send does not return with the buffer still registered.
	u8 local[AGNIC_RESP_LEN];
	struct agnic_cmd c = {
		.cmd_code = code,
		.client_type = AGNIC_CLIENT_NIC,
		.req = payload,
		.req_len = payload ? AGNIC_REQ_LEN : 0,
		.resp = reply ? (resp ?: local) : NULL,
		.resp_len = reply ? AGNIC_RESP_LEN : 0,
	};

	return agnic_mgmt_command_send(a, &c);
}

/* A positive NPU status reads as success through ioctl; the stack gets -EIO instead. */
static int agnic_ndo_result(int ret)
{
	return ret > 0 ? -EIO : ret;
}

// Byte 0 of the reply is the status, bytes 5 to 8 hold the buffer size and byte 9 the number of
// DMA engines.
int agnic_get_hw_cap(struct agnic_adapter *a)
{
	u8 resp[AGNIC_RESP_LEN] = {};
	int err;

	err = agnic_nic_cmd(a, CMD_CAPABILITIES, NULL, true, resp);
	if (err) {
		agnic_err(a, "Retrieving capabilities failed\n");
		return err;
	}
	a->buf_size = get_unaligned_le32(resp + 5);
	a->num_dma_engines = resp[9];
	// The engine count multiplies into the divisor that assigns transmit queues to traffic
	// classes, so 0 would end in a division by zero.
	if (!a->num_dma_engines) {
		agnic_warn(a, "Number of DMA engines, set 1 engine\n");
		a->num_dma_engines = 1;
	}
	return 0;
}

// Finds the interrupt id to announce for a ring. A direction without interrupts reports success
// with id 0.
static int agnic_msix_of(struct agnic_adapter *a, struct agnic_ring *r, bool tx, u32 *id)
{
	*id = 0;
	if (!(a->features & (tx ? AGNIC_F_MSIX_TX : AGNIC_F_MSIX_RX)))
		return 0;
	return mv_get_msi_id(a->giu, agnic_irq_dbell(a, r->qv, tx), id);
}

/* A ring as the queue commands announce it: DMA address, producer and consumer offsets. */
static void agnic_put_ring(struct agnic_adapter *a, const struct agnic_ring *r, u8 *p)
{
	put_unaligned_le64(r->dma, p);
	put_unaligned_le32(agnic_idx_offset(a, r->prod_slot), p + 8);
	put_unaligned_le32(agnic_idx_offset(a, r->cons_slot), p + 12);
}

// Describes the rings to the NPU in a fixed sequence: init, general configuration, receive
// classes, receive queues, transmit classes, transmit queues, done. Each command waits for its
// reply and the first failure ends the sequence. The rings and pools must exist already, because
// their addresses and index offsets are sent.
int agnic_config_hw_queues(struct agnic_adapter *a)
{
	// With 4 queues per class and 2 DMA engines, a class has 4 receive but 8 transmit queues.
	u32 qpt = a->num_qs_per_tc, eg_per_tc = qpt * a->num_dma_engines, t, q, msix;
	u8 p[AGNIC_REQ_LEN];
	int err;

	err = agnic_nic_cmd(a, CMD_QUEUES_INIT, NULL, true, NULL);
	if (err)
		goto fail;
	memset(p, 0, sizeof(p));
	put_unaligned_le32(a->num_tcs, p);
	put_unaligned_le32(a->num_tcs, p + 4);
	// An MTU of 1500 is announced as 1518.
	put_unaligned_le16(a->netdev->mtu + 18, p + 8);
	put_unaligned_le16(a->netdev->mtu + 18, p + 10);
	p[12] = 1;
	err = agnic_nic_cmd(a, CMD_QUEUES_CFG, p, true, NULL);
	if (err)
		goto fail;
	for (t = 0; t < a->num_tcs; t++) {
		memset(p, 0, sizeof(p));
		put_unaligned_le32(t, p);
		put_unaligned_le32(qpt, p + 4);
		// A single queue leaves nothing to spread, so no hash is requested.
		p[12] = qpt > 1 ? a->hash_type : 0;
		err = agnic_nic_cmd(a, CMD_INGRESS_TC_ADD, p, true, NULL);
		if (err)
			goto fail;
	}
	for (q = 0; q < a->num_rx_queues; q++) {
		struct agnic_ring *r = a->rx_ring[q], *bp = &a->bpool[q];

		err = agnic_msix_of(a, r, false, &msix);
		if (err)
			goto fail;
		// With 4 queues per class, receive queue 5 belongs to class 1.
		r->tc = q / qpt;
		memset(p, 0, sizeof(p));
		agnic_put_ring(a, r, p);
		// Receive queue q draws its buffers from pool q. The ring fills bytes 0 to 15 and the pool
		// bytes 16 to 31; one entry count serves both, as they are allocated with the same size.
		agnic_put_ring(a, bp, p + 16);
		put_unaligned_le32(r->entries, p + 32);
		put_unaligned_le32(msix, p + 36);
		put_unaligned_le32(r->tc, p + 40);
		put_unaligned_le32(a->buf_size, p + 44);
		err = agnic_nic_cmd(a, CMD_INGRESS_Q_ADD, p, true, NULL);
		if (err)
			goto fail;
	}
	for (t = 0; t < a->num_tcs; t++) {
		memset(p, 0, sizeof(p));
		put_unaligned_le32(t, p);
		put_unaligned_le32(eg_per_tc, p + 4);
		put_unaligned_le32(qpt, p + 8);
		err = agnic_nic_cmd(a, CMD_EGRESS_TC_ADD, p, true, NULL);
		if (err)
			goto fail;
	}
	for (q = 0; q < a->num_tx_queues; q++) {
		struct agnic_ring *r = a->tx_ring[q];

		err = agnic_msix_of(a, r, true, &msix);
		if (err)
			goto fail;
		// With 8 transmit queues per class, queue 9 belongs to class 1.
		r->tc = q / eg_per_tc;
		memset(p, 0, sizeof(p));
		agnic_put_ring(a, r, p);
		put_unaligned_le32(r->entries, p + 16);
		put_unaligned_le32(r->tc, p + 24);
		put_unaligned_le32(msix, p + 28);
		err = agnic_nic_cmd(a, CMD_EGRESS_Q_ADD, p, true, NULL);
		if (err)
			goto fail;
	}
	err = agnic_nic_cmd(a, CMD_QUEUES_DONE, NULL, true, NULL);
	if (!err)
		return 0;
fail:
	agnic_err(a, "Failed to configure network queues into hardware.\n");
	return err;
}

int agnic_set_enable(struct agnic_adapter *a, bool on)
{
	// Enabling waits for the NPU's reply, while disabling returns as soon as the command is
	// queued.
	int err = agnic_nic_cmd(a, on ? CMD_ENABLE : CMD_DISABLE, NULL, on, NULL);

	if (err) {
		set_bit(AGNIC_DOWN, &a->state);
		agnic_err(a, "Failed to enable the hardware.\n");
	}
	return err;
}

static int agnic_nic_cmd_u8(struct agnic_adapter *a, u8 code, u8 v, bool reply)
{
	u8 p[AGNIC_REQ_LEN] = { v };

	return agnic_nic_cmd(a, code, p, reply, NULL);
}

static int agnic_nic_cmd_mac(struct agnic_adapter *a, u8 code, const u8 *mac, bool reply)
{
	u8 p[AGNIC_REQ_LEN] = {};

	memcpy(p, mac, ETH_ALEN);
	return agnic_nic_cmd(a, code, p, reply, NULL);
}

static int agnic_set_allmulti(struct agnic_adapter *a, bool on)
{
	// No reply is requested, so the feature bit records what was asked for rather than what the
	// NPU confirmed.
	int err = agnic_nic_cmd_u8(a, CMD_ALLMULTI, on, false);

	if (err)
		agnic_info(a, "multicast change failed\n");
	else if (on)
		a->features |= AGNIC_F_ALLMULTI;
	else
		a->features &= ~AGNIC_F_ALLMULTI;
	return err;
}

// Tracks one more multicast address, the last on the device's list. It uses GFP_ATOMIC and
// commands without reply because the network core calls the receive mode hook under a spinlock.
static void agnic_add_rx_mc_addr(struct agnic_adapter *a, struct net_device *dev)
{
	struct netdev_hw_addr *ha, *lha = NULL;
	struct agnic_mc_addr *e;

	if (netdev_mc_empty(dev)) {
		agnic_info(a, "Failed to add new multicast address\n");
		return;
	}
	netdev_for_each_mc_addr(ha, dev) lha = ha;
	e = kzalloc(sizeof(*e), GFP_ATOMIC);
	if (!e)
		return;
	ether_addr_copy(e->addr, lha->addr);
	list_add_tail(&e->list, &a->mc_list);
	a->mc_count++;
	// With all-multicast on, the address is merely remembered, and programmed stays false until
	// agnic_del_rx_mc_addr sends it.
	if (a->features & AGNIC_F_ALLMULTI)
		return;
	if (agnic_nic_cmd_mac(a, CMD_MC_ADD, e->addr, false))
		agnic_info(a, "Multicast address add failed\n");
	else
		e->programmed = true;
}

static bool agnic_dev_has_mc(struct net_device *dev, const u8 *addr)
{
	struct netdev_hw_addr *ha;

	netdev_for_each_mc_addr(ha, dev) if (ether_addr_equal(ha->addr, addr)) return true;
	return false;
}

// Drops one tracked address that the device no longer lists. The plain list iterator is sufficient
// because the loop ends right after the entry is freed.
static void agnic_del_rx_mc_addr(struct agnic_adapter *a, struct net_device *dev)
{
	struct agnic_mc_addr *e;

	list_for_each_entry(e, &a->mc_list, list)
	{
		if (agnic_dev_has_mc(dev, e->addr))
			continue;
		list_del(&e->list);
		a->mc_count--;
		if (e->programmed && agnic_nic_cmd_mac(a, CMD_MC_REMOVE, e->addr, false))
			agnic_info(a, "Multicast address remove command has failed\n");
		kfree(e);
		break;
	}
	// Back at the limit, the addresses fit the filter again: all-multicast goes off and the
	// tracked addresses are sent, including those recorded while it was on.
	if (netdev_mc_count(dev) == AGNIC_MC_MAX && (a->features & AGNIC_F_ALLMULTI)) {
		agnic_set_allmulti(a, false);
		list_for_each_entry(e, &a->mc_list, list)
		{
			if (agnic_nic_cmd_mac(a, CMD_MC_ADD, e->addr, false))
				agnic_info(a, "Failed to add multicast address %pM\n", e->addr);
			else
				e->programmed = true;
		}
	}
}

// Frees the host's list without telling the NPU.
void agnic_mc_list_free(struct agnic_adapter *a)
{
	struct agnic_mc_addr *e, *n;

	list_for_each_entry_safe(e, n, &a->mc_list, list)
	{
		list_del(&e->list);
		kfree(e);
	}
	a->mc_count = 0;
}

// Compares the wanted mode with the feature bits and sends commands just for differences.
// Multicast changes are detected by comparing counts.
void agnic_set_rx_mode(struct net_device *dev)
{
	struct agnic_adapter *a = netdev_priv(dev);
	// Additional unicast addresses are received through promiscuous mode.
	bool want_promisc = (dev->flags & IFF_PROMISC) || !netdev_uc_empty(dev);
	int m = netdev_mc_count(dev);

	if (want_promisc && !(a->features & AGNIC_F_PROMISC)) {
		if (agnic_nic_cmd_u8(a, CMD_PROMISC, 1, false))
			agnic_info(a, "promisc change failed\n");
		else
			a->features |= AGNIC_F_PROMISC;
	} else if (!want_promisc && (a->features & AGNIC_F_PROMISC)) {
		if (agnic_nic_cmd_u8(a, CMD_PROMISC, 0, false))
			agnic_info(a, "promisc change failed\n");
		else
			a->features &= ~AGNIC_F_PROMISC;
	}
	if ((dev->flags & IFF_ALLMULTI) && !(a->features & AGNIC_F_ALLMULTI))
		agnic_set_allmulti(a, true);

	// The first address beyond AGNIC_MC_MAX switches to all-multicast, but is tracked all the
	// same.
	if (m > AGNIC_MC_MAX && !(a->features & AGNIC_F_ALLMULTI)) {
		agnic_set_allmulti(a, true);
		agnic_add_rx_mc_addr(a, dev);
	} else if (m > a->mc_count) {
		agnic_add_rx_mc_addr(a, dev);
	} else if (m < a->mc_count) {
		agnic_del_rx_mc_addr(a, dev);
	}
}

int agnic_net_set_address(struct net_device *dev, void *p)
{
	struct agnic_adapter *a = netdev_priv(dev);
	struct sockaddr *sa = p;
	int err;

	if (!is_valid_ether_addr(sa->sa_data))
		return -EADDRNOTAVAIL;
	// The NPU changes first, so a refusal leaves the device with its old address.
	err = agnic_nic_cmd_mac(a, CMD_MAC_SET, sa->sa_data, true);
	if (err) {
		agnic_info(a, "fail to change MAC address\n");
		return agnic_ndo_result(err);
	}
	eth_hw_addr_set(dev, sa->sa_data);
	return 0;
}

int agnic_send_mtu(struct agnic_adapter *a, int mtu)
{
	u8 p[AGNIC_REQ_LEN] = {};
	int err;

	put_unaligned_le32(mtu, p);
	err = agnic_nic_cmd(a, CMD_MTU, p, true, NULL);
	if (err)
		agnic_err(a, "Failed to configure network mtu for hardware.\n");
	return err;
}

int agnic_change_mtu(struct net_device *dev, int mtu)
{
	struct agnic_adapter *a = netdev_priv(dev);
	int err;

	if (mtu > dev->max_mtu)
		return -EINVAL;
	err = agnic_send_mtu(a, mtu);
	if (err)
		return agnic_ndo_result(err);
	// Stored after the NPU accepted it; on failure the old value remains in force.
	dev->mtu = mtu;
	return 0;
}

static int agnic_vlan_cmd(struct net_device *dev, u8 code, u16 vid)
{
	struct agnic_adapter *a = netdev_priv(dev);
	u8 p[AGNIC_REQ_LEN] = {};
	int err;

	// VLAN id 0 marks priority-tagged frames and is no VLAN to join, so it succeeds without a
	// command. Ids have 12 bits, hence the limit of 4095.
	if (!vid)
		return 0;
	if (vid > 4095)
		return -EINVAL;
	put_unaligned_le16(vid, p);
	err = agnic_nic_cmd(a, code, p, false, NULL);
	if (err) {
		agnic_info(a, "%s\n",
			   code == CMD_VLAN_ADD ? "vlan add failed" : "vlan remove failed");
		return agnic_ndo_result(err);
	}
	return 0;
}

int agnic_net_add_vlan(struct net_device *dev, __be16 proto, u16 vid)
{
	return agnic_vlan_cmd(dev, CMD_VLAN_ADD, vid);
}

int agnic_net_kill_vlan(struct net_device *dev, __be16 proto, u16 vid)
{
	return agnic_vlan_cmd(dev, CMD_VLAN_REMOVE, vid);
}

int agnic_set_features(struct net_device *dev, netdev_features_t features)
{
	struct agnic_adapter *a = netdev_priv(dev);
	int err;

	// The XOR leaves the bits that change; anything except loopback needs no command.
	if (!((dev->features ^ features) & NETIF_F_LOOPBACK))
		return 0;
	err = agnic_nic_cmd_u8(a, CMD_LOOPBACK, !!(features & NETIF_F_LOOPBACK), true);
	if (err) {
		agnic_err(a, "Failed to configure loopback for hardware\n");
		return agnic_ndo_result(err);
	}
	return 0;
}

int agnic_set_tx_maxrate(struct net_device *dev, int queue, u32 rate)
{
	struct agnic_adapter *a = netdev_priv(dev);
	u8 p[AGNIC_REQ_LEN] = {};

	// A rate of 0 switches the limit of this queue off.
	p[0] = !!rate;
	p[1] = 0;
	p[2] = queue;
	put_unaligned_le32(64, p + 3);
	put_unaligned_le32(rate, p + 7);
	if (agnic_nic_cmd(a, CMD_QUEUE_RATE, p, true, NULL)) {
		agnic_info(a, "failed to set ratelimit for queue %d\n", queue);
		return -EINVAL;
	}
	return 0;
}

// params must supply 8 bytes when enabling and is not read otherwise. The NPU's status is returned
// as it is, so it can be positive.
int agnic_set_port_rate_limit(struct net_device *dev, bool enable, const u8 *params)
{
	struct agnic_adapter *a = netdev_priv(dev);
	u8 p[AGNIC_REQ_LEN] = {};

	p[0] = enable;
	if (enable)
		memcpy(p + 1, params, 8);
	return agnic_nic_cmd(a, CMD_PORT_RATE, p, true, NULL);
}

void agnic_mgmt_notify_down(struct agnic_adapter *a)
{
	// Uses the registered id to pass the client check and the notification index to bypass the
	// pending check. The callback sees code 255, cookie ~0, a NULL buffer and length 0. Without a
	// callback this just logs an error.
	agnic_mgmt_custom_process(a, a->custom_client_id, CMD_IDX_NOTIF, 255, NULL, 0);
}

// Stores the receiver of custom messages; a NULL callback makes later ones be refused. Clearing
// the table forgets pending messages, so their replies then fail the in_use check.
int agnic_register_custom(struct net_device *nic, u8 client_id, void *user_data, agnic_custom_cb cb)
{
	struct agnic_adapter *a = netdev_priv(nic);

	a->custom_client_id = client_id;
	a->custom_data = user_data;
	memset(cb_msg_params, 0, array_size(CB_MSG_PARAMS, sizeof(*cb_msg_params)));
	WRITE_ONCE(a->custom_cb, cb);
	return 0;
}
EXPORT_SYMBOL_GPL(agnic_register_custom);

// Queues a custom message and returns without waiting. msg->msg may be reused afterwards, but
// msg->resp must live until the callback has received it along with msg->cookie. Without msg->resp
// no reply is requested.
int agnic_send_custom_msg(struct net_device *nic, const struct agnic_custom_msg *msg)
{
	struct agnic_adapter *a = netdev_priv(nic);
	struct agnic_cmd c = {
		.cmd_code = msg->cmd_code,
		.client_id = a->custom_client_id,
		.client_type = AGNIC_CLIENT_CUSTOM,
		.req = msg->msg,
		.req_len = msg->msg_len,
		.resp = msg->resp,
		.resp_len = msg->resp_len,
		.custom = true,
		.custom_cookie = msg->cookie,
		.custom_timeout_ms = msg->timeout_ms,
	};
	int err = agnic_mgmt_async_command_send(a, &c);

	if (err)
		agnic_err(a, "Failed to send custom message\n");
	return err;
}
EXPORT_SYMBOL_GPL(agnic_send_custom_msg);
