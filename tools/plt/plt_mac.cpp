// MAC addresses: the board's plt db file names pool indices, the database holds addresses.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "plt_steps.h"

namespace
{

constexpr int MAX_BP_PAIRS = 9;

// Checks a pool index read from key and stores the address it stands for under the same key.
int store_pool_mac(qel_plt_handle *h, const char *key, const uint8_t base[6], int pool_size)
{
    int index;
    if (qel_plt_get_int(h, key, &index) < 0) {
        fprintf(stderr, "Error getting the MAC index for %s\n", key);
        return -1;
    }
    if (index >= pool_size) {
        fprintf(stderr, "Error with index %d from key %s is larger than MAC pool size %d\n", index,
                key, pool_size);
        errno = EINVAL;
        return -1;
    }
    // An index below zero would name an address in front of the pool.
    if (index < 0) {
        fprintf(stderr, "Error with index %d from key %s is below the MAC pool\n", index, key);
        errno = EINVAL;
        return -1;
    }
    uint8_t mac[6];
    mac_add(base, uint32_t(index), mac);
    return qel_plt_set_mac(h, key, mac);
}

} // namespace

void mac_add(const uint8_t base[6], uint32_t index, uint8_t out[6])
{
    // Carries run from the last byte towards the first; one out of the first byte is lost.
    uint64_t carry = index;
    for (int i = 5; i >= 0; i--) {
        carry += base[i];
        out[i] = uint8_t(carry);
        carry >>= 8;
    }
}

int assign_eth_mac(qel_plt_handle *h, int eth, const uint8_t base[6], int pool_size)
{
    char key[PLT_NAME_LEN];
    snprintf(key, sizeof(key), "%s.eth%d.mac", qel_plt_get_me(h), eth);
    return store_pool_mac(h, key, base, pool_size);
}

int assign_pool_macs(qel_plt_handle *h)
{
    const char *me = qel_plt_get_me(h);
    char key[PLT_NAME_LEN];
    uint8_t base[6];
    snprintf(key, sizeof(key), "%s.eth.mac", me);
    if (qel_plt_get_mac(h, key, base) < 0) {
        fprintf(stderr, "Error getting the base MAC address for the MAC pool %s\n", key);
        return -1;
    }
    int pool_size;
    snprintf(key, sizeof(key), "%s.eth.macs", me);
    if (qel_plt_get_int(h, key, &pool_size) < 0) {
        fprintf(stderr, "Error getting the MAC address pool size %s\n", key);
        return -1;
    }

    // A phy whose eth entry cannot be read ends the walk: it and every later port keep their
    // indices, and the build goes on.
    int phys = qel_plt_get_phy_count(h);
    if (phys < 0) {
        fprintf(stderr, "Error getting the phyX plt db count\n");
        return 0;
    }
    for (int n = 0; n < phys; n++) {
        snprintf(key, sizeof(key), "%s.phy%d.eth", me, n);
        const char *value = qel_plt_get(h, key);
        if (!value) {
            fprintf(stderr, "Error getting the eth entry %s\n", key);
            return 0;
        }
        int eth[4];
        int count = sscanf(value, "%i:%i:%i:%i", &eth[0], &eth[1], &eth[2], &eth[3]);
        if (count != 1 && count != 4) {
            fprintf(stderr, "Error parsing %s=%s for eth entries\n", key, value);
            return 0;
        }
        for (int i = 0; i < count; i++) {
            if (assign_eth_mac(h, eth[i], base, pool_size) < 0)
                return -1;
        }
    }

    for (int k = 0; k < MAX_BP_PAIRS; k++) {
        snprintf(key, sizeof(key), "%s.bp%d.init_speed", me, k);
        if (!qel_plt_get(h, key))
            break;
        for (int p = 0; p < 2; p++) {
            snprintf(key, sizeof(key), "%s.bp%d.port%d.mac", me, k, p);
            if (store_pool_mac(h, key, base, pool_size) < 0)
                return -1;
        }
    }
    return 0;
}

int assign_cpu_macs(qel_plt_handle *h)
{
    const char *me = qel_plt_get_me(h);
    char key[PLT_NAME_LEN];
    snprintf(key, sizeof(key), "%s.eth.macs.used", me);
    const char *used_text = qel_plt_get(h, key);
    if (!used_text)
        return 0;
    long used = strtol(used_text, nullptr, 0);

    snprintf(key, sizeof(key), "%s.eth.macs", me);
    const char *size_text = qel_plt_get(h, key);
    if (!size_text) {
        fprintf(stderr, "Error getting the MAC address pool size %s\n", key);
        errno = ENOENT;
        return -1;
    }
    long pool_size = strtol(size_text, nullptr, 0);
    uint8_t base[6];
    snprintf(key, sizeof(key), "%s.eth.mac", me);
    if (qel_plt_get_mac(h, key, base) < 0) {
        fprintf(stderr, "Error getting the base MAC address for the MAC pool %s\n", key);
        return -1;
    }

    // The host CPU takes the addresses the ports leave over; these keys carry no prefix.
    uint8_t cpu[6];
    mac_add(base, uint32_t(used), cpu);
    if (qel_plt_set_mac(h, "cpu0.eth.mac", cpu) < 0)
        return -1;
    char count[24];
    snprintf(count, sizeof(count), "%ld", pool_size - used);
    return qel_plt_set(h, "cpu0.eth.macs", count);
}
