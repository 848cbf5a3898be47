// The dm-crypt mapping of the store and its volume key. The key is derived afresh for every
// create and exists only in wiped buffers and in the task's secure table.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <libdevmapper.h>
#include <unistd.h>

#include "nvram.h"

void secure_free(void *buf, std::size_t len)
{
    if (!buf)
        return;
    // Volatile keeps the compiler from dropping these writes as dead stores just before the free.
    volatile uint8_t *p = static_cast<volatile uint8_t *>(buf);
    for (std::size_t i = 0; i < len; i++)
        p[i] = 0x66;
    free(buf);
}

void nvram_fatal(const char *msg)
{
    fflush(stdout);
    fprintf(stderr, "Fatal: %s\n", msg);
    exit(1);
}

// Writes exactly 2 * count characters and no terminator; byte 0xA5 becomes "a5".
void hex_lower(char *out, const uint8_t *bytes, std::size_t count)
{
    static const char digits[] = "0123456789abcdef";
    for (std::size_t i = 0; i < count; i++) {
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 15];
    }
}

char *hex_lower_alloc(char *out, const uint8_t *bytes, std::size_t count)
{
    if (!out) {
        // The zeroed extra byte terminates the string. A buffer passed in by the caller gets no
        // terminator.
        out = static_cast<char *>(calloc(2 * count + 1, 1));
        if (!out)
            return nullptr;
    }
    hex_lower(out, bytes, count);
    return out;
}

// Returns a 65-byte heap string that the caller must wipe and free, or null if the secrets cannot
// be loaded. Any change to the steps yields a different key, and data written under the old one no
// longer decrypts.
char *dmcrypt_derive_key(uint32_t word, const char *text)
{
    nvram_secrets s;
    if (nvram_secrets_load(&s) != 0)
        return nullptr;

    uint8_t *key = static_cast<uint8_t *>(malloc(32));
    if (!key)
        nvram_fatal("dmcrypt malloc failed\n");
    uint8_t a[20], b[20], w[4];
    sha1(text, strlen(text), a);
    // SHA-1 gives 20 bytes, so the digest repeats to fill 32: key[20] takes a[0] and key[31] takes
    // a[11].
    for (int i = 0; i < 32; i++)
        key[i] = a[i % 20];
    std::memcpy(w, &word, 4); // as it lies in memory: least significant byte first on x86
    sha1(w, 4, b);
    for (int i = 0; i < 32; i++)
        key[i] ^= b[i % 20];
    // The four bytes of word land on key bytes 0, 8, 16 and 24.
    for (int i = 0; i < 4; i++)
        key[8 * i] ^= w[i];
    for (int i = 0; i < 32; i++)
        key[i] ^= s.derive_table[i];
    explicit_bzero(a, sizeof a);
    explicit_bzero(b, sizeof b);
    explicit_bzero(w, sizeof w);
    nvram_secrets_wipe(&s);

    char *hex = hex_lower_alloc(nullptr, key, 32);
    secure_free(key, 32);
    if (!hex)
        nvram_fatal("dmcrypt malloc failed\n");
    return hex;
}

namespace
{

// The table line is split on whitespace by the kernel, so a device path must not add fields.
bool table_safe_path(const char *path)
{
    if (!*path)
        return false;
    // Where char is signed, bytes from 0x80 up are negative and so are refused too.
    for (const char *p = path; *p; p++)
        if (*p <= ' ' || *p == 0x7f)
            return false;
    return true;
}

void quiet_dm_log(int, const char *, int, int, const char *, ...) {}

} // namespace

// libdevmapper reports every failed ioctl on standard error; the store reports its own codes.
static void dm_quiet()
{
    dm_log_with_errno_init(quiet_dm_log);
}

// Offset and length are in bytes and sector_size must not be zero. Device-mapper counts 512-byte
// sectors, so with 512 an offset of 1048576 becomes 2048.
int dmcrypt_create(const char *name, const char *device, uint64_t offset, uint64_t length,
                   int sector_size, uint32_t word, const char *text)
{
    constexpr std::size_t PARAMS_SIZE = 4096;
    char *params = static_cast<char *>(malloc(PARAMS_SIZE));
    if (!params)
        nvram_fatal("dmcrypt malloc failed\n");
    char *key = dmcrypt_derive_key(word, text);
    if (!key) {
        secure_free(params, PARAMS_SIZE);
        return -1;
    }

    dm_quiet();
    int r = -1;
    struct dm_task *dmt = dm_task_create(DM_DEVICE_CREATE);
    if (dmt) {
        uint64_t ss = uint64_t(sector_size);
        int n = snprintf(params, PARAMS_SIZE, "aes-cbc-essiv:sha256 %s 0 %s %llu", key, device,
                         static_cast<unsigned long long>(offset / ss));
        // The tests run left to right, so a bad path or truncated line never reaches the kernel.
        // The task is marked secure before it runs, so that the ioctl buffers holding the key are
        // wiped.
        if (table_safe_path(device) && n > 0 && std::size_t(n) < PARAMS_SIZE &&
            dm_task_set_name(dmt, name) && dm_task_secure_data(dmt) &&
            dm_task_add_target(dmt, 0, length / ss, "crypt", params) && dm_task_run(dmt)) {
            dm_lib_release();
            r = 0;
        }
        dm_task_destroy(dmt);
    }
    // 64 hex digits and the terminator; params is wiped whole because it holds a copy of the key.
    secure_free(key, 65);
    secure_free(params, PARAMS_SIZE);
    return r;
}

int dmcrypt_remove(const char *name)
{
    // Flushes dirty pages while the mapping still exists to encrypt them.
    sync();
    dm_quiet();
    struct dm_task *dmt = dm_task_create(DM_DEVICE_REMOVE);
    if (!dmt)
        return -1;
    int r = -1;
    if (dm_task_set_name(dmt, name) && dm_task_run(dmt)) {
        dm_lib_release();
        r = 0;
    }
    dm_task_destroy(dmt);
    return r;
}

void dmcrypt_mknodes()
{
    dm_quiet();
    // Null asks for the nodes of all mapped devices, not one by name.
    dm_mknodes(nullptr);
    dm_lib_release();
}
