// The bridge's HID command layer: one request report out, one response report in.
#include "mcp2210.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace mcp2210
{

namespace
{

// Speaks the MCP2210's command protocol over a file descriptor: a request carries its command code
// in byte 0, and the response brings a status in byte 1. All traffic passes through exchange();
// simple(), guarded() and the word helpers add the status check and the unpacking. Above them,
// update_pins() reads, alters and rewrites the chip settings for the masked GPIO and chip-select
// calls, while spi_data_xfer() programs the SPI settings and then feeds spi_send_data() piece by
// piece. Settings live in the bridge, not here, so the caller only keeps the descriptor from
// open_device() and passes it to each call.
constexpr uint8_t kCmdGetSpiStatus = 0x10;
constexpr uint8_t kCmdGetChipSettings = 0x20;
constexpr uint8_t kCmdSetChipSettings = 0x21;
constexpr uint8_t kCmdSetGpioValue = 0x30;
constexpr uint8_t kCmdGetGpioValue = 0x31;
constexpr uint8_t kCmdSetGpioDirection = 0x32;
constexpr uint8_t kCmdGetGpioDirection = 0x33;
constexpr uint8_t kCmdSetSpiSettings = 0x40;
constexpr uint8_t kCmdGetSpiSettings = 0x41;
constexpr uint8_t kCmdSpiData = 0x42;
constexpr uint8_t kCmdReadEeprom = 0x50;
constexpr uint8_t kCmdWriteEeprom = 0x51;
constexpr uint8_t kCmdSetPowerUp = 0x60;
constexpr uint8_t kPowerUpChipSettings = 0x20;

constexpr uint8_t kStatusBlocked = 0xFB; // access to the bridge's settings is blocked

// Bounds one run of the inner loop in spi_data_xfer(), so an engine that never reports finished
// cannot hold it there for ever.
constexpr int kPollsPerPiece = 200;

// Stores the low byte first whatever the host's byte order: 0x1234 becomes 0x34, 0x12.
void put16(uint8_t *p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

uint16_t get16(const uint8_t *p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// A command without request bytes, its status checked.
int simple(int fd, uint8_t cmd, uint8_t (&resp)[kReportSize])
{
    // The initialiser zeroes the rest of the report, so no leftover stack bytes are sent.
    uint8_t req[kReportSize] = {cmd};
    int r = exchange(fd, req, resp);
    if (r < 0)
        return r;
    return resp[1] == 0 ? 0 : kErrStatus;
}

// A command whose refusal (0xFB) is told apart from other failures.
int guarded(int fd, const uint8_t (&req)[kReportSize])
{
    uint8_t resp[kReportSize];
    int r = exchange(fd, req, resp);
    if (r < 0)
        return r;
    if (resp[1] == kStatusBlocked)
        return kErrBlocked;
    return resp[1] == 0 ? 0 : kErrStatus;
}

// The GPIO value and direction commands: one 16-bit word in bytes 4 and 5.
int set_word(int fd, uint8_t cmd, uint16_t value)
{
    uint8_t req[kReportSize] = {cmd};
    put16(req + 4, value);
    return guarded(fd, req);
}

// On failure *value is left as it was, so callers must test the result before using it.
int get_word(int fd, uint8_t cmd, uint16_t *value)
{
    uint8_t resp[kReportSize];
    int r = simple(fd, cmd, resp);
    if (r == 0)
        *value = get16(resp + 4);
    return r;
}

// Fills bytes 4 to 17, the layout that the current and the power-up settings share. access_control
// is left out because only set_power_up_chip_settings() sends it, in byte 18.
void put_chip_settings(uint8_t (&req)[kReportSize], const ChipSettings &cs)
{
    memcpy(req + 4, cs.pin, kPins);
    put16(req + 13, cs.gpio_output);
    put16(req + 15, cs.gpio_direction);
    req[17] = cs.other;
}

} // namespace

int open_device(const char *path)
{
    int fd = open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0)
        perror("\n\tUnable to open device");
    return fd;
}

void close_device(int fd)
{
    if (fd >= 0)
        close(fd);
}

// One write is paired with one read, and the next report to arrive is taken as the answer. Users
// of the same descriptor must therefore not interleave their calls. A short transfer counts as a
// failure, and 0 says nothing about the status in resp[1], which is left to the caller.
int exchange(int fd, const uint8_t (&req)[kReportSize], uint8_t (&resp)[kReportSize])
{
    if (write(fd, req, kReportSize) != kReportSize)
        return kErrWrite;
    if (read(fd, resp, kReportSize) != kReportSize)
        return kErrRead;
    return 0;
}

int get_spi_status(int fd, uint8_t status[6])
{
    uint8_t resp[kReportSize];
    int r = simple(fd, kCmdGetSpiStatus, resp);
    if (r == 0)
        memcpy(status, resp + 2, 6);
    return r;
}

// The structure is filled only after the status check, so a failed call leaves *cs untouched.
int get_chip_settings(int fd, ChipSettings *cs)
{
    uint8_t resp[kReportSize];
    int r = simple(fd, kCmdGetChipSettings, resp);
    if (r < 0)
        return r;
    memcpy(cs->pin, resp + 4, kPins);
    cs->gpio_output = get16(resp + 13);
    cs->gpio_direction = get16(resp + 15);
    cs->other = resp[17];
    cs->access_control = resp[18];
    return 0;
}

int set_chip_settings(int fd, const ChipSettings &cs)
{
    uint8_t req[kReportSize] = {kCmdSetChipSettings};
    put_chip_settings(req, cs);
    uint8_t resp[kReportSize];
    int r = exchange(fd, req, resp);
    if (r < 0)
        return r;
    return resp[1] == 0 ? 0 : kErrStatus;
}

int set_gpio_value(int fd, uint16_t value)
{
    return set_word(fd, kCmdSetGpioValue, value);
}

int get_gpio_value(int fd, uint16_t *value)
{
    return get_word(fd, kCmdGetGpioValue, value);
}

int set_gpio_direction(int fd, uint16_t direction)
{
    return set_word(fd, kCmdSetGpioDirection, direction);
}

int get_gpio_direction(int fd, uint16_t *direction)
{
    return get_word(fd, kCmdGetGpioDirection, direction);
}

int set_spi_settings(int fd, const SpiSettings &s)
{
    uint8_t req[kReportSize] = {kCmdSetSpiSettings};
    // The rate goes out low byte first: 1000000 is 0x000F4240 and is sent as 40 42 0F 00.
    for (int i = 0; i < 4; i++)
        req[4 + i] = static_cast<uint8_t>(s.bit_rate >> (8 * i));
    put16(req + 8, s.idle_cs);
    put16(req + 10, s.active_cs);
    put16(req + 12, s.cs_to_data_delay);
    put16(req + 14, s.data_to_cs_delay);
    put16(req + 16, s.byte_delay);
    put16(req + 18, s.bytes_per_transfer);
    req[20] = s.mode;
    uint8_t resp[kReportSize];
    int r = exchange(fd, req, resp);
    if (r < 0)
        return r;
    return resp[1] == 0 ? 0 : kErrStatus;
}

int get_spi_settings(int fd, SpiSettings *s)
{
    uint8_t resp[kReportSize];
    int r = simple(fd, kCmdGetSpiSettings, resp);
    if (r < 0)
        return r;
    // The top byte is widened to unsigned before its shift, because a value of 0x80 or more moved
    // up 24 bits would not fit a signed int.
    s->bit_rate = static_cast<uint32_t>(resp[4] | resp[5] << 8 | resp[6] << 16) |
                  static_cast<uint32_t>(resp[7]) << 24;
    s->idle_cs = get16(resp + 8);
    s->active_cs = get16(resp + 10);
    s->cs_to_data_delay = get16(resp + 12);
    s->data_to_cs_delay = get16(resp + 14);
    s->byte_delay = get16(resp + 16);
    s->bytes_per_transfer = get16(resp + 18);
    s->mode = resp[20];
    return 0;
}

// Sends at most one piece and collects whatever the bridge has already received, so the bytes in
// rx usually belong to earlier pieces. A busy bridge is a success with *received at 0 and *engine
// set to kSpiBusy; the caller then offers the same piece again.
int spi_send_data(int fd, const uint8_t *tx, int len, uint8_t *rx, int rx_room, int *received,
                  uint8_t *engine)
{
    uint8_t req[kReportSize] = {kCmdSpiData};
    // A longer len is cut to kPieceMax without an error, so the caller has to split its data. With
    // len 0 nothing is read from tx, and the call just polls for received bytes.
    len = std::clamp(len, 0, kPieceMax);
    req[1] = static_cast<uint8_t>(len);
    if (len)
        memcpy(req + 4, tx, static_cast<size_t>(len));
    uint8_t resp[kReportSize];
    int r = exchange(fd, req, resp);
    if (r < 0)
        return r;
    *received = 0;
    if (resp[1] == kSpiBusy) {
        *engine = kSpiBusy;
        return 0;
    }
    if (resp[1] != 0)
        return kErrStatus;
    *engine = resp[3];
    // The count comes from the bridge: never trust it beyond the report or the caller's room.
    int n = std::min({static_cast<int>(resp[2]), kPieceMax, std::max(rx_room, 0)});
    if (n)
        memcpy(rx, resp + 4, static_cast<size_t>(n));
    *received = n;
    return 0;
}

int read_eeprom(int fd, int addr, uint8_t *value)
{
    // Checked before the cast to one byte, which would turn address 256 into 0.
    if (addr < 0 || addr > 255)
        return kErrEepromAddress;
    uint8_t req[kReportSize] = {kCmdReadEeprom, static_cast<uint8_t>(addr)};
    uint8_t resp[kReportSize];
    int r = exchange(fd, req, resp);
    if (r < 0)
        return r;
    if (resp[1] != 0)
        return kErrStatus;
    *value = resp[3];
    return 0;
}

int write_eeprom(int fd, int addr, uint8_t value)
{
    if (addr < 0 || addr > 255)
        return kErrEepromAddress;
    uint8_t req[kReportSize] = {kCmdWriteEeprom, static_cast<uint8_t>(addr), value};
    return guarded(fd, req);
}

int set_power_up_chip_settings(int fd, const ChipSettings &cs)
{
    uint8_t req[kReportSize] = {kCmdSetPowerUp, kPowerUpChipSettings};
    put_chip_settings(req, cs);
    req[18] = cs.access_control;
    uint8_t resp[kReportSize];
    return exchange(fd, req, resp);
}

// Reads the chip settings, lets change() alter each masked pin (its number and bit), writes
// them back: 0, -110 or -120.
template <class Change> int update_pins(int fd, uint16_t mask, Change change)
{
    // Starting from the bridge's current settings keeps the unmasked pins and the other fields as
    // they were when written back.
    ChipSettings cs;
    if (get_chip_settings(fd, &cs) < 0)
        return kErrGetChipSettings;
    for (int pin = 0; pin < kPins; pin++) {
        const uint16_t bit = static_cast<uint16_t>(1u << pin);
        if (mask & bit)
            change(cs, pin, bit);
    }
    if (set_chip_settings(fd, cs) < 0)
        return kErrSetChipSettings;
    return 0;
}

int gpio_write(int fd, uint16_t value, uint16_t mask)
{
    // Makes the masked pins GPIO outputs, a cleared direction bit meaning output, and merges their
    // levels into the stored word. With an output of 0x0F, value 0x05 and mask 0x03, bit 0 stays
    // set and bit 1 is cleared, giving 0x0D.
    int r = update_pins(fd, mask, [value](ChipSettings &cs, int pin, uint16_t bit) {
        cs.pin[pin] = kPinGpio;
        cs.gpio_direction &= static_cast<uint16_t>(~bit);
        cs.gpio_output = static_cast<uint16_t>((cs.gpio_output & ~bit) | (value & bit));
    });
    if (r < 0)
        return r;
    return set_gpio_value(fd, value) < 0 ? kErrSetGpioValue : 0;
}

int gpio_read(int fd, uint16_t mask, uint16_t *value)
{
    // A set direction bit means input. The pins have to be switched over before get_gpio_value()
    // samples them.
    int r = update_pins(fd, mask, [](ChipSettings &cs, int pin, uint16_t bit) {
        cs.pin[pin] = kPinGpio;
        cs.gpio_direction |= bit;
    });
    if (r < 0)
        return r;
    return get_gpio_value(fd, value) < 0 ? kErrGetGpioValue : 0;
}

int gpio_write_direction(int fd, uint16_t value, uint16_t mask)
{
    int r = update_pins(fd, mask, [value](ChipSettings &cs, int pin, uint16_t bit) {
        cs.pin[pin] = kPinGpio;
        // Clearing the bit before merging lets a masked pin go either way: 1 in value makes it an
        // input, 0 an output.
        cs.gpio_direction = static_cast<uint16_t>((cs.gpio_direction & ~bit) | (value & bit));
    });
    if (r < 0)
        return r;
    return set_gpio_direction(fd, value) < 0 ? kErrSetGpioDirection : 0;
}

// Changes only the function of the masked pins; their direction and output bits stay stored. Which
// select is active during a transfer comes from idle_cs and active_cs in the SPI settings.
int chip_select_setup(int fd, uint16_t mask)
{
    return update_pins(fd, mask,
                       [](ChipSettings &cs, int pin, uint16_t) { cs.pin[pin] = kPinChipSelect; });
}

int spi_data_xfer(int fd, const uint8_t *tx, uint8_t *rx, int len, uint8_t mode, uint32_t bit_rate,
                  uint16_t idle_cs, uint16_t active_cs, uint16_t cs_to_data_delay,
                  uint16_t data_to_cs_delay, uint16_t byte_delay)
{
    SpiSettings s;
    s.bit_rate = bit_rate;
    s.idle_cs = idle_cs;
    s.active_cs = active_cs;
    s.cs_to_data_delay = cs_to_data_delay;
    s.data_to_cs_delay = data_to_cs_delay;
    s.byte_delay = byte_delay;
    // The bridge is told the length of the whole transfer, not of a piece, and the field has 16
    // bits, so len must lie between 0 and 65535.
    s.bytes_per_transfer = static_cast<uint16_t>(len);
    s.mode = mode;
    if (set_spi_settings(fd, s) < 0)
        return kErrSetSpiSettings;

    // Slower clocks get longer pauses: 1000 bit/s gives (100 + 1) * 1000 = 101000 us, and rates
    // above 100000 give 1000 us. A rate of 0 is replaced by 1 to avoid dividing by zero.
    const useconds_t pause_us = (100000 / (bit_rate ? bit_rate : 1) + 1) * 1000;
    // Rounds up: if kPieceMax is 60, 130 bytes make (130 + 59) / 60 = 3 pieces. A len of 0 makes
    // none, and the loop is skipped.
    const int pieces = (len + kPieceMax - 1) / kPieceMax;
    int tx_idx = 0, rx_idx = 0, j = 0, i = 0;
    bool finished = false;
    int remaining = len, piece = 0;
    // Takes the next piece out of remaining. Once the data has run out piece is 0, and the sends
    // that follow only fetch received bytes.
    auto next_piece = [&] {
        piece = std::min(remaining, kPieceMax);
        remaining -= piece;
    };
    // For 130 bytes in pieces of 60, a typical run is: started (tx_idx 60), receiving (rx_idx 60,
    // tx_idx 120, j 1), receiving (rx_idx 120, tx_idx 130, j 2), then finished with the last 10
    // bytes, which brings j to 3 and ends the loop.
    while (j < pieces) {
        while (i < kPollsPerPiece && !finished) {
            if (i == 0)
                next_piece();
            int received = 0;
            uint8_t engine = 0;
            // Sending runs ahead of receiving, hence the two separate indexes. Passing len -
            // rx_idx as the room keeps the received total within len.
            if (spi_send_data(fd, tx + tx_idx, piece, rx + rx_idx, len - rx_idx, &received,
                              &engine) < 0) {
                puts("\n\n\n\nSerious HW Error!!!\n\n\n");
                printf("\nspixferaddrescode \t= 0x%02X", engine);
                printf("\nxferpartlentx \t\t= %d", piece);
                printf("\nxferpartlenrx \t\t= %d", received);
                printf("\nidatatxidx \t\t= %d", tx_idx);
                printf("\nidatarxidx \t\t= %d", rx_idx);
                printf("\nretries \t\t= %d", i);
                printf("\ninumxfers \t\t= %d", pieces);
                printf("\nidataxferrem \t\t= %d", remaining);
                puts("\n\n\n");
                return -1;
            }
            switch (engine) {
            case kSpiFinished:
                rx_idx += received;
                finished = true;
                break;
            // The piece just sent was accepted, so both indexes move on, the following piece is
            // loaded and j counts one piece as done.
            case kSpiReceiving:
                rx_idx += received;
                tx_idx += piece;
                next_piece();
                j++;
                break;
            // On the first poll this answer means the opening piece was taken, so the next one is
            // loaded. On later polls the same piece is kept, and the pause gives the bus time to
            // clock bits out.
            case kSpiStarted:
                if (i == 0) {
                    tx_idx += piece;
                    next_piece();
                }
                usleep(pause_us);
                break;
            // Neither index nor piece has changed, so the next round repeats the same bytes and
            // only uses up one poll.
            default: // busy: ask again
                break;
            }
            i++;
        }
        i = 0;
        finished = false;
        j++;
    }
    return 0;
}

} // namespace mcp2210
