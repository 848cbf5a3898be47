// RAM download: the sectioned PHY image, the MMD 3 RAM window and loading a chain of sections
// into one port in download mode.
#include "mtd_api.h"
#include "mtd_internal.h"
#include "mtd_regs.h"

using namespace mtd;

// The limit counts headers visited in one chain, so a skipped section uses it up as well. It also
// bounds a chain whose next offsets form a loop.
unsigned mtd::chain_limit(uint32_t word)
{
    return (is_family(word, MTD_FAMILY_3C0) || is_family(word, MTD_FAMILY_3F0)) ? 8 : 2;
}

// Families whose firmware wants a copy of every loaded section header in PHY RAM.
bool mtd::uses_header_table(const mtd_context *ctx)
{
    // The port count decides together with the family, so port_count must be filled in before a
    // load. With a count of 0 only the last test can still choose the table.
    const uint32_t w = ctx->device_word;
    return (is_3c0_plain(w) && (ctx->port_count == 4 || ctx->port_count == 8)) ||
           (is_family(w, MTD_FAMILY_3F0) && (ctx->port_count == 8 || ctx->port_count == 1)) ||
           is_3c0_b3(w);
}

namespace
{

// Same condition as the first case of uses_header_table. Keep the two in step, or headers and
// counter go to the wrong RAM area.
bool table_in_high_ram(const mtd_context *ctx)
{
    return is_3c0_plain(ctx->device_word) && (ctx->port_count == 4 || ctx->port_count == 8);
}

// The counter is a word in PHY RAM that holds the number of the next table slot. It and
// table_slot_address must pick the same area.
uint32_t table_counter_address(const mtd_context *ctx)
{
    return table_in_high_ram(ctx) ? 0x28000130u : 0x0013FE8Cu;
}

} // namespace

uint32_t mtd::table_slot_address(const mtd_context *ctx, uint16_t slot)
{
    // Slots are 32 bytes apart, one header each: slot 3 of the low table is at 0x0013FEE0 + 96 =
    // 0x0013FF40.
    return (table_in_high_ram(ctx) ? 0x28000000u : 0x0013FEE0u) + 32u * slot;
}

namespace
{

// Splits the address over two 16-bit registers: 0x0013FE8C goes out as 0xFE8C, then 0x0013. The
// second write is not tried if the first fails.
int set_ram_address(mtd_context *ctx, uint16_t port, uint32_t address)
{
    if (write_reg(ctx, port, reg::kRamAddrLow, static_cast<uint16_t>(address)) ||
        write_reg(ctx, port, reg::kRamAddrHigh, static_cast<uint16_t>(address >> 16)))
        return 1;
    return 0;
}

// Download mode entry, the settle time, and the check that the port really waits there.
int enter_download_and_check(mtd_context *ctx, uint16_t port, uint16_t *err)
{
    if (mtdEnterDownloadMode(ctx, port)) {
        *err = MTD_ERR_IO;
        return 1;
    }
    if (mtdDelayMs(ctx, 50))
        return 1; // a failed wait ends the load with code 0
    uint16_t in_download;
    if (mtdInDownloadMode(ctx, port, &in_download)) {
        *err = MTD_ERR_IO;
        return 1;
    }
    if (!in_download) {
        *err = MTD_ERR_NOT_DOWNLOAD;
        return 1;
    }
    return 0;
}

} // namespace

bool mtd::is_chain_end(uint32_t next)
{
    return next == 0 || next == 0xFFFFFFFFu;
}

// The header at offset must lie within the image and carry a good checksum.
int mtd::read_section(const uint8_t *image, uint32_t length, uint64_t offset, mtd_section *sec,
                      uint16_t *err)
{
    // The offset is 64 bits wide, so a next_offset close to 4 GiB cannot wrap around and pass this
    // test.
    if (offset + MTD_SECTION_HEADER_SIZE > length) {
        *err = MTD_ERR_HEADER_OFFSET;
        return 1;
    }
    if (!mtdParseSectionHeader(sec, image + offset)) {
        *err = MTD_ERR_HEADER_CHECKSUM;
        return 1;
    }
    return 0;
}

// Bytes sent for a section's data: the RAM window moves whole words, so an odd section carries
// the byte after it, which must still be part of the image.
int mtd::section_span(const mtd_section &sec, uint64_t data_start, uint32_t length, uint64_t *sent,
                      uint16_t *err)
{
    *sent = uint64_t(sec.size) + (sec.size & 1u);
    // Also summed in 64 bits: size 0xFFFFFFFF rounds up to 0x100000000 and is refused instead of
    // becoming 0.
    if (data_start + *sent > length) {
        *err = MTD_ERR_HEADER_OFFSET;
        return 1;
    }
    return 0;
}

