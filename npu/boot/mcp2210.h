// The USB-to-SPI bridge's HID command layer: each command is one 64-byte output report written
// to the bridge's hidraw node and one 64-byte input report read back; byte 1 of every response
// is its status (0: done). Every call returns 0 or one of the negative error values below.
#pragma once

#include <cstdint>

namespace mcp2210
{

constexpr int kReportSize = 64;
constexpr int kPins = 9; // GP0 to GP8
constexpr int kPieceMax = 60; // data bytes of one SPI data report

// Error values.
constexpr int kErrWrite = -10;            // writing the report failed
constexpr int kErrRead = -20;             // reading the response failed
constexpr int kErrStatus = -30;           // the status was not 0
constexpr int kErrGetChipSettings = -110;
constexpr int kErrSetChipSettings = -120;
constexpr int kErrSetSpiSettings = -140;
constexpr int kErrEepromAddress = -150;   // EEPROM address outside 0..255
constexpr int kErrBlocked = -160;         // status 0xFB on EEPROM write, GPIO value, direction
constexpr int kErrSetGpioValue = -170;
constexpr int kErrGetGpioValue = -180;
constexpr int kErrSetGpioDirection = -190;

// SPI engine states in the data transfer response.
constexpr uint8_t kSpiFinished = 0x10;
constexpr uint8_t kSpiStarted = 0x20;    // no data to receive yet
constexpr uint8_t kSpiReceiving = 0x30;  // received data in this response
constexpr uint8_t kSpiBusy = 0xF8;       // the bridge is busy with a transfer

struct SpiSettings {
    uint32_t bit_rate = 0;
    uint16_t idle_cs = 0;
    uint16_t active_cs = 0;
    uint16_t cs_to_data_delay = 0;
    uint16_t data_to_cs_delay = 0;
    uint16_t byte_delay = 0;
    uint16_t bytes_per_transfer = 0;
    uint8_t mode = 0;
};

struct ChipSettings {
    uint8_t pin[kPins] = {}; // 0 GPIO, 1 chip select, other values dedicated functions
    uint16_t gpio_output = 0;    // default output, bit n = GPn
    uint16_t gpio_direction = 0; // bit n = 1 input, 0 output
    uint8_t other = 0;
    uint8_t access_control = 0; // read only here
};

constexpr uint8_t kPinGpio = 0;
constexpr uint8_t kPinChipSelect = 1;

// Opens the hidraw node read-write; prints the system error on failure and gives the
// negative descriptor.
int open_device(const char *path);
void close_device(int fd);

// One exchange: the 64-byte request out, the 64-byte response in.
int exchange(int fd, const uint8_t (&req)[kReportSize], uint8_t (&resp)[kReportSize]);

int get_spi_status(int fd, uint8_t status[6]);
int get_chip_settings(int fd, ChipSettings *cs);
int set_chip_settings(int fd, const ChipSettings &cs);
int set_gpio_value(int fd, uint16_t value);
int get_gpio_value(int fd, uint16_t *value);
int set_gpio_direction(int fd, uint16_t direction);
int get_gpio_direction(int fd, uint16_t *direction);
int set_spi_settings(int fd, const SpiSettings &s);
int get_spi_settings(int fd, SpiSettings *s);
// One SPI data report: up to 60 bytes out; the bytes received are copied to rx, at most
// rx_room of them, and their number to *received; *engine is the SPI engine state (0xF8 with
// nothing received while the bridge is busy).
int spi_send_data(int fd, const uint8_t *tx, int len, uint8_t *rx, int rx_room, int *received,
                  uint8_t *engine);
int read_eeprom(int fd, int addr, uint8_t *value);
int write_eeprom(int fd, int addr, uint8_t value);
// The power-up chip settings (what the bridge starts with); the response is not examined.
int set_power_up_chip_settings(int fd, const ChipSettings &cs);

// Makes the masked pins GPIO outputs and drives value (all 16 bits) onto the pins.
int gpio_write(int fd, uint16_t value, uint16_t mask);
// Makes the masked pins GPIO inputs and reads the pins.
int gpio_read(int fd, uint16_t mask, uint16_t *value);
// Makes the masked pins GPIO with the directions of value, then sets the directions.
int gpio_write_direction(int fd, uint16_t value, uint16_t mask);
// Gives the masked pins the chip-select function.
int chip_select_setup(int fd, uint16_t mask);

// One SPI transaction of len bytes in data reports of at most 60 bytes: 0, -140, or -1 after
// a hardware error (which prints the transfer's state).
int spi_data_xfer(int fd, const uint8_t *tx, uint8_t *rx, int len, uint8_t mode, uint32_t bit_rate,
                  uint16_t idle_cs, uint16_t active_cs, uint16_t cs_to_data_delay,
                  uint16_t data_to_cs_delay, uint16_t byte_delay);

} // namespace mcp2210
