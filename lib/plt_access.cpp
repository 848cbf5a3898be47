// Typed accessors over the platform database, the own-device prefix and the phy index.

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "plt_internal.h"
#include "qel/raii.h"

namespace
{

constexpr size_t FORM_LEN = 80;

int build_index_if_missing(qel_plt_handle *h)
{
    return h->phy_index ? 0 : qel_create_phy_index(h);
}

} // namespace

void plt_free_phy_index(qel_plt_handle *h)
{
    free(h->phy_index);
    h->phy_index = nullptr;
    h->phy_count = 0;
}

extern "C" {

QEL_EXPORT int qel_plt_get_int(qel_plt_handle *h, const char *key, int *out)
{
    const char *v = qel_plt_get(h, key);
    if (!v)
        return -1;
    char *end;
    long n;
    int err;
    {
        qel::errno_keeper keep;
        errno = 0;
        n = strtol(v, &end, 0);
        err = errno;
    }
    // A number beyond int is no number: wrapped, it would read as another one.
    if (err == ERANGE || n < INT_MIN || n > INT_MAX)
        return qel::fail_with(EINVAL);
    *out = int(n);
    return (end == v || *end) ? -1 : 0;
}

QEL_EXPORT int qel_plt_set_int(qel_plt_handle *h, const char *key, int value)
{
    char buf[FORM_LEN];
    snprintf(buf, sizeof(buf), "%d", value);
    return qel_plt_set(h, key, buf);
}

QEL_EXPORT int qel_plt_get_port(qel_plt_handle *h, const char *key, int pair[2])
{
    const char *v = qel_plt_get(h, key);
    if (!v)
        return -1;
    if (sscanf(v, "%i:%i", &pair[0], &pair[1]) < 2) {
        errno = EINVAL;
        return -1;
    }
    return 0;
}

QEL_EXPORT int qel_plt_set_port(qel_plt_handle *h, const char *key, const int pair[2])
{
    char buf[FORM_LEN];
    snprintf(buf, sizeof(buf), "%d:%d", pair[0], pair[1]);
    return qel_plt_set(h, key, buf);
}

QEL_EXPORT int qel_plt_get_mac(qel_plt_handle *h, const char *key, uint8_t mac[6])
{
    const char *v = qel_plt_get(h, key);
    if (!v)
        return -1;
    unsigned b[6];
    if (sscanf(v, "%x:%x:%x:%x:%x:%x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]) < 6) {
        errno = EINVAL;
        return -1;
    }
    for (unsigned x : b) {
        if (x > 255) {
            errno = EINVAL;
            return -1;
        }
    }
    for (int i = 0; i < 6; i++)
        mac[i] = uint8_t(b[i]);
    return 0;
}

QEL_EXPORT int qel_plt_set_mac(qel_plt_handle *h, const char *key, const uint8_t mac[6])
{
    char buf[FORM_LEN];
    snprintf(buf, sizeof(buf), "%2.2x:%2.2x:%2.2x:%2.2x:%2.2x:%2.2x", mac[0], mac[1], mac[2],
             mac[3], mac[4], mac[5]);
    return qel_plt_set(h, key, buf);
}

QEL_EXPORT const char *qel_plt_get_me(qel_plt_handle *h)
{
    if (!h) {
        errno = EINVAL;
        return nullptr;
    }
    return h->me;
}

QEL_EXPORT const char *qel_plt_me_get(qel_plt_handle *h, const char *key)
{
    if (!h || !key) {
        errno = EINVAL;
        return nullptr;
    }
    char buf[FORM_LEN];
    snprintf(buf, sizeof(buf), "%s.%s", h->me, key);
    return qel_plt_get(h, buf);
}

QEL_EXPORT int qel_create_phy_index(qel_plt_handle *h)
{
    if (!h) {
        errno = EINVAL;
        return -1;
    }
    plt_free_phy_index(h);
    auto **index = static_cast<const char **>(calloc(QEL_PLT_MAX_PHYS, sizeof(char *)));
    if (!index) {
        errno = ENOMEM;
        return -1;
    }
    // Phys are numbered without gaps; a board with more phys than slots is cut at the last slot.
    int n = 0;
    for (; n < QEL_PLT_MAX_PHYS; n++) {
        char key[32];
        snprintf(key, sizeof(key), "phy%d.label", n);
        const char *label = qel_plt_me_get(h, key);
        if (!label)
            break;
        index[n] = label;
    }
    h->phy_index = index;
    h->phy_count = n;
    return 0;
}

QEL_EXPORT int qel_plt_find_phy_from_label(qel_plt_handle *h, const char *label, int *phy)
{
    if (phy)
        *phy = -1;
    if (!h || !phy || !label) {
        errno = EINVAL;
        return -1;
    }
    qel::handle_ptr<char, free> copy{strdup(label)};
    if (!copy) {
        errno = ENOMEM;
        return -1;
    }
    // A breakout sub-port (3b2) belongs to the phy of its port (3).
    if (char *b = strchr(copy.get(), 'b'))
        *b = 0;
    int rc = build_index_if_missing(h);
    if (rc == 0) {
        rc = -1;
        for (int i = 0; i < h->phy_count && rc; i++) {
            if (strcmp(h->phy_index[i], copy.get()) == 0) {
                *phy = i;
                rc = 0;
            }
        }
        if (rc)
            errno = ENXIO;
    }
    return rc;
}

QEL_EXPORT const char *qel_plt_find_label_from_phy(qel_plt_handle *h, int phy)
{
    if (!h) {
        errno = EINVAL;
        return nullptr;
    }
    if (build_index_if_missing(h) < 0)
        return nullptr;
    if (phy < 0 || phy >= h->phy_count) {
        errno = EINVAL;
        return nullptr;
    }
    return h->phy_index[phy];
}

QEL_EXPORT int qel_plt_get_phy_count(qel_plt_handle *h)
{
    if (!h) {
        errno = EINVAL;
        return -1;
    }
    if (build_index_if_missing(h) < 0)
        return -1;
    return h->phy_count;
}

} // extern "C"
