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

/* Multi-port RAM download and flash update. */
#define MTD_MAX_PORTS 32
#define MTD_ERR_TOO_MANY_PORTS 0xFFE4u /* more than 32 ports */
#define MTD_ERR_GROUPING 0xFFD6u       /* port list breaks the family's pairs or octets */
#define MTD_ERR_PORT_FAILED 0xFFDEu    /* at least one port failed: see the per-port codes */
#define MTD_ERR_PORT_COUNT 0xFFEAu     /* per port: received word count differs, or program 0x200 */

/* Speed mask of the copper side. */
#define MTD_SPEED_10M_HD 0x0001u
#define MTD_SPEED_10M_FD 0x0002u
#define MTD_SPEED_100M_HD 0x0004u
#define MTD_SPEED_100M_FD 0x0008u
#define MTD_SPEED_1G_HD 0x0010u
#define MTD_SPEED_1G_FD 0x0020u
#define MTD_SPEED_10G 0x0040u
#define MTD_SPEED_FORCED_10M_HD 0x0080u
#define MTD_SPEED_FORCED_10M_FD 0x0100u
#define MTD_SPEED_FORCED_100M_HD 0x0200u
#define MTD_SPEED_FORCED_100M_FD 0x0400u
#define MTD_SPEED_2P5G 0x0800u
#define MTD_SPEED_5G 0x1000u
#define MTD_SPEED_MISMATCH 0x8000u /* result only: forced and running speed disagree */
#define MTD_SPEED_ALL 0xFFFFu      /* argument only: every supported speed */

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

/* ---- multi-port RAM download and flash update ----
 * ports: up to MTD_MAX_PORTS port numbers; port_errs: one code per port (0 = no error), owned
 * by the caller. A port that fails gets its own code and the others go on; a failed access
 * stops everything with MTD_ERR_IO. */
int mtdUpdateFlashImageMulti(mtd_context *ctx, const uint16_t *ports, const uint8_t *image,
                             uint32_t size, uint16_t count, uint16_t *port_errs, uint16_t *err);
int mtdProgramFlashMulti(mtd_context *ctx, const uint16_t *ports, const uint8_t *image,
                         uint32_t size, const uint8_t *loader, uint32_t loader_size, uint16_t count,
                         uint16_t *port_errs, uint16_t *err);
int mtdLoadRamImageMulti(mtd_context *ctx, const uint16_t *ports, const uint8_t *image,
                         uint32_t size, uint16_t count, uint16_t *port_errs, uint16_t *err);
int mtdLoadSectionsMulti(mtd_context *ctx, const uint8_t *image, uint32_t size,
                         const uint16_t *ports, uint16_t count, uint16_t *port_errs, uint16_t *err);
/* A port whose byte sum differs gets 0xFFEF in port_errs; the result is 1 only for a failed
 * access. */
int mtdWritePhyRamMulti(mtd_context *ctx, const uint16_t *ports, uint16_t count, uint32_t skip_mask,
                        uint16_t *port_errs, const uint8_t *bytes, uint32_t length,
                        uint32_t address, uint16_t *byte_sum, uint16_t *word_sum, uint16_t *err);
int mtdWriteFlashMulti(mtd_context *ctx, const uint8_t *image, uint32_t size, const uint16_t *ports,
                       uint16_t count, uint16_t *port_errs, uint16_t *err);
/* 0 unless an access failed; the outcome of each port is in port_errs. */
int mtdLoaderCommandMulti(mtd_context *ctx, uint16_t command, const uint16_t *ports, uint16_t count,
                          uint16_t *port_errs, uint32_t timeout_ms);
int mtdStartSectionsMulti(mtd_context *ctx, const uint16_t *ports, uint16_t count,
                          uint32_t skip_mask, uint16_t more, uint16_t *port_errs, uint16_t *err);
