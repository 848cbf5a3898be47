/*
 * qelbsp.h - the platform library: the board's database and its hardware.
 *
 * Valid C and C++. Calls never print on standard output and never exit; failures are
 * reported as NULL or -1 with errno, unless a call says otherwise.
 *
 * The header is organised by family; each family keeps its own section.
 */
#ifndef QELBSP_H
#define QELBSP_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------------------------ */
/* Platform database: image and file                                                          */
/* ------------------------------------------------------------------------------------------ */

#define QEL_PLT_MAGIC 0x48490200u
#define QEL_PLT_UPDATING 0x00000001u

/* The default database file. */
#define QEL_PLT_DEFAULT_PATH "/tmp/tovrak_platform.bin"

/* Header at offset 0 of every image; all fields little-endian. */
typedef struct qel_plt_header {
	uint32_t magic;    /* QEL_PLT_MAGIC, bit 0 QEL_PLT_UPDATING while edited */
	uint32_t used;     /* bytes in use, CRC word included */
	uint32_t capacity; /* bytes a writer may fill */
	uint32_t reserved; /* 0 */
} qel_plt_header;

/* An open database: a file (read-only or read-write) or a caller-owned image. */
typedef struct qel_plt_handle qel_plt_handle;

/* flags: O_RDONLY (shared lock, waits; seal checked) or O_RDWR (created 0644, exclusive
 * lock, fails at once while anyone else holds the file). */
qel_plt_handle *qel_plt_open_name(const char *path, int flags);
qel_plt_handle *qel_plt_open(int flags);
/* Opens a sealed image in the caller's buffer, which is neither copied nor written. */
qel_plt_handle *qel_plt_open_pointer(const void *image);
void qel_plt_close(qel_plt_handle *h);

/* value NULL or "" deletes the key. */
int qel_plt_set(qel_plt_handle *h, const char *key, const char *value);
/* Returned strings point into the image (see the handle's kind for how long they last). */
const char *qel_plt_get(qel_plt_handle *h, const char *key);
/* *cursor NULL starts at the first entry; returns the next key or NULL at the end. */
const char *qel_plt_key_next(qel_plt_handle *h, const char **cursor);

/* CRC-32 of the cksum utility (polynomial 0x04C11DB7, MSB first, length appended). */
uint32_t crc32_posix_add(uint32_t crc, const void *data, size_t len);
uint32_t crc32_posix_end(uint32_t crc, size_t len);
uint32_t crc32_posix(const void *data, size_t len);
/* Bit-reflected CRC-32 (0xEDB88320); no initial or final complement. */
uint32_t crc32_gb(uint32_t crc, const uint8_t *data, size_t len);

/* ------------------------------------------------------------------------------------------ */
/* Platform database: typed accessors, own-device prefix, phy index                           */
/* ------------------------------------------------------------------------------------------ */

int qel_plt_get_int(qel_plt_handle *h, const char *key, int *out);
int qel_plt_set_int(qel_plt_handle *h, const char *key, int value);
int qel_plt_get_port(qel_plt_handle *h, const char *key, int pair[2]);
int qel_plt_set_port(qel_plt_handle *h, const char *key, const int pair[2]);
int qel_plt_get_mac(qel_plt_handle *h, const char *key, uint8_t mac[6]);
int qel_plt_set_mac(qel_plt_handle *h, const char *key, const uint8_t mac[6]);

/* The own-device prefix, "npu0". */
const char *qel_plt_get_me(qel_plt_handle *h);
/* Looks up "<prefix>.<key>". */
const char *qel_plt_me_get(qel_plt_handle *h, const char *key);

int qel_create_phy_index(qel_plt_handle *h);
int qel_plt_find_phy_from_label(qel_plt_handle *h, const char *label, int *phy);
const char *qel_plt_find_label_from_phy(qel_plt_handle *h, int phy);
int qel_plt_get_phy_count(qel_plt_handle *h);

/* ------------------------------------------------------------------------------------------ */
/* Breakout markers, sysfs look-ups and small utilities                                       */
/* ------------------------------------------------------------------------------------------ */

/* Directory of the breakout markers. */
#define QEL_PLT_BREAKOUT_DIR "/tmp/persistent/breakouts"

int qel_plt_set_breakout(qel_plt_handle *h, int phy);
int qel_plt_set_two_breakout(qel_plt_handle *h, int phy);
int qel_plt_clear_breakout(qel_plt_handle *h, int phy);
int qel_plt_clear_all_breakouts(qel_plt_handle *h);

/* nic < 0 matches any interface. */
int qel_plt_check_nic_from_devname(const char *netdev, int nic);
/* Both return a string the caller frees, or NULL. */
char *qel_plt_find_devname_from_mac(const char *mac);
char *qel_plt_find_pciei_from_index(int index);

/* 0 when partno reads "VNKA" + 4 digits + "-" + 4 digits. */
int qel_plt_check_partno(const char *partno);
/* Microseconds of CLOCK_MONOTONIC_RAW; 0 after printing a message. */
uint64_t qel_tickcount_us(void);
/* Sleeps for less than one second; EINVAL for 1,000,000 or more. */
int qel_usleep(uint32_t usec);

#ifdef __cplusplus
}
#endif

#endif /* QELBSP_H */
