// boardsim-probe: a small client of the simulator's less common interfaces, for its tests.
//   boardsim-probe i3c STEP...     STEP: rst | seta:ADDR:BYTE | sel:ADDR:REG | rd:ADDR
//                                  | wr:ADDR:REG:VALUE   (one open, steps in order)
//   boardsim-probe port STEP...    STEP: o{b,w,l}{i,d}:PORT:VALUE | i{b,w,l}{i,d}:PORT
//                                  | sleep:SECONDS
//                                  (i: the immediate-port encoding, d: the DX encoding)
//   boardsim-probe mem ADDR [VALUE]     32-bit read or write through an mmap of /dev/mem
//   boardsim-probe memio ADDR LEN       read(2) of /dev/mem at ADDR
//   boardsim-probe switch STEP...  STEP: load | open:BUS | r22:PHY:REG | w22:PHY:REG:V
//                                  | r45:PORT:MMD:REG | w45:PORT:MMD:REG:V | i2c:BUS:ADDR:OFF
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/io.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "i3c-rdk.h"
#include "ies_ops.h"
#include "qel/raii.h"

namespace
{

// Runs one mode, chosen by the first argument, against the device interfaces and prints the
// results for a test to compare. The i3c, port and switch modes take a list of steps, which
// fields() splits at the colons and num() turns into numbers. Steps run in order and share what
// was opened before them: one descriptor for i3c, one table of functions and one bus handle for
// switch. The two memory modes make a single access. A failed transfer is printed and the next
// step follows, while a failed setup ends the run with 1.
unsigned long num(const std::string &s)
{
    // Base 0 lets the prefix decide: "0x2e" is 46, "46" is 46 and "010" is 8. Text that is no
    // number gives 0.
    return strtoul(s.c_str(), nullptr, 0);
}

// Always returns at least one entry and keeps empty ones: "rst" gives one field, "a::b" gives
// three. The callers index the result directly, so a step must carry every field its kind uses.
std::vector<std::string> fields(const std::string &s)
{
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t c = s.find(':', start);
        // Without a further colon c is npos, and the huge length is cut to what is left of the
        // string.
        out.push_back(s.substr(start, c - start));
        if (c == std::string::npos)
            return out;
        start = c + 1;
    }
}

int i3c(int argc, char **argv)
{
    qel::unique_fd fd{open("/dev/i3c-rdk", O_RDWR)};
    if (!fd) {
        printf("open %s\n", strerror(errno));
        return 1;
    }
    for (int i = 0; i < argc; i++) {
        auto f = fields(argv[i]);
        i3c_rdk_request r{};
        // One register byte followed by a 32-bit value. It is cleared for each step, so nothing of
        // an earlier transfer can show up in a later one.
        uint8_t data[5] = {};
        // The request carries the buffer's address as an integer, so data has to stay in scope
        // until the ioctl is done.
        r.data = reinterpret_cast<uint64_t>(data);
        if (f[0] == "rst") {
            // Replaces the whole request, including the buffer address set above, as this
            // broadcast sends no data.
            r = {I3C_RDK_KIND_CCC, 0, 0, 0, I3C_RDK_BROADCAST, {}, 0, I3C_RDK_CCC_RSTDAA, {}};
        } else if (f[0] == "seta") {
            data[0] = static_cast<uint8_t>(num(f[2]));
            r.kind = I3C_RDK_KIND_CCC;
            r.ccc = I3C_RDK_CCC_SETDASA;
            r.addr = static_cast<uint8_t>(num(f[1]));
            r.len = 1;
        } else if (f[0] == "sel") {
            // A write of the register number alone; a later "rd" names no register itself.
            r.addr = static_cast<uint8_t>(num(f[1]));
            data[0] = static_cast<uint8_t>(num(f[2]));
            r.len = 1;
        } else if (f[0] == "rd") {
            r.addr = static_cast<uint8_t>(num(f[1]));
            r.read = 1;
            r.len = 5;
        } else if (f[0] == "wr") {
            r.addr = static_cast<uint8_t>(num(f[1]));
            data[0] = static_cast<uint8_t>(num(f[2]));
            uint32_t v = static_cast<uint32_t>(num(f[3]));
            // Copied in the machine's byte order: register 0x10 with value 0x12345678 goes out as
            // 10 78 56 34 12.
            memcpy(data + 1, &v, 4);
            r.len = 5;
        }
        if (ioctl(fd.get(), I3C_RDK_IOC_XFER, &r) < 0) {
            // The remaining steps still run and the mode still returns 0, so a failed transfer
            // shows only in the output.
            printf("%s %s\n", argv[i], strerror(errno));
            continue;
        }
        if (f[0] == "rd") {
            uint32_t v;
            // The value starts at an odd offset, hence memcpy and not a cast pointer.
            memcpy(&v, data + 1, 4);
            printf("reg=0x%02x value=0x%08x\n", data[0], v);
        } else {
            printf("%s ok\n", argv[i]);
        }
    }
    return 0;
}

