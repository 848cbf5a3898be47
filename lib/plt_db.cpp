// The platform database: a flat image of key/value strings sealed with the cksum CRC, kept in a
// file that one writer or many readers hold under flock, or handed in by a caller (VPD images).

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "plt_internal.h"
#include "qel/raii.h"

namespace
{

constexpr uint32_t GROW_STEP = 4096;
constexpr uint32_t GROW_BELOW = 256;
constexpr uint32_t POINTER_MAX_USED = 65536;
constexpr const char ME[] = "npu0";

// msb[0] is the table of the cksum polynomial; msb[k][i] is the CRC of byte i followed by k
// zero bytes, so eight bytes are folded in with eight look-ups.
struct crc_tables {
    uint32_t msb[8][256];
    uint32_t lsb[256];
};

constexpr crc_tables make_tables()
{
    crc_tables t{};
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t c = i << 24;
        for (int k = 0; k < 8; k++)
            c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
        t.msb[0][i] = c;
        uint32_t r = i;
        for (int k = 0; k < 8; k++)
            r = (r & 1) ? (r >> 1) ^ 0xEDB88320u : r >> 1;
        t.lsb[i] = r;
    }
    for (int k = 1; k < 8; k++) {
        for (uint32_t i = 0; i < 256; i++) {
            uint32_t prev = t.msb[k - 1][i];
            t.msb[k][i] = (prev << 8) ^ t.msb[0][prev >> 24];
        }
    }
    return t;
}

constexpr crc_tables CRC = make_tables();

uint32_t used_of(const qel_plt_handle *h)
{
    return plt_rd32(h->image + 4);
}
uint32_t capacity_of(const qel_plt_handle *h)
{
    return plt_rd32(h->image + 8);
}

// Walk limit of an image: entries never reach into the CRC word.
uint32_t walk_limit(const qel_plt_handle *h)
{
    uint32_t used = used_of(h);
    return used >= 4 ? used - 4 : 0;
}

// Length of the entry at pos (key, NUL, value, NUL), or 0 when the walk ends there: a zero
// byte, the limit, or an entry that is not terminated before the limit. *klen gets the key's
// length.
size_t entry_len(const uint8_t *img, size_t pos, size_t limit, size_t *klen = nullptr)
{
    if (pos >= limit || img[pos] == 0)
        return 0;
    const void *k = memchr(img + pos, 0, limit - pos);
    if (!k)
        return 0;
    size_t vpos = size_t(static_cast<const uint8_t *>(k) - img) + 1;
    if (klen)
        *klen = vpos - 1 - pos;
    if (vpos >= limit)
        return 0;
    const void *v = memchr(img + vpos, 0, limit - vpos);
    if (!v)
        return 0;
    return size_t(static_cast<const uint8_t *>(v) - img) + 1 - pos;
}

uint32_t seal_crc(const uint8_t *img, uint32_t used)
{
    // The seal is computed as if bit 0 of the magic were clear.
    uint8_t magic[4];
    plt_wr32(magic, QEL_PLT_MAGIC);
    uint32_t crc = crc32_posix_add(0, magic, 4);
    crc = crc32_posix_add(crc, img + 4, used - 8);
    return crc32_posix_end(crc, used - 4);
}

void seal(qel_plt_handle *h)
{
    uint32_t used = used_of(h);
    plt_wr32(h->image + used - 4, seal_crc(h->image, used));
    plt_wr32(h->image, QEL_PLT_MAGIC);
}

bool seal_ok(const uint8_t *img, uint32_t used)
{
    return crc32_posix(img, used - 4) == plt_rd32(img + used - 4);
}

int append_ff(int fd, uint64_t count)
{
    uint8_t ff[4096];
    memset(ff, 0xFF, sizeof(ff));
    struct stat st;
    if (fstat(fd, &st) < 0)
        return -1;
    off_t at = st.st_size;
    while (count > 0) {
        size_t n = count < sizeof(ff) ? size_t(count) : sizeof(ff);
        ssize_t w = pwrite(fd, ff, n, at);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (w == 0) {
            errno = EIO;
            return -1;
        }
        at += w;
        count -= uint64_t(w);
    }
    return 0;
}

