// One copy of the store: a 48-byte header (masked checksum, filled_space, reserved, n_keys)
// followed by packed records of a 20-byte key, a 32-bit length and the value bytes. The primary
// copy sits at byte 0 of the mapping, the backup at byte nvram_size.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/mman.h>
#include <unistd.h>

#include "nvram.h"

namespace
{

constexpr std::size_t OFF_FILLED = 16;
constexpr std::size_t OFF_NKEYS = 44;

// A store written under one set of masks does not validate under another.
constexpr uint32_t checksum_mask[4] = {0x5A3C96E1, 0xC3A5F00F, 0x1E2D4B78, 0x87B4D2E9};

uint32_t get_le32(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void put_le32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        p[i] = uint8_t(v >> (8 * i));
}

uint32_t capacity()
{
    return nvram_size > NVRAM_HEADER_SIZE ? nvram_size - NVRAM_HEADER_SIZE : 0;
}

// filled_space of a copy, never past the copy itself.
uint32_t filled_of(const uint8_t *copy)
{
    uint32_t filled = get_le32(copy + OFF_FILLED);
    return filled > capacity() ? capacity() : filled;
}

bool store_open()
{
    return nvram_store && nvram_fd >= 0;
}

// Walks the records of the primary copy, never past the filled area or the copy itself.
struct record {
    uint8_t *at;
    uint32_t len;
    const char *key() const { return reinterpret_cast<const char *>(at); }
    uint8_t *value() const { return at + NVRAM_RECORD_HEADER; }
    std::size_t size() const { return NVRAM_RECORD_HEADER + len; }
};

template <typename F> void for_each_record(F f)
{
    uint32_t filled = filled_of(nvram_store);
    uint32_t n = get_le32(nvram_store + OFF_NKEYS);
    std::size_t pos = NVRAM_HEADER_SIZE, end = NVRAM_HEADER_SIZE + filled;
    for (uint32_t i = 0; i < n && pos + NVRAM_RECORD_HEADER <= end; i++) {
        record r{nvram_store + pos, get_le32(nvram_store + pos + NVRAM_KEY_SIZE)};
        if (r.len > end - pos - NVRAM_RECORD_HEADER)
            break;
        if (!f(r))
            break;
        pos += r.size();
    }
}

bool key_equal(const char *stored, const char *key)
{
    std::size_t n = strnlen(stored, NVRAM_KEY_SIZE);
    return n == strlen(key) && std::memcmp(stored, key, n) == 0;
}

// Reads len bytes of the mapping at offset from the device itself, past the page cache, and
// compares them with the copy in memory. A clean msync and fdatasync do not prove that a write
// arrived: on some kernels a loop device completes a request whose write to its backing file came
// up short (a full file system) as a success, and the page cache keeps what never reached it.
bool reached_device(const uint8_t *copy, off_t offset, std::size_t len)
{
    struct direct_reads {
        int flags = fcntl(nvram_fd, F_GETFL);
        bool on = flags >= 0 && fcntl(nvram_fd, F_SETFL, flags | O_DIRECT) == 0;
        int why = on ? 0 : errno;
        ~direct_reads()
        {
            if (on)
                fcntl(nvram_fd, F_SETFL, flags);
        }
    } direct;
    // A block device always reads directly; a file that cannot (one kept in memory) has nothing
    // beneath its page cache, and its write-back's own result stands.
    if (!direct.on)
        return direct.flags >= 0 && direct.why == EINVAL;
    // Direct reads go in whole pages; a copy is a whole number of them.
    std::size_t page = std::size_t(sysconf(_SC_PAGESIZE));
    std::size_t span = (len + page - 1) / page * page;
    std::unique_ptr<uint8_t, decltype(&free)> buf{static_cast<uint8_t *>(aligned_alloc(page, span)),
                                                  free};
    if (!buf)
        return false;
    for (std::size_t got = 0; got < span;) {
        ssize_t n = pread(nvram_fd, buf.get() + got, span - got, offset + off_t(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        got += std::size_t(n);
    }
    return std::memcmp(buf.get(), copy, len) == 0;
}

// The backup copy, mapped for the length of one operation.
struct backup_map {
    uint8_t *p = nullptr;
    backup_map()
    {
        void *m = mmap(nullptr, nvram_size, PROT_READ | PROT_WRITE, MAP_SHARED, nvram_fd,
                       off_t(nvram_size));
        if (m != MAP_FAILED)
            p = static_cast<uint8_t *>(m);
    }
    ~backup_map()
    {
        if (p)
            munmap(p, nvram_size);
    }
    // Written through to the device, so that it can stand in for the primary after a crash; the
    // first len bytes are read back from the device.
    bool make_durable(std::size_t len) const
    {
        bool synced = msync(p, nvram_size, MS_SYNC) == 0;
        return fdatasync(nvram_fd) == 0 && synced && reached_device(p, off_t(nvram_size), len);
    }
};

bool checksum_matches(const uint8_t *copy)
{
    uint8_t digest[20];
    nvram_compute_checksum(copy, digest);
    return std::memcmp(digest, copy, 16) == 0;
}

} // namespace

void nvram_compute_checksum(const uint8_t *copy, uint8_t digest[20])
{
    if (!copy)
        return;
    uint32_t filled = filled_of(copy);
    sha1(copy + OFF_FILLED, std::size_t(filled) + 32, digest);
    for (int i = 0; i < 4; i++)
        put_le32(digest + 4 * i, get_le32(digest + 4 * i) ^ checksum_mask[i]);
}

void nvram_update_checksum()
{
    if (!nvram_store)
        return;
    uint8_t digest[20];
    nvram_compute_checksum(nvram_store, digest);
    std::memcpy(nvram_store, digest, 16);
}

int nvram_validate()
{
    static const uint8_t zero[NVRAM_HEADER_SIZE] = {};
    if (std::memcmp(nvram_store, zero, NVRAM_HEADER_SIZE) == 0)
        return 0;
    if (get_le32(nvram_store + OFF_FILLED) > capacity())
        return -7;
    if (checksum_matches(nvram_store))
        return 0;
    return load_bkup_nvram() == 0 ? 0 : -8;
}

int save_bkup_nvram()
{
    if (!store_open())
        return -1;
    backup_map b;
    if (!b.p)
        return -1;
    std::size_t len = NVRAM_HEADER_SIZE + filled_of(nvram_store);
    std::memcpy(b.p, nvram_store, len);
    return b.make_durable(len) ? 0 : NVRAM_ERR_WRITE;
}

// Writes the primary copy through to the device and reads it back: a change counts as made only
// once both worked.
int nvram_write_back()
{
    if (!nvram_store)
        return -1;
    if (msync(nvram_store, nvram_size, MS_SYNC) != 0)
        return NVRAM_ERR_WRITE;
    return reached_device(nvram_store, 0, NVRAM_HEADER_SIZE + filled_of(nvram_store))
               ? 0
               : NVRAM_ERR_WRITE;
}

int load_bkup_nvram()
{
    if (!store_open())
        return -1;
    backup_map b;
    if (!b.p)
        return -1;
    uint32_t filled = get_le32(b.p + OFF_FILLED);
    if (filled > capacity())
        return -1;
    if (!checksum_matches(b.p)) {
        fputs("load_bkup_nvram: CRITICAL: nvram corrupted\n", stderr);
        return -1;
    }
    std::memcpy(nvram_store, b.p, NVRAM_HEADER_SIZE + filled);
    return 0;
}

// First record with the key, or null.
const uint8_t *nvram_find_record(const char *key, uint32_t *len)
{
    const uint8_t *v = nullptr;
    for_each_record([&](const record &rec) {
        if (!key_equal(rec.key(), key))
            return true;
        v = rec.value();
        *len = rec.len;
        return false;
    });
    return v;
}

int nvram_get_plain(const char *key, const char **value, uint32_t *len)
{
    if (key[0] == '#')
        return -13;
    if (!store_open())
        return -11;
    uint32_t n;
    const uint8_t *v = nvram_find_record(key, &n);
    if (!v)
        return -12;
    if (value)
        *value = reinterpret_cast<const char *>(v);
    if (len)
        *len = n;
    return 0;
}

int nvram_get(const char *key, char **value, uint32_t *len, int *hidden)
{
    if (key[0] == '#') {
        if (hidden)
            *hidden = 1;
        return nvram_get_hidden(key + 1, value, len);
    }
    const char *v = nullptr;
    int r = nvram_get_plain(key, value ? &v : nullptr, len);
    if (r == 0 && value)
        *value = const_cast<char *>(v);
    return r;
}

int nvram_remove_record(const char *key)
{
    if (!store_open())
        return -31;
    record last{nullptr, 0};
    for_each_record([&](const record &rec) {
        if (key_equal(rec.key(), key))
            last = rec;
        return true;
    });
    if (!last.at)
        return -32;
    uint32_t filled = get_le32(nvram_store + OFF_FILLED);
    // An unvalidated store may claim more than a copy holds: move only what lies inside it.
    uint8_t *end = nvram_store + NVRAM_HEADER_SIZE + (filled > capacity() ? capacity() : filled);
    uint8_t *next = last.at + last.size();
    put_le32(nvram_store + OFF_NKEYS, get_le32(nvram_store + OFF_NKEYS) - 1);
    put_le32(nvram_store + OFF_FILLED, filled - uint32_t(last.size()));
    std::memmove(last.at, next, std::size_t(end - next));
    return 0;
}

int nvram_put_record(const char *key, const void *value, uint32_t len)
{
    if (!store_open())
        return -21;
    uint32_t filled = get_le32(nvram_store + OFF_FILLED);
    if (filled > capacity() || uint64_t(capacity() - filled) < uint64_t(len) + NVRAM_RECORD_HEADER)
        return -22;
    nvram_remove_record(key);
    uint32_t old_len;
    if (nvram_find_record(key, &old_len))
        return -23;
    filled = get_le32(nvram_store + OFF_FILLED);
    uint8_t *rec = nvram_store + NVRAM_HEADER_SIZE + filled;
    std::memset(rec, 0, NVRAM_RECORD_HEADER);
    std::memcpy(rec, key, strnlen(key, NVRAM_KEY_SIZE - 1));
    put_le32(rec + NVRAM_KEY_SIZE, len);
    if (len)
        std::memcpy(rec + NVRAM_RECORD_HEADER, value, len);
    put_le32(nvram_store + OFF_NKEYS, get_le32(nvram_store + OFF_NKEYS) + 1);
    put_le32(nvram_store + OFF_FILLED, filled + len + uint32_t(NVRAM_RECORD_HEADER));
    return 0;
}

int nvram_set(const char *key, const void *value, uint32_t len)
{
    if (key[0] == '#')
        return -24;
    nvram_choose_placement(placement_wording::command);
    // A backup that did not reach the device could not undo a change that fails half-way.
    if (save_bkup_nvram() == NVRAM_ERR_WRITE)
        return NVRAM_ERR_WRITE;
    int r = nvram_put_record(key, value, len);
    if (r == 0)
        nvram_update_checksum();
    return r == 0 ? nvram_write_back() : r;
}

int nvram_del(const char *key)
{
    nvram_choose_placement(placement_wording::command);
    if (save_bkup_nvram() == NVRAM_ERR_WRITE)
        return NVRAM_ERR_WRITE;
    int r = nvram_remove_record(key);
    if (r == 0)
        nvram_update_checksum();
    return r == 0 ? nvram_write_back() : r;
}

int nvram_clear()
{
    nvram_choose_placement(placement_wording::command);
    if (nvram_fd < 0)
        return -1;
    std::memset(nvram_store, 0, NVRAM_HEADER_SIZE);
    nvram_update_checksum();
    backup_map b;
    if (!b.p)
        return -2;
    std::memcpy(b.p, nvram_store, NVRAM_HEADER_SIZE);
    if (!b.make_durable(NVRAM_HEADER_SIZE))
        return NVRAM_ERR_WRITE;
    return nvram_write_back();
}

int nvram_print()
{
    if (!store_open())
        return -1;
    printf("printing nvram\n");
    printf("checksum = ");
    for (int i = 0; i < 16; i++)
        printf("%02x", nvram_store[i]);
    printf("\n");
    printf("n_keys = %u\n", get_le32(nvram_store + OFF_NKEYS));
    printf("filled_space = %u\n", get_le32(nvram_store + OFF_FILLED));
    for_each_record([](const record &rec) {
        if (rec.key()[0] != '#') {
            const char *v = reinterpret_cast<const char *>(rec.value());
            printf("key=%.*s len=%d value='%.*s'\n", int(strnlen(rec.key(), NVRAM_KEY_SIZE)),
                   rec.key(), int(rec.len), int(strnlen(v, rec.len)), v);
        }
        return true;
    });
    return 0;
}
