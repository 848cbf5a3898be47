/* PHY control layer for the 88X3610 family of multi-port Ethernet PHYs.
 *
 * The layer reaches the hardware only through the three callbacks that its caller stores with
 * mtdLoadDriver, so it runs over any MDIO transport. Every operation returns 0 on success and 1
 * on failure unless its comment says otherwise; it prints nothing and never allocates.
 */
#ifndef MTD_API_H
#define MTD_API_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct mtd_context mtd_context;

/* Each callback returns exactly 1 on failure; any other value means success. */
typedef int (*mtd_read_fn)(mtd_context *ctx, uint16_t port, uint16_t mmd, uint16_t reg,
                           uint16_t *value);
typedef int (*mtd_write_fn)(mtd_context *ctx, uint16_t port, uint16_t mmd, uint16_t reg,
                            uint16_t value);
typedef int (*mtd_wait_fn)(mtd_context *ctx, uint32_t ms);

/* One per PHY port the caller drives; the caller allocates it zero-filled and owns it. */
struct mtd_context {
    uint32_t device_word;
    uint32_t loaded;
    uint8_t port_count;
    uint8_t port_index;
    mtd_read_fn read;
    mtd_write_fn write;
    mtd_wait_fn wait;
    void *handle;
};

/* Device word: revision in bits 0-3, family = word & MTD_FAMILY_MASK, capabilities 10-15. */
#define MTD_FAMILY_MASK 0xFF03F0u
#define MTD_FAMILY_180 0x180u
#define MTD_FAMILY_1A0 0x1A0u
#define MTD_FAMILY_1B0 0x1B0u
#define MTD_FAMILY_3C0 0x3C0u
#define MTD_FAMILY_3F0 0x3F0u
#define MTD_CAP_B 0x0400u
#define MTD_CAP_A 0x0800u
#define MTD_CAP_C 0x1000u
#define MTD_CAP_D 0x2000u
#define MTD_CAP_E 0x4000u
#define MTD_CAP_F 0x8000u

/* mtdLoadDriver error codes. */
#define MTD_LOAD_OK 254
#define MTD_LOAD_NO_CONTEXT 251
#define MTD_LOAD_ALREADY_LOADED 253
#define MTD_LOAD_NO_WAIT 247
#define MTD_LOAD_NO_DEVICE 249
#define MTD_LOAD_UNKNOWN_DEVICE 248

/* RAM download and flash update error codes (u16 values of small negative numbers). */
#define MTD_ERR_IO 0xFFE5u              /* an MDIO access failed */
#define MTD_ERR_ODD_SIZE 0xFFE6u        /* image length odd */
#define MTD_ERR_NOT_DOWNLOAD 0xFFFFu    /* port not in download mode */
#define MTD_ERR_HEADER_OFFSET 0xFFD9u   /* header or section data outside the image */
#define MTD_ERR_HEADER_CHECKSUM 0xFFDAu /* header checksum wrong */
#define MTD_ERR_DATA_CHECKSUM 0xFFDDu   /* data checksum differs from the data written */
#define MTD_ERR_NOT_STARTED 0xFFE3u     /* started code did not report itself started */
#define MTD_ERR_NEXT_STAGE 0xFFD8u      /* started code never allowed the next section */
#define MTD_ERR_CHAIN_LONG 0xFFD7u      /* more sections than the family allows */
#define MTD_ERR_RAM_SUM 0xFFEFu         /* PHY's byte sum differs from the bytes written */
#define MTD_ERR_USE_MULTI 0xFFD5u       /* family loads RAM images only through multi-port */
#define MTD_ERR_TOO_LARGE 0xFFDFu       /* image or loader too large, or driver not loaded */
#define MTD_ERR_LOADER_NOT_STARTED 0xFFE0u
#define MTD_ERR_CMD_TIMEOUT 0xFFDCu
#define MTD_ERR_ERASE_FAILED 0xFFE7u
#define MTD_ERR_ERASE_STATUS 0xFFE8u
#define MTD_ERR_BUFFER_OR_VERIFY 0xFFE2u /* buffer size 0, or verify answered oddly */
#define MTD_ERR_PREPARE 0xFFE9u
#define MTD_ERR_PROGRAM_REMAINDER 0xFFEEu
#define MTD_ERR_PROGRAM 0xFFEBu
#define MTD_ERR_BLOCK_SUM 0xFFECu
#define MTD_ERR_BLOCK_COUNT 0xFFEDu
#define MTD_ERR_VERIFY 0xFFE1u

/* Flash loader mailbox. */
#define MTD_LOADER_CMD_ERASE 10
#define MTD_LOADER_CMD_PREPARE 2
#define MTD_LOADER_CMD_PROGRAM 6
#define MTD_LOADER_CMD_VERIFY 7
#define MTD_LOADER_BUSY 0x300
#define MTD_LOADER_DONE 0x100
#define MTD_LOADER_FAILED 0x200
#define MTD_LOADER_VERIFY_FAILED 0x400
#define MTD_LOADER_MAX_SIZE 51200u