void release(qel_plt_handle *h)
{
    qel::errno_keeper keep; // of the failed step that led here
    if (h->image && h->map_len)
        munmap(h->image, h->map_len);
    if (h->fd >= 0)
        close(h->fd);
    plt_free_phy_index(h);
    free(h->lookup);
    free(h);
}

qel_plt_handle *new_handle()
{
    auto *h = static_cast<qel_plt_handle *>(calloc(1, sizeof(qel_plt_handle)));
    if (!h) {
        errno = ENOMEM;
        return nullptr;
    }
    h->fd = -1;
    h->me = ME;
    return h;
}

// A non-empty file opened for writing must hold a header that keeps every write inside the
// mapping; the header is checked before the file is touched.
bool rw_header_ok(int fd, off_t size, uint64_t map_len)
{
    uint8_t hdr[QEL_PLT_HDR_SIZE];
    if (size < off_t(sizeof(hdr)) || pread(fd, hdr, sizeof(hdr), 0) != ssize_t(sizeof(hdr)))
        return false;
    uint32_t used = plt_rd32(hdr + 4), cap = plt_rd32(hdr + 8);
    return used >= QEL_PLT_EMPTY_USED && used <= cap && used <= uint64_t(size) && cap <= map_len;
}

} // namespace

// The look-up table of a read-only file handle: open addressing over the entries' offsets,
// each slot with its key's hash. The shared lock and the private mapping keep the image as it
// was at open, so the table never goes stale; a key stored twice keeps its first entry.
struct plt_lookup_index {
    uint32_t mask;
    struct {
        uint32_t offset; // of the key; 0 for a free slot (entries start at 16)
        uint32_t hash;
    } slot[];
};

namespace
{

// FNV-1a of a NUL-terminated key; *len gets its length.
uint32_t key_hash(const char *key, size_t *len)
{
    uint32_t h = 2166136261u;
    const char *p = key;
    for (; *p; p++)
        h = (h ^ uint8_t(*p)) * 16777619u;
    *len = size_t(p - key);
    return h;
}

bool indexed(const qel_plt_handle *h)
{
    return h->fd >= 0 && !(h->prot & PROT_WRITE);
}

// Builds the table of a read-only handle; false (and the linear walk serves) when it cannot be
// allocated.
bool build_lookup(qel_plt_handle *h)
{
    const uint8_t *img = h->image;
    size_t limit = walk_limit(h);
    size_t count = 0;
    for (size_t pos = QEL_PLT_HDR_SIZE, n; (n = entry_len(img, pos, limit)); pos += n)
        count++;
    size_t slots = 16;
    while (slots < 2 * count)
        slots *= 2;
    auto *ix = static_cast<plt_lookup_index *>(
        calloc(1, sizeof(plt_lookup_index) + slots * sizeof(plt_lookup_index::slot[0])));
    if (!ix)
        return false;
    ix->mask = uint32_t(slots - 1);
    for (size_t pos = QEL_PLT_HDR_SIZE, n; (n = entry_len(img, pos, limit)); pos += n) {
        const char *key = reinterpret_cast<const char *>(img + pos);
        size_t klen;
        uint32_t hash = key_hash(key, &klen);
        uint32_t i = hash & ix->mask;
        for (; ix->slot[i].offset; i = (i + 1) & ix->mask) {
            if (ix->slot[i].hash == hash &&
                strcmp(reinterpret_cast<const char *>(img) + ix->slot[i].offset, key) == 0)
                break; // stored twice: the first one answers
        }
        if (!ix->slot[i].offset)
            ix->slot[i] = {uint32_t(pos), hash};
    }
    h->lookup = ix;
    return true;
}

const char *indexed_get(const qel_plt_handle *h, const char *key)
{
    const plt_lookup_index *ix = h->lookup;
    const char *img = reinterpret_cast<const char *>(h->image);
    size_t klen;
    uint32_t hash = key_hash(key, &klen);
    for (uint32_t i = hash & ix->mask; ix->slot[i].offset; i = (i + 1) & ix->mask) {
        const char *k = img + ix->slot[i].offset;
        if (ix->slot[i].hash == hash && strcmp(k, key) == 0)
            return k + klen + 1;
    }
    return nullptr;
}

// A copy of a string that lies inside a handle's mapping; other strings are used as they are.
using image_string = qel::handle_ptr<char, free>;

// Points s at a copy of itself when it lies inside the mapping: the delete walk moves the
// image's bytes and the growth step unmaps them. false when the copy cannot be made.
bool detach_from_image(const qel_plt_handle *h, const char *&s, image_string &keep)
{
    uintptr_t p = reinterpret_cast<uintptr_t>(s), base = reinterpret_cast<uintptr_t>(h->image);
    if (!s || p < base || p >= base + h->map_len)
        return true;
    keep.reset(strdup(s));
    if (!keep) {
        errno = ENOMEM;
        return false;
    }
    s = keep.get();
    return true;
}

} // namespace

