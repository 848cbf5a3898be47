/* SPDX-License-Identifier: GPL-2.0 */
/*
 * The few kernel types the connect filter reads. Only the fields the program
 * touches are declared; preserve_access_index makes every access a CO-RE
 * relocation, so libbpf fixes the offsets up against the running kernel's BTF
 * at load time and the object does not depend on one kernel build.
 */
#ifndef NPU_ADDR_FILTER_TYPES_H
#define NPU_ADDR_FILTER_TYPES_H

typedef unsigned char __u8;
typedef short __s16;
typedef unsigned short __u16;
typedef int __s32;
typedef unsigned int __u32;
typedef long long __s64;
typedef unsigned long long __u64;
typedef __u16 __be16;
typedef __u32 __be32;
typedef __u32 __wsum;

typedef _Bool bool;
enum { false = 0, true = 1 };

#define AF_INET6 10
#define EPERM 1
#define MAX_ERRNO 4095

#pragma clang attribute push(__attribute__((preserve_access_index)), apply_to = record)

struct user_namespace {
	int level;
};

struct cred {
	struct user_namespace *user_ns;
};

struct task_struct {
	const struct cred *real_cred;
};

struct in6_addr {
	union {
		__u8 u6_addr8[16];
		__be16 u6_addr16[8];
		__be32 u6_addr32[4];
	} in6_u;
};

struct sockaddr_in6 {
	unsigned short sin6_family;
	__be16 sin6_port;
	__be32 sin6_flowinfo;
	struct in6_addr sin6_addr;
	__u32 sin6_scope_id;
};

struct sockaddr;
struct socket;

#pragma clang attribute pop

#endif