/* ---- register access, driver load and identification ---- */
int mtdWriteMmdReg(mtd_context *ctx, uint16_t port, uint16_t mmd, uint16_t reg, uint16_t value);
int mtdReadMmdReg(mtd_context *ctx, uint16_t port, uint16_t mmd, uint16_t reg, uint16_t *value);
int mtdDelayMs(mtd_context *ctx, uint32_t ms);
int mtdGetBitsOfWord(uint16_t word, uint8_t start, uint8_t length, uint16_t *field);
int mtdPutBitsInWord(uint16_t word, uint16_t field, uint8_t start, uint8_t length, uint16_t *out);
int mtdReadMmdField(mtd_context *ctx, uint16_t port, uint16_t mmd, uint16_t reg, uint8_t start,
                    uint8_t length, uint16_t *field);
int mtdWriteMmdField(mtd_context *ctx, uint16_t port, uint16_t mmd, uint16_t reg, uint8_t start,
                     uint8_t length, uint16_t field);
int mtdPollMmdField(mtd_context *ctx, uint16_t port, uint16_t mmd, uint16_t reg, uint8_t start,
                    uint8_t length, uint16_t expected, uint32_t timeout);
int mtdLoadDriver(mtd_read_fn read, mtd_write_fn write, mtd_wait_fn wait, uint16_t port,
                  int tolerant, mtd_context *ctx, uint16_t *err);
int mtdReleaseDriver(mtd_context *ctx);
int mtdIdentifyDevice(mtd_context *ctx, uint16_t port, uint32_t *word, uint8_t *count,
                      uint8_t *index);
int mtdDetectCapabilities(mtd_context *ctx, uint16_t port, uint32_t family, int fw_status_flag,
                          uint8_t caps[6]);
int mtdReadFuseWord(mtd_context *ctx, uint16_t port, uint8_t index, uint32_t *value);
uint16_t mtdCollapseBitPairs(uint32_t value);
int mtdCheckDeviceWord(uint32_t word);
int mtdCheckFamily(uint32_t word);
int mtdReadFirmwareStatus(mtd_context *ctx, uint16_t port, uint16_t *value);
int mtdGetBlockOffset(mtd_context *ctx, uint16_t port, uint16_t *offset);
void mtdFillBytes(void *dst, uint8_t value, uint32_t n);
void mtdCopyBytes(void *dst, const void *src, uint32_t n);
int mtdCompareBytes(const void *a, const void *b, uint32_t n);
uint32_t mtdTextLength(const char *text);
int mtdAllZero(const void *bytes, uint16_t n);

/* ---- core operations and control unit ---- */
void mtdGetLayerVersion(uint8_t *major, uint8_t *minor, uint8_t *build);
int mtdGetFirmwareVersion(mtd_context *ctx, uint16_t port, uint8_t *major, uint8_t *minor,
                          uint8_t *inc, uint8_t *test);
int mtdInDownloadMode(mtd_context *ctx, uint16_t port, uint16_t *flag);
int mtdFirmwareStarted(mtd_context *ctx, uint16_t port, uint16_t *flag);
int mtdBootStateIs3(mtd_context *ctx, uint16_t port, uint16_t *flag);
int mtdGetBootBit0(mtd_context *ctx, uint16_t port, uint16_t *flag);
int mtdGetBootCode(mtd_context *ctx, uint16_t port, uint16_t *code);
int mtdResetDone(mtd_context *ctx, uint16_t port, uint16_t *flag);
int mtdSoftResetPort(mtd_context *ctx, uint16_t port, uint16_t timeout_ms);
int mtdGetFirmwareState(mtd_context *ctx, uint16_t port, uint16_t *state, uint16_t *detail);
int mtdFirmwareInState2(mtd_context *ctx, uint16_t port, uint16_t *flag);
int mtdPortReady(mtd_context *ctx, uint16_t port, uint16_t *ready);
int mtdSetPmaLowPower(mtd_context *ctx, uint16_t port);
int mtdClearLowPower(mtd_context *ctx, uint16_t port);
int mtdEnterLowPower(mtd_context *ctx, uint16_t port);
int mtdLeaveLowPower(mtd_context *ctx, uint16_t port);
int mtdEnterDownloadMode(mtd_context *ctx, uint16_t port);
int mtdLeaveDownloadMode(mtd_context *ctx, uint16_t port);
int mtdRestartControlUnit(mtd_context *ctx, uint16_t port);
int mtdSoftResetControlUnit(mtd_context *ctx, uint16_t port);
int mtdResetWholeChip(mtd_context *ctx, uint16_t port);
int mtdSetUnitMode(mtd_context *ctx, uint16_t port, uint16_t mode, uint16_t kind);
int mtdGetUnitMode(mtd_context *ctx, uint16_t port, uint16_t *mode, uint16_t *kind);
int mtdSetControlFlag(mtd_context *ctx, uint16_t port, uint16_t value);
int mtdGetControlFlag(mtd_context *ctx, uint16_t port, uint16_t *flag);
int mtdSetUnitConfig(mtd_context *ctx, uint16_t port, uint16_t p, uint16_t q, uint16_t r,
                     uint16_t s, uint16_t t, uint16_t restart, uint16_t last);