// Each access with the instruction encoding asked for.
uint32_t in_port(char width, bool imm, uint16_t port)
{
    uint32_t v = 0;
    // An immediate port is part of the instruction and can't come from a variable, so each of the
    // two ports has its own set of instructions. The encoding has room for 8 bits only: 0xa00 goes
    // through DX even when the immediate form is asked for.
    if (imm && port == 0x2e) {
        if (width == 'b') {
            uint8_t b;
            asm volatile("inb $0x2e, %0" : "=a"(b));
            // Widening the narrow variable leaves the upper bits of the result zero.
            v = b;
        } else if (width == 'w') {
            uint16_t w;
            asm volatile("inw $0x2e, %0" : "=a"(w));
            v = w;
        } else
            asm volatile("inl $0x2e, %0" : "=a"(v));
    } else if (imm && port == 0x2f) {
        if (width == 'b') {
            uint8_t b;
            asm volatile("inb $0x2f, %0" : "=a"(b));
            v = b;
        } else if (width == 'w') {
            uint16_t w;
            asm volatile("inw $0x2f, %0" : "=a"(w));
            v = w;
        } else
            asm volatile("inl $0x2f, %0" : "=a"(v));
    } else {
        if (width == 'b') {
            uint8_t b;
            asm volatile("inb %1, %0" : "=a"(b) : "Nd"(port));
            v = b;
        } else if (width == 'w') {
            uint16_t w;
            asm volatile("inw %1, %0" : "=a"(w) : "Nd"(port));
            v = w;
        } else
            asm volatile("inl %1, %0" : "=a"(v) : "Nd"(port));
    }
    return v;
}

// The counterpart of in_port, with the same choice of encoding. A narrow width sends only the low
// bits of v: 0x1234 with width 'b' writes 0x34.
void out_port(char width, bool imm, uint16_t port, uint32_t v)
{
    if (imm && port == 0x2e) {
        if (width == 'b')
            asm volatile("outb %0, $0x2e" : : "a"(static_cast<uint8_t>(v)));
        else if (width == 'w')
            asm volatile("outw %0, $0x2e" : : "a"(static_cast<uint16_t>(v)));
        else
            asm volatile("outl %0, $0x2e" : : "a"(v));
    } else if (imm && port == 0x2f) {
        if (width == 'b')
            asm volatile("outb %0, $0x2f" : : "a"(static_cast<uint8_t>(v)));
        else if (width == 'w')
            asm volatile("outw %0, $0x2f" : : "a"(static_cast<uint16_t>(v)));
        else
            asm volatile("outl %0, $0x2f" : : "a"(v));
    } else {
        if (width == 'b')
            asm volatile("outb %0, %1" : : "a"(static_cast<uint8_t>(v)), "Nd"(port));
        else if (width == 'w')
            asm volatile("outw %0, %1" : : "a"(static_cast<uint16_t>(v)), "Nd"(port));
        else
            asm volatile("outl %0, %1" : : "a"(v), "Nd"(port));
    }
}

