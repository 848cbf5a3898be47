// SPI NOR commands through the bridge, SFDP discovery, and the read, erase and write flows.
#include "spi_nor.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <vector>

#include "mcp2210.h"
#include "qel/raii.h"

// Each flash command goes out as one full-duplex transfer through spi_xfer, so a reply sits in the
// receive buffer behind as many bytes as the command took to send. spi_flash_rdid has to run
// first: it has spi_flash_sfdp_parse fill g_flash, and until then the size of 0 makes the read,
// erase and write flows refuse any address. Changing the flash follows a fixed order: wait until
// it is idle, send write enable, then send the erase or program command. write_flash joins these
// steps, erasing first and then programming page by page.
FlashOptions g_flash_options;
FlashParams g_flash;

namespace
{

constexpr uint8_t kCmdReadStatus = 0x05;
constexpr uint8_t kCmdWriteEnable = 0x06;
constexpr uint8_t kCmdChipErase = 0x60;
constexpr uint8_t kCmdPageProgram = 0x02;
constexpr uint8_t kCmdRead = 0x03;
constexpr uint8_t kCmdReadSfdp = 0x5A;
constexpr uint8_t kCmdReadId = 0x9F;
constexpr uint8_t kStatusWip = 0x01;

constexpr uint32_t kAddressLimit = 0x1000000; // 3-byte addresses
constexpr int kSendMax = 260;                 // command, address and one page
constexpr int kSfdpXfer = 256;
// An SFDP read spends one opcode, three address bytes and one dummy byte before data arrives,
// which leaves 251 of the 256 bytes.
constexpr int kSfdpMax = kSfdpXfer - 5;
constexpr int kBasicTableMax = 80;
// The high byte is matched against byte 7 of a parameter header and the low byte against byte 0.
constexpr uint16_t kBasicTableId = 0xFF00;

// Bridge set-up of every transaction: 1 MHz, mode 0, chip select on GP0, low while active.
constexpr uint32_t kBitRate = 1000000;
constexpr uint16_t kIdleCs = 0xFFFF;
constexpr uint16_t kActiveCs = 0xFFFE;
constexpr uint16_t kCsPin = 0x0001;

// A chip erase takes up to about 12 seconds per MiB on the slowest parts; a flash still busy
// well after that is dead (a missing flash reads all ones, WIP included).
int wip_timeout_seconds()
{
    // A 16 MiB flash gets 10 + 320 = 330 seconds, and a size still at 0 gets 10. The product is
    // formed in 64 bits because size * 20 overflows an int from 103 MiB up.
    return 10 + static_cast<int>((static_cast<int64_t>(g_flash.size) * 20) >> 20);
}

// Set once chip_select_setup has succeeded, so a failed set-up is tried again by the next
// transfer. It is not tied to the descriptor: a later change of g_flash_options.fd does not repeat
// the set-up.
bool g_cs_ready;

// Most significant byte first: 0x123456 becomes 12 34 56. Bits 24 to 31 are dropped, so only
// addresses below kAddressLimit can be reached.
void put_addr(uint8_t *p, uint32_t addr)
{
    p[0] = static_cast<uint8_t>(addr >> 16);
    p[1] = static_cast<uint8_t>(addr >> 8);
    p[2] = static_cast<uint8_t>(addr);
}

int send_only(const uint8_t *tx, int len)
{
    // scratch takes the bytes that come back during the send, so a longer len would overrun it.
    if (len > kSendMax)
        return -1;
    uint8_t scratch[kSendMax];
    return spi_xfer(len, tx, scratch);
}

// The flash clears its write-enable latch after an erase or program and ignores this command while
// busy. It is therefore sent anew before each such command, after the wait.
int write_enable()
{
    const uint8_t cmd[1] = {kCmdWriteEnable};
    return send_only(cmd, 1);
}

int read_status(uint8_t *status)
{
    const uint8_t tx[2] = {kCmdReadStatus, 0};
    uint8_t rx[2] = {};
    int r = spi_xfer(2, tx, rx);
    // rx[0] was clocked in while the opcode went out, so the status is the second byte. On failure
    // *status keeps its old value.
    if (r == 0)
        *status = rx[1];
    return r;
}

double now()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Polls the status until the write in progress is over.
int wait_flash()
{
    const double start = now();
    for (;;) {
        uint8_t status = 0;
        int r = read_status(&status);
        if (r < 0)
            return r;
        if (!(status & kStatusWip))
            return 0;
        if (now() - start > wip_timeout_seconds()) {
            fprintf(stderr, "Flash still busy after %d seconds (status 0x%2.2x)\n",
                    wip_timeout_seconds(), status);
            return -1;
        }
    }
}

// The progress display of reads and writes.
int g_last_percent = -1;

void progress(uint32_t done, uint32_t total)
{
    // A total of 0 is the reset call at the start of a flow; returning here also keeps the
    // division below from dividing by zero.
    if (total == 0) {
        g_last_percent = -1;
        return;
    }
    int percent = static_cast<int>(static_cast<uint32_t>(done * 100) / total);
    if (percent == g_last_percent)
        return;
    g_last_percent = percent;
    printf("\r%2d%%", percent);
    fflush(stdout);
    if (percent == 100)
        putchar('\n');
}

int block_erase(uint32_t addr)
{
    // The opcode and g_flash.erase_block come from the same SFDP entry, so stepping by erase_block
    // matches what this command clears.
    uint8_t cmd[4] = {g_flash.erase_opcode};
    put_addr(cmd + 1, addr);
    return send_only(cmd, 4);
}

// len may be at most 256, the room in cmd behind opcode and address, and the data must stay within
// one flash page, since the flash wraps to the page start. It returns with programming still
// running; the next call waits for that.
int page_program(uint32_t addr, const uint8_t *data, int len)
{
    if (!g_flash_options.no_wip && wait_flash() < 0)
        return -1;
    if (write_enable() < 0)
        return -1;
    uint8_t cmd[kSendMax] = {kCmdPageProgram};
    put_addr(cmd + 1, addr);
    memcpy(cmd + 4, data, static_cast<size_t>(len));
    return send_only(cmd, 4 + len);
}

// Whether count bytes from addr lie in the flash (a count of 0 ends before addr); says why not.
bool in_flash(uint32_t addr, uint32_t count)
{
    const uint32_t size = static_cast<uint32_t>(g_flash.size);
    if (addr >= size) {
        puts("Address cannot be greater than flash size.");
        return false;
    }
    // This is the last byte touched: with a size of 0x1000000, 0x10000 bytes from 0xFF0000 end at
    // 0xFFFFFF and pass.
    if (addr + count - 1 >= size) {
        puts("Last address cannot be greater than flash size.");
        return false;
    }
    return true;
}

uint32_t le32(const uint8_t *p)
{
    // The top byte is widened to unsigned before its shift, since 0x80 or more shifted by 24 as an
    // int would run into the sign bit.
    return static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16) | static_cast<uint32_t>(p[3]) << 24;
}

} // namespace

