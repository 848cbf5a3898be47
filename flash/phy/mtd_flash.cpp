// Flash update: the flash loader image runs in PHY RAM and takes the new image block by block
// through its mailbox in MMD 1.
#include "mtd_api.h"
#include "mtd_internal.h"
#include "mtd_regs.h"

using namespace mtd;

namespace
{

// Final means that the loader gave an answer, which may well be a failure status; the caller still
// has to look at it.
enum class CommandResult { Final, TimedOut, IoError };

// The mailbox register takes the command and later returns the status. As long as it reads back
// the command itself or the busy code, the loader is not finished. The status output is left alone
// when an access fails.
CommandResult run_command(mtd_context *ctx, uint16_t port, uint16_t command, uint16_t *status,
                          uint32_t timeout_ms)
{
    uint16_t s;
    if (write_reg(ctx, port, reg::kLoaderCommand, command) ||
        read_reg(ctx, port, reg::kLoaderCommand, &s))
        return CommandResult::IoError;
    uint32_t retries = 0;
    // Each retry waits 1 ms, so the limit counts delays and not the time spent on the bus. With a
    // timeout of 0 the register is read just once.
    while ((s == command || s == MTD_LOADER_BUSY) && retries < timeout_ms) {
        if (mtdDelayMs(ctx, 1) || read_reg(ctx, port, reg::kLoaderCommand, &s))
            return CommandResult::IoError;
        retries++;
    }
    *status = s;
    // Judges the last value read, so an answer that arrives with the final retry still counts.
    if (s == command || s == MTD_LOADER_BUSY)
        return CommandResult::TimedOut;
    return CommandResult::Final;
}

// Runs a command; on failure sets the error code for a time-out or a failed access.
bool command_ok(mtd_context *ctx, uint16_t port, uint16_t command, uint16_t *status,
                uint32_t timeout_ms, uint16_t *err)
{
    switch (run_command(ctx, port, command, status, timeout_ms)) {
    case CommandResult::Final:
        return true;
    case CommandResult::TimedOut:
        *err = MTD_ERR_CMD_TIMEOUT;
        return false;
    case CommandResult::IoError:
        break;
    }
    *err = MTD_ERR_IO;
    return false;
}

} // namespace