int port(int argc, char **argv)
{
    // Opens ports 0x2e and 0x2f, and 0xa00 to 0xa07, to this process before the first step.
    if (ioperm(0x2e, 2, 1) < 0 || ioperm(0xa00, 8, 1) < 0) {
        printf("ioperm %s\n", strerror(errno));
        return 1;
    }
    for (int i = 0; i < argc; i++) {
        auto f = fields(argv[i]);
        if (f[0] == "sleep") {
            // Fractions work: "sleep:0.25" waits 250000 microseconds.
            usleep(static_cast<useconds_t>(strtod(f[1].c_str(), nullptr) * 1e6));
            continue;
        }
        // The step name is read letter by letter: "owi" is an out, 16 bits wide, with the
        // immediate encoding. A width other than 'b' or 'w' is taken as 32 bits.
        char dir = f[0][0], width = f[0][1];
        bool imm = f[0][2] == 'i';
        auto p = static_cast<uint16_t>(num(f[1]));
        if (dir == 'o') {
            out_port(width, imm, p, static_cast<uint32_t>(num(f[2])));
        } else {
            // Upper bits of the register must survive a narrow in.
            printf("0x%x\n", in_port(width, imm, p));
        }
    }
    return 0;
}

// With plain_io, argv[1] is the length and must be there, which main ensures by its argument
// count. Without it, argv[1] is the value to write, and its absence means a read.
int mem(int argc, char **argv, bool plain_io)
{
    qel::unique_fd fd{open("/dev/mem", O_RDWR | O_SYNC)};
    if (!fd) {
        printf("open %s\n", strerror(errno));
        return 1;
    }
    uint64_t addr = strtoull(argv[0], nullptr, 0);
    if (plain_io) {
        std::vector<uint8_t> buf(num(argv[1]));
        // The physical address serves as the file offset in /dev/mem.
        if (lseek(fd.get(), static_cast<off_t>(addr), SEEK_SET) < 0 ||
            read(fd.get(), buf.data(), buf.size()) < 0) {
            printf("read %s\n", strerror(errno));
            return 1;
        }
        for (uint8_t b : buf)
            printf("%02x", b);
        printf("\n");
        return 0;
    }
    long page = getpagesize();
    // mmap takes only offsets at a page boundary, so the page is mapped and the rest added to the
    // pointer. With 4096-byte pages, 0x12345014 gives base 0x12345000 and offset 0x14.
    uint64_t base = addr & ~static_cast<uint64_t>(page - 1);
    qel::unique_mapping p{mmap(nullptr, static_cast<size_t>(page), PROT_READ | PROT_WRITE,
                               MAP_SHARED, fd.get(), static_cast<off_t>(base)),
                          static_cast<size_t>(page)};
    if (!p) {
        printf("mmap %s\n", strerror(errno));
        return 1;
    }
    // Volatile, so that the access is really made, and as one of 32 bits.
    auto *reg = reinterpret_cast<volatile uint32_t *>(p.get() + (addr - base));
    if (argc > 1)
        *reg = static_cast<uint32_t>(num(argv[1]));
    else
        printf("0x%08x\n", *reg);
    return 0;
}