int mtdEnterDownloadModeMulti(mtd_context *ctx, const uint16_t *ports, uint16_t count,
                              uint16_t *port_errs, uint16_t *err);
int mtdSelectPorts(mtd_context *ctx, const uint16_t *ports, uint16_t count, uint32_t skip_mask,
                   uint16_t *out_ports, uint16_t *out_count);
int mtdEnterDownloadModePair(mtd_context *ctx, uint16_t port);
int mtdLeaveDownloadModePair(mtd_context *ctx, uint16_t port);
int mtdParallelWriteOn(mtd_context *ctx, uint16_t port);
int mtdParallelWriteOff(mtd_context *ctx, uint16_t port);

/* ---- copper auto-negotiation ---- */
int mtdGetSupportedSpeeds(mtd_context *ctx, uint16_t port, uint16_t *mask);
int mtdSetAdvertisedSpeeds(mtd_context *ctx, uint16_t port, uint16_t mask, uint16_t restart);
int mtdAdvertiseAllSpeeds(mtd_context *ctx, uint16_t port);
int mtdGetAdvertisedSpeeds(mtd_context *ctx, uint16_t port, uint16_t *mask);
int mtdForceSpeed(mtd_context *ctx, uint16_t port, uint16_t forced_bit, uint16_t reset);
int mtdForceSpeedAndReset(mtd_context *ctx, uint16_t port, uint16_t forced_bit);
int mtdLeaveForcedSpeed(mtd_context *ctx, uint16_t port, uint16_t restart);
int mtdGetForcedSpeed(mtd_context *ctx, uint16_t port, uint16_t *forced, uint16_t *forced_bit);
int mtdSetPauseAdvert(mtd_context *ctx, uint16_t port, uint16_t value, uint16_t restart);
int mtdGetPauseAdvert(mtd_context *ctx, uint16_t port, uint16_t *value);
int mtdGetPartnerSpeeds(mtd_context *ctx, uint16_t port, uint16_t *mask, uint16_t *second);
int mtdGetPartnerPause(mtd_context *ctx, uint16_t port, uint16_t *value);
int mtdGetResolutionFlags(mtd_context *ctx, uint16_t port, uint16_t *resolved, uint16_t *flag9,
                          uint16_t *flag8);
int mtdRestartAutoNeg(mtd_context *ctx, uint16_t port);
int mtdDisableAutoNeg(mtd_context *ctx, uint16_t port);
int mtdEnableAutoNeg(mtd_context *ctx, uint16_t port);
int mtdPreferMasterManual(mtd_context *ctx, uint16_t port, uint16_t restart);
int mtdPreferSlaveManual(mtd_context *ctx, uint16_t port, uint16_t restart);
int mtdMasterSlaveAuto(mtd_context *ctx, uint16_t port, uint16_t restart);
int mtdMasterSlaveAutoMultiPort(mtd_context *ctx, uint16_t port, uint16_t restart);
int mtdMasterSlaveAutoSinglePort(mtd_context *ctx, uint16_t port, uint16_t restart);
/* state: 0 or 1 (the resolution), 2 for a fault, 255 while unresolved. */
int mtdGetMasterSlaveState(mtd_context *ctx, uint16_t port, uint8_t *state);
int mtdGetResolvedSpeed(mtd_context *ctx, uint16_t port, uint16_t *speed);
/* Returns 1 also when the speed comes out MTD_SPEED_MISMATCH. */
int mtdGetLinkSpeed(mtd_context *ctx, uint16_t port, uint16_t *speed, uint16_t *link);
int mtdSetCopperMode(mtd_context *ctx, uint16_t port, uint16_t mode, uint16_t reset);
int mtdGetCopperMode(mtd_context *ctx, uint16_t port, uint16_t *mode);
int mtdGetCopperModeStatus(mtd_context *ctx, uint16_t port, uint8_t *state);
int mtdSetOption10(mtd_context *ctx, uint16_t port, uint16_t flag, uint16_t restart);
int mtdSetOption8(mtd_context *ctx, uint16_t port, uint16_t flag, uint16_t restart);
int mtdSetOption2(mtd_context *ctx, uint16_t port, uint16_t flag, uint16_t restart);
int mtdSetOptionField4(mtd_context *ctx, uint16_t port, uint16_t value, uint16_t restart);
int mtdSetOption7(mtd_context *ctx, uint16_t port, uint16_t flag, uint16_t restart);
int mtdSetMultiGigOptions(mtd_context *ctx, uint16_t port, uint16_t field, uint16_t flag5,
                          uint16_t flag4, uint16_t restart);
