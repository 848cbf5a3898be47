/*
 * Turns loads and stores on reserved pages into model accesses by way of two signal handlers.
 * npu_trap_map records each mapping in traps; a fault inside one makes on_segv open the touched
 * pages, fill them from the model if it is a load, and set the trap flag so that a single
 * instruction runs. on_trap then passes a store's bytes to the model and closes the pages. Both
 * handlers share the one pending record, so an access has to finish before the next can start.
 */
#include "npu_trap.h"

#include <csignal>
#include <cstring>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>
#include <vector>

namespace
{

struct trap_map {
    uintptr_t start;
    size_t length;
    uint64_t bar_offset; // BAR0 offset of start
    npu_model *model;
};

// Carries one access from on_segv to on_trap. page and span cover whole pages, as mprotect
// requires.
struct pending_access {
    bool active;
    bool write;
    uintptr_t address, page;
    size_t span;
    uint64_t offset;
    unsigned width;
    npu_model *model;
};

// Null until install runs. The heap vector is not destroyed at exit, so late accesses can still be
// looked up.
std::vector<trap_map> *traps;
pending_access pending;
size_t page_size;
npu_access_hook access_hook;
struct sigaction old_segv, old_trap;

// Bytes the instruction at p moves.
unsigned insn_width(const uint8_t *p)
{
    bool opsize = false, rexw = false;
    // Prefixes may come in any order before the opcode; of these only 0x66 changes the operand
    // size.
    for (;; p++) {
        if (*p == 0x66)
            opsize = true;
        else if (*p != 0xF2 && *p != 0xF3 && *p != 0x2E && *p != 0x3E && *p != 0x26 && *p != 0x36 &&
                 *p != 0x64 && *p != 0x65 && *p != 0x67 && *p != 0xF0)
            break;
    }
    // A REX prefix, 0x40 to 0x4F, stands directly before the opcode. Its bit 3 selects 64-bit
    // operands and outranks 0x66: 89 moves 4 bytes, 66 89 moves 2 and 48 89 moves 8.
    if ((*p & 0xF0) == 0x40) {
        rexw = *p & 8;
        p++;
    }
    unsigned word = rexw ? 8 : opsize ? 2 : 4;
    switch (*p) {
    case 0x88:
    case 0x8A:
    case 0xC6:
    case 0xA0:
    case 0xA2:
    case 0x84:
    case 0x38:
    case 0x3A:
        return 1;
    case 0x89:
    case 0x8B:
    case 0xC7:
    case 0xA1:
    case 0xA3:
    case 0x85:
    case 0x39:
    case 0x3B:
        return word;
    case 0x0F:
        // For the zero- and sign-extending loads the width is that of the memory operand, not of
        // the wider destination register.
        switch (p[1]) {
        case 0xB6:
        case 0xBE:
            return 1;
        case 0xB7:
        case 0xBF:
            return 2;
        case 0x10:
        case 0x11:
        case 0x28:
        case 0x29:
        case 0x6F:
        case 0x7F:
        case 0x2B:
        case 0xE7:
            return 16;
        case 0x6E:
            return rexw ? 8 : 4;
        default:
            return 8;
        }
    }
    return 8;
}

trap_map *find_trap(uintptr_t a)
{
    if (!traps)
        return nullptr;
    // Subtracting the start avoids the overflow that start + length could have at the top of the
    // address space.
    for (trap_map &t : *traps)
        if (a >= t.start && a - t.start < t.length)
            return &t;
    return nullptr;
}

// Not ours: the handler that was there before takes the signal.
void pass_on(const struct sigaction &old, int sig, siginfo_t *si, void *ctx)
{
    sigaction(sig, &old, nullptr);
    if ((old.sa_flags & SA_SIGINFO) && old.sa_sigaction)
        old.sa_sigaction(sig, si, ctx);
    else if (old.sa_handler != SIG_DFL && old.sa_handler != SIG_IGN)
        old.sa_handler(sig);
    // SIG_DFL: the instruction faults again and the default action ends the process.
}

void hook(bool enter)
{
    if (access_hook)
        access_hook(enter);
}

void on_segv(int sig, siginfo_t *si, void *ctx)
{
    auto a = reinterpret_cast<uintptr_t>(si->si_addr);
    trap_map *t = find_trap(a);
    // There is only one pending slot, so a fault during the single step cannot be recorded and is
    // passed on.
    if (!t || pending.active)
        return pass_on(old_segv, sig, si, ctx);
    greg_t *g = static_cast<ucontext_t *>(ctx)->uc_mcontext.gregs;
    // Bit 1 of the x86 page-fault error code is set for a write.
    pending.write = g[REG_ERR] & 2;
    pending.width = insn_width(reinterpret_cast<const uint8_t *>(g[REG_RIP]));
    pending.address = a;
    pending.offset = t->bar_offset + (a - t->start);
    pending.model = t->model;
    pending.page = a & ~(page_size - 1);
    // With 4096-byte pages, 8 bytes at page offset 0xFFC end in the next page, which makes span
    // 0x2000.
    pending.span = ((a + pending.width - 1) & ~(page_size - 1)) - pending.page + page_size;
    // The pages must be open before the copy below, or the handler would fault itself. A load
    // needs write permission too, because its value is stored there.
    mprotect(reinterpret_cast<void *>(pending.page), pending.span, PROT_READ | PROT_WRITE);
    if (!pending.write) {
        hook(true);
        // The model takes at most 8 bytes at a time, so a 16-byte move becomes two accesses, at
        // offset and offset + 8.
        for (unsigned done = 0; done < pending.width; done += 8) {
            unsigned w = pending.width - done < 8 ? pending.width - done : 8;
            uint64_t v = pending.model->read(pending.offset + done, w);
            memcpy(reinterpret_cast<void *>(a + done), &v, w);
        }
        hook(false);
    }
    pending.active = true;
    g[REG_EFL] |= 0x100; // trap after this one instruction
}

void on_trap(int sig, siginfo_t *si, void *ctx)
{
    if (!pending.active)
        return pass_on(old_trap, sig, si, ctx);
    greg_t *g = static_cast<ucontext_t *>(ctx)->uc_mcontext.gregs;
    if (pending.write) {
        hook(true);
        for (unsigned done = 0; done < pending.width; done += 8) {
            unsigned w = pending.width - done < 8 ? pending.width - done : 8;
            // A narrow copy fills only the low bytes, so the rest must start at zero.
            uint64_t v = 0;
            memcpy(&v, reinterpret_cast<void *>(pending.address + done), w);
            pending.model->write(pending.offset + done, w, v);
        }
        hook(false);
    }
    // Closing the pages makes the next access fault again. The trap flag must go as well, or every
    // following instruction would raise SIGTRAP.
    mprotect(reinterpret_cast<void *>(pending.page), pending.span, PROT_NONE);
    g[REG_EFL] &= ~0x100;
    pending.active = false;
}

void install()
{
    // A second installation would save these handlers as the old ones, and pass_on would then call
    // back into them.
    if (traps)
        return;
    page_size = size_t(sysconf(_SC_PAGESIZE));
    traps = new std::vector<trap_map>;
    struct sigaction sa = {};
    // SA_NODEFER keeps the signal unblocked while its handler runs, so a fault inside the handler
    // is still delivered to it.
    sa.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&sa.sa_mask);
    sa.sa_sigaction = on_segv;
    sigaction(SIGSEGV, &sa, &old_segv);
    sa.sa_sigaction = on_trap;
    sigaction(SIGTRAP, &sa, &old_trap);
}

} // namespace

void *npu_trap_map(npu_model *model, uint64_t bar_offset, size_t length, npu_mmap_fn real_mmap,
                   npu_access_hook hook_fn)
{
    install();
    // The hook is shared: the latest call's value applies to all mappings.
    access_hook = hook_fn;
    void *p = real_mmap(nullptr, length, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p != MAP_FAILED)
        traps->push_back({reinterpret_cast<uintptr_t>(p), length, bar_offset, model});
    return p;
}

void npu_trap_forget(void *addr)
{
    if (!traps)
        return;
    for (auto it = traps->begin(); it != traps->end(); ++it) {
        // Only the exact start address matches; another address changes nothing. The pages
        // themselves stay mapped.
        if (it->start == reinterpret_cast<uintptr_t>(addr)) {
            traps->erase(it);
            return;
        }
    }
}