extern "C" {

QEL_EXPORT uint32_t crc32_posix_add(uint32_t crc, const void *data, size_t len)
{
    const uint8_t *p = static_cast<const uint8_t *>(data);
    const auto &T = CRC.msb;
    for (; len >= 8; p += 8, len -= 8) {
        uint32_t a =
            crc ^ (uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]);
        crc = T[7][a >> 24] ^ T[6][(a >> 16) & 0xFF] ^ T[5][(a >> 8) & 0xFF] ^ T[4][a & 0xFF] ^
              T[3][p[4]] ^ T[2][p[5]] ^ T[1][p[6]] ^ T[0][p[7]];
    }
    for (; len; p++, len--)
        crc = (crc << 8) ^ T[0][(crc >> 24) ^ *p];
    return crc;
}

QEL_EXPORT uint32_t crc32_posix_end(uint32_t crc, size_t len)
{
    while (len) {
        uint8_t b = uint8_t(len & 0xFF);
        crc = crc32_posix_add(crc, &b, 1);
        len >>= 8;
    }
    return ~crc;
}

QEL_EXPORT uint32_t crc32_posix(const void *data, size_t len)
{
    return crc32_posix_end(crc32_posix_add(0, data, len), len);
}

QEL_EXPORT uint32_t crc32_gb(uint32_t crc, const uint8_t *data, size_t len)
{
    for (size_t i = 0; i < len; i++)
        crc = (crc >> 8) ^ CRC.lsb[(crc ^ data[i]) & 0xFF];
    return crc;
}

QEL_EXPORT qel_plt_handle *qel_plt_open_name(const char *path, int flags)
{
    if ((flags != O_RDONLY && flags != O_RDWR) || !path) {
        errno = EINVAL;
        return nullptr;
    }
    qel_plt_handle *h = new_handle();
    if (!h)
        return nullptr;
    bool rw = flags == O_RDWR;

    // /tmp is world-writable: never follow a link planted there, and never open a FIFO or a
    // device in its place (O_NONBLOCK keeps such an open from hanging).
    int oflags = (rw ? O_RDWR | O_CREAT : O_RDONLY) | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    h->fd = open(path, oflags, 0644);
    if (h->fd < 0) {
        release(h);
        return nullptr;
    }
    struct stat st;
    if (fstat(h->fd, &st) < 0) {
        release(h);
        return nullptr;
    }
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        release(h);
        return nullptr;
    }
    // Another user may have made the file first in /tmp: only a file of root's or our own
    // that nobody else can write is a database.
    if ((st.st_uid != 0 && st.st_uid != geteuid()) || (st.st_mode & (S_IWGRP | S_IWOTH))) {
        errno = EPERM;
        release(h);
        return nullptr;
    }
    fcntl(h->fd, F_SETFL, fcntl(h->fd, F_GETFL) & ~O_NONBLOCK);
    if (flock(h->fd, rw ? LOCK_EX | LOCK_NB : LOCK_SH) < 0) {
        release(h);
        return nullptr;
    }
    // The size may have changed while we waited for the lock.
    if (fstat(h->fd, &st) < 0) {
        release(h);
        return nullptr;
    }

    uint64_t len = uint64_t(st.st_size);
    if (rw) {
        uint64_t map_len = len < GROW_STEP ? len + GROW_STEP : len;
        if (len > 0 && !rw_header_ok(h->fd, st.st_size, map_len)) {
            errno = EINVAL;
            release(h);
            return nullptr;
        }
        if (len < GROW_STEP && append_ff(h->fd, GROW_STEP) < 0) {
            release(h);
            return nullptr;
        }
        len = map_len;
    } else if (len < QEL_PLT_EMPTY_USED) {
        // Too short to hold an image (an empty file fails here too).
        errno = EINVAL;
        release(h);
        return nullptr;
    }

    h->prot = rw ? PROT_READ | PROT_WRITE : PROT_READ;
    h->mflags = rw ? MAP_SHARED : MAP_PRIVATE;
    void *m = mmap(nullptr, len, h->prot, h->mflags, h->fd, 0);
    if (m == MAP_FAILED) {
        release(h);
        return nullptr;
    }
    h->image = static_cast<uint8_t *>(m);
    h->map_len = len;

    if (rw && st.st_size == 0) {
        memset(h->image, 0xFF, len);
        plt_wr32(h->image, QEL_PLT_MAGIC | QEL_PLT_UPDATING);
        plt_wr32(h->image + 4, QEL_PLT_EMPTY_USED);
        plt_wr32(h->image + 8, uint32_t(len));
        plt_wr32(h->image + 12, 0);
        plt_wr32(h->image + 16, 0);
    }

    if (!rw) {
        uint32_t used = used_of(h);
        if (used < QEL_PLT_EMPTY_USED || used > len || !seal_ok(h->image, used)) {
            errno = EINVAL;
            release(h);
            return nullptr;
        }
    }
    return h;
}