// Walks the chain in memory only, without touching a port. Skip masks are ignored, so a section
// that some port would skip must be valid too. Returns 0 when the whole chain is good, otherwise 1
// with the reason in err.
int mtd::check_section_chain(const uint8_t *image, uint32_t length, unsigned chain_limit,
                             uint16_t *err)
{
    *err = 0;
    if (length & 1) {
        *err = MTD_ERR_ODD_SIZE;
        return 1;
    }
    uint64_t offset = 0;
    for (unsigned followed = 0;; followed++) {
        // Tested before the header is read, so with a limit of 2 a third header is reported as a
        // long chain even if it is damaged.
        if (followed >= chain_limit) {
            *err = MTD_ERR_CHAIN_LONG;
            return 1;
        }
        mtd_section sec;
        uint64_t sent;
        const uint64_t data_start = offset + MTD_SECTION_HEADER_SIZE;
        if (read_section(image, length, offset, &sec, err) ||
            section_span(sec, data_start, length, &sent, err))
            return 1;
        uint16_t sum = 0;
        // The sum runs over the pad byte of an odd section too, because the loader compares the
        // checksum with the sum of all bytes sent.
        for (uint64_t i = 0; i < sent; i++)
            sum = static_cast<uint16_t>(sum + image[data_start + i]);
        if (static_cast<uint16_t>(~sum) != sec.data_checksum) {
            *err = MTD_ERR_DATA_CHECKSUM;
            return 1;
        }
        if (is_chain_end(sec.next_offset))
            return 0;
        // next_offset counts from the start of the image, not from the current section.
        offset = sec.next_offset;
    }
}