int mtdGetUnitConfig(mtd_context *ctx, uint16_t port, uint16_t *p, uint16_t *q, uint16_t *r,
                     uint16_t *s, uint16_t *t);
int mtdReadStatusWords(mtd_context *ctx, uint16_t port, uint16_t words[3]);
int mtdGetHostInterfaceConfig(mtd_context *ctx, uint16_t port, uint16_t *type, uint16_t *flag,
                              uint16_t *field_a, uint16_t *flag_b, uint16_t *field_b,
                              uint16_t *rate);
int mtdGetHostInterfaceMode(mtd_context *ctx, uint16_t port, uint16_t *type, uint16_t *flag,
                            uint16_t *field_b, uint16_t *rate);

/* ---- SerDes side PCS control (side = MMD 3 line side or MMD 4 host side) ---- */
int mtdSetGigPcsControl(mtd_context *ctx, uint16_t port, uint16_t mmd, uint16_t loopback,
                        uint16_t speed, uint16_t an_enable, uint16_t power_down,
                        uint16_t restart_an, uint16_t reset);
int mtdGetGigPcsControl(mtd_context *ctx, uint16_t port, uint16_t mmd, uint16_t *loopback,
                        uint16_t *speed, uint16_t *an_enable, uint16_t *power_down);
int mtdSetHighSpeedPcsControl(mtd_context *ctx, uint16_t port, uint16_t mmd, uint16_t loopback,
                              uint16_t power_down, uint16_t reset);
int mtdGetHighSpeedPcsControl(mtd_context *ctx, uint16_t port, uint16_t mmd, uint16_t *loopback,
                              uint16_t *power_down);

/* ---- RAM download and the sectioned image ---- */
typedef struct mtd_section {
    uint32_t size;
    uint32_t load_address;
    uint16_t data_checksum;
    uint16_t do_not_start;
    uint32_t skip_mask;
    uint32_t next_offset;
} mtd_section;

#define MTD_SECTION_HEADER_SIZE 32u

/* Returns 1 when the header checksum matches (and fills the section), else 0. */
int mtdParseSectionHeader(mtd_section *section, const uint8_t header[MTD_SECTION_HEADER_SIZE]);
int mtdWritePhyRam(mtd_context *ctx, uint16_t port, const uint8_t *bytes, uint32_t length,
                   uint32_t address, uint16_t *byte_sum, uint16_t *word_sum, uint16_t *err);
int mtdLoadRamImage(mtd_context *ctx, const uint8_t *image, uint32_t length, uint16_t port,
                    uint16_t *err);
int mtdStartRamImage(mtd_context *ctx, uint16_t port, const uint8_t *image, uint32_t length,
                     uint16_t *err);
int mtdWaitForNextStage(mtd_context *ctx, uint16_t port);
int mtdReadTableSlot(mtd_context *ctx, const uint16_t *ports, uint16_t count, uint16_t *slots);
int mtdBumpTableSlot(mtd_context *ctx, const uint16_t *ports, uint16_t count,
                     const uint16_t *slots);
int mtdGetImageVersion(const uint8_t *image, uint32_t length, uint8_t *major, uint8_t *minor,
                       uint8_t *inc, uint8_t *test);
void mtdReadLe32(uint32_t *value, const uint8_t *bytes);
void mtdReadLe16(uint16_t *value, const uint8_t *bytes);

/* ---- flash update through the flash loader image ---- */
int mtdUpdateFlashImage(mtd_context *ctx, uint16_t port, const uint8_t *image, uint32_t size,
                        uint16_t *err);
int mtdProgramFlashViaHelper(mtd_context *ctx, uint16_t port, const uint8_t *image, uint32_t size,
                             const uint8_t *loader, uint32_t loader_size, uint16_t *err);
int mtdHelperWriteFlash(mtd_context *ctx, uint16_t port, const uint8_t *image, uint32_t size,
                        uint16_t *err);
int mtdLoaderCommand(mtd_context *ctx, uint16_t port, uint16_t command, uint16_t *status,
                     uint32_t timeout_ms);
uint32_t mtdGetFlashSizeLimit(mtd_context *ctx);

/* The flash loader image built into the layer. */
extern const uint8_t mtd_flash_loader_image[];
extern const uint32_t mtd_flash_loader_size;

#ifdef __cplusplus
}
#endif

#endif