int spi_xfer(int len, const uint8_t *tx, uint8_t *rx)
{
    const int fd = g_flash_options.fd;
    if (!g_cs_ready) {
        int r = mcp2210::chip_select_setup(fd, kCsPin);
        if (r < 0) {
            fprintf(stderr, "Error with spi_data_xfer %d\n", r);
            return -1;
        }
        g_cs_ready = true;
    }
    int r = mcp2210::spi_data_xfer(fd, tx, rx, len, 0, kBitRate, kIdleCs, kActiveCs, 0, 0, 0);
    if (r < 0) {
        fprintf(stderr, "Error with spi_data_xfer %d\n", r);
        return -1;
    }
    return 0;
}

int spi_flash_rdid(uint8_t id[3])
{
    const uint8_t tx[4] = {kCmdReadId};
    uint8_t rx[4] = {}; // what a transfer left unreceived reads as 0
    if (spi_xfer(4, tx, rx) < 0) {
        fprintf(stderr, "Error discovering flash parameters with RDID.\n");
        return -1;
    }
    memcpy(id, rx + 1, 3);
    printf("SPI flash id of 0x%2.2x 0x%2.2x 0x%2.2x\n", id[0], id[1], id[2]);
    // id is already filled at this point, so it holds the received bytes even when discovery makes
    // the result -1.
    if (spi_flash_sfdp_parse() < 0) {
        fprintf(stderr, "Error discovering flash parameters with SFDP.\n");
        return -1;
    }
    printf("flash size is 0x%x\nerase block size is 0x%x\npage size is %d\n", g_flash.size,
           g_flash.erase_block, g_flash.page_size);
    return 0;
}

int spi_flash_sfdp_read(uint32_t addr, int len, uint8_t *dst)
{
    if (len < 0 || len > kSfdpMax || addr >= kAddressLimit)
        return -1;
    uint8_t tx[kSfdpXfer] = {kCmdReadSfdp};
    put_addr(tx + 1, addr);
    uint8_t rx[kSfdpXfer] = {};
    // The full 256 bytes are clocked whatever len is; only len of them reach dst.
    if (spi_xfer(kSfdpXfer, tx, rx) < 0)
        return -1;
    memcpy(dst, rx + 5, static_cast<size_t>(len));
    return 0;
}