extern "C" {

void mtdReadLe32(uint32_t *value, const uint8_t *bytes)
{
    *value = static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
             (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

void mtdReadLe16(uint16_t *value, const uint8_t *bytes)
{
    *value = static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}

// Returns 1 for a good header and 0 for a bad one, the reverse of the int functions around it. The
// checksum is the complement of the 16-bit sum of bytes 0 to 15, so an all-zero header fails: it
// would need 0xFFFF stored. On failure the section is left unfilled.
int mtdParseSectionHeader(mtd_section *section, const uint8_t header[MTD_SECTION_HEADER_SIZE])
{
    uint16_t sum = 0;
    for (unsigned i = 0; i < 16; i++)
        sum = static_cast<uint16_t>(sum + header[i]);
    uint16_t stored;
    mtdReadLe16(&stored, header + 16);
    if (static_cast<uint16_t>(~sum) != stored)
        return 0;
    mtdReadLe32(&section->size, header);
    mtdReadLe32(&section->load_address, header + 4);
    mtdReadLe16(&section->data_checksum, header + 8);
    section->do_not_start = (header[10] >> 6) & 1;
    section->skip_mask = header[11];
    mtdReadLe32(&section->next_offset, header + 12);
    return 1;
}

// Odd lengths are sent with a zero high byte in the last word; nothing past length is read.
int mtdWritePhyRam(mtd_context *ctx, uint16_t port, const uint8_t *bytes, uint32_t length,
                   uint32_t address, uint16_t *byte_sum, uint16_t *word_sum, uint16_t *err)
{
    uint16_t discard, bsum = 0, wsum = 0, dummy;
    if (!err)
        err = &dummy;
    *err = 0;
    // The value read is thrown away. The check at the end compares the PHY's sum with this block
    // alone, so this read has to come before the data. The address is set once here and not again
    // for the words that follow.
    if (read_reg(ctx, port, reg::kRamSum, &discard) || set_ram_address(ctx, port, address)) {
        *err = MTD_ERR_IO;
        return 1;
    }
    // A 64-bit index keeps the step of 2 from wrapping when length is near the 32-bit maximum.
    for (uint64_t i = 0; i < length; i += 2) {
        uint8_t b0 = bytes[i];
        uint8_t b1 = i + 1 < length ? bytes[i + 1] : 0;
        uint16_t word = static_cast<uint16_t>(b0 | (b1 << 8));
        // Both sums are kept modulo 65536. The byte sum is what the PHY's register and the section
        // checksum are compared with; the word sum is only handed back to the caller.
        bsum = static_cast<uint16_t>(bsum + b0 + b1);
        wsum = static_cast<uint16_t>(wsum + word);
        if (write_reg(ctx, port, reg::kRamData, word)) {
            *err = MTD_ERR_IO;
            return 1;
        }
    }
    *byte_sum = bsum;
    *word_sum = wsum;
    uint16_t phy_sum;
    if (read_reg(ctx, port, reg::kRamSum, &phy_sum)) {
        *err = MTD_ERR_IO;
        return 1;
    }
    // By now both sums have been stored for the caller, even if this comparison fails. After an
    // earlier I/O error they are left unset.
    if (phy_sum != bsum) {
        *err = MTD_ERR_RAM_SUM;
        return 1;
    }
    return 0;
}

// Each port has its own counter, read into the matching entry of slots. The first failure ends the
// loop, leaving later entries unset.
int mtdReadTableSlot(mtd_context *ctx, const uint16_t *ports, uint16_t count, uint16_t *slots)
{
    for (uint16_t i = 0; i < count; i++) {
        if (set_ram_address(ctx, ports[i], table_counter_address(ctx)) ||
            read_reg(ctx, ports[i], reg::kRamData, &slots[i]))
            return 1;
    }
    return 0;
}

// Stores slots[i] + 1 from the caller's earlier read instead of reading the counter again. The
// address must be set anew because the header write in between pointed the RAM window elsewhere.
int mtdBumpTableSlot(mtd_context *ctx, const uint16_t *ports, uint16_t count, const uint16_t *slots)
{
    for (uint16_t i = 0; i < count; i++) {
        if (set_ram_address(ctx, ports[i], table_counter_address(ctx)) ||
            write_reg(ctx, ports[i], reg::kRamData, static_cast<uint16_t>(slots[i] + 1)))
            return 1;
    }
    return 0;
}

// Accepts either of two values in the low 12 bits of the state register, polling for them in turn.
// A poll that ends with any other result just moves on to the next one, so the only failure seen
// here is running out of the 3000 rounds.
int mtdWaitForNextStage(mtd_context *ctx, uint16_t port)
{
    for (unsigned round = 0; round < 3000; round++) {
        if (poll_field(ctx, port, reg::kFirmwareState, 0, 12, 0xBFF, 1) == 0 ||
            poll_field(ctx, port, reg::kFirmwareState, 0, 12, 0xBFE, 1) == 0)
            return 0;
    }
    return 1;
}

// Checks, writes and starts one section at a time, so an error in a later section leaves the
// earlier ones loaded and perhaps running. Use check_section_chain beforehand to find image errors
// without touching the port. A null ctx or a failed wait returns 1 with err 0, so callers must
// test the return value, not just err.
int mtdLoadRamImage(mtd_context *ctx, const uint8_t *image, uint32_t length, uint16_t port,
                    uint16_t *err)
{
    uint16_t dummy;
    if (!err)
        err = &dummy;
    *err = 0;
    if (!ctx)
        return 1;
    // With length 0 the first read_section fails on its range test, before the null pointer is
    // used, but only after the port has entered download mode.
    if (!image)
        length = 0;
    if (length & 1) {
        *err = MTD_ERR_ODD_SIZE;
        return 1;
    }
    if (enter_download_and_check(ctx, port, err))
        return 1;

    const unsigned limit = chain_limit(ctx->device_word);
    // A port count of 0 would make the modulo below divide by zero.
    const unsigned count = ctx->port_count ? ctx->port_count : 1;
    uint64_t offset = 0;
    unsigned followed = 0;
    for (;;) {
        mtd_section sec;
        if (read_section(image, length, offset, &sec, err))
            return 1;
        const uint8_t *header = image + offset;
        const uint64_t data_start = offset + MTD_SECTION_HEADER_SIZE;

        // Port 4 with a count of 8 tests mask bit 4. A skipped section is neither range-checked,
        // written nor started, but its next_offset is still followed.
        if (!((sec.skip_mask >> (port % count)) & 1)) {
            uint64_t sent;
            if (section_span(sec, data_start, length, &sent, err))
                return 1;
            uint16_t bsum, wsum;
            // The order is read slot, write header, bump counter: the counter moves on only once
            // the header is in place.
            if (uses_header_table(ctx)) {
                uint16_t slot;
                if (mtdReadTableSlot(ctx, &port, 1, &slot)) {
                    *err = MTD_ERR_IO;
                    return 1;
                }
                if (mtdWritePhyRam(ctx, port, header, MTD_SECTION_HEADER_SIZE,
                                   table_slot_address(ctx, slot), &bsum, &wsum, err))
                    return 1;
                if (mtdBumpTableSlot(ctx, &port, 1, &slot)) {
                    *err = MTD_ERR_IO;
                    return 1;
                }
            }
            // Narrowing sent is fine here, as section_span has held it to the 32-bit image length.
            // This call also replaces the header's sums in bsum and wsum.
            if (mtdWritePhyRam(ctx, port, image + data_start, static_cast<uint32_t>(sent),
                               sec.load_address, &bsum, &wsum, err))
                return 1;
            // The data is already in RAM at this point, but a mismatch returns before the section
            // can be started.
            if (static_cast<uint16_t>(~bsum) != sec.data_checksum) {
                *err = MTD_ERR_DATA_CHECKSUM;
                return 1;
            }
            if (!sec.do_not_start) {
                if (write_field(ctx, port, reg::kBootStatus, 6, 1, 1)) {
                    *err = MTD_ERR_IO;
                    return 1;
                }
                if (mtdDelayMs(ctx, 200))
                    return 1;
                uint16_t started;
                if (mtdFirmwareStarted(ctx, port, &started)) {
                    *err = MTD_ERR_IO;
                    return 1;
                }
                if (!started) {
                    *err = MTD_ERR_NOT_STARTED;
                    return 1;
                }
                // Waiting makes sense only if another section will be loaded. With a limit of 2,
                // the first section waits (0 + 1 < 2) and the second does not (1 + 1 < 2 is
                // false), so an overlong chain fails below without the long poll.
                if (!is_chain_end(sec.next_offset) && followed + 1 < limit) {
                    if (mtdWaitForNextStage(ctx, port)) {
                        *err = MTD_ERR_NEXT_STAGE;
                        return 1;
                    }
                    // The started code has taken the port out of download mode, so it must enter
                    // again before the next write.
                    if (enter_download_and_check(ctx, port, err))
                        return 1;
                }
            }
        }

        if (is_chain_end(sec.next_offset))
            return 0;
        followed++;
        offset = sec.next_offset;
        // Reached only when the chain goes on, so exactly limit sections are accepted if the last
        // one ends it.
        if (followed >= limit) {
            *err = MTD_ERR_CHAIN_LONG;
            return 1;
        }
    }
}

// Refuses grouped packages before any register access. A null ctx passes this test and is turned
// down by mtdLoadRamImage.
int mtdStartRamImage(mtd_context *ctx, uint16_t port, const uint8_t *image, uint32_t length,
                     uint16_t *err)
{
    if (ctx && is_grouped_package(ctx)) {
        if (err)
            *err = MTD_ERR_USE_MULTI;
        return 1;
    }
    return mtdLoadRamImage(ctx, image, length, port, err);
}

// Follows the headers to choose the section that holds the version, without checking data
// checksums. The four outputs are written only on success.
int mtdGetImageVersion(const uint8_t *image, uint32_t length, uint8_t *major, uint8_t *minor,
                       uint8_t *inc, uint8_t *test)
{
    if (!image || length < 296)
        return 1;
    uint64_t offsets[8];
    bool dns_first = false;
    unsigned n = 0;
    uint64_t offset = 0;
    // Stops after eight headers, the size of offsets. If the chain goes on, the eighth counts as
    // the last.
    while (n < 8) {
        if (offset + MTD_SECTION_HEADER_SIZE > length)
            return 1;
        mtd_section sec;
        if (!mtdParseSectionHeader(&sec, image + offset))
            return 1;
        if (n == 0)
            dns_first = sec.do_not_start != 0;
        offsets[n++] = offset;
        if (is_chain_end(sec.next_offset))
            break;
        if (sec.next_offset >= length)
            return 1;
        offset = sec.next_offset;
    }
    uint64_t app;
    // Of two sections, a load-only first one means the second is the application; otherwise the
    // first is. With three or more it is the last.
    if (n == 1)
        app = offsets[0];
    else if (n == 2)
        app = dns_first ? offsets[1] : offsets[0];
    else
        app = offsets[n - 1];
    // In a single-section image this is 32 + 256 = 288, so the version is bytes 288 to 291.
    const uint64_t at = app + MTD_SECTION_HEADER_SIZE + 256;
    if (at + 4 > length)
        return 1;
    *major = image[at];
    *minor = image[at + 1];
    *inc = image[at + 2];
    *test = image[at + 3];
    return 0;
}

} // extern "C"