int mtdGetMultiGigOptions(mtd_context *ctx, uint16_t port, uint16_t *field, uint16_t *flag5,
                          uint16_t *flag4);
int mtdGetMultiGigStatus(mtd_context *ctx, uint16_t port, uint16_t *flag3, uint16_t *flag2,
                         uint16_t *flag1, uint16_t *flag0, uint16_t *field);
int mtdIsResolved(mtd_context *ctx, uint16_t port, uint16_t *flag);
int mtdAutoNegComplete(mtd_context *ctx, uint16_t port, uint16_t *flag);
int mtdGetMasterSlaveResolution(mtd_context *ctx, uint16_t port, uint16_t *flag);
int mtdGetMasterSlaveFault(mtd_context *ctx, uint16_t port, uint16_t *flag);

/* ---- copper test modes and diagnostics ---- */
int mtdSetTestMode(mtd_context *ctx, uint16_t port, uint16_t speed, uint16_t mode,
                   uint16_t frequency);
int mtdGetTestMode(mtd_context *ctx, uint16_t port, uint16_t *speed, uint16_t *mode,
                   uint16_t *frequency);
int mtdGetSnrMargins(mtd_context *ctx, uint16_t port, int16_t margins[4]);
int mtdGetMinimumMargins(mtd_context *ctx, uint16_t port, int16_t margins[4]);
int mtdStartCableDiag(mtd_context *ctx, uint16_t port, uint16_t option12, uint16_t option13);
int mtdCableDiagDone(mtd_context *ctx, uint16_t port, uint16_t *flag);
int mtdReadCableDiag(mtd_context *ctx, uint16_t port, uint8_t codes[4], uint8_t values[4]);
int mtdStartLineMeasurementAt(mtd_context *ctx, uint16_t port, uint16_t speed);
int mtdStartLineMeasurement(mtd_context *ctx, uint16_t port);
int mtdLineMeasurementState(mtd_context *ctx, uint16_t port, uint16_t *done);
int mtdLineMeasurementDone(mtd_context *ctx, uint16_t port, uint16_t *done);
int mtdFetchLineMeasurement(mtd_context *ctx, uint16_t port, uint16_t words[20]);
int mtdReadLineMeasurement(mtd_context *ctx, uint16_t port, uint16_t words[20]);
/* Measures with the transmitter off. Gives up with 1 after 20 s without a result, with the
 * transmitter back on. */
int mtdMeasureLine(mtd_context *ctx, uint16_t port, uint16_t words[4]);
int mtdGetBerCounter(mtd_context *ctx, uint16_t port, uint16_t *value);
int mtdPartnerInfoValid(mtd_context *ctx, uint16_t port, uint16_t *flag);
int mtdGetTxPowerBackoff(mtd_context *ctx, uint16_t port, uint16_t *value);
int mtdGetPartnerTxPowerBackoff(mtd_context *ctx, uint16_t port, uint16_t *value);

/* ---- packet generators, test patterns and counters (side = MMD 3 or 4) ---- */
int mtdConfigCopperPktGen(mtd_context *ctx, uint16_t port, uint16_t speed, uint16_t option,
                          uint16_t pattern, uint16_t flag, uint32_t count, uint16_t length_type,
                          uint16_t word_f, uint16_t flag2, uint16_t value, uint16_t initialise);
