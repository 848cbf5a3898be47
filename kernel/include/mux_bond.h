/* SPDX-License-Identifier: GPL-2.0 */
/*
 * mux_bond: an aggregation master over several host NICs of one NPU. Transmitted frames
 * leave on one of at most two active slaves, chosen by one bit of the frame's hash.
 */
#ifndef QEL_MUX_BOND_H
#define QEL_MUX_BOND_H

#include <linux/netdevice.h>
#include <net/net_namespace.h>

int mux_lag_create(struct net *net, const char *name);
int mux_lag_destroy(struct net_device *master);
int mux_lag_enslave(struct net_device *master, struct net_device *slave);
int mux_lag_release(struct net_device *master, struct net_device *slave);

#endif /* QEL_MUX_BOND_H */
