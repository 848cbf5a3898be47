// npu-remote-probe: drives the remote-access layer call by call, for tests of the protocols
// against simulated NPUs. Each argument group is one call:
//   r ADDR LEN      read memory, printed as hex bytes
//   w ADDR HEX      write memory (hex bytes)
//   c ADDR          read a CSR            C ADDR VALUE     write a CSR
//   c32 ADDR        read a 32-bit CSR     C32 ADDR VALUE   write a 32-bit CSR
//   stop MASK       stop cores            start MASK       start cores
//   cores 0         print the running-core mask
//   boot TEXT       send a bootloader command (2 s), print its result
//   con N           open console N (1 s; negative: the first in use), print its number or -1
//   avail 0         print the bytes waiting         read MAX   print the bytes read as hex
//   write HEX       print the bytes written         close 0    close the console
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "razu_remote.h"

static uint64_t num(const char *s)
{
    return strtoull(s, nullptr, 0);
}

static std::vector<uint8_t> from_hex(const char *hex)
{
    std::vector<uint8_t> buf(strlen(hex) / 2);
    for (size_t k = 0; k < buf.size(); k++)
        buf[k] = uint8_t(std::stoi(std::string(hex + 2 * k, 2), nullptr, 16));
    return buf;
}

static void print_hex(const uint8_t *p, size_t n)
{
    for (size_t k = 0; k < n; k++)
        printf("%02x", p[k]);
    printf("\n");
}

int main(int argc, char **argv)
{
    // A console left open is closed (and its handle freed) on the way out.
    std::unique_ptr<remote_console, int (*)(remote_console *)> con{nullptr,
                                                                   razu_remote_close_console};
    if (razu_remote_open(nullptr, 0))
        return 255;
    for (int i = 1; i < argc; i++) {
        std::string op = argv[i];
        if (i + 1 >= argc)
            return 2;
        uint64_t a = num(argv[++i]);
        if (op == "r" && i + 1 < argc) {
            std::vector<uint8_t> buf(num(argv[++i]), 0xEE);
            razu_remote_read_mem(buf.data(), a, unsigned(buf.size()));
            for (uint8_t b : buf)
                printf("%02x", b);
            printf("\n");
        } else if (op == "w" && i + 1 < argc) {
            std::vector<uint8_t> buf = from_hex(argv[++i]);
            razu_remote_write_mem(a, buf.data(), unsigned(buf.size()));
        } else if (op == "c") {
            printf("0x%016llx\n", (unsigned long long)razu_remote_read_csr(a));
        } else if (op == "c32") {
            printf("0x%08x\n", razu_remote_read_csr32(a));
        } else if (op == "C" && i + 1 < argc) {
            razu_remote_write_csr(a, num(argv[++i]));
        } else if (op == "boot") {
            printf("%d\n", razu_remote_send_bootcmd(argv[i], 2000));
        } else if (op == "con") {
            con.reset(razu_remote_open_console(int(strtol(argv[i], nullptr, 0)), 1000, 0));
            printf("%d\n", con ? con->console_num : -1);
        } else if (op == "avail" && con) {
            printf("0x%x\n", razu_remote_console_read_avail(con.get()));
        } else if (op == "read" && con) {
            std::vector<uint8_t> buf(a);
            int n = razu_remote_console_read(con.get(), buf.data(), int(a));
            print_hex(buf.data(), n > 0 ? size_t(n) : 0);
        } else if (op == "write" && con) {
            std::vector<uint8_t> buf = from_hex(argv[i]);
            printf("%d\n", razu_remote_console_write(con.get(), buf.data(), int(buf.size())));
        } else if (op == "close") {
            con.reset();
        } else if (op == "stop") {
            razu_remote_stop_cores(a);
        } else if (op == "start") {
            razu_remote_start_cores(a);
        } else if (op == "cores") {
            printf("0x%llx\n", (unsigned long long)razu_remote_get_running_cores());
        } else if (op == "C32" && i + 1 < argc) {
            razu_remote_write_csr32(a, uint32_t(num(argv[++i])));
        } else {
            return 2;
        }
        fflush(stdout);
    }
    con.reset();
    razu_remote_close();
    return 0;
}