// g_flash is written only after the last transfer has succeeded, so a failure leaves the old
// parameters in place.
int spi_flash_sfdp_parse()
{
    uint8_t hdr[8];
    if (spi_flash_sfdp_read(0, 8, hdr) < 0) {
        fprintf(stderr, "Error with spi_flash_sfdp_read\n");
        return -1;
    }
    if (memcmp(hdr, "SFDP", 4) != 0) {
        fprintf(stderr, "Error with SFDP signature %2.2x %2.2x %2.2x %2.2x\n", hdr[0], hdr[1],
                hdr[2], hdr[3]);
        return -1;
    }
    // Major revision in the high byte, minor in the low one: 1.6 gives 0x0106.
    const int revision = hdr[5] * 256 + hdr[4];
    // The field holds the count less one. All headers are fetched in one transfer, so 31 of them
    // (248 bytes) fit, while 32 exceed kSfdpMax and the read fails.
    const int headers = hdr[6] + 1;

    std::vector<uint8_t> params(static_cast<size_t>(headers) * 8);
    if (spi_flash_sfdp_read(8, static_cast<int>(params.size()), params.data()) < 0) {
        fprintf(stderr, "Error with spi_flash_sfdp_read\n");
        return -1;
    }
    const uint8_t *basic = nullptr;
    for (int h = 0; h < headers && !basic; h++) {
        const uint8_t *p = params.data() + h * 8;
        if ((p[7] << 8 | p[0]) == kBasicTableId)
            basic = p;
    }
    if (!basic) {
        fprintf(stderr, "Error header1 not found\n");
        return -1;
    }
    // The length byte counts 4-byte words: 16 gives 64 bytes, 20 or more give 80. What a shorter
    // table lacks stays 0.
    const int table_len = std::min(basic[3] * 4, kBasicTableMax);
    const uint32_t table_ptr = static_cast<uint32_t>(basic[4] | basic[5] << 8 | basic[6] << 16);
    uint8_t table[kBasicTableMax] = {};
    if (spi_flash_sfdp_read(table_ptr, table_len, table) < 0) {
        fprintf(stderr, "Error with spi_flash_sfdp_read\n");
        return -1;
    }

    const uint32_t density = le32(table + 4);
    uint64_t size;
    if (density & 0x80000000u) {
        // 2^N bits; exponents outside what an int can count are nonsense from a broken table.
        uint32_t bits = density & 0x7FFFFFFFu;
        // An exponent of 32 gives 1 << 29, or 512 MiB; 34 would give 2^31 bytes, one more than an
        // int holds.
        size = bits >= 3 && bits < 34 ? 1ull << (bits - 3) : 0;
    } else {
        // The field holds the bit count less one: 0x07FFFFFF means 0x8000000 bits, or 16 MiB.
        size = (static_cast<uint64_t>(density) + 1) / 8;
    }
    g_flash.size = static_cast<int>(std::min<uint64_t>(size, INT32_MAX));

    const int wanted = g_flash_options.block_32k ? 15 : 16;
    // Four pairs of size exponent and opcode start at byte 28. If none has the wanted exponent,
    // type stays 0 and the first pair is used whatever its size.
    int type = 0;
    for (int t = 0; t < 4; t++)
        if (table[28 + 2 * t] == wanted) {
            type = t;
            break;
        }
    g_flash.erase_opcode = table[29 + 2 * type];
    // The mask keeps the shift count below 32; an exponent of 16 gives 65536 bytes.
    g_flash.erase_block = 1 << (table[28 + 2 * type] & 31);

    g_flash.page_size = 256;
    if (revision >= 0x0101) {
        // The high nibble is the exponent: 0x80 gives 1 << 8 = 256. Only smaller pages are taken
        // over, because the page buffers hold 256 bytes.
        int page = 1 << (table[40] >> 4);
        if (page < 256)
            g_flash.page_size = page;
    }
    return 0;
}

int spi_flash_read(uint32_t addr, int len, uint8_t *dst)
{
    if (len < 0 || len > 256)
        return -1;
    uint8_t tx[4 + 256] = {kCmdRead};
    put_addr(tx + 1, addr);
    uint8_t rx[4 + 256] = {};
    if (spi_xfer(4 + len, tx, rx) < 0)
        return -1;
    memcpy(dst, rx + 4, static_cast<size_t>(len));
    return 0;
}

