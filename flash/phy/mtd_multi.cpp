// Multi-port RAM download and flash update: one image into several ports of one package at
// once. In parallel write the MDIO writes made through one port reach every port that has
// parallel write on, so each word of the image crosses the bus once for all ports; each port
// keeps its own error code besides the overall one.
#include "mtd_api.h"
#include "mtd_internal.h"
#include "mtd_regs.h"

using namespace mtd;

namespace
{

// Internal results: a failed access or a bad image stops everything; a port that fails only
// gets its own code and the others go on.
enum Result { kOk = 0, kFatal = 1, kPortsFailed = 2 };

constexpr uint16_t kParallelOn = 0x4000;
// Twice the time that kVerifyTimeoutMs gives.
constexpr uint32_t kMultiVerifyTimeoutMs = 30000;
// Also the step by which the poll loop counts its time, so a timeout adds up the delays and leaves
// out the time spent on bus reads.
constexpr uint32_t kPollMs = 2;

unsigned ports_in_package(const mtd_context *ctx)
{
    // A context without a count is treated as a single port, which keeps the modulo in the callers
    // from dividing by zero.
    return ctx->port_count ? ctx->port_count : 1;
}

bool skipped(const mtd_context *ctx, uint16_t port, uint32_t skip_mask)
{
    // The mask goes by position in the package, not by bus port number. In an 8-port package port
    // 13 is position 5, so mask 0x20 skips it, and port 5 as well. The position must stay below 32
    // for the shift to be defined.
    return (skip_mask >> (port % ports_in_package(ctx))) & 1;
}

// On pair packages only the even port of a pair takes RAM writes and the download switch.
bool odd_of_pair(const mtd_context *ctx, uint16_t port)
{
    return is_pair_package(ctx) && ((port % ports_in_package(ctx)) & 1);
}

// The first code wins. A port that has failed usually fails later steps too, and those must not
// hide the cause. It also means that callers must start from zeroed codes.
void port_fails(uint16_t *errs, uint16_t i, uint16_t code)
{
    if (!errs[i])
        errs[i] = code;
}

// An empty list counts as all failed, so callers turn down a count of zero first.
bool all_failed(const uint16_t *errs, uint16_t count)
{
    for (uint16_t i = 0; i < count; i++) {
        if (!errs[i])
            return false;
    }
    return true;
}

bool any_failed(const uint16_t *errs, uint16_t count)
{
    for (uint16_t i = 0; i < count; i++) {
        if (errs[i])
            return true;
    }
    return false;
}

int io_error(uint16_t *err)
{
    *err = MTD_ERR_IO;
    return kFatal;
}

// Parallel write on for every listed port; on a failure it is switched off again as far as
// the bus allows, so later writes to one port stay with that port.
int parallel_on(mtd_context *ctx, const uint16_t *ports, uint16_t count)
{
    for (uint16_t i = 0; i < count; i++) {
        if (mtdParallelWriteOn(ctx, ports[i])) {
            // One write through the first port ends parallel write for the ports that already
            // joined, because it still reaches all of them.
            mtdParallelWriteOff(ctx, ports[0]);
            return 1;
        }
    }
    return 0;
}

// Switches the ports first, then waits once for all of them and only then asks each one, so the
// wait does not grow with the number of ports. Skip masks play no part here. A port that did not
// follow gets its code and the rest go on.
int enter_download_multi(mtd_context *ctx, const uint16_t *ports, uint16_t count, uint16_t *errs,
                         uint16_t *err)
{
    for (uint16_t i = 0; i < count; i++) {
        if (is_pair_package(ctx)) {
            // The call for the even port switches its odd neighbour too, so the odd one is passed
            // over here but still checked below.
            if (!odd_of_pair(ctx, ports[i]) && mtdEnterDownloadModePair(ctx, ports[i]))
                return io_error(err);
        } else if (mtdEnterDownloadMode(ctx, ports[i])) {
            return io_error(err);
        }
    }
    // A failed delay is fatal but leaves err as it was, unlike a failed bus access.
    if (mtdDelayMs(ctx, 50))
        return kFatal;
    int result = kOk;
    for (uint16_t i = 0; i < count; i++) {
        uint16_t in_download;
        if (mtdInDownloadMode(ctx, ports[i], &in_download))
            return io_error(err);
        if (!in_download) {
            port_fails(errs, i, MTD_ERR_NOT_DOWNLOAD);
            *err = MTD_ERR_NOT_DOWNLOAD;
            result = kPortsFailed;
        }
    }
    return result;
}

// Writes one block into the RAM of all selected ports at once and compares each port's own sum
// with the sum of the bytes sent. A wrong sum marks that port, while a failed access ends the
// call. Ports that already carry a code still receive the data. The sums are worked out even when
// no port is selected, so the caller can check the data either way.
int write_ram_multi(mtd_context *ctx, const uint16_t *ports, uint16_t count, uint32_t skip_mask,
                    uint16_t *errs, const uint8_t *bytes, uint32_t length, uint32_t address,
                    uint16_t *byte_sum, uint16_t *word_sum, uint16_t *err)
{
    // errs follows the caller's list, not the filtered one, so index keeps the way back. On a pair
    // package the list 0, 1, 2, 3 gives targets 0 and 2 with index 0 and 2.
    uint16_t targets[MTD_MAX_PORTS], index[MTD_MAX_PORTS], n = 0;
    for (uint16_t i = 0; i < count; i++) {
        if (!skipped(ctx, ports[i], skip_mask) && !odd_of_pair(ctx, ports[i])) {
            targets[n] = ports[i];
            index[n++] = i;
        }
    }
    uint16_t bsum = 0, wsum = 0, discard;
    // The comparison at the end expects the sum of this block alone, so the register is read out
    // once before the data goes in. This happens port by port, before parallel write joins them.
    for (uint16_t t = 0; t < n; t++) {
        if (read_reg(ctx, targets[t], reg::kRamSum, &discard))
            return io_error(err);
    }
    if (n && parallel_on(ctx, targets, n))
        return io_error(err);
    const uint16_t first = n ? targets[0] : 0;
    // The address is sent once and the loop below writes nothing but data words, so it relies on
    // the PHY moving the address on by itself.
    if (n && (write_reg(ctx, first, reg::kRamAddrLow, static_cast<uint16_t>(address)) ||
              write_reg(ctx, first, reg::kRamAddrHigh, static_cast<uint16_t>(address >> 16)))) {
        // From here on every early return first switches parallel write off, or later writes meant
        // for one port would reach the whole group.
        mtdParallelWriteOff(ctx, first);
        return io_error(err);
    }
    // The 64-bit counter matters for lengths near the 32-bit limit: with length 0xFFFFFFFF a
    // 32-bit counter would wrap from 0xFFFFFFFE to 0 and the loop would not end.
    for (uint64_t i = 0; i < length; i += 2) {
        const uint8_t b0 = bytes[i];
        // Bytes go out low byte first: 0x34, 0x12 becomes the word 0x1234 and adds 0x46 to the
        // byte sum. An odd last byte is paired with zero, which leaves the byte sum unchanged.
        const uint8_t b1 = i + 1 < length ? bytes[i + 1] : 0;
        const uint16_t word = static_cast<uint16_t>(b0 | (b1 << 8));
        bsum = static_cast<uint16_t>(bsum + b0 + b1);
        wsum = static_cast<uint16_t>(wsum + word);
        if (n && write_reg(ctx, first, reg::kRamData, word)) {
            mtdParallelWriteOff(ctx, first);
            return io_error(err);
        }
    }
    *byte_sum = bsum;
    *word_sum = wsum;
    // Parallel write must be off before the sums are fetched, because from here each port is
    // handled by itself.
    if (n && mtdParallelWriteOff(ctx, first))
        return io_error(err);
    int result = kOk;
    for (uint16_t t = 0; t < n; t++) {
        uint16_t phy_sum;
        if (read_reg(ctx, targets[t], reg::kRamSum, &phy_sum))
            return io_error(err);
        // Both sides are 16-bit sums that wrap. The mismatch goes to the port's own code and err
        // stays untouched.
        if (phy_sum != bsum) {
            port_fails(errs, index[t], MTD_ERR_RAM_SUM);
            result = kPortsFailed;
        }
    }
    return result;
}

// Starts the section just loaded and, if another follows, brings the ports back into download mode
// for it. Both ports of a pair are started, although only the even one took the data. A port that
// does not start is marked and the others continue.
int start_sections_multi(mtd_context *ctx, const uint16_t *ports, uint16_t count,
                         uint32_t skip_mask, bool more, uint16_t *errs, uint16_t *err)
{
    for (uint16_t i = 0; i < count; i++) {
        if (!skipped(ctx, ports[i], skip_mask) &&
            write_field(ctx, ports[i], reg::kBootStatus, 6, 1, 1))
            return io_error(err);
    }
    // One wait for all ports, after the last of them has been told to start.
    if (mtdDelayMs(ctx, 200))
        return kFatal;
    int result = kOk;
    for (uint16_t i = 0; i < count; i++) {
        if (skipped(ctx, ports[i], skip_mask))
            continue;
        uint16_t started;
        if (mtdFirmwareStarted(ctx, ports[i], &started))
            return io_error(err);
        if (!started) {
            port_fails(errs, i, MTD_ERR_NOT_STARTED);
            *err = MTD_ERR_NOT_STARTED;
            result = kPortsFailed;
        }
    }
    if (!more)
        return result;
    // A port that already failed is not waited for, since the wait could only delay the others.
    for (uint16_t i = 0; i < count; i++) {
        if (skipped(ctx, ports[i], skip_mask) || errs[i])
            continue;
        if (mtdWaitForNextStage(ctx, ports[i])) {
            port_fails(errs, i, MTD_ERR_NEXT_STAGE);
            *err = MTD_ERR_NEXT_STAGE;
            result = kPortsFailed;
        }
    }
    // All listed ports go back, including those that skipped this section, because the next
    // section may be meant for them.
    const int r = enter_download_multi(ctx, ports, count, errs, err);
    // A clean re-entry must not wipe out a port failure found earlier in this function.
    return r == kOk ? result : r;
}

// The section's header into the header table of each port that loads it, one port at a time.
int copy_header_multi(mtd_context *ctx, const uint16_t *ports, uint16_t count, uint32_t skip_mask,
                      uint16_t *errs, const uint8_t *header, uint16_t *err)
{
    uint16_t selected[MTD_MAX_PORTS], n = 0, slots[MTD_MAX_PORTS];
    // Applies the same filter as write_ram_multi, so the header reaches exactly the ports that get
    // the section's data.
    if (mtdSelectPorts(ctx, ports, count, skip_mask, selected, &n))
        return kFatal;
    if (mtdReadTableSlot(ctx, selected, n, slots))
        return io_error(err);
    int result = kOk;
    for (uint16_t j = 0; j < n; j++) {
        uint16_t bsum, wsum, code = 0;
        // The slots are held per port and may differ, so the target address can differ too, which
        // rules out one parallel write for all.
        if (mtdWritePhyRam(ctx, selected[j], header, MTD_SECTION_HEADER_SIZE,
                           table_slot_address(ctx, slots[j]), &bsum, &wsum, &code)) {
            // A wrong sum concerns this port alone. Any other code means that the bus access
            // failed, and that ends the load.
            if (code != MTD_ERR_RAM_SUM)
                return io_error(err);
            // The selection keeps port numbers but not their places in the caller's list, so the
            // place is looked up. A port listed twice gets the code in both places.
            for (uint16_t i = 0; i < count; i++) {
                if (ports[i] == selected[j])
                    port_fails(errs, i, MTD_ERR_RAM_SUM);
            }
            result = kPortsFailed;
        }
    }
    // The slots move on after the copying is over. A failed access above returns before this point
    // and leaves them where they were.
    if (mtdBumpTableSlot(ctx, selected, n, slots))
        return io_error(err);
    return result;
}

// Walks the chain of sections in the image and loads each into the ports that take it: header
// check, header table where the package has one, data, checksum, start. A bad image or a failed
// access ends the walk at once, but sections started before that point stay started. Port failures
// are remembered in result while the walk goes on. The codes in errs are not cleared here.
int load_sections_multi(mtd_context *ctx, const uint8_t *image, uint32_t length,
                        const uint16_t *ports, uint16_t count, uint16_t *errs, uint16_t *err)
{
    *err = 0;
    if (!ctx || !ports || !errs || count == 0 || count > MTD_MAX_PORTS)
        return kFatal;
    // A null image becomes an empty one, so the bounds check of read_section turns it down and no
    // separate error path is needed.
    if (!image)
        length = 0;
    if (length & 1) {
        *err = MTD_ERR_ODD_SIZE;
        return kFatal;
    }
    int result = enter_download_multi(ctx, ports, count, errs, err);
    if (result == kFatal)
        return kFatal;

    const unsigned limit = chain_limit(ctx->device_word);
    uint64_t offset = 0;
    unsigned followed = 0;
    for (;;) {
        mtd_section sec;
        if (read_section(image, length, offset, &sec, err))
            return kFatal;
        const uint64_t data_start = offset + MTD_SECTION_HEADER_SIZE;
        // A section that none of the listed ports takes is passed over without checking its data,
        // but its header still has to be good because it leads to the next one.
        bool loads = false;
        for (uint16_t i = 0; i < count; i++)
            loads = loads || !skipped(ctx, ports[i], sec.skip_mask);
        if (loads) {
            uint64_t sent;
            if (section_span(sec, data_start, length, &sent, err))
                return kFatal;
            int r = kOk;
            if (uses_header_table(ctx))
                r = copy_header_multi(ctx, ports, count, sec.skip_mask, errs, image + offset, err);
            if (r == kFatal)
                return kFatal;
            // Only a worse outcome replaces the stored one, so a later good step cannot hide an
            // earlier port failure.
            result = r == kOk ? result : r;
            uint16_t bsum, wsum;
            r = write_ram_multi(ctx, ports, count, sec.skip_mask, errs, image + data_start,
                                static_cast<uint32_t>(sent), sec.load_address, &bsum, &wsum, err);
            if (r == kFatal)
                return kFatal;
            result = r == kOk ? result : r;
            // The header stores the complement of the byte sum: data adding up to 6 needs 0xFFF9.
            // The cast is needed because ~ works on int and would give -7. The data is in RAM by
            // now, but the check comes before the start, so a damaged section does not run.
            if (static_cast<uint16_t>(~bsum) != sec.data_checksum) {
                *err = MTD_ERR_DATA_CHECKSUM;
                return kFatal;
            }
            // A section marked this way just stays in RAM, and the ports remain in download mode
            // for the next one.
            if (!sec.do_not_start) {
                // Tells whether another section will really be loaded. With limit 2 the first
                // section has followed 0 and gives true, the second gives false even if its header
                // names a successor.
                const bool more = !is_chain_end(sec.next_offset) && followed + 1 < limit;
                r = start_sections_multi(ctx, ports, count, sec.skip_mask, more, errs, err);
                if (r == kFatal)
                    return kFatal;
                result = r == kOk ? result : r;
            }
        }
        if (is_chain_end(sec.next_offset))
            return result;
        followed++;
        offset = sec.next_offset;
        // Also ends a chain whose next_offset points backwards. With limit 2 two sections are
        // loaded and the step to a third is refused.
        if (followed >= limit) {
            *err = MTD_ERR_CHAIN_LONG;
            return kFatal;
        }
    }
}

// Only the plain failed status is translated by command. Any other unexpected status gets one
// common code whatever the command was. A failed program command shares its code with a wrong word
// count after programming.
uint16_t command_failure(uint16_t command, uint16_t status)
{
    if (status != MTD_LOADER_FAILED)
        return MTD_ERR_ERASE_STATUS;
    switch (command) {
    case MTD_LOADER_CMD_ERASE:
        return MTD_ERR_ERASE_FAILED;
    case MTD_LOADER_CMD_PREPARE:
        return MTD_ERR_PREPARE;
    case MTD_LOADER_CMD_PROGRAM:
        return MTD_ERR_PORT_COUNT;
    case MTD_LOADER_CMD_VERIFY:
        return MTD_ERR_VERIFY;
    default:
        return MTD_ERR_PROGRAM;
    }
}

// Erases, then repeats prepare, fill and program for each block until the image is through. The
// flash loader must already be running on the ports. Ports with a code are left out of the result
// checks, and the work stops early once no port is left. With size 0 the erase is the only step.
int write_flash_multi(mtd_context *ctx, const uint8_t *image, uint32_t size, const uint16_t *ports,
                      uint16_t count, uint16_t *errs, uint16_t *err)
{
    *err = 0;
    if (!ctx || !ports || !errs || count == 0 || count > MTD_MAX_PORTS)
        return kFatal;
    if (size & 1) {
        *err = MTD_ERR_ODD_SIZE;
        return kFatal;
    }
    if (!image && size) {
        *err = MTD_ERR_TOO_LARGE;
        return kFatal;
    }
    // Checked before the erase, so nothing is erased when no port can be programmed afterwards.
    if (all_failed(errs, count))
        return kPortsFailed;
    // True means that the command went over the bus, not that it worked: a port's own failure
    // shows in errs alone.
    auto command = [&](uint16_t cmd, uint32_t timeout) {
        return mtdLoaderCommandMulti(ctx, cmd, ports, count, errs, timeout) == 0;
    };
    const uint16_t first = ports[0];
    if (!command(MTD_LOADER_CMD_ERASE, kEraseTimeoutMs))
        return io_error(err);
    uint16_t buffer_words;
    // The first port's buffer size sets the block size for all ports, because they receive the
    // same words together.
    if (read_reg(ctx, first, reg::kLoaderBufferWords, &buffer_words))
        return io_error(err);
    const uint32_t buffer_bytes = 2u * buffer_words;
    // With an empty buffer each block would be 0 bytes long and the loop below would not advance.
    if (buffer_bytes == 0) {
        *err = MTD_ERR_BUFFER_OR_VERIFY;
        return kFatal;
    }
    for (uint32_t offset = 0; offset < size;) {
        if (all_failed(errs, count))
            return kPortsFailed;
        // With a buffer of 1024 words an image of 5000 bytes goes out as 2048, 2048 and 904 bytes.
        // Size and buffer are both even, so no block ends on half a word.
        const uint32_t block = size - offset < buffer_bytes ? size - offset : buffer_bytes;
        const uint16_t words = static_cast<uint16_t>(block / 2);
        if (!command(MTD_LOADER_CMD_PREPARE, kPrepareTimeoutMs))
            return io_error(err);
        uint16_t lo, hi;
        // After prepare these two registers hold the RAM address of the buffer. They must be read
        // now, because the writes below put the flash offset into the same registers.
        if (read_reg(ctx, first, reg::kLoaderAddrLow, &lo) ||
            read_reg(ctx, first, reg::kLoaderAddrHigh, &hi) || parallel_on(ctx, ports, count))
            return io_error(err);
        if (write_reg(ctx, first, reg::kLoaderAddrLow, static_cast<uint16_t>(offset)) ||
            write_reg(ctx, first, reg::kLoaderAddrHigh, static_cast<uint16_t>(offset >> 16)) ||
            write_reg(ctx, first, reg::kLoaderBlockWords, words)) {
            mtdParallelWriteOff(ctx, first);
            return io_error(err);
        }
        if (mtdParallelWriteOff(ctx, first))
            return io_error(err);
        const uint32_t buffer = (static_cast<uint32_t>(hi) << 16) | lo;
        uint16_t byte_sum, word_sum;
        // Mask 0 skips no port. A wrong sum is not handled here, since it is already in errs and
        // is picked up at the next check.
        if (write_ram_multi(ctx, ports, count, 0, errs, image + offset, block, buffer, &byte_sum,
                            &word_sum, err) == kFatal)
            return kFatal;
        if (!command(MTD_LOADER_CMD_PROGRAM, kProgramTimeoutMs))
            return io_error(err);
        for (uint16_t i = 0; i < count; i++) {
            if (errs[i])
                continue;
            uint16_t received;
            if (read_reg(ctx, ports[i], reg::kLoaderReceivedWords, &received))
                return io_error(err);
            // The loader reports done even if it took fewer words, so the count is compared for
            // each port on its own.
            if (received != words)
                port_fails(errs, i, MTD_ERR_PORT_COUNT);
        }
        offset += block;
    }
    return any_failed(errs, count) ? kPortsFailed : kOk;
}

void clear_codes(uint16_t *errs, uint16_t count)
{
    for (uint16_t i = 0; i < count; i++)
        errs[i] = 0;
}

} // namespace

