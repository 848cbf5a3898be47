// Device models of the board simulator and the persistent board state they live in.
// A model is a plain class behind a small per-bus interface, used by the preload shim,
// by the command line and by the unit tests alike.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace boardsim
{

// One message of a combined I2C transfer (repeated start between messages).
struct I2cMsg {
    bool read = false;
    bool recv_len = false; // SMBus block read: the first byte read is the count that follows
    uint8_t *buf = nullptr;
    uint16_t len = 0; // with recv_len: room in buf; set to the bytes read, count included
};

// Persistent per-device header, at the start of the device's state file.
struct DeviceState {
    uint32_t magic;
    uint32_t pointer;        // current address (EEPROM) or register (register device)
    uint64_t busy_until_ns;  // CLOCK_MONOTONIC; an EEPROM NACKs until then
    uint32_t fail_countdown; // 0: no fault armed; the access that brings it to 0 fails
    int32_t fail_errno;
    uint32_t absent; // answers nothing while set
    uint32_t data_size;
    uint8_t reserved[32];
};
constexpr uint32_t kDeviceMagic = 0x42534456; // "VDSB"

// A device on an I2C bus. transfer() gets the messages of one transfer addressed to it and
// returns 0 or a negative errno (-ENXIO for a NACK).
class I2cTarget
{
  public:
    virtual ~I2cTarget() = default;
    virtual int transfer(std::span<I2cMsg> msgs, uint64_t now_ns) = 0;
};

// 24Cxx serial EEPROM: 8- or 16-bit word address, page writes that roll over within the
// page, and a write cycle during which the chip does not acknowledge its address.
struct EepromConfig {
    uint32_t size = 256;
    int offset_bytes = 1;
    uint32_t page = 16;
    uint32_t write_us = 5000;
    uint32_t pages = 0; // SFF module memory: byte 127 selects which upper page 128-255 shows
};

class Eeprom : public I2cTarget
{
  public:
    Eeprom(const EepromConfig &cfg, DeviceState &st, std::span<uint8_t> mem)
        : cfg_(cfg), st_(st), mem_(mem)
    {
    }
    int transfer(std::span<I2cMsg> msgs, uint64_t now_ns) override;
    // Bytes the chip's address space spans, and where an address lands in memory.
    uint32_t span() const { return cfg_.pages ? 256 : cfg_.size; }
    uint32_t cell(uint32_t addr) const;

  private:
    EepromConfig cfg_;
    DeviceState &st_;
    std::span<uint8_t> mem_;
};

// 256 byte registers behind a register pointer; each register has a write mask
// (0xFF plain, 0x00 read-only, anything else masked).
class RegisterDevice : public I2cTarget
{
  public:
    // inverse (optional, 512 bytes): a register whose flag byte (0-255) is set reads the
    // bitwise inverse of the register its source byte (256-511) names, as a CPLD's scratch
    // pair does.
    RegisterDevice(DeviceState &st, std::span<uint8_t> regs, std::span<const uint8_t> wmask,
                   std::span<const uint8_t> inverse = {})
        : st_(st), regs_(regs), wmask_(wmask), inverse_(inverse)
    {
    }
    int transfer(std::span<I2cMsg> msgs, uint64_t now_ns) override;

  private:
    uint8_t value(uint8_t reg) const;

    DeviceState &st_;
    std::span<uint8_t> regs_;
    std::span<const uint8_t> wmask_;
    std::span<const uint8_t> inverse_;
};

// 16-bit registers behind a register pointer, most significant byte first on the wire (as
// temperature sensors of the JC-42.4 kind): a write is [pointer, MSB, LSB], a read gives
// MSB, LSB of the register the pointer selects. Each register has a write mask.
class WordRegisterDevice : public I2cTarget
{
  public:
    WordRegisterDevice(DeviceState &st, std::span<uint8_t> bytes) : st_(st), bytes_(bytes) {}
    int transfer(std::span<I2cMsg> msgs, uint64_t now_ns) override;
    uint16_t value(uint8_t reg) const;
    uint16_t mask(uint8_t reg) const;

  private:
    DeviceState &st_;
    std::span<uint8_t> bytes_; // 256 values, then 256 masks, each stored MSB first
};

// The i2c-dev SMBus request, carried out as the I2C messages the kernel would send.
// data follows the kernel's union i2c_smbus_data (34 bytes). Returns 0 or -errno and
// describes the transaction in *desc ("read-byte-data reg=0x00 data=12").
constexpr int kSmbusBlockMax = 32;
int smbus_check(uint8_t read_write, uint32_t size, const uint8_t *data);
int smbus_xfer(I2cTarget *target, uint8_t read_write, uint8_t command, uint32_t size, uint8_t *data,
               uint64_t now_ns, std::string *desc);

// A sealed platform-database image holding the pairs in order (the VPD EEPROM format).
uint32_t posix_cksum(const uint8_t *data, size_t len);
std::vector<uint8_t> vpd_image(const std::vector<std::pair<std::string, std::string>> &pairs);

std::string hex_bytes(const uint8_t *p, size_t n);
uint64_t monotonic_ns();
const char *errno_name(int err);
int errno_from_name(const std::string &name); // "EIO" or a number; -1 when unknown

} // namespace boardsim