QEL_EXPORT qel_plt_handle *qel_plt_open(int flags)
{
    return qel_plt_open_name(QEL_PLT_DEFAULT_PATH, flags);
}

QEL_EXPORT qel_plt_handle *qel_plt_open_pointer(const void *image)
{
    if (!image) {
        errno = EINVAL;
        return nullptr;
    }
    const uint8_t *img = static_cast<const uint8_t *>(image);
    if ((plt_rd32(img) & ~0xFFu) != QEL_PLT_MAGIC) {
        errno = EINVAL;
        return nullptr;
    }
    uint32_t used = plt_rd32(img + 4);
    if (used < 4 || used > POINTER_MAX_USED) {
        errno = EFBIG;
        return nullptr;
    }
    if (!seal_ok(img, used)) {
        errno = EINVAL;
        return nullptr;
    }
    qel_plt_handle *h = new_handle();
    if (!h)
        return nullptr;
    // The image stays the caller's: the handle only reads it.
    h->image = const_cast<uint8_t *>(img);
    return h;
}

QEL_EXPORT void qel_plt_close(qel_plt_handle *h)
{
    if (!h)
        return;
    if (h->fd < 0) {
        plt_free_phy_index(h);
        free(h);
        return;
    }
    bool rw = h->prot & PROT_WRITE;
    if (h->image) {
        if (rw) {
            plt_wr32(h->image + 8, used_of(h));
            seal(h);
        }
        msync(h->image, h->map_len, MS_SYNC);
        uint32_t used = used_of(h);
        munmap(h->image, h->map_len);
        h->image = nullptr;
        if (rw && ftruncate(h->fd, used) < 0)
            fprintf(stderr, "%s: ftruncate failed\n", "qel_plt_close");
    }
    close(h->fd);
    h->fd = -1;
    plt_free_phy_index(h);
    free(h->lookup);
    free(h);
}

