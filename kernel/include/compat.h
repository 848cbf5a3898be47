/* SPDX-License-Identifier: GPL-2.0 */
/*
 * Kernel API differences between the kernels our modules build against: 6.1 (oldest
 * supported), 6.6 (the target) and 6.12 (newest tested). Each entry names the release that
 * changed the call; code uses the newest spelling.
 */
#ifndef QEL_COMPAT_H
#define QEL_COMPAT_H

#include <linux/version.h>
#include <linux/timer.h>

/* 6.2: del_timer_sync() became timer_delete_sync(); the old name is gone in 6.15. */
#if LINUX_VERSION_CODE < KERNEL_VERSION(6, 2, 0)
#define timer_delete_sync(t) del_timer_sync(t)
#endif

/* 6.12: <asm/unaligned.h> moved to <linux/unaligned.h>. */
#if LINUX_VERSION_CODE < KERNEL_VERSION(6, 12, 0)
#include <asm/unaligned.h>
#else
#include <linux/unaligned.h>
#endif

/* 6.8: strlcpy() removed; strscpy() exists in every supported release, use it only. */

/* 6.3: xfrmdev_ops.xdo_dev_state_add() gained an extack argument. */
#if LINUX_VERSION_CODE < KERNEL_VERSION(6, 3, 0)
#define QEL_XDO_STATE_ADD_ARGS(x, extack) struct xfrm_state *x
#else
#define QEL_XDO_STATE_ADD_ARGS(x, extack) struct xfrm_state *x, struct netlink_ext_ack *extack
#endif

/* 6.3: a frame built around a kmalloc'ed buffer takes slab_build_skb(); build_skb(data, 0) warns. */
#if LINUX_VERSION_CODE < KERNEL_VERSION(6, 3, 0)
#define slab_build_skb(data) build_skb(data, 0)
#endif

/* 6.11: ethtool_ops.get_ts_info() takes struct kernel_ethtool_ts_info. */
#if LINUX_VERSION_CODE < KERNEL_VERSION(6, 11, 0)
#define kernel_ethtool_ts_info ethtool_ts_info
#endif

/*
 * 6.12: lock-less transmit moved from the NETIF_F_LLTX feature to dev->lltx.
 * QEL_NETIF_F_LLTX is the feature bit where it still exists, else 0.
 */
#if LINUX_VERSION_CODE < KERNEL_VERSION(6, 12, 0)
#define QEL_NETIF_F_LLTX      NETIF_F_LLTX
#define qel_netdev_set_lltx(d) ((d)->features |= NETIF_F_LLTX)
#else
#define QEL_NETIF_F_LLTX      0
#define qel_netdev_set_lltx(d) ((d)->lltx = true)
#endif

#endif /* QEL_COMPAT_H */
