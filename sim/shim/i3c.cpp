// /dev/i3c-rdk: the main CPLD on I3C. The set-up pair assigns its dynamic address; register
// transfers go to that address only: a one-byte write selects a register, a five-byte write
// writes it, a five-byte read returns [register, value LSB first].
#include <cstdio>
#include <cstring>

#include "i3c-rdk.h"
#include "shim.h"

namespace boardsim::shim
{

namespace
{

// Carries out the I3C requests of one ioctl against the CPLD's register file and traces the
// outcome. The dynamic address and the register pointer live in the CPLD's state, not in the
// descriptor, so they carry over between calls. A caller must assign the address before register
// transfers work, and must select a register with a one-byte write before reading it.
int match(const char *path)
{
    return path && strcmp(path, "/dev/i3c-rdk") == 0 ? 0 : -1;
}

std::string file(Board &b, int)
{
    return b.i3c_target() < 0 ? "" : b.dir() + "/dev/i3c-rdk";
}

std::string describe(const i3c_rdk_request &r, const uint8_t *data)
{
    char p[64];
    if (r.kind == I3C_RDK_KIND_CCC)
        snprintf(p, sizeof p, "i3c-rdk ccc=0x%02x addr=0x%02x", r.ccc, r.addr);
    else
        snprintf(p, sizeof p, "i3c-rdk 0x%02x %s", r.addr, r.read ? "read" : "write");
    std::string d = p;
    if (r.len && data)
        d += " data=" + hex_bytes(data, r.len);
    return d;
}

int transfer(i3c_rdk_request *req)
{
    if (!req)
        return fail(EFAULT);
    Board &b = *g_board;
    BoardLock hold(b);
    Cpld *c = b.cpld('0');
    uint8_t *data = reinterpret_cast<uint8_t *>(req->data);
    if (req->len && !data)
        return fail(EFAULT);
    // An armed fault skips all the branches below, so neither address, pointer nor registers
    // change, but the request is still traced with its error.
    int err = b.fault("i3c");
    RegFileState &st = *c->st;
    if (err == 0 && req->kind == I3C_RDK_KIND_CCC) {
        if (req->ccc == I3C_RDK_CCC_RSTDAA && req->addr == I3C_RDK_BROADCAST && req->len == 0)
            st.dyn_addr = 0;
        else if (req->ccc == I3C_RDK_CCC_SETDASA && req->addr == b.i3c_target() - 1 &&
                 req->len == 1)
            st.dyn_addr = data[0] >> 1;
        else
            err = EIO;
    } else if (err == 0 && req->kind == I3C_RDK_KIND_XFER) {
        // Zero doubles as the unassigned mark, so it must be tested separately: otherwise a
        // request to address 0 would pass after a reset.
        if (st.dyn_addr == 0 || req->addr != st.dyn_addr)
            err = EIO; // no dynamic address assigned, or not this device's
        else if (!req->read && req->len == 1)
            st.pointer = data[0];
        else if (!req->read && req->len == 5)
            c->regs->write(data[0], data[1] | data[2] << 8 | data[3] << 16 |
                                        static_cast<uint32_t>(data[4]) << 24);
        else if (req->read && req->len == 5) {
            // The pointer is not advanced here, so a repeated read returns to the same register.
            // Five-byte writes name their own register and leave the pointer alone.
            uint8_t reg = static_cast<uint8_t>(st.pointer);
            uint32_t v = c->regs->read(reg);
            data[0] = reg;
            // Each pending count spoils one reply's register byte, 0x10 becoming 0x11, while the
            // value stays correct.
            if (st.echo_fail > 0) {
                st.echo_fail--;
                data[0] = static_cast<uint8_t>(reg + 1);
            }
            // A value of 0x12345678 is returned as 78 56 34 12.
            for (int i = 0; i < 4; i++)
                data[1 + i] = static_cast<uint8_t>(v >> (8 * i));
        } else
            err = EINVAL;
    } else if (err == 0) {
        err = EINVAL;
    }
    // After a failed read the buffer holds no reply, so its bytes stay out of the trace; a failed
    // write still shows what was sent.
    std::string d = describe(*req, (req->read && err) ? nullptr : data);
    if (err)
        d += std::string(" error=") + errno_name(err);
    b.trace(d);
    return err ? fail(err) : 0;
}

int ioctl(FdSlot &, unsigned long req, void *arg)
{
    return req == I3C_RDK_IOC_XFER ? transfer(static_cast<i3c_rdk_request *>(arg)) : fail(ENOTTY);
}

} // namespace

const Node kI3cNode = {match, file, ioctl, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

} // namespace boardsim::shim
