// SPDX-License-Identifier: GPL-2.0
/*
 * Test stand-in for another LSM that refuses connects first: every connect()
 * to MARK_PORT (IPv4 or IPv6) gets -EACCES, everything else passes.
 */
#include "npu_addr_filter_types.h"

#include <bpf/bpf_endian.h>
#include <bpf/bpf_helpers.h>
#include <bpf/bpf_tracing.h>

#define EACCES 13

char _license[] SEC("license") = "GPL";

SEC("lsm/socket_connect")
int BPF_PROG(earlier_refusal, struct socket *sock, struct sockaddr *address,
	     int addrlen, int ret)
{
	/* Family and port lie at the same place for both families. */
	__u16 head[2];

	if (ret != 0)
		return ret;
	if (bpf_probe_read_kernel(head, sizeof(head), address))
		return 0;
	if (head[1] == bpf_htons(MARK_PORT))
		return -EACCES;
	return 0;
}
