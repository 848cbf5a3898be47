// qel-reg: reads or writes one 32-bit or 64-bit NPU control/status register by its physical
// address, after checking which NPU the board carries. Everything it says goes to standard
// output.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "qel/raii.h"
#include "qelbsp.h"

namespace
{

using plt_ptr = qel::handle_ptr<qel_plt_handle, qel_plt_close>;

// The NPUs whose CSRs this tool reaches; a CN91 board is told so and left alone.
const char *const SERVED[] = {"CN96", "CN92", "CN98", "CN83"};
const char *const UNSUPPORTED = "CN91";
// Only the first four characters are compared, so a name such as CN96XX matches CN96.
constexpr size_t NAME_LEN = 4;

void usage()
{
    puts("qel-reg");
    puts("Read, write, and print register on the NPU in Tovrak QEL systems\n");
    puts("Usage: qel-reg [-blh] <address> [write value]");
    puts("Param: address - 64-bit register physical address");
    puts("Param (optional): value - the value to write to the register");
    puts("The -l (lowercase L) option will read/write 8 bytes instead of 4 to access 64-bit "
         "registers");
    puts("The -b option will readback and verify on a write");
}

// main goes on for served and unsupported. For the other three board_npu has already printed the
// reason, and main just returns 1.
enum class npu { served, unsupported, invalid, missing, no_database };

// The name comes from the database, so all comparisons are made while db is still open. The caller
// gets only the classification.
npu board_npu()
{
    plt_ptr db{qel_plt_open(O_RDONLY)};
    if (!db) {
        printf("Error: QEL platform database");
        return npu::no_database;
    }
    const char *name = qel_plt_get(db.get(), "npu0.device0");
    if (!name) {
        puts("Error: No NPU device name");
        return npu::missing;
    }
    for (const char *served : SERVED)
        if (strncmp(name, served, NAME_LEN) == 0)
            return npu::served;
    if (strncmp(name, UNSUPPORTED, NAME_LEN) == 0)
        return npu::unsupported;
    printf("Error: Invalid NPU name %s", name);
    return npu::invalid;
}

// A write without readback ends right after the write. Otherwise the read below serves two
// purposes: it verifies a write, or it is the whole job when write is false, in which case value
// and readback have no effect.
int access_register(uint64_t address, bool wide, bool write, uint64_t value, bool readback)
{
    if (write) {
        // The 4-byte form sends the low half of the value: 0x1122334455667788 is written as
        // 0x55667788.
        int r = wide ? tx_csr_write8_by_paddr(address, value)
                     : tx_csr_write4_by_paddr(address, uint32_t(value));
        if (r != 0) {
            printf("Error: Could not write to 0x%lx\n", address);
            return 1;
        }
        if (!readback)
            return 0;
    }
    // The two read calls take pointers to different widths, so each has its own variable and only
    // the one matching wide is filled.
    uint64_t got = 0;
    uint32_t got4 = 0;
    int r = wide ? tx_csr_read8_by_paddr(address, &got) : tx_csr_read4_by_paddr(address, &got4);
    if (r != 0) {
        printf("Error: Could not read%s %lx\n", write ? " back" : "", address);
        return 1;
    }
    if (!write) {
        if (wide)
            printf("0x%lx: 0x%lx\n", address, got);
        else
            printf("0x%lx: 0x%x\n", address, got4);
        return 0;
    }
    // The comparison has to use the width of the access. In 4-byte mode the value is cut to 32
    // bits first, or one with higher bits set could never match. A register whose hardware changes
    // bits on a write is reported as a mismatch.
    if (wide && got != value) {
        printf("Error: Wrote 0x%lx, read back 0x%lx at 0x%lx\n", value, got, address);
        return 1;
    }
    if (!wide && got4 != uint32_t(value)) {
        printf("Error: Wrote %x, read back %x at %lx\n", uint32_t(value), got4, address);
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    bool wide = false, readback = false;
    if (argc == 1) {
        usage();
        return 1;
    }
    int c;
    while ((c = getopt(argc, argv, "blh")) != -1) {
        switch (c) {
        case 'b':
            readback = true;
            break;
        case 'l':
            wide = true;
            break;
        case 'h':
            usage();
            return 0;
        default:
            usage();
            return 1;
        }
    }
    if (optind >= argc) {
        usage();
        return 1;
    }
    // Base 0 means that hexadecimal needs its 0x prefix: 1000 is read as decimal.
    uint64_t address = strtoul(argv[optind], nullptr, 0);
    // The presence of a second operand selects the write, not its value, so 0 can be written.
    bool write = optind + 1 < argc;
    uint64_t value = write ? strtoul(argv[optind + 1], nullptr, 0) : 0;

    // The board is classified before the register library is initialised, so an unknown board or a
    // missing database never gets that far.
    npu kind = board_npu();
    if (kind != npu::served && kind != npu::unsupported)
        return 1;
    if (qel_reg_init() != 0) {
        puts("Error: qel_reg library init");
        return 1;
    }
    // From here to qel_reg_close there must be no early return, so that a successful init is
    // paired with a close on both branches. An unsupported NPU keeps status 0.
    int status = 0;
    if (kind == npu::unsupported)
        puts("qel-reg does not support Vuvaza/CN91XX platforms");
    else
        status = access_register(address, wide, write, value, readback);
    qel_reg_close();
    return status;
}