/* The capacity read from the generator is in words and the length in bytes; they are compared
 * as they stand (length at most the capacity), so a payload longer in bytes than the capacity
 * in words is refused. */
int mtdLoadCopperPktPayload(mtd_context *ctx, uint16_t port, uint16_t speed, const uint8_t *bytes,
                            uint16_t length, uint16_t fill);
int mtdSetCopperTestSelect(mtd_context *ctx, uint16_t port, uint16_t a, uint16_t b);
int mtdEnableCopperPktGen(mtd_context *ctx, uint16_t port, uint16_t speed, uint16_t generator,
                          uint16_t checker);
int mtdSetCopperPktWord(mtd_context *ctx, uint16_t port, uint16_t speed, uint16_t value);
int mtdClearCopperPktCounters(mtd_context *ctx, uint16_t port, uint16_t speed);
int mtdReadCopperPktCounters(mtd_context *ctx, uint16_t port, uint16_t speed, uint16_t set,
                             uint64_t *first, uint64_t *second);
int mtdSetEventCounter(mtd_context *ctx, uint16_t port, uint16_t read_flag, uint16_t flag1,
                       uint16_t flag0);
int mtdReadEventCounter(mtd_context *ctx, uint16_t port, uint16_t clear, uint16_t *count);
int mtdConfigSidePktGen(mtd_context *ctx, uint16_t port, uint16_t side, uint16_t flag_c,
                        uint16_t flag_d, uint16_t pattern, uint16_t flag, uint32_t count,
                        uint16_t length_type, uint16_t word_h, uint16_t flag2, uint16_t value);
int mtdGetSidePktGen(mtd_context *ctx, uint16_t port, uint16_t side, uint16_t *flag_c,
                     uint16_t *flag_d, uint16_t *pattern, uint16_t *flag, uint32_t *count,
                     uint16_t *length_type, uint16_t *word_h, uint16_t *flag2, uint16_t *value);
/* Host side only; the capacity check compares words with bytes as mtdLoadCopperPktPayload. */
int mtdLoadSidePktPayload(mtd_context *ctx, uint16_t port, const uint8_t *bytes, uint16_t length,
                          uint16_t fill);
int mtdEnableSidePktGen(mtd_context *ctx, uint16_t port, uint16_t side, uint16_t generator,
                        uint16_t checker);
int mtdSetSidePktWord(mtd_context *ctx, uint16_t port, uint16_t side, uint16_t value);
int mtdClearSidePktCounters(mtd_context *ctx, uint16_t port, uint16_t side);
int mtdReadSidePktCounters(mtd_context *ctx, uint16_t port, uint16_t side, uint16_t set,
                           uint64_t *first, uint64_t *second);
int mtdReadSidePktStatus(mtd_context *ctx, uint16_t port, uint16_t side, uint16_t *value);
int mtdSetPatternType(mtd_context *ctx, uint16_t port, uint16_t side, uint16_t pattern);
int mtdConfigPatternChecker(mtd_context *ctx, uint16_t port, uint16_t side, uint16_t option5,
                            uint16_t mode);
int mtdClearPatternCounters(mtd_context *ctx, uint16_t port, uint16_t side);
int mtdSetPatternEnable(mtd_context *ctx, uint16_t port, uint16_t side, uint16_t value);
int mtdGetPatternEnable(mtd_context *ctx, uint16_t port, uint16_t side, uint16_t *value);
int mtdSetPatternBit13(mtd_context *ctx, uint16_t port, uint16_t side, uint16_t value);
int mtdGetPatternBit13(mtd_context *ctx, uint16_t port, uint16_t side, uint16_t *value);
int mtdGetPatternStatus(mtd_context *ctx, uint16_t port, uint16_t side, uint16_t *flag);
int mtdReadPatternCounters(mtd_context *ctx, uint16_t port, uint16_t side, uint64_t counters[3]);