QEL_EXPORT int qel_plt_set(qel_plt_handle *h, const char *key, const char *value)
{
    // An in-memory image belongs to the caller and is never written; an empty key would read
    // as the end of the entries.
    if (!h || !key || !*key || h->fd < 0 || !(h->prot & PROT_WRITE)) {
        errno = EINVAL;
        return -1;
    }
    if (!h->image) {
        errno = EBADF;
        return -1;
    }
    // A key or value read from this image (qel_plt_get, qel_plt_key_next) stays valid.
    image_string key_copy, value_copy;
    if (!detach_from_image(h, key, key_copy) || !detach_from_image(h, value, value_copy))
        return -1;

    if (uint32_t(capacity_of(h) - used_of(h)) < GROW_BELOW) {
        msync(h->image, h->map_len, MS_SYNC);
        munmap(h->image, h->map_len);
        h->image = nullptr;
        if (append_ff(h->fd, GROW_STEP) < 0)
            return -1;
        uint64_t len = h->map_len + GROW_STEP;
        void *m = mmap(nullptr, len, h->prot, h->mflags, h->fd, 0);
        if (m == MAP_FAILED)
            return -1;
        h->image = static_cast<uint8_t *>(m);
        h->map_len = len;
        plt_wr32(h->image + 8, uint32_t(len));
    }

    uint8_t *img = h->image;
    bool was_updating = plt_rd32(img) & QEL_PLT_UPDATING;
    plt_wr32(img, plt_rd32(img) | QEL_PLT_UPDATING);

    size_t klen = strlen(key);
    size_t limit = walk_limit(h);
    size_t pos = QEL_PLT_HDR_SIZE;
    size_t kl;
    while (size_t n = entry_len(img, pos, limit, &kl)) {
        if (kl == klen && memcmp(img + pos, key, klen) == 0) {
            memmove(img + pos, img + pos + n, limit - pos - n);
            limit -= n;
            continue;
        }
        pos += n;
    }

    int rc = 0;
    if (value && *value) {
        size_t vlen = strlen(value);
        size_t cap = capacity_of(h);
        // Entry, its zero byte, the end marker, the zero fill and the CRC word must all fit.
        size_t end = pos + klen + 1 + vlen + 1 + 1;
        size_t sealed_end = ((end + 1 + 3) & ~size_t(3)) + 4;
        if (klen < cap && vlen < cap && sealed_end <= cap) {
            memcpy(img + pos, key, klen + 1);
            pos += klen + 1;
            memcpy(img + pos, value, vlen + 1);
            pos += vlen + 1;
            img[pos++] = 0;
        } else {
            rc = -1;
        }
    }

    img[pos++] = 0;
    while (pos % 4)
        img[pos++] = 0;
    uint32_t used = img[QEL_PLT_HDR_SIZE] == 0 ? QEL_PLT_EMPTY_USED : uint32_t(pos + 4);
    plt_wr32(img + 4, used);
    if (!was_updating)
        seal(h);
    return rc;
}

QEL_EXPORT const char *qel_plt_get(qel_plt_handle *h, const char *key)
{
    if (!h || !key) {
        errno = EINVAL;
        return nullptr;
    }
    if (!h->image)
        return nullptr;
    if (indexed(h) && (h->lookup || build_lookup(h)))
        return indexed_get(h, key);
    const uint8_t *img = h->image;
    size_t limit = walk_limit(h);
    size_t pos = QEL_PLT_HDR_SIZE;
    size_t klen = strlen(key), kl;
    while (size_t n = entry_len(img, pos, limit, &kl)) {
        if (kl == klen && memcmp(img + pos, key, klen) == 0)
            return reinterpret_cast<const char *>(img + pos + klen + 1);
        pos += n;
    }
    return nullptr;
}

QEL_EXPORT const char *qel_plt_key_next(qel_plt_handle *h, const char **cursor)
{
    if (!h || !cursor) {
        errno = EINVAL;
        return nullptr;
    }
    if (!h->image)
        return nullptr;
    const uint8_t *img = h->image;
    size_t limit = walk_limit(h);
    size_t pos;
    if (!*cursor) {
        pos = QEL_PLT_HDR_SIZE;
    } else {
        uintptr_t c = reinterpret_cast<uintptr_t>(*cursor), base = reinterpret_cast<uintptr_t>(img);
        if (c < base + QEL_PLT_HDR_SIZE || c >= base + limit)
            return nullptr;
        pos = c - base;
        size_t n = entry_len(img, pos, limit);
        if (!n)
            return nullptr;
        pos += n;
    }
    // Only a complete entry is handed out, so its value can always be read.
    if (!entry_len(img, pos, limit))
        return nullptr;
    *cursor = reinterpret_cast<const char *>(img + pos);
    return *cursor;
}

} // extern "C"
