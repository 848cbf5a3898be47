// SPDX-License-Identifier: GPL-2.0
/*
 * Test client of the host NIC's custom messages: registers itself and sends messages on
 * command, and keeps what its callback received for the test script.
 *
 *   echo "register 7" > /sys/module/agnic_custom_test/parameters/cmd
 *   echo "send 40 57 1000 0x1234" > .../cmd     (code, length, time-out in ms, cookie)
 *   cat .../result                              -> the send's result
 *   cat .../last                                -> "calls code cookie length first-byte"
 *
 * Message byte i is i + 1; the simulated NPU echoes the first 56 bytes in its reply.
 */
#include "vuvaza_host_nic.h"
#include <linux/module.h>
#include <linux/netdevice.h>
#include <linux/rtnetlink.h>
#include <linux/spinlock.h>

static char result[32];
module_param_string(result, result, sizeof(result), 0444);
MODULE_PARM_DESC(result, "Result of the last command");

static char last[96];
module_param_string(last, last, sizeof(last), 0444);
MODULE_PARM_DESC(last, "What the callback received last");

static DEFINE_SPINLOCK(last_lock);
static int calls;
static u8 req[256];
static u8 resp[256];

static void custom_cb(void *user_data, u8 cmd_code, u64 cookie, u8 *data, u16 len)
{
    spin_lock_bh(&last_lock);
    calls++;
    snprintf(last, sizeof(last), "%d %u %#llx %u %u", calls, cmd_code, cookie, len,
             data && len ? data[0] : 0);
    spin_unlock_bh(&last_lock);
}

static int cmd_set(const char *val, const struct kernel_param *kp)
{
    struct agnic_custom_msg msg = {};
    struct net_device *nic;
    unsigned int code, len, tmo, id, i;
    unsigned long long cookie;
    int ret;

    nic = dev_get_by_name(&init_net, "mv-pcimux0");
    if (!nic)
        return -ENODEV;
    if (sscanf(val, "register %u", &id) == 1) {
        ret = agnic_register_custom(nic, id, NULL, custom_cb);
    } else if (sscanf(val, "send %u %u %u %llx", &code, &len, &tmo, &cookie) == 4 &&
               len <= sizeof(req)) {
        for (i = 0; i < sizeof(req); i++)
            req[i] = i + 1;
        msg.cmd_code = code;
        msg.msg = len ? req : NULL;
        msg.msg_len = len;
        msg.timeout_ms = tmo;
        msg.cookie = cookie;
        msg.resp = resp;
        msg.resp_len = sizeof(resp);
        ret = agnic_send_custom_msg(nic, &msg);
    } else {
        ret = -EINVAL;
    }
    dev_put(nic);
    snprintf(result, sizeof(result), "%d", ret);
    return 0;
}

static const struct kernel_param_ops cmd_ops = {.set = cmd_set};
module_param_cb(cmd, &cmd_ops, NULL, 0200);
MODULE_PARM_DESC(cmd, "register ID | send CODE LENGTH TIMEOUT_MS COOKIE");

MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("Custom-message test client of the host NIC");