extern "C" {

uint32_t mtdGetFlashSizeLimit(mtd_context *ctx)
{
    // A limit of 0 for an unloaded context or an unknown family makes mtdProgramFlashViaHelper
    // refuse any image that is not empty.
    if (!ctx || !ctx->loaded)
        return 0;
    const uint32_t w = ctx->device_word;
    if (is_family(w, MTD_FAMILY_180) || is_family(w, MTD_FAMILY_1A0) ||
        is_family(w, MTD_FAMILY_1B0))
        return 0x36040;
    if (is_family(w, MTD_FAMILY_3C0))
        return 0x52100;
    if (is_family(w, MTD_FAMILY_3F0))
        return 0x60100;
    return 0;
}

// Returns 0 as soon as the loader answers, even with a failure status, so callers must check
// status too.
int mtdLoaderCommand(mtd_context *ctx, uint16_t port, uint16_t command, uint16_t *status,
                     uint32_t timeout_ms)
{
    return fail_if(run_command(ctx, port, command, status, timeout_ms) != CommandResult::Final);
}

// Needs the loader already running in PHY RAM. Erases the flash, then sends the image in blocks as
// large as the loader's buffer; err tells which step failed.
int mtdHelperWriteFlash(mtd_context *ctx, uint16_t port, const uint8_t *image, uint32_t size,
                        uint16_t *err)
{
    uint16_t dummy;
    if (!err)
        err = &dummy;
    *err = 0;
    // Data travels as 16-bit words, so an odd size cannot be sent. This check and the next come
    // before the erase, so bad arguments do not cost the image already in flash.
    if (size & 1) {
        *err = MTD_ERR_ODD_SIZE;
        return 1;
    }
    // A null image with size 0 passes and results in an erase alone.
    if (!image && size) {
        *err = MTD_ERR_TOO_LARGE;
        return 1;
    }

    uint16_t status;
    if (!command_ok(ctx, port, MTD_LOADER_CMD_ERASE, &status, kEraseTimeoutMs, err))
        return 1;
    if (status != MTD_LOADER_DONE) {
        *err = status == MTD_LOADER_FAILED ? MTD_ERR_ERASE_FAILED : MTD_ERR_ERASE_STATUS;
        return 1;
    }

    uint16_t buffer_words;
    if (read_reg(ctx, port, reg::kLoaderBufferWords, &buffer_words)) {
        *err = MTD_ERR_IO;
        return 1;
    }
    const uint32_t buffer_bytes = 2u * buffer_words;
    // A buffer size of 0 would give empty blocks, and the loop below would never advance.
    if (buffer_bytes == 0) {
        *err = MTD_ERR_BUFFER_OR_VERIFY;
        return 1;
    }

    // With a buffer of 2048 words, an image of 10000 bytes goes out as blocks of 4096, 4096 and
    // 1808 bytes.
    for (uint32_t offset = 0; offset < size;) {
        const uint32_t block = size - offset < buffer_bytes ? size - offset : buffer_bytes;
        // Only a last block shorter than the buffer counts as a remainder; it has its own error
        // code when programming fails.
        const bool remainder = block < buffer_bytes;
        const uint16_t words = static_cast<uint16_t>(block / 2);

        if (!command_ok(ctx, port, MTD_LOADER_CMD_PREPARE, &status, kPrepareTimeoutMs, err))
            return 1;
        if (status != MTD_LOADER_DONE) {
            *err = MTD_ERR_PREPARE;
            return 1;
        }
        uint16_t lo, hi;
        // The two address registers serve both directions: they first give the RAM address of the
        // buffer and then take the flash offset, so they must be read before they are written.
        // Offset 0x12345 is sent as low 0x2345 and high 0x0001.
        if (read_reg(ctx, port, reg::kLoaderAddrLow, &lo) ||
            read_reg(ctx, port, reg::kLoaderAddrHigh, &hi) ||
            write_reg(ctx, port, reg::kLoaderAddrLow, static_cast<uint16_t>(offset)) ||
            write_reg(ctx, port, reg::kLoaderAddrHigh, static_cast<uint16_t>(offset >> 16)) ||
            write_reg(ctx, port, reg::kLoaderBlockWords, words)) {
            *err = MTD_ERR_IO;
            return 1;
        }
        const uint32_t buffer = (static_cast<uint32_t>(hi) << 16) | lo;
        uint16_t byte_sum, word_sum;
        // The block has to be in the buffer before the program command. The word sum from this
        // call is compared below with the one the loader computed.
        if (mtdWritePhyRam(ctx, port, image + offset, block, buffer, &byte_sum, &word_sum, err))
            return 1;

        if (!command_ok(ctx, port, MTD_LOADER_CMD_PROGRAM, &status, kProgramTimeoutMs, err))
            return 1;
        if (status != MTD_LOADER_DONE) {
            *err = (remainder && status == MTD_LOADER_FAILED) ? MTD_ERR_PROGRAM_REMAINDER
                                                              : MTD_ERR_PROGRAM;
            return 1;
        }
        uint16_t loader_sum, received;
        if (read_reg(ctx, port, reg::kLoaderBlockSum, &loader_sum)) {
            *err = MTD_ERR_IO;
            return 1;
        }
        if (loader_sum != word_sum) {
            *err = MTD_ERR_BLOCK_SUM;
            return 1;
        }
        if (read_reg(ctx, port, reg::kLoaderReceivedWords, &received)) {
            *err = MTD_ERR_IO;
            return 1;
        }
        // The word count is a second check beside the sum.
        if (received != words) {
            *err = MTD_ERR_BLOCK_COUNT;
            return 1;
        }
        offset += block;
    }
    return 0;
}

int mtdProgramFlashViaHelper(mtd_context *ctx, uint16_t port, const uint8_t *image, uint32_t size,
                             const uint8_t *loader, uint32_t loader_size, uint16_t *err)
{
    uint16_t dummy;
    if (!err)
        err = &dummy;
    *err = 0;
    // The context is tested first, and both sizes are checked before anything is sent to the PHY.
    if (!ctx || !ctx->loaded || size > mtdGetFlashSizeLimit(ctx) ||
        loader_size > MTD_LOADER_MAX_SIZE) {
        *err = MTD_ERR_TOO_LARGE;
        return 1;
    }
    if (mtdLoadRamImage(ctx, loader, loader_size, port, err))
        return 1;
    // Mailbox commands make sense only once the loader runs, so its start is confirmed before the
    // flash is erased.
    uint16_t started;
    if (mtdFirmwareStarted(ctx, port, &started)) {
        *err = MTD_ERR_IO;
        return 1;
    }
    if (!started) {
        *err = MTD_ERR_LOADER_NOT_STARTED;
        return 1;
    }
    if (mtdHelperWriteFlash(ctx, port, image, size, err))
        return 1;

    uint16_t status;
    // One verify command covers the finished image, after the per-block checks.
    if (!command_ok(ctx, port, MTD_LOADER_CMD_VERIFY, &status, kVerifyTimeoutMs, err))
        return 1;
    if (status == MTD_LOADER_DONE)
        return 0;
    *err = status == MTD_LOADER_VERIFY_FAILED ? MTD_ERR_VERIFY : MTD_ERR_BUFFER_OR_VERIFY;
    return 1;
}

int mtdUpdateFlashImage(mtd_context *ctx, uint16_t port, const uint8_t *image, uint32_t size,
                        uint16_t *err)
{
    // Uses the loader image built into the driver, so callers supply only the new flash image.
    return mtdProgramFlashViaHelper(ctx, port, image, size, mtd_flash_loader_image,
                                    mtd_flash_loader_size, err);
}

} // extern "C"
