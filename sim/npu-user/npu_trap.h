// Trap-and-emulate mappings of an NPU's BAR0: the pages are PROT_NONE, so every load and store
// faults; the SIGSEGV handler hands a load to the model (the value lands in the page before the
// instruction runs again), or lets a store land in the page and single-steps it, committing the
// stored value to the model on SIGTRAP. x86-64 only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "npu_model.h"

using npu_mmap_fn = void *(*)(void *, size_t, int, int, int, off_t);

// Runs around every model access from the handlers (a lock, say); may be null.
using npu_access_hook = void (*)(bool enter);

// Maps length bytes whose first byte is BAR0 offset bar_offset; MAP_FAILED as mmap does.
// Installs the handlers on first use; faults outside these mappings go to the handlers that
// were there before.
void *npu_trap_map(npu_model *model, uint64_t bar_offset, size_t length, npu_mmap_fn real_mmap,
                   npu_access_hook hook);

// Forgets the mapping that starts at addr (before the caller unmaps it).
void npu_trap_forget(void *addr);