int read_flash(uint32_t addr, uint32_t count, const char *file)
{
    if (!in_flash(addr, count))
        return -1;
    progress(0, 0);
    if (wait_flash() < 0)
        return -1;
    // Opened only after the range check and the wait, so a bad address or a dead flash does not
    // truncate an existing file.
    qel::unique_fd out{open(file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)};
    if (!out) {
        printf("File open failed for writing for %s\n", file);
        return -1;
    }
    for (uint32_t done = 0; done < count; done += 256) {
        progress(done, count);
        int n = static_cast<int>(std::min<uint32_t>(256, count - done));
        uint8_t buf[256];
        if (spi_flash_read(addr + done, n, buf) < 0) {
            fprintf(stderr, "Error with spi_flash_read\n");
            return -1;
        }
        if (write(out.get(), buf, static_cast<size_t>(n)) != n)
            return -1;
    }
    return 0;
}

int erase_flash(uint32_t addr, uint32_t count)
{
    const uint32_t block = static_cast<uint32_t>(g_flash.erase_block);
    // Has to precede the remainders below: block is 0 until discovery, and the size of 0 then
    // returns here before any division.
    if (!in_flash(addr, count))
        return -1;
    if (addr % block) {
        puts("Address has to start on an erase block boundary.");
        return -1;
    }
    if (count % block) {
        puts("Address has to a multiple of an erase block boundary.");
        return -1;
    }
    for (uint32_t a = addr; a < addr + count; a += block) {
        // This waits for the previous block; the last erase may still be running on return, which
        // is why write_flash waits again before programming.
        if (!g_flash_options.no_wip && wait_flash() < 0)
            return -1;
        if (write_enable() < 0 || block_erase(a) < 0)
            return -1;
    }
    return 0;
}

int write_flash(uint32_t addr, const char *file)
{
    const uint32_t size = static_cast<uint32_t>(g_flash.size);
    const uint32_t block = static_cast<uint32_t>(g_flash.erase_block);
    if (!file) {
        puts("File name must be given.");
        return -1;
    }
    if (addr >= size) {
        puts("Address cannot be greater than flash size.");
        return -1;
    }
    if (addr % block) {
        puts("Address has to start on a erase block boundary.");
        return -1;
    }
    qel::unique_fd in{open(file, O_RDONLY | O_CLOEXEC)};
    if (!in) {
        printf("File open failed for reading for %s\n", file);
        return -1;
    }
    off_t end = lseek(in.get(), 0, SEEK_END);
    if (end < 0 || lseek(in.get(), 0, SEEK_SET) < 0)
        return -1;
    const uint32_t file_size = static_cast<uint32_t>(end);
    // The 64-bit test is needed because file_size is cut to 32 bits: a file of 4 GiB + 1 byte
    // would otherwise count as 1 byte.
    if (static_cast<uint64_t>(end) > size || addr + file_size - 1 >= size) {
        puts("Last address cannot be greater than flash size.");
        return -1;
    }
    progress(0, 0);
    if (wait_flash() < 0)
        return -1;
    // A chip erase also clears what lies outside the file's range. The other branch rounds up to
    // whole blocks: 70000 bytes with 64 KB blocks erase 131072 bytes.
    if (g_flash_options.chip_erase) {
        const uint8_t cmd[1] = {kCmdChipErase};
        if (write_enable() < 0 || send_only(cmd, 1) < 0)
            return -1;
    } else if (erase_flash(addr, (file_size + block - 1) / block * block) < 0) {
        return -1;
    }
    // Done even with no_wip, since a program command sent during the erase would be ignored.
    if (wait_flash() < 0)
        return -1;
    const uint32_t page = static_cast<uint32_t>(g_flash.page_size);
    for (uint32_t done = 0; done < file_size; done += page) {
        uint8_t buf[256];
        // Programming only turns 1 bits into 0, so the 0xFF padding of a short last page leaves
        // those cells erased although a full page is sent.
        memset(buf, 0xFF, sizeof buf);
        int n = static_cast<int>(std::min(page, file_size - done));
        if (read(in.get(), buf, static_cast<size_t>(n)) != n)
            return -1;
        if (!g_flash_options.no_wip && wait_flash() < 0)
            return -1;
        progress(done, file_size);
        if (page_program(addr + done, buf, static_cast<int>(page)) < 0)
            return -1;
    }
    return 0;
}
