// SPDX-License-Identifier: GPL-2.0
/*
 * npu_addr_filter: refuses IPv6 connect() to the NPU's link-local address,
 * and IPv6 connect() with a truncated socket address, to every task except
 * root of the initial user namespace.
 */
#include "npu_addr_filter_types.h"

#include <bpf/bpf_core_read.h>
#include <bpf/bpf_helpers.h>
#include <bpf/bpf_tracing.h>

/*
 * The blocked address is the NPU's link-local address of the product being
 * built, as four 32-bit words of its bytes in network order. There is
 * deliberately no fallback value: a build that forgets it must not produce
 * a filter that guards some other address.
 */
#if !defined(BLOCK_A0) || !defined(BLOCK_A1) || !defined(BLOCK_A2) || !defined(BLOCK_A3)
#error "BLOCK_A0..BLOCK_A3 (the NPU's link-local address) must be given at build time"
#endif

char _license[] SEC("license") = "GPL";

static __always_inline bool is_real_host_root(void)
{
	struct task_struct *t;
	int level;

	/* Low half: real uid as seen from the initial user namespace. */
	if ((__u32)bpf_get_current_uid_gid() != 0)
		return false;

	/*
	 * A uid that maps to 0 may still belong to a nested namespace; only
	 * level 0 is the host's root. Failed reads leave zeros.
	 */
	t = bpf_get_current_task_btf();
	level = BPF_CORE_READ(t, real_cred, user_ns, level);
	return level == 0;
}

SEC("lsm/socket_connect")
int BPF_PROG(npu_addr_filter, struct socket *sock, struct sockaddr *address,
	     int addrlen, int ret)
{
	struct sockaddr_in6 sa;
	unsigned short family;

	/*
	 * An earlier program's refusal stands. The hook may only return 0 or a
	 * negative errno, so anything else it handed us becomes a refusal too.
	 */
	if (ret != 0) {
		if (ret < -MAX_ERRNO || ret > 0)
			return -EPERM;
		/*
		 * Keep the compiler from folding this into a select: the
		 * verifier must see the range checks on the register it
		 * returns.
		 */
		barrier_var(ret);
		return ret;
	}

	if (is_real_host_root())
		return 0;

	if (bpf_probe_read_kernel(&family, sizeof(family), address))
		return 0;
	if (family != AF_INET6)
		return 0;

	if (addrlen < (int)sizeof(struct sockaddr_in6))
		return -EPERM;

	if (bpf_probe_read_kernel(&sa, sizeof(sa), address))
		return 0;

	if (sa.sin6_addr.in6_u.u6_addr32[0] != BLOCK_A0)
		return 0;
	if (sa.sin6_addr.in6_u.u6_addr32[1] != BLOCK_A1)
		return 0;
	if (sa.sin6_addr.in6_u.u6_addr32[2] != BLOCK_A2)
		return 0;
	if (sa.sin6_addr.in6_u.u6_addr32[3] != BLOCK_A3)
		return 0;
	return -EPERM;
}
