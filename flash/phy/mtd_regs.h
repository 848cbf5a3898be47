// Registers of the PHY control layer, each as its MMD and register number, and the register
// operations written against them. Registers that exist on both SerDes sides (MMD 3 line side,
// MMD 4 host side) are register numbers only; the side's MMD comes with the call.
#ifndef MTD_REGS_H
#define MTD_REGS_H

#include "mtd_api.h"

namespace mtd
{

// Gives PHY registers names that carry both halves of a clause 45 address, so an operation takes
// one MmdReg instead of two loose numbers. A call starts from a constant in reg, moved to a
// neighbour by operator+ where a block is meant, or from on_side for a register that exists on
// both SerDes sides. The inline wrappers then split it again and pass it to the mtd API, whose
// result they return unchanged, so checking it stays with the caller. Nothing here holds state or
// checks that a register exists on the PHY at hand.
struct MmdReg {
    // Keep this order: the constants below are initialised by position as mmd, reg, and since both
    // members are uint16_t, swapped members would still compile and address other registers.
    uint16_t mmd;
    uint16_t reg;
};

namespace reg
{

// 1, 3, 4, 7 and 31 are device addresses that clause 45 assigns, and they go out on the bus as
// they stand, so they cannot be renumbered.
constexpr uint16_t kMmdPma = 1;
constexpr uint16_t kMmdPcs = 3; // copper PCS, and the line-side SerDes where there is one
constexpr uint16_t kMmdHost = 4;
constexpr uint16_t kMmdAn = 7;
constexpr uint16_t kMmdVendor = 31; // the package's control unit

// PMA/PMD and the firmware's registers (MMD 1).
constexpr MmdReg kPmaControl{kMmdPma, 0x0000};
// High and low half of one 32-bit identifier. The burn tool joins them and drops the low four
// bits, the revision: 0x002B and 0x0BF4 give 0x002B0BF0.
constexpr MmdReg kPmaId1{kMmdPma, 0x0002};
constexpr MmdReg kPmaId2{kMmdPma, 0x0003};
constexpr MmdReg kPmaSpeedAbility{kMmdPma, 0x0004};
constexpr MmdReg kPmaTxDisable{kMmdPma, 0x0009};
constexpr MmdReg kPartnerInfo{kMmdPma, 0x0081};
constexpr MmdReg kTxPowerBackoff{kMmdPma, 0x0083};
constexpr MmdReg kTestMode{kMmdPma, 0x0084};
// Other pairs are reached by index: kSnrMarginA + 2 is 0x0087, pair C. An index of 4 would land on
// kMinMarginA, as the two groups touch.
constexpr MmdReg kSnrMarginA{kMmdPma, 0x0085}; // pairs A to D at 0x0085 to 0x0088
constexpr MmdReg kMinMarginA{kMmdPma, 0x0089}; // pairs A to D at 0x0089 to 0x008C
constexpr MmdReg kRevisionProbe{kMmdPma, 0xB1FE};
constexpr MmdReg kOptions{kMmdPma, 0xC000};
constexpr MmdReg kFirmwareState{kMmdPma, 0xC001};
constexpr MmdReg kTestSelect{kMmdPma, 0xC00B}; // line measurement request and copper test select
constexpr MmdReg kFirmwareStatus{kMmdPma, 0xC00C};
constexpr MmdReg kCableDiagControl{kMmdPma, 0xC00D};
constexpr MmdReg kCableDiagResults{kMmdPma, 0xC00E};
constexpr MmdReg kCableDiagValuesAB{kMmdPma, 0xC00F};
constexpr MmdReg kCableDiagValuesCD{kMmdPma, 0xC010};
constexpr MmdReg kFirmwareVersionHigh{kMmdPma, 0xC011};
constexpr MmdReg kFirmwareVersionLow{kMmdPma, 0xC012};
// The last word is kLineMeasurement + 19, since 0xC013 + 0x13 is 0xC026.
constexpr MmdReg kLineMeasurement{kMmdPma, 0xC013}; // 20 words up to 0xC026
// The loader registers are not a gapless run: 0xC02E has no name here, so a loop from
// kLoaderBufferWords to kLoaderBlockSum would touch it too.
constexpr MmdReg kLoaderBufferWords{kMmdPma, 0xC028};
constexpr MmdReg kLoaderBlockWords{kMmdPma, 0xC029};
constexpr MmdReg kLoaderCommand{kMmdPma, 0xC02A};
constexpr MmdReg kLoaderReceivedWords{kMmdPma, 0xC02B};
constexpr MmdReg kLoaderAddrLow{kMmdPma, 0xC02C};
constexpr MmdReg kLoaderAddrHigh{kMmdPma, 0xC02D};
constexpr MmdReg kLoaderBlockSum{kMmdPma, 0xC02F};
constexpr MmdReg kMultiGigOptions{kMmdPma, 0xC034};
constexpr MmdReg kMultiGigStatus{kMmdPma, 0xC035};
constexpr MmdReg kStatusWord1{kMmdPma, 0xC044};
constexpr MmdReg kStatusWord2{kMmdPma, 0xC045};
constexpr MmdReg kHostOptionOld{kMmdPma, 0xC049};
constexpr MmdReg kHostType1B0{kMmdPma, 0xC04A};
constexpr MmdReg kFirmwareIdentity{kMmdPma, 0xC04E};
// The burn tool polls bit 4 (mask 0x10) of this one as the sign that the firmware has started.
constexpr MmdReg kBootStatus{kMmdPma, 0xC050};
constexpr MmdReg kStatusWord0{kMmdPma, 0xC051};
constexpr MmdReg kEventControl{kMmdPma, 0xC055};
constexpr MmdReg kEventCount{kMmdPma, 0xC056};

// Copper PCS and the PHY's own MMD 3 blocks.
constexpr MmdReg kPcsControl{kMmdPcs, 0x0000};
constexpr MmdReg kBerCounter{kMmdPcs, 0x0021};
constexpr MmdReg kCopperMode{kMmdPcs, 0x8000};
constexpr MmdReg kGigLinkLoopback{kMmdPcs, 0x8002};
constexpr MmdReg kCopperStatus{kMmdPcs, 0x8008};
// Low-speed copper generator bank: control, pattern and counter clear share 0x8030.
constexpr MmdReg kCopperGenLow{kMmdPcs, 0x8030};
constexpr MmdReg kCopperLowCountLow{kMmdPcs, 0x8031}; // high half at 0x8032
constexpr MmdReg kCopperLowLength{kMmdPcs, 0x8033};
constexpr MmdReg kCopperLowWord{kMmdPcs, 0x8034};
constexpr MmdReg kCopperLowValue{kMmdPcs, 0x8035};
// The three counter blocks start four registers apart, and four past the last one is kTempSensor
// at 0x8042, so a read must not run beyond its block.
constexpr MmdReg kCopperLowCounters0{kMmdPcs, 0x8036};
constexpr MmdReg kCopperLowCounters1{kMmdPcs, 0x803A};
constexpr MmdReg kCopperLowCounters2{kMmdPcs, 0x803E};
constexpr MmdReg kTempSensor{kMmdPcs, 0x8042};
constexpr MmdReg kRevisionScratch{kMmdPcs, 0x8EC6};
constexpr MmdReg kLowPowerCtlA{kMmdPcs, 0x8FC3};
constexpr MmdReg kLowPowerCtlB{kMmdPcs, 0x8FC6};
constexpr MmdReg kScratchReady{kMmdPcs, 0xD007};
constexpr MmdReg kDeviceId{kMmdPcs, 0xD00D};
constexpr MmdReg kRamAddrLow{kMmdPcs, 0xD0F0};
constexpr MmdReg kRamAddrHigh{kMmdPcs, 0xD0F1};
constexpr MmdReg kRamData{kMmdPcs, 0xD0F2};
constexpr MmdReg kRamSum{kMmdPcs, 0xD0F3};
constexpr MmdReg kPayloadGuard{kMmdPcs, 0xD100};
constexpr MmdReg kParallelWrite{kMmdPcs, 0xD101};
constexpr MmdReg kScratchEnable{kMmdPcs, 0xD801};
constexpr MmdReg kFuseLow{kMmdPcs, 0xD80F};
constexpr MmdReg kFuseControl{kMmdPcs, 0xD810};
constexpr MmdReg kFuseCommand{kMmdPcs, 0xD811};
constexpr MmdReg kFuseAddress{kMmdPcs, 0xD812};
constexpr MmdReg kFuseDataLow{kMmdPcs, 0xD813};
constexpr MmdReg kFuseDataHigh{kMmdPcs, 0xD814};
constexpr MmdReg kExtendedId{kMmdPcs, 0xDB01};
constexpr MmdReg kTempState3F0{kMmdPcs, 0xDB09};
constexpr MmdReg kTempReading3F0{kMmdPcs, 0xDB0C};
// Offsets do not carry over between the two copper banks: the length is 4 past the control
// register here (0xDC94) but 3 past it in the low-speed bank (0x8033), where control and pattern
// share a register.
constexpr MmdReg kCopperGenControl{kMmdPcs, 0xDC90}; // high-speed generator bank
constexpr MmdReg kCopperGenPattern{kMmdPcs, 0xDC91};
constexpr MmdReg kCopperGenCountLow{kMmdPcs, 0xDC92};
constexpr MmdReg kCopperGenCountHigh{kMmdPcs, 0xDC93};
constexpr MmdReg kCopperGenLength{kMmdPcs, 0xDC94};
constexpr MmdReg kCopperGenWord{kMmdPcs, 0xDC95};
constexpr MmdReg kCopperGenValue{kMmdPcs, 0xDC96};
constexpr MmdReg kCopperGenCounters{kMmdPcs, 0xDC97};
constexpr MmdReg kCopperGenPayloadAddr{kMmdPcs, 0xDC9E};
constexpr MmdReg kCopperGenPayloadData{kMmdPcs, 0xDC9F};
constexpr MmdReg kCopperCheckControl{kMmdPcs, 0xDCA0};
constexpr MmdReg kCopperCheckCounters{kMmdPcs, 0xDCA1};
constexpr MmdReg kCopperCheckCounters2{kMmdPcs, 0xDCA7};

// Host side (MMD 4) only.
constexpr MmdReg kHostAdvert{kMmdHost, 0x2004};
constexpr MmdReg kHostLoopbackField3C0{kMmdHost, 0xF062};
constexpr MmdReg kHostLoopbackField1B0{kMmdHost, 0xF07E};
constexpr MmdReg kHostOptionNew{kMmdHost, 0xF0A0};
constexpr MmdReg kHostGroupFlag{kMmdHost, 0xF0AC};
constexpr MmdReg kHostLaneControl{kMmdHost, 0x9003};

// Copper auto-negotiation (MMD 7).
constexpr MmdReg kAnControl{kMmdAn, 0x0000};
constexpr MmdReg kAnStatus{kMmdAn, 0x0001};
constexpr MmdReg kAnAdvert{kMmdAn, 0x0010};
constexpr MmdReg kAnPartner{kMmdAn, 0x0013};
constexpr MmdReg kAnMultiGigControl{kMmdAn, 0x0020};
constexpr MmdReg kAnMultiGigStatus{kMmdAn, 0x0021};
constexpr MmdReg kAnHostMode{kMmdAn, 0x1000};
constexpr MmdReg kAnGigControl{kMmdAn, 0x8000};
constexpr MmdReg kAnGigStatus{kMmdAn, 0x8001};
constexpr MmdReg kAnInterfaceChange{kMmdAn, 0x800F};

// Control unit (MMD 31).
constexpr MmdReg kUnitConfig{kMmdVendor, 0xF000};
constexpr MmdReg kUnitControl{kMmdVendor, 0xF001};
constexpr MmdReg kUnitRate{kMmdVendor, 0xF007};
constexpr MmdReg kUnitBoot{kMmdVendor, 0xF008};
constexpr MmdReg kUnitSetting{kMmdVendor, 0xF045};
constexpr MmdReg kSerialFuseMode{kMmdVendor, 0xF05E};
constexpr MmdReg kTempSensorOld{kMmdVendor, 0xF08A};
constexpr MmdReg kUnitRateOld{kMmdVendor, 0xF0A8};
constexpr MmdReg kSerialFuseSelect{kMmdVendor, 0xF0F0};
constexpr MmdReg kSerialFuseData{kMmdVendor, 0xF0F5};

// Registers of both SerDes sides, relative to the side's MMD.
constexpr uint16_t kHsPcsControl = 0x1000;
constexpr uint16_t kHsPcsStatus1 = 0x1001;
constexpr uint16_t kHsPcsStatus2 = 0x1008;
constexpr uint16_t kBaseRStatus1 = 0x1020;
constexpr uint16_t kBaseRStatus2 = 0x1021;
constexpr uint16_t kGigPcsControl = 0x2000;
constexpr uint16_t kGigPcsStatus = 0x2001;
constexpr uint16_t kSideLoopback = 0xF003;
constexpr uint16_t kSidePktGen = 0xF010; // plus the block offset of the family
// Registers of the SerDes-side packet generator, from its first register.
constexpr uint16_t kSideGenPattern = 1;
constexpr uint16_t kSideGenCountLow = 2; // high half at 3
constexpr uint16_t kSideGenLength = 6;
constexpr uint16_t kSideGenWord = 7;
constexpr uint16_t kSideGenValue = 8;
constexpr uint16_t kSideGenCounters0 = 0x0B;
constexpr uint16_t kSideGenCounters1 = 0x11;
constexpr uint16_t kSideGenCounters2 = 0x17;
constexpr uint16_t kSideGenStatus = 0x1A;
constexpr uint16_t kSideGenPayload = 0x2C; // 128 registers
constexpr uint16_t kPatternControl = 0xF030;
constexpr uint16_t kPatternCounters = 0xF031;
constexpr uint16_t kPatternModeOld = 0xF074;
constexpr uint16_t kPatternModeNew = 0xF097;

} // namespace reg

constexpr MmdReg on_side(uint16_t mmd, uint16_t reg)
{
    return {mmd, reg};
}

constexpr MmdReg operator+(MmdReg r, uint16_t n)
{
    // The sum is an int, and braces reject the narrowing without the cast. Past 0xFFFF it wraps to
    // 0 and never carries into mmd.
    return {r.mmd, static_cast<uint16_t>(r.reg + n)};
}

inline int read_reg(mtd_context *ctx, uint16_t port, MmdReg r, uint16_t *value)
{
    return mtdReadMmdReg(ctx, port, r.mmd, r.reg, value);
}

inline int write_reg(mtd_context *ctx, uint16_t port, MmdReg r, uint16_t value)
{
    return mtdWriteMmdReg(ctx, port, r.mmd, r.reg, value);
}

// start and length have the same type and follow each other here and in the two functions below,
// so the compiler does not notice when they are swapped.
inline int read_field(mtd_context *ctx, uint16_t port, MmdReg r, uint8_t start, uint8_t length,
                      uint16_t *field)
{
    return mtdReadMmdField(ctx, port, r.mmd, r.reg, start, length, field);
}

inline int write_field(mtd_context *ctx, uint16_t port, MmdReg r, uint8_t start, uint8_t length,
                       uint16_t field)
{
    return mtdWriteMmdField(ctx, port, r.mmd, r.reg, start, length, field);
}

// No value comes back besides the result code; timeout is passed on in the unit of
// mtdPollMmdField.
inline int poll_field(mtd_context *ctx, uint16_t port, MmdReg r, uint8_t start, uint8_t length,
                      uint16_t expected, uint32_t timeout)
{
    return mtdPollMmdField(ctx, port, r.mmd, r.reg, start, length, expected, timeout);
}

} // namespace mtd

#endif