// "load" has to come first, since the other steps call through the table it fills, and "open"
// before the register steps, which pass the bus handle on.
int sw(int argc, char **argv)
{
    // Zeroed, so that a slot the loader leaves alone reads as null and can be told from a filled
    // one.
    IesOps *ops = static_cast<IesOps *>(calloc(1, sizeof(IesOps)));
    void *bus = nullptr;
    for (int i = 0; i < argc; i++) {
        auto f = fields(argv[i]);
        int r = 0;
        uint16_t v = 0;
        if (f[0] == "load") {
            qel::handle_ptr<FILE, pclose> p{popen("qel-gr-ispf.sh", "r")};
            char line[256];
            if (!p || !fgets(line, sizeof line, p.get())) {
                printf("no port file\n");
                return 1;
            }
            // Closes the pipe and waits for the script to end before the libraries are loaded. The
            // line read stays valid in its own buffer.
            p.reset();
            printf("port file %s", line);
            // RTLD_GLOBAL offers this library's symbols to those loaded after it, so it has to
            // come before the glue library.
            if (!dlopen("libiesclient-60cs.so", RTLD_NOW | RTLD_GLOBAL)) {
                printf("dlopen %s\n", dlerror());
                return 1;
            }
            void *glue = dlopen("libswitchglue.so", RTLD_NOW | RTLD_GLOBAL);
            if (!glue) {
                printf("dlopen failed\n");
                return 1;
            }
            auto loader = reinterpret_cast<void (*)(IesOps **, uint32_t)>(
                dlsym(glue, "qel_mdio_ies_load_qel_pointer"));
            if (!loader) {
                printf("dlsym failed\n");
                return 1;
            }
            // Gets the address of the pointer, so the loader can fill the table or put another in
            // its place; the steps after it use whatever ops then points to.
            loader(&ops, 0);
            // One digit for each slot, 1 when filled: 1111110000 means that the MDIO slots are
            // there and the I2C ones are not.
            printf("slots %d%d%d%d%d%d%d%d%d%d\n", !!ops->mdio_close, !!ops->mdio_open,
                   !!ops->read22, !!ops->write22, !!ops->read45, !!ops->write45, !!ops->i2c_close,
                   !!ops->i2c_open, !!ops->i2c_read, !!ops->i2c_write);
            continue;
        }
        if (f[0] == "open") {
            bus = ops->mdio_open(static_cast<int>(num(f[1])));
            printf("open %s\n", bus ? "ok" : strerror(errno));
            continue;
        }
        if (f[0] == "r22")
            r = ops->read22(bus, static_cast<uint8_t>(num(f[1])), static_cast<uint8_t>(num(f[2])),
                            &v);
        else if (f[0] == "w22")
            r = ops->write22(bus, static_cast<uint8_t>(num(f[1])), static_cast<uint8_t>(num(f[2])),
                             static_cast<uint16_t>(num(f[3])));
        else if (f[0] == "r45")
            r = ops->read45(bus, static_cast<uint8_t>(num(f[1])), static_cast<uint8_t>(num(f[2])),
                            static_cast<uint16_t>(num(f[3])), &v);
        else if (f[0] == "w45")
            r = ops->write45(bus, static_cast<uint8_t>(num(f[1])), static_cast<uint8_t>(num(f[2])),
                             static_cast<uint16_t>(num(f[3])), static_cast<uint16_t>(num(f[4])));
        else if (f[0] == "i2c") {
            // The I2C slots may be empty even after a load, so this is tested before any of them
            // is called.
            if (!ops->i2c_open) {
                printf("no i2c slots\n");
                continue;
            }
            void *h = ops->i2c_open(static_cast<int>(num(f[1])));
            uint8_t b = 0;
            // A failed open is turned into a negative errno, the form in which the error branch
            // below expects failures from the slots too.
            r = h ? ops->i2c_read(h, static_cast<uint8_t>(num(f[2])),
                                  static_cast<uint8_t>(num(f[3])), &b)
                  : -errno;
            v = b;
            // Each i2c step opens and closes its own handle; the one from "open" is for the
            // register steps.
            if (h)
                ops->i2c_close(h);
        }
        if (r < 0)
            printf("%s error %s\n", argv[i], strerror(-r));
        else if (f[0][0] == 'r' || f[0] == "i2c")
            printf("0x%04x\n", v);
        else
            printf("%s ok\n", argv[i]);
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // Line buffering also when stdout is a pipe or a file, so that the lines of finished steps are
    // out even if a later step kills the process.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc < 2)
        return 2;
    std::string what = argv[1];
    if (what == "i3c")
        return i3c(argc - 2, argv + 2);
    if (what == "port")
        return port(argc - 2, argv + 2);
    // The value is optional for "mem", while "memio" needs exactly an address and a length.
    // Anything else ends in status 2.
    if (what == "mem" && argc >= 3)
        return mem(argc - 2, argv + 2, false);
    if (what == "memio" && argc == 4)
        return mem(argc - 2, argv + 2, true);
    if (what == "switch")
        return sw(argc - 2, argv + 2);
    return 2;
}