/* ---- loopbacks, temperature and host interface configuration ---- */
int mtdSetCopperPcsLoopback(mtd_context *ctx, uint16_t port, uint16_t speed, uint16_t enable);
int mtdSetCopperLinkLoopback(mtd_context *ctx, uint16_t port, uint16_t speed_class,
                             uint16_t enable);
int mtdGetLoopbackStates(mtd_context *ctx, uint16_t port, uint16_t flags[9]);
int mtdGetSensorPort(mtd_context *ctx, uint16_t port, uint16_t *sensor);
int mtdEnableTemperatureSensor(mtd_context *ctx, uint16_t port);
int mtdReadTemperature(mtd_context *ctx, uint16_t port, int16_t *degrees);
int mtdPulseUnitSetting(mtd_context *ctx, uint16_t port);
/* With reset 1, the result after a completed change is 1 when last is 1, else 0. */
int mtdSetHostInterfaceConfig(mtd_context *ctx, uint16_t port, uint16_t type, uint16_t flag,
                              uint16_t field_a, uint16_t flag_b, uint16_t field_b, uint16_t rate,
                              uint16_t reset, uint16_t last);
/* 0 after a completed change, 1 when refused or failed. */
int mtdSetHostInterfaceMode(mtd_context *ctx, uint16_t port, uint16_t type, uint16_t flag,
                            uint16_t field_b, uint16_t rate);
int mtdSetUnitRate(mtd_context *ctx, uint16_t port, uint16_t value);
int mtdGetUnitRate(mtd_context *ctx, uint16_t port, uint16_t *value);
int mtdGetUnitStatusFields(mtd_context *ctx, uint16_t port, uint16_t *value, uint16_t *flag);
int mtdGetHostAdvertFields(mtd_context *ctx, uint16_t port, uint16_t fields[8]);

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
int mtdGetGigPcsStatus(mtd_context *ctx, uint16_t port, uint16_t mmd, uint16_t *complete,
                       uint16_t *remote_fault, uint16_t *link_first, uint16_t *link_second);
int mtdSetHostOption(mtd_context *ctx, uint16_t port, uint16_t mode, uint16_t reset);
/* flags: bits 11, 10 of a first read, bits 9, 8, 7 of a second, bit 2 of the first and the
 * second read (the receive link latches a drop until it is read). */
int mtdGetHighSpeedPcsStatus(mtd_context *ctx, uint16_t port, uint16_t mmd, uint16_t flags[7]);
/* flags: transmit and receive fault of a first read, then of a second read. */
int mtdGetHighSpeedPcsFaults(mtd_context *ctx, uint16_t port, uint16_t mmd, uint16_t flags[4]);
int mtdGetBaseRStatus(mtd_context *ctx, uint16_t port, uint16_t mmd, uint16_t flags[3]);
int mtdGetBaseRStatus2(mtd_context *ctx, uint16_t port, uint16_t mmd, uint16_t *block_lock,
                       uint16_t *high_ber, uint8_t *ber_count, uint8_t *errored_blocks);
int mtdSetLoopbackA(mtd_context *ctx, uint16_t port, uint16_t mmd, uint16_t side_flag,
                    uint16_t enable);
int mtdSetLoopbackB(mtd_context *ctx, uint16_t port, uint16_t mmd, uint16_t side_flag,
                    uint16_t enable);
/* Sets the host interface rate for the speed (mtdSetHostInterfaceConfig with last 0, so a
 * completed change goes on), then the host loopback. */
int mtdSetHostLoopbackAtSpeed(mtd_context *ctx, uint16_t port, uint16_t speed, uint16_t enable);

/* The flash loader image built into the layer. */
extern const uint8_t mtd_flash_loader_image[];
extern const uint32_t mtd_flash_loader_size;

#ifdef __cplusplus
}
#endif

#endif
