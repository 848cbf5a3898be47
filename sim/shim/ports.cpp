// Port I/O: ioperm and iopl grant nothing, so an in or out instruction faults; the SIGSEGV
// handler decodes it (E4-E7, EC-EF, with or without 0x66), emulates it against the board's
// port-I/O chips and steps over it. Other faults go to the handler that was there before.
#include <csignal>
#include <ucontext.h>

#include "shim.h"

namespace boardsim::shim
{

namespace
{

struct sigaction g_old_segv;
bool g_segv_installed;

void segv_handler(int sig, siginfo_t *info, void *uc_arg)
{
    auto *uc = static_cast<ucontext_t *>(uc_arg);
    greg_t *regs = uc->uc_mcontext.gregs;
    const uint8_t *ip = reinterpret_cast<const uint8_t *>(regs[REG_RIP]);
    int len = 0, width = 4;
    if (ip[0] == 0x66) {
        width = 2;
        len = 1;
    }
    uint8_t op = ip[len++];
    uint16_t port;
    switch (op) {
    case 0xe4:
    case 0xe5:
    case 0xe6:
    case 0xe7:
        port = ip[len++];
        break;
    case 0xec:
    case 0xed:
    case 0xee:
    case 0xef:
        port = static_cast<uint16_t>(regs[REG_RDX] & 0xffff);
        break;
    default:
        // Not ours: let the fault take its course.
        sigaction(SIGSEGV, &g_old_segv, nullptr);
        if (g_old_segv.sa_flags & SA_SIGINFO && g_old_segv.sa_sigaction)
            g_old_segv.sa_sigaction(sig, info, uc_arg);
        return;
    }
    if ((op & 1) == 0)
        width = 1; // E4, E6, EC, EE: the byte forms
    PortBus *bus = g_board ? g_board->ports() : nullptr;
    uint64_t rax = static_cast<uint64_t>(regs[REG_RAX]);
    bool is_in = op == 0xe4 || op == 0xe5 || op == 0xec || op == 0xed;
    if (bus)
        g_board->lock();
    if (is_in) {
        uint32_t v = bus ? bus->in(port, width) : 0xffffffffu >> (32 - 8 * width);
        if (width == 1)
            rax = (rax & ~0xffull) | (v & 0xff);
        else if (width == 2)
            rax = (rax & ~0xffffull) | (v & 0xffff);
        else
            rax = v; // a 32-bit register write clears the upper half
        regs[REG_RAX] = static_cast<greg_t>(rax);
    } else if (bus) {
        uint32_t mask = width == 4 ? 0xffffffffu : (1u << (8 * width)) - 1;
        bus->out(port, static_cast<uint32_t>(rax) & mask, width);
    }
    if (bus)
        g_board->unlock();
    regs[REG_RIP] += len;
}

} // namespace

void ports_enable()
{
    if (g_segv_installed)
        return;
    board();
    struct sigaction sa {
    };
    sa.sa_sigaction = segv_handler;
    sa.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGSEGV, &sa, &g_old_segv);
    g_segv_installed = true;
}

} // namespace boardsim::shim