extern "C" {

int mtdParallelWriteOn(mtd_context *ctx, uint16_t port)
{
    // Joins one port to the group. A group is formed by calling this for each member in turn.
    return write_reg(ctx, port, reg::kParallelWrite, kParallelOn);
}

int mtdParallelWriteOff(mtd_context *ctx, uint16_t port)
{
    // Written through any member, this reaches the whole group while parallel write is on, so one
    // call ends it for all.
    return write_reg(ctx, port, reg::kParallelWrite, 0);
}

// Keeps the caller's order and gives a count of zero when it refuses. out_ports needs room for
// count entries.
int mtdSelectPorts(mtd_context *ctx, const uint16_t *ports, uint16_t count, uint32_t skip_mask,
                   uint16_t *out_ports, uint16_t *out_count)
{
    *out_count = 0;
    if (!ctx || count > MTD_MAX_PORTS)
        return 1;
    for (uint16_t i = 0; i < count; i++) {
        if (!skipped(ctx, ports[i], skip_mask) && !odd_of_pair(ctx, ports[i]))
            out_ports[(*out_count)++] = ports[i];
    }
    return 0;
}

int mtdEnterDownloadModePair(mtd_context *ctx, uint16_t port)
{
    // Must be called with the even port, since the code goes on to write port + 1. An odd port is
    // refused before any write.
    if (!ctx || !is_pair_package(ctx) || odd_of_pair(ctx, port))
        return 1;
    // Both boot bits have to be in place before the control bit is set on the even port, which
    // acts for the pair.
    if (write_field(ctx, port, reg::kUnitBoot, 5, 1, 1) ||
        write_field(ctx, static_cast<uint16_t>(port + 1), reg::kUnitBoot, 5, 1, 1))
        return 1;
    return write_field(ctx, port, reg::kUnitControl, 12, 1, 1);
}

int mtdLeaveDownloadModePair(mtd_context *ctx, uint16_t port)
{
    if (!ctx || !is_pair_package(ctx) || odd_of_pair(ctx, port))
        return 1;
    if (write_field(ctx, port, reg::kUnitBoot, 5, 1, 0) ||
        write_field(ctx, static_cast<uint16_t>(port + 1), reg::kUnitBoot, 5, 1, 0))
        return 1;
    // The control bit is set to 1 here as well. Only the boot bits, now 0, tell leaving from
    // entering.
    return write_field(ctx, port, reg::kUnitControl, 12, 1, 1);
}

int mtdEnterDownloadModeMulti(mtd_context *ctx, const uint16_t *ports, uint16_t count,
                              uint16_t *port_errs, uint16_t *err)
{
    *err = 0;
    if (!ctx || count > MTD_MAX_PORTS)
        return 1;
    // Returns 1 for a single failed port too, so the caller has to look at port_errs to see which.
    // Codes already there are kept, not cleared.
    return enter_download_multi(ctx, ports, count, port_errs, err) != kOk;
}

int mtdWritePhyRamMulti(mtd_context *ctx, const uint16_t *ports, uint16_t count, uint32_t skip_mask,
                        uint16_t *port_errs, const uint8_t *bytes, uint32_t length,
                        uint32_t address, uint16_t *byte_sum, uint16_t *word_sum, uint16_t *err)
{
    *err = 0;
    if (!ctx || count > MTD_MAX_PORTS || (!bytes && length))
        return 1;
    // A port whose sum differs keeps its own code; only a failed access fails the call.
    return write_ram_multi(ctx, ports, count, skip_mask, port_errs, bytes, length, address,
                           byte_sum, word_sum, err) == kFatal;
}

int mtdStartSectionsMulti(mtd_context *ctx, const uint16_t *ports, uint16_t count,
                          uint32_t skip_mask, uint16_t more, uint16_t *port_errs, uint16_t *err)
{
    *err = 0;
    if (!ctx || count > MTD_MAX_PORTS)
        return 1;
    return start_sections_multi(ctx, ports, count, skip_mask, more != 0, port_errs, err) != kOk;
}

int mtdLoadSectionsMulti(mtd_context *ctx, const uint8_t *image, uint32_t size,
                         const uint16_t *ports, uint16_t count, uint16_t *port_errs, uint16_t *err)
{
    // Unlike mtdLoadRamImageMulti this checks no port grouping and does not clear port_errs.
    return load_sections_multi(ctx, image, size, ports, count, port_errs, err) != kOk;
}

// Checks that the list suits the package before the first bus access, then loads the image. A
// fatal error keeps its own code in err. If ports failed, err is replaced by the general port
// failure code and port_errs tells them apart.
int mtdLoadRamImageMulti(mtd_context *ctx, const uint16_t *ports, const uint8_t *image,
                         uint32_t size, uint16_t count, uint16_t *port_errs, uint16_t *err)
{
    *err = 0;
    if (count > MTD_MAX_PORTS) {
        *err = MTD_ERR_TOO_MANY_PORTS;
        return 1;
    }
    if (!ctx || !ports || !port_errs)
        return 1;
    clear_codes(port_errs, count);
    // Collects the ports in a bit mask. A number too large for the mask is only noted, because
    // shifting by it would be undefined.
    uint32_t listed = 0;
    bool beyond = false;
    for (uint16_t i = 0; i < count; i++) {
        if (ports[i] >= MTD_MAX_PORTS)
            beyond = true;
        else
            listed |= 1u << ports[i];
    }
    const uint32_t w = ctx->device_word;
    if (is_3c0_plain(w) && (ctx->port_count == 8 || ctx->port_count == 4)) {
        // Complete pairs: 2k and 2k + 1 both listed or both absent.
        const uint32_t even = listed & 0x55555555u, odd = (listed >> 1) & 0x55555555u;
        // The odd count catches lists such as 4, 5, 5, whose mask looks complete.
        if (beyond || (count & 1) || even != odd) {
            *err = MTD_ERR_GROUPING;
            return 1;
        }
    } else if (is_pair_package(ctx)) {
        // Complete octets starting at multiples of 8.
        bool whole = !beyond && count % 8 == 0;
        for (unsigned k = 0; k < 4; k++) {
            // Each group of eight must be all there or not there at all: ports 8 to 15 make 0xFF
            // for k = 1, ports 4 to 11 leave two half octets.
            const uint32_t octet = (listed >> (8 * k)) & 0xFFu;
            whole = whole && (octet == 0 || octet == 0xFFu);
        }
        if (!whole) {
            *err = MTD_ERR_GROUPING;
            return 1;
        }
    }
    const int r = load_sections_multi(ctx, image, size, ports, count, port_errs, err);
    if (r == kFatal)
        return 1;
    if (any_failed(port_errs, count)) {
        *err = MTD_ERR_PORT_FAILED;
        return 1;
    }
    return 0;
}

// Sends one command to all ports at once, then polls each port's status until it settles. The
// return value covers arguments, bus and delay failures alone; what became of the command on each
// port is in port_errs.
int mtdLoaderCommandMulti(mtd_context *ctx, uint16_t command, const uint16_t *ports, uint16_t count,
                          uint16_t *port_errs, uint32_t timeout_ms)
{
    if (!ctx || !ports || !port_errs || count == 0 || count > MTD_MAX_PORTS)
        return 1;
    if (parallel_on(ctx, ports, count))
        return 1;
    if (write_reg(ctx, ports[0], reg::kLoaderCommand, command)) {
        mtdParallelWriteOff(ctx, ports[0]);
        return 1;
    }
    if (mtdParallelWriteOff(ctx, ports[0]))
        return 1;
    bool done[MTD_MAX_PORTS];
    // Ports that failed before are not polled, although the command write still reaches them.
    for (uint16_t i = 0; i < count; i++)
        done[i] = port_errs[i] != 0;
    for (uint32_t elapsed = 0;; elapsed += kPollMs) {
        bool all = true;
        for (uint16_t i = 0; i < count; i++) {
            if (done[i])
                continue;
            uint16_t status;
            if (read_reg(ctx, ports[i], reg::kLoaderCommand, &status))
                return 1;
            // Until the loader takes the command the register still reads back the command itself,
            // which counts as pending just like busy.
            if (status == command || status == MTD_LOADER_BUSY) {
                all = false;
                continue;
            }
            done[i] = true;
            if (status != MTD_LOADER_DONE)
                port_fails(port_errs, i, command_failure(command, status));
        }
        // Tested after a round of polling, so even timeout 0 polls once. With 500 ms and a 2 ms
        // step there are 251 rounds and 250 delays.
        if (all || elapsed >= timeout_ms)
            break;
        if (mtdDelayMs(ctx, kPollMs))
            return 1;
    }
    for (uint16_t i = 0; i < count; i++) {
        if (!done[i])
            port_fails(port_errs, i, MTD_ERR_CMD_TIMEOUT);
    }
    return 0;
}

int mtdWriteFlashMulti(mtd_context *ctx, const uint8_t *image, uint32_t size, const uint16_t *ports,
                       uint16_t count, uint16_t *port_errs, uint16_t *err)
{
    return write_flash_multi(ctx, image, size, ports, count, port_errs, err) != kOk;
}

// Loads the flash loader into RAM, confirms that it runs, writes the image and has the loader
// verify it. Ports that fail on the way drop out with their code while the others are finished. A
// return of 0 means that every listed port went through all steps.
int mtdProgramFlashMulti(mtd_context *ctx, const uint16_t *ports, const uint8_t *image,
                         uint32_t size, const uint8_t *loader, uint32_t loader_size, uint16_t count,
                         uint16_t *port_errs, uint16_t *err)
{
    *err = 0;
    if (count > MTD_MAX_PORTS) {
        *err = MTD_ERR_TOO_MANY_PORTS;
        return 1;
    }
    if (!ctx || !ports || !port_errs)
        return 1;
    clear_codes(port_errs, count);
    // These limits are tested before the loader goes in, so a refused request leaves the ports as
    // they were.
    if (!ctx->loaded || size > mtdGetFlashSizeLimit(ctx) || loader_size > MTD_LOADER_MAX_SIZE) {
        *err = MTD_ERR_TOO_LARGE;
        return 1;
    }
    // Only a fatal result stops here. If single ports failed, the rest are still worth flashing.
    if (load_sections_multi(ctx, loader, loader_size, ports, count, port_errs, err) == kFatal)
        return 1;
    for (uint16_t i = 0; i < count; i++) {
        if (port_errs[i])
            continue;
        uint16_t started;
        if (mtdFirmwareStarted(ctx, ports[i], &started)) {
            *err = MTD_ERR_IO;
            return 1;
        }
        if (!started)
            port_fails(port_errs, i, MTD_ERR_LOADER_NOT_STARTED);
    }
    if (write_flash_multi(ctx, image, size, ports, count, port_errs, err) == kFatal)
        return 1;
    // Without this test an update whose ports have all failed would still send a verify command.
    if (!all_failed(port_errs, count) &&
        mtdLoaderCommandMulti(ctx, MTD_LOADER_CMD_VERIFY, ports, count, port_errs,
                              kMultiVerifyTimeoutMs)) {
        *err = MTD_ERR_IO;
        return 1;
    }
    if (any_failed(port_errs, count)) {
        *err = MTD_ERR_PORT_FAILED;
        return 1;
    }
    *err = 0;
    return 0;
}

int mtdUpdateFlashImageMulti(mtd_context *ctx, const uint16_t *ports, const uint8_t *image,
                             uint32_t size, uint16_t count, uint16_t *port_errs, uint16_t *err)
{
    // The same sequence with the built-in loader, whose size passes through the same limit check
    // as one given by a caller.
    return mtdProgramFlashMulti(ctx, ports, image, size, mtd_flash_loader_image,
                                mtd_flash_loader_size, count, port_errs, err);
}

} // extern "C"
