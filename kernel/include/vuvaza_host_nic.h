/* SPDX-License-Identifier: GPL-2.0 */
/*
 * vuvaza_host_nic's custom-message interface: kernel code can exchange its own messages with
 * the NPU firmware over the host NIC's management rings.
 */
#ifndef VUVAZA_HOST_NIC_H
#define VUVAZA_HOST_NIC_H

#include <linux/types.h>
#include <linux/netdevice.h>

/* Called for every reply or unsolicited custom message (cookie all ones for the latter). */
typedef void (*agnic_custom_cb)(void *user_data, u8 cmd_code, u64 cookie, u8 *data, u16 len);

struct agnic_custom_msg {
	u8 cmd_code;
	void *msg;
	u32 msg_len; /* used as 16 bits */
	u32 timeout_ms;
	u64 cookie;
	void *resp;   /* must stay valid until the reply is delivered */
	u32 resp_len; /* used as 16 bits */
};

int agnic_register_custom(struct net_device *nic, u8 client_id, void *user_data,
			  agnic_custom_cb cb);
int agnic_send_custom_msg(struct net_device *nic, const struct agnic_custom_msg *msg);

#endif /* VUVAZA_HOST_NIC_H */
