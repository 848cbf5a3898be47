/* SPDX-License-Identifier: GPL-2.0 */
/*
 * The host's peer on a simulated management link: a small IPv4 node that answers ARP
 * requests and ICMP echo requests for its own address and, once it has seen the host, sends
 * echo requests to it and counts the replies. Plain C on byte buffers, shared by npu-sim (user
 * space) and the octeon_drv stand-in (kernel).
 */
#ifndef NPU_PEER_H
#define NPU_PEER_H

#ifdef __KERNEL__
#include <linux/string.h>
#include <linux/types.h>
#else
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#endif

#define NPU_PEER_IP 0x0a000002 /* 10.0.0.2; the tests give the host 10.0.0.1 */
#define NPU_PEER_ECHO_ID 0x5150
#define NPU_PEER_FRAME_MIN 60
#define NPU_PEER_FRAME_MAX 1514

struct npu_peer {
    uint8_t mac[6];
    uint32_t ip;
    uint8_t host_mac[6];
    uint32_t host_ip;
    int host_known;
    uint16_t echo_seq;
    uint32_t arp_replies;       /* ARP replies sent */
    uint32_t echo_answered;     /* echo requests from the host answered */
    uint32_t echo_replies_seen; /* replies to the peer's own echo requests */
};

static inline void npu_peer_put16(uint8_t *b, uint16_t v)
{
    b[0] = v >> 8;
    b[1] = v;
}

static inline void npu_peer_put32(uint8_t *b, uint32_t v)
{
    npu_peer_put16(b, v >> 16);
    npu_peer_put16(b + 2, v);
}

static inline uint16_t npu_peer_get16(const uint8_t *b)
{
    return (uint16_t)(b[0] << 8 | b[1]);
}

static inline uint32_t npu_peer_get32(const uint8_t *b)
{
    return (uint32_t)npu_peer_get16(b) << 16 | npu_peer_get16(b + 2);
}

/* The Internet checksum of n bytes. */
static inline uint16_t npu_peer_csum(const uint8_t *b, size_t n)
{
    uint32_t sum = 0;
    size_t i;

    for (i = 0; i + 1 < n; i += 2)
        sum += npu_peer_get16(b + i);
    if (n & 1)
        sum += (uint32_t)b[n - 1] << 8;
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    return (uint16_t)~sum;
}

static inline void npu_peer_init(struct npu_peer *p)
{
    static const uint8_t mac[6] = {0x02, 0, 0, 0, 0, 0x02};

    memset(p, 0, sizeof(*p));
    memcpy(p->mac, mac, sizeof(mac));
    p->ip = NPU_PEER_IP;
}

/* Ethernet and IPv4 headers of an ICMP frame to the host; returns the ICMP part. */
static inline uint8_t *npu_peer_ip_header(struct npu_peer *p, uint8_t *out, size_t icmp_len)
{
    uint8_t *ip = out + 14;

    memcpy(out, p->host_mac, 6);
    memcpy(out + 6, p->mac, 6);
    npu_peer_put16(out + 12, 0x0800);
    memset(ip, 0, 20);
    ip[0] = 0x45;
    npu_peer_put16(ip + 2, (uint16_t)(20 + icmp_len));
    ip[8] = 64;
    ip[9] = 1;
    npu_peer_put32(ip + 12, p->ip);
    npu_peer_put32(ip + 16, p->host_ip);
    npu_peer_put16(ip + 10, npu_peer_csum(ip, 20));
    return ip + 20;
}

/*
 * Takes one frame from the host. Writes the answer, if any, into out (NPU_PEER_FRAME_MAX
 * bytes) and returns its length, else 0.
 */
static inline size_t npu_peer_input(struct npu_peer *p, const uint8_t *in, size_t len, uint8_t *out)
{
    const uint8_t *ip, *icmp;
    size_t ihl, tot, n;
    uint8_t *reply;

    if (len < 14)
        return 0;
    if (npu_peer_get16(in + 12) == 0x0806 && len >= 42) {
        memcpy(p->host_mac, in + 22, 6);
        p->host_ip = npu_peer_get32(in + 28);
        p->host_known = 1;
        if (npu_peer_get16(in + 20) != 1 || npu_peer_get32(in + 38) != p->ip)
            return 0;
        memcpy(out, in + 6, 6);
        memcpy(out + 6, p->mac, 6);
        npu_peer_put16(out + 12, 0x0806);
        memcpy(out + 14, in + 14, 6); /* hardware and protocol types and sizes */
        npu_peer_put16(out + 20, 2);
        memcpy(out + 22, p->mac, 6);
        npu_peer_put32(out + 28, p->ip);
        memcpy(out + 32, in + 22, 10); /* the asker's addresses */
        memset(out + 42, 0, NPU_PEER_FRAME_MIN - 42); /* padded as on the wire */
        p->arp_replies++;
        return NPU_PEER_FRAME_MIN;
    }
    if (npu_peer_get16(in + 12) != 0x0800 || len < 34)
        return 0;
    ip = in + 14;
    ihl = (size_t)(ip[0] & 15) * 4;
    tot = npu_peer_get16(ip + 2);
    if (ip[0] >> 4 != 4 || ihl < 20 || tot < ihl + 8 || 14 + tot > len || ip[9] != 1 ||
        npu_peer_get32(ip + 16) != p->ip)
        return 0;
    memcpy(p->host_mac, in + 6, 6);
    p->host_ip = npu_peer_get32(ip + 12);
    p->host_known = 1;
    icmp = ip + ihl;
    n = tot - ihl;
    if (icmp[0] == 0 && npu_peer_get16(icmp + 4) == NPU_PEER_ECHO_ID) {
        p->echo_replies_seen++;
        return 0;
    }
    if (icmp[0] != 8 || 34 + n > NPU_PEER_FRAME_MAX)
        return 0;
    reply = npu_peer_ip_header(p, out, n);
    memcpy(reply, icmp, n);
    reply[0] = 0;
    reply[2] = reply[3] = 0;
    npu_peer_put16(reply + 2, npu_peer_csum(reply, n));
    p->echo_answered++;
    return 34 + n;
}

/* An echo request from the peer to the host; 0 while the peer has not seen the host. */
static inline size_t npu_peer_ping(struct npu_peer *p, uint8_t *out)
{
    const size_t n = 8 + 32;
    uint8_t *icmp;
    size_t i;

    if (!p->host_known)
        return 0;
    icmp = npu_peer_ip_header(p, out, n);
    memset(icmp, 0, 8);
    icmp[0] = 8;
    npu_peer_put16(icmp + 4, NPU_PEER_ECHO_ID);
    npu_peer_put16(icmp + 6, ++p->echo_seq);
    for (i = 8; i < n; i++)
        icmp[i] = (uint8_t)i;
    npu_peer_put16(icmp + 2, npu_peer_csum(icmp, n));
    return 34 + n;
}

#endif /* NPU_PEER_H */
