// NVRAM store: a checksummed key/value store with a backup copy, kept in a fixed region of a
// block device that is reached only through a dm-crypt mapping.
#pragma once

#include <cstddef>
#include <cstdint>

// Where the backing device node and the mapping's node live; the test build points this at a
// directory of its own.
#ifndef NVRAM_DEV_DIR
#define NVRAM_DEV_DIR "/dev"
#endif
#define NVRAM_ZT_DEVICE NVRAM_DEV_DIR "/ZTnvram"
#define NVRAM_MAPPING "nvram"
#define NVRAM_MAPPER_NODE NVRAM_DEV_DIR "/mapper/" NVRAM_MAPPING

// Key material file, read at run time.
#ifndef NVRAM_SETTINGS_FILE
#define NVRAM_SETTINGS_FILE "/etc/qel/nvram.conf"
#endif

inline constexpr std::size_t NVRAM_HEADER_SIZE = 48;
inline constexpr std::size_t NVRAM_RECORD_HEADER = 24;
inline constexpr std::size_t NVRAM_KEY_SIZE = 20;
inline constexpr std::size_t GENRANDOM_SIZE = 65;
inline constexpr std::size_t SCRAMBLE_PAIR_COUNT = 254;

// Per-thread state of the open store.
extern __thread int nvram_fd;
extern __thread uint32_t nvram_offset;
extern __thread uint32_t nvram_size;
extern __thread uint8_t *nvram_store;

// Key material from the settings file.
struct nvram_secrets {
    uint8_t derive_table[32];
    uint32_t derive_word;
    uint8_t key_table_a[64];
    uint8_t key_table_b[64];
    uint8_t scramble_pairs[2 * SCRAMBLE_PAIR_COUNT];
};
extern const char *nvram_settings_path;
int nvram_secrets_load(nvram_secrets *out);
void nvram_secrets_wipe(nvram_secrets *s);

// Device, placement, mapping and lock.
enum class placement_wording { command, init };
void nvram_choose_placement(placement_wording wording);
int nvram_init(int mode);
int nvram_open();
void nvram_close();
int lock_nvram(int *fd);
void unlock_nvram();
uint64_t blockdev_size(int fd);

// dm-crypt mapping and the volume key.
int dmcrypt_create(const char *name, const char *device, uint64_t offset, uint64_t length,
                   int sector_size, uint32_t word, const char *text);
char *dmcrypt_derive_key(uint32_t word, const char *text);
int dmcrypt_remove(const char *name);
void dmcrypt_mknodes();
void secure_free(void *buf, std::size_t len);
[[noreturn]] void nvram_fatal(const char *msg);
void hex_lower(char *out, const uint8_t *bytes, std::size_t count);
char *hex_lower_alloc(char *out, const uint8_t *bytes, std::size_t count);
void sha1(const void *data, std::size_t len, uint8_t digest[20]);

// Store layout, checksum and backup.
int nvram_validate();
void nvram_compute_checksum(const uint8_t *copy, uint8_t digest[20]);
void nvram_update_checksum();
int save_bkup_nvram();
int nvram_write_back();
int load_bkup_nvram();
int nvram_get_plain(const char *key, const char **value, uint32_t *len);
int nvram_get(const char *key, char **value, uint32_t *len, int *hidden);
int nvram_put_record(const char *key, const void *value, uint32_t len);
int nvram_remove_record(const char *key);
const uint8_t *nvram_find_record(const char *key, uint32_t *len);
int nvram_set(const char *key, const void *value, uint32_t len);
int nvram_del(const char *key);
int nvram_clear();
int nvram_print();

// Hidden values.
int nvram_get_hidden(const char *name, char **value, uint32_t *len);
int nvram_set_hidden(const char *name, const void *value, uint32_t len);
int nvram_encrypt_value(uint8_t *buf, std::size_t count);
int nvram_decrypt_value(uint8_t *buf, std::size_t count);
int genrandom_fetch(uint8_t out[GENRANDOM_SIZE]);
int genrandom_create(uint8_t out[GENRANDOM_SIZE]);
void builtin_key_assemble(const nvram_secrets &s, uint8_t key[65]);
int hidden_encode(uint8_t *buf, std::size_t count, const uint8_t *rnd, std::size_t rnd_len);
int hidden_decode(uint8_t *buf, std::size_t count, const uint8_t *rnd, std::size_t rnd_len);
void shuffle_forward(uint8_t *buf, std::size_t count, const uint8_t *pairs, std::size_t npairs);
void shuffle_reverse(uint8_t *buf, std::size_t count, const uint8_t *pairs, std::size_t npairs);
void xor_cycle(uint8_t *buf, std::size_t count, const uint8_t *key, std::size_t keylen);
void swap_bytes(uint8_t *a, uint8_t *b);

// Failure codes of the hidden values beyond the documented ones.
inline constexpr int NVRAM_ERR_HIDDEN_NOMEM = -43; // value copy could not be allocated
inline constexpr int NVRAM_ERR_NO_SETTINGS = -44;  // key material unavailable
// Failure code of the writing operations beyond the documented ones.
inline constexpr int NVRAM_ERR_WRITE = -45; // the store could not be written to the device

int nvram_main(int argc, char **argv);
