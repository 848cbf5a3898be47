// i2c-dev SMBus requests carried out as plain I2C messages, the way the kernel emulates
// SMBus on an I2C adapter; the models only ever see messages.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "models.h"

namespace boardsim
{

namespace
{
// Turns one SMBus request into one or two I2C messages, runs them on a target in a single transfer
// and copies the answer back into the caller's data. Requests are checked first, so the code that
// builds messages can rely on a data pointer wherever it needs one. Outgoing bytes are gathered in
// wbuf behind the command byte and incoming ones land in rbuf; data changes only when the transfer
// succeeds. The optional description is built last from the same buffers, so it shows what was
// sent even when the target failed.
enum { kWrite = 0, kRead = 1 };
enum {
    kQuick = 0,
    kByte = 1,
    kByteData = 2,
    kWordData = 3,
    kProcCall = 4,
    kBlockData = 5,
    kI2cBlockBroken = 6,
    kBlockProcCall = 7,
    kI2cBlockData = 8
};

const char *op_name(uint8_t rw, uint32_t size)
{
    bool r = rw == kRead;
    switch (size) {
    case kQuick:
        return r ? "quick-read" : "quick-write";
    case kByte:
        return r ? "read-byte" : "write-byte";
    case kByteData:
        return r ? "read-byte-data" : "write-byte-data";
    case kWordData:
        return r ? "read-word-data" : "write-word-data";
    case kProcCall:
        return "process-call";
    case kBlockData:
        return r ? "read-block-data" : "write-block-data";
    case kBlockProcCall:
        return "block-process-call";
    default:
        return r ? "read-i2c-block-data" : "write-i2c-block-data";
    }
}
} // namespace

int smbus_check(uint8_t read_write, uint32_t size, const uint8_t *data)
{
    if (size > kI2cBlockData || (read_write != kRead && read_write != kWrite))
        return -EINVAL;
    // A quick request carries no data, and a byte write sends its single byte in cmd, so both may
    // pass a null pointer.
    bool needs_data = !(size == kQuick || (size == kByte && read_write == kWrite));
    if (needs_data && data == nullptr)
        return -EINVAL;
    return 0;
}

int smbus_xfer(I2cTarget *target, uint8_t rw, uint8_t cmd, uint32_t size, uint8_t *data,
               uint64_t now_ns, std::string *desc)
{
    int r = smbus_check(rw, size, data);
    if (r < 0)
        return r;
    // Both sizes share one path from here on, including the name in the description.
    if (size == kI2cBlockBroken)
        size = kI2cBlockData;
    // Room for the command, a count byte and a full block. rbuf needs no command byte, only the
    // count and the block.
    uint8_t wbuf[2 + kSmbusBlockMax];
    uint8_t rbuf[1 + kSmbusBlockMax];
    I2cMsg msgs[2];
    size_t n = 1;
    // Default shape: one write holding just the command byte. The cases below lengthen it, replace
    // it or add a read after it; a byte write uses it unchanged.
    msgs[0] = {false, false, wbuf, 1};
    wbuf[0] = cmd;
    bool has_reg = true;
    switch (size) {
    case kQuick:
        msgs[0] = {rw == kRead, false, wbuf, 0};
        has_reg = false;
        break;
    case kByte:
        if (rw == kRead) {
            msgs[0] = {true, false, rbuf, 1};
            has_reg = false;
        }
        break;
    case kByteData:
        if (rw == kRead) {
            msgs[1] = {true, false, rbuf, 1};
            n = 2;
        } else {
            wbuf[1] = data[0];
            msgs[0].len = 2;
        }
        break;
    case kWordData:
    case kProcCall:
        if (rw == kWrite || size == kProcCall) {
            wbuf[1] = data[0];
            wbuf[2] = data[1];
            msgs[0].len = 3;
        }
        // A process call takes both branches: three bytes out, then two in. A word read skips the
        // first branch, so only the command goes out before the read.
        if (rw == kRead || size == kProcCall) {
            msgs[n] = {true, false, rbuf, 2};
            n++;
        }
        break;
    case kBlockData:
        if (rw == kRead) {
            // The second flag is recv_len: the target takes the length from its first byte and
            // shortens len to match. A count of 4 comes back as len 5.
            msgs[1] = {true, true, rbuf, sizeof rbuf};
            n = 2;
        } else {
            if (data[0] == 0 || data[0] > kSmbusBlockMax)
                return -EINVAL;
            // The count travels on the wire: data[0] of 3 copies 4 bytes, and with the command the
            // message is 5 long.
            memcpy(wbuf + 1, data, data[0] + 1u);
            msgs[0].len = static_cast<uint16_t>(data[0] + 2u);
        }
        break;
    case kI2cBlockData:
        if (data[0] == 0 || data[0] > kSmbusBlockMax)
            return -EINVAL;
        if (rw == kRead) {
            msgs[1] = {true, false, rbuf, data[0]};
            n = 2;
        } else {
            // Here the count stays behind: data[0] of 3 sends the command and 3 bytes, 4 in all.
            memcpy(wbuf + 1, data + 1, data[0]);
            msgs[0].len = static_cast<uint16_t>(data[0] + 1u);
        }
        break;
    default:
        // Leaves before any message is sent, and desc is not touched.
        return -EOPNOTSUPP;
    }

    r = target ? target->transfer(std::span<I2cMsg>(msgs, n), now_ns) : -ENXIO;

    // The read is the second message of a pair, or the only message of a plain byte or quick read.
    // It stays null for pure writes.
    const I2cMsg *rd = (n == 2) ? &msgs[1] : (msgs[0].read ? &msgs[0] : nullptr);
    if (r == 0 && rd) {
        switch (size) {
        case kByte:
        case kByteData:
            data[0] = rbuf[0];
            break;
        // Bytes keep their wire order. A regs16 register holding 0x0191 gives data[0] 0x01 and
        // data[1] 0x91.
        case kWordData:
        case kProcCall:
            data[0] = rbuf[0];
            data[1] = rbuf[1];
            break;
        case kBlockData:
            memcpy(data, rbuf, rd->len);
            break;
        case kI2cBlockData:
            // The count in data[0] was set by the caller, so the answer goes after it.
            memcpy(data + 1, rbuf, rd->len);
            break;
        default:
            break;
        }
    }
    if (desc) {
        *desc = op_name(rw, size);
        if (has_reg) {
            char reg[16];
            snprintf(reg, sizeof reg, " reg=0x%02x", cmd);
            *desc += reg;
        }
        // Data as it travels on the wire, after the command byte.
        if (msgs[0].len > 1)
            *desc += " data=" + hex_bytes(wbuf + 1, msgs[0].len - 1u);
        if (r == 0 && rd && rd->len > 0)
            *desc += (msgs[0].len > 1 ? " read=" : " data=") + hex_bytes(rbuf, rd->len);
        if (r < 0)
            *desc += std::string(" error=") + errno_name(-r);
    }
    return r;
}

} // namespace boardsim
