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

#endif /* QEL_COMPAT_H */
