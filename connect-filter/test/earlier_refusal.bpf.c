// SPDX-License-Identifier: GPL-2.0
/*
 * Test stand-in for another LSM program that decides before the filter: every
 * connect() to MARK_PORT (IPv4 or IPv6) gets -EACCES, everything else passes.
 */
#include "npu_addr_filter_types.h"

#include <bpf/bpf_endian.h>
#include <bpf/bpf_helpers.h>
#include <bpf/bpf_tracing.h>

#define EACCES 13

char _license[] SEC("license") = "GPL";

/* Family and port lie at the same place for both families. */
static __always_inline __u16 port_of(struct sockaddr *address)
{
	__u16 head[2];

	if (bpf_probe_read_kernel(head, sizeof(head), address))
		return 0;
	return bpf_ntohs(head[1]);
}

SEC("lsm/socket_connect")
int BPF_PROG(earlier_refusal, struct socket *sock, struct sockaddr *address,
	     int addrlen, int ret)
{
	return port_of(address) == MARK_PORT ? -EACCES : 0;
}
