// Preload library standing in for "/dev/mem": regions of physical address space listed in the
// scenario file (NPUPCI_CONFIG; the trace goes to descriptor NPUPCI_TRACE_FD) are served either by an NPU model (BAR0: the mapping is
// PROT_NONE, each access faults, is handed to the model and single-stepped) or by plain shared
// memory (BARs that only hold data). Every other file passes through untouched.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <fstream>
#include <signal.h>
#include <string>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>
#include <vector>

#include "npu_model.h"

namespace {

// Answers opens of /dev/mem with a descriptor on /dev/null and maps the scenario's physical ranges
// in its place. load_scenario fills the region list and installs the signal handlers, the open
// hooks record descriptors, and the mmap hook sends those to map_devmem. Model regions are mapped
// without access: on_segv opens the page and, for a load, fills in the model's value, the
// instruction runs alone, then on_trap passes a store to the model and closes the page. The global
// pending carries the access between the two handlers.
struct region {
	uint64_t base, size;
	npu_model *model;  // null: plain memory
	int memfd;
};

struct trap_map {
	uintptr_t start;
	size_t length;
	uint64_t bar_offset;  // BAR0 offset of start
	npu_model *model;
};

struct pending_access {
	bool active;
	bool write;
	uintptr_t address, page;
	size_t span;
	uint64_t offset;
	unsigned width;
	npu_model *model;
};

// These stay null until load_scenario finds a scenario. The hooks test for null, so calls made
// earlier or without a scenario go to the real functions.
std::vector<region> *regions;
std::vector<trap_map> *traps;
std::vector<int> *devmem_fds;
int trace_fd = -1;
size_t page_size;
// One slot, filled by on_segv and cleared by on_trap. A further fault while it is active is not
// served and gets the default action.
pending_access pending;

using open_fn = int (*)(const char *, int, ...);
using openat_fn = int (*)(int, const char *, int, ...);
using close_fn = int (*)(int);
using mmap_fn = void *(*)(void *, size_t, int, int, int, off_t);
using munmap_fn = int (*)(void *, size_t);

// RTLD_NEXT looks past this library, so a hook reaches the C library's function instead of calling
// itself.
template <typename F> F real(const char *name)
{
	return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

void trace_line(void *, const char *line)
{
	if (trace_fd < 0)
		return;
	std::string s = std::string(line) + "\n";
	if (write(trace_fd, s.data(), s.size()) < 0) {
		// nothing to do: a lost trace line shows in the test
	}
}

[[noreturn]] void config_error(const std::string &line)
{
	fprintf(stderr, "npu-pci: bad scenario line: %s\n", line.c_str());
	_exit(125);
}

// Decodes just enough of an x86-64 instruction to tell how many bytes it moves: prefixes first,
// then the opcode. For example 66 89 stores 2 bytes, 48 8B loads 8 and 0F B6 loads 1. Opcodes not
// listed count as 8.
unsigned insn_width(const uint8_t *p)
{
	bool opsize = false, rexw = false;
	for (;; p++) {
		if (*p == 0x66)
			opsize = true;
		else if (*p != 0xF2 && *p != 0xF3 && *p != 0x2E && *p != 0x3E && *p != 0x26 &&
			 *p != 0x36 && *p != 0x64 && *p != 0x65 && *p != 0x67 && *p != 0xF0)
			break;
	}
	// A REX prefix comes right before the opcode, hence after the loop over the other prefixes.
	// Its W bit selects 8 bytes and wins over 0x66.
	if ((*p & 0xF0) == 0x40) {
		rexw = *p & 8;
		p++;
	}
	unsigned word = rexw ? 8 : opsize ? 2 : 4;
	switch (*p) {
	case 0x88: case 0x8A: case 0xC6: case 0xA0: case 0xA2: case 0x84: case 0x38: case 0x3A:
		return 1;
	case 0x89: case 0x8B: case 0xC7: case 0xA1: case 0xA3: case 0x85: case 0x39: case 0x3B:
		return word;
	case 0x0F:
		switch (p[1]) {
		case 0xB6: case 0xBE: return 1;
		case 0xB7: case 0xBF: return 2;
		case 0x10: case 0x11: case 0x28: case 0x29: case 0x6F: case 0x7F: case 0x2B: case 0xE7:
			return 16;
		case 0x6E: return rexw ? 8 : 4;
		default: return 8;
		}
	}
	return 8;
}

trap_map *find_trap(uintptr_t a)
{
	if (!traps)
		return nullptr;
	for (trap_map &t : *traps)
		if (a >= t.start && a - t.start < t.length)
			return &t;
	return nullptr;
}

void fall_through(int sig)
{
	// After the handler returns, a faulting instruction runs again, and its second fault ends the
	// process as if no handler were there.
	signal(sig, SIG_DFL);
}

void on_segv(int sig, siginfo_t *si, void *ctx)
{
	auto a = reinterpret_cast<uintptr_t>(si->si_addr);
	trap_map *t = find_trap(a);
	if (!t || pending.active)
		return fall_through(sig);
	greg_t *g = static_cast<ucontext_t *>(ctx)->uc_mcontext.gregs;
	// Bit 1 of the page fault error code is set for a write.
	pending.write = g[REG_ERR] & 2;
	pending.width = insn_width(reinterpret_cast<const uint8_t *>(g[REG_RIP]));
	pending.address = a;
	pending.offset = t->bar_offset + (a - t->start);
	pending.model = t->model;
	pending.page = a & ~(page_size - 1);
	// An access may cross a page boundary: with 4096-byte pages, 8 bytes at page offset 0xffc end
	// in the next page, so the span is 8192.
	pending.span = ((a + pending.width - 1) & ~(page_size - 1)) - pending.page + page_size;
	mprotect(reinterpret_cast<void *>(pending.page), pending.span, PROT_READ | PROT_WRITE);
	if (!pending.write) {
		// The model takes at most 8 bytes at a time, so a 16-byte load becomes two reads, at
		// offset and offset + 8. The values must be in the page before the instruction runs again.
		for (unsigned done = 0; done < pending.width; done += 8) {
			unsigned w = pending.width - done < 8 ? pending.width - done : 8;
			uint64_t v = pending.model->read(pending.offset + done, w);
			memcpy(reinterpret_cast<void *>(a + done), &v, w);
		}
	}
	pending.active = true;
	g[REG_EFL] |= 0x100;  // trap after this one instruction
}

void on_trap(int sig, siginfo_t *si, void *ctx)
{
	if (!pending.active)
		return fall_through(sig);
	greg_t *g = static_cast<ucontext_t *>(ctx)->uc_mcontext.gregs;
	if (pending.write) {
		for (unsigned done = 0; done < pending.width; done += 8) {
			unsigned w = pending.width - done < 8 ? pending.width - done : 8;
			uint64_t v = 0;
			memcpy(&v, reinterpret_cast<void *>(pending.address + done), w);
			pending.model->write(pending.offset + done, w, v);
		}
	}
	// With access removed again, the next load or store faults too and reaches the model.
	mprotect(reinterpret_cast<void *>(pending.page), pending.span, PROT_NONE);
	g[REG_EFL] &= ~0x100;
	pending.active = false;
}

__attribute__((constructor)) void load_scenario()
{
	const char *path = getenv("NPUPCI_CONFIG");
	if (!path)
		return;
	page_size = size_t(sysconf(_SC_PAGESIZE));
	regions = new std::vector<region>;
	traps = new std::vector<trap_map>;
	devmem_fds = new std::vector<int>;
	std::ifstream in(path);
	if (!in)
		config_error(std::string("cannot read ") + path);
	if (const char *fd = getenv("NPUPCI_TRACE_FD"))
		trace_fd = atoi(fd);
	npu_config cfg;
	std::vector<std::pair<uint64_t, uint64_t>> npus;
	std::string line;
	while (std::getline(in, line)) {
		if (line.empty() || line[0] == '#')
			continue;
		bool bad = false;
		if (npu_config_line(cfg, line, &bad)) {
			if (bad)
				config_error(line);
			continue;
		}
		char key[32];
		unsigned long long base, size;
		if (sscanf(line.c_str(), "%31s %lli %lli", key, &base, &size) == 3 &&
			   (strcmp(key, "npu") == 0 || strcmp(key, "memory") == 0)) {
			if (key[0] == 'n')
				npus.emplace_back(base, size);
			else
				regions->push_back({base, size, nullptr, -1});
		} else {
			config_error(line);
		}
	}
	// Models are built after the whole file is read, so settings below an npu line count as well.
	// They also follow the memory regions in the list.
	for (auto [base, size] : npus) {
		char name[32];
		snprintf(name, sizeof(name), "npu@0x%llx", (unsigned long long)base);
		regions->push_back({base, size, new npu_model(cfg, name, trace_line, nullptr), -1});
	}
	struct sigaction sa = {};
	sa.sa_flags = SA_SIGINFO | SA_NODEFER;
	sa.sa_sigaction = on_segv;
	sigaction(SIGSEGV, &sa, nullptr);
	sa.sa_sigaction = on_trap;
	sigaction(SIGTRAP, &sa, nullptr);
}

bool is_devmem(const char *path)
{
	return devmem_fds && path && strcmp(path, "/dev/mem") == 0;
}

int open_devmem()
{
	static open_fn real_open = real<open_fn>("open");
	// A real descriptor keeps its number reserved in the kernel and lets close work on it as
	// usual.
	int fd = real_open("/dev/null", O_RDWR | O_CLOEXEC);
	if (fd >= 0)
		devmem_fds->push_back(fd);
	return fd;
}

bool devmem_fd(int fd)
{
	if (!devmem_fds)
		return false;
	for (int f : *devmem_fds)
		if (f == fd)
			return true;
	return false;
}

void *map_devmem(size_t length, int prot, off_t offset)
{
	static mmap_fn real_mmap = real<mmap_fn>("mmap");
	uint64_t phys = uint64_t(offset);
	for (region &r : *regions) {
		// The whole request must lie inside the region; the first that holds it wins. With base
		// 0x1000 and size 0x2000, address 0x2000 leaves room for 0x1000 bytes, and a longer
		// mapping is passed over.
		if (phys < r.base || phys - r.base > r.size || length > r.size - (phys - r.base))
			continue;
		if (r.model) {
			// The caller's prot is not used here, since loads and stores must both fault.
			void *p = real_mmap(nullptr, length, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
			if (p != MAP_FAILED)
				traps->push_back({reinterpret_cast<uintptr_t>(p), length, phys - r.base, r.model});
			return p;
		}
		if (r.memfd < 0) {
			// Created at the first mapping and kept in the region, so later mappings share the
			// same bytes, which start as zero.
			r.memfd = memfd_create("npu-memory", MFD_CLOEXEC);
			if (r.memfd < 0 || ftruncate(r.memfd, off_t(r.size)))
				return MAP_FAILED;
		}
		return real_mmap(nullptr, length, prot, MAP_SHARED, r.memfd, off_t(phys - r.base));
	}
	errno = ENODEV;
	return MAP_FAILED;
}

}  // namespace

extern "C" {

int open(const char *path, int flags, ...)
{
	if (is_devmem(path))
		return open_devmem();
	static open_fn real_open = real<open_fn>("open");
	va_list ap;
	va_start(ap, flags);
	mode_t mode = va_arg(ap, mode_t);
	va_end(ap);
	return real_open(path, flags, mode);
}

int open64(const char *path, int flags, ...)
{
	va_list ap;
	va_start(ap, flags);
	mode_t mode = va_arg(ap, mode_t);
	va_end(ap);
	return open(path, flags, mode);
}

int __open_2(const char *path, int flags)
{
	// The C library's fortified headers call this form when no mode is given, so 0 is passed on.
	return open(path, flags, 0);
}

int __open64_2(const char *path, int flags)
{
	return open(path, flags, 0);
}

int openat(int dirfd, const char *path, int flags, ...)
{
	if (is_devmem(path))
		return open_devmem();
	static openat_fn real_openat = real<openat_fn>("openat");
	va_list ap;
	va_start(ap, flags);
	mode_t mode = va_arg(ap, mode_t);
	va_end(ap);
	return real_openat(dirfd, path, flags, mode);
}

int openat64(int dirfd, const char *path, int flags, ...)
{
	va_list ap;
	va_start(ap, flags);
	mode_t mode = va_arg(ap, mode_t);
	va_end(ap);
	return openat(dirfd, path, flags, mode);
}

int close(int fd)
{
	static close_fn real_close = real<close_fn>("close");
	if (devmem_fds) {
		// Forget the number before closing it, since the kernel may hand it out again for an
		// ordinary file.
		for (auto it = devmem_fds->begin(); it != devmem_fds->end(); ++it) {
			if (*it == fd) {
				devmem_fds->erase(it);
				break;
			}
		}
	}
	return real_close(fd);
}

void *mmap(void *addr, size_t length, int prot, int flags, int fd, off_t offset)
{
	if (devmem_fd(fd))
		return map_devmem(length, prot, offset);
	static mmap_fn real_mmap = real<mmap_fn>("mmap");
	return real_mmap(addr, length, prot, flags, fd, offset);
}

void *mmap64(void *addr, size_t length, int prot, int flags, int fd, off_t offset)
{
	return mmap(addr, length, prot, flags, fd, offset);
}

int munmap(void *addr, size_t length)
{
	static munmap_fn real_munmap = real<munmap_fn>("munmap");
	if (traps) {
		// Drop the trap before unmapping, or a later mapping at this address would be taken for
		// BAR0.
		for (auto it = traps->begin(); it != traps->end(); ++it) {
			if (it->start == reinterpret_cast<uintptr_t>(addr)) {
				traps->erase(it);
				break;
			}
		}
	}
	return real_munmap(addr, length);
}

}  // extern "C"
