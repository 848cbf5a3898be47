// PCIE protocol: a Vuvaza NPU endpoint whose registers are reached through its BAR4 window
// and whose memory through its BAR2 window, both mapped from "/dev/mem". No core control.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <pci/pci.h>
}

#include "qel/raii.h"
#include "razu_remote.h"

namespace
{

constexpr uint16_t PCIE_VENDOR = 0x11AB;
constexpr uint16_t device_ids[] = {0x7080};
constexpr uint64_t NO_DEVICE_BASE = ~0ull;
constexpr uint64_t REG_BASE = 0xF0000000; // BAR4's device-side base
constexpr uint64_t MEM_BASE = 0x3F000000; // BAR2's
constexpr uint64_t RESET_REG = 0xF06F0084;
constexpr uint64_t MEM_READY_REG = 0xF06F8244;
constexpr uint64_t BOOTCMD_ADDRESS = 0x3FFFF000;

struct bar {
    uint64_t size;
    uint64_t base; // physical, flags cleared
    volatile uint8_t *map;
    remote_mapping rec;
    uint64_t device_base;
};

// One device at a time: the register and memory functions take no handle and work through this
// array, indexed by BAR number.
bar bars[6];

// libpci calls this on a fatal error and does not expect it to return, hence the exit.
void pci_error(char *msg, ...)
{
    va_list ap;
    va_start(ap, msg);
    char text[512];
    vsnprintf(text, sizeof text, msg, ap);
    va_end(ap);
    remote_printf(REMOTE_ERROR, "%s\n", text);
    exit(1);
}

bool listed(uint16_t id)
{
    for (uint16_t d : device_ids)
        if (d == id)
            return true;
    return false;
}

// Overwrites map without unmapping, so nothing may be mapped when this runs. Every entry is reset,
// so an absent BAR keeps no size from an earlier device.
void setup_device(pci_dev *dev)
{
    remote_printf(1, "Found OcteonTX2 on bus %d in slot %d.\n", dev->bus, dev->dev);
    for (int i = 0; i < 6; i++) {
        bars[i].device_base = i == 2 ? MEM_BASE : i == 4 ? REG_BASE : NO_DEVICE_BASE;
        bars[i].map = nullptr;
        bars[i].size = 0;
        if (dev->size[i]) {
            remote_printf(1, "Device BAR%d - base %lx, size %lx\n", i,
                          (unsigned long)dev->base_addr[i], (unsigned long)dev->size[i]);
            // The low four bits of a memory BAR are flags: 0xE000000C becomes 0xE0000000, which
            // can be mapped.
            bars[i].base = dev->base_addr[i] & ~0xFull;
            bars[i].size = dev->size[i];
        }
    }
}

// Counts n down over the listed devices: with n = 1 the first match lowers it to 0 and the second
// is set up. A negative n never reaches 0 and ends in -1.
int pcie_get_device(int n)
{
    qel::handle_ptr<pci_access, pci_cleanup> ctx{pci_alloc()};
    pci_access *pacc = ctx.get();
    if (!pacc) {
        remote_printf(1, "%s PCI allocation failed\n", "pcie_get_device");
        return -1;
    }
    pacc->error = pci_error;
    pci_filter filter;
    // This sets the fields to match anything, so only the vendor is filtered here; listed() checks
    // the device id.
    pci_filter_init(pacc, &filter);
    filter.vendor = PCIE_VENDOR;
    pci_init(pacc);
    pci_scan_bus(pacc);
    for (pci_dev *dev = pacc->devices; dev; dev = dev->next) {
        pci_fill_info(dev, PCI_FILL_IDENT | PCI_FILL_BASES | PCI_FILL_SIZES);
        if (!pci_filter_match(&filter, dev))
            continue;
        if (!listed(dev->device_id)) {
            remote_printf(1, "PCI ID 0x%08x not recognized\n",
                          unsigned(dev->vendor_id) << 16 | dev->device_id);
            continue;
        }
        remote_printf(2, "ZIRU PCI ID[%d]: 0x%x\n", 0, dev->device_id);
        remote_printf(1, "Found %04x:%02x:%02x.%x PCI ID 0x%04x%4x\n", dev->domain, dev->bus,
                      dev->dev, dev->func, dev->vendor_id, dev->device_id);
        if (n == 0) {
            setup_device(dev);
            return 0;
        }
        remote_printf(1, "Looking for the next Derided device\n");
        n--;
    }
    return -1;
}

// The protocol string must hold at least four characters. "pcie:2" picks the third match and
// "pcie" the first; ZIRU_PCI_DEVICE overrides either.
int pcie_open(const char *protocol)
{
    razu_remote_create_lock(protocol);
    int n = protocol[4] == ':' ? atoi(protocol + 5) : 0;
    if (const char *env = getenv("ZIRU_PCI_DEVICE"))
        n = atoi(env);
    remote_printf(3, "Searching for device %d\n", n);
    if (pcie_get_device(n))
        return -1;
    for (int i = 0; i < 6; i++) {
        bar &b = bars[i];
        // Only BARs 2 and 4 can get past this test. If one has size zero the open still succeeds,
        // and its accessors then refuse their addresses.
        if (!b.size || b.device_base == NO_DEVICE_BASE)
            continue;
        remote_printf(3, "Mapping BAR %d\n", i);
        b.map = static_cast<volatile uint8_t *>(
            razu_remote_map_file("/dev/mem", b.base, b.size, &b.rec));
        if (!b.map)
            return -1;
    }
    return 0;
}

void pcie_close(void)
{
    for (bar &b : bars) {
        if (b.map) {
            razu_remote_unmap(&b.rec);
            // A null map makes a second close do nothing and makes reg_at and mem_at refuse later
            // accesses.
            b.map = nullptr;
        }
    }
}

// Where a register of width bytes lies in the BAR4 mapping; null outside the window.
volatile uint8_t *reg_at(uint64_t address, unsigned width, uint64_t *offset)
{
    const bar &b = bars[4];
    *offset = address - REG_BASE;
    // Testing size against width first keeps the subtraction from wrapping. With size 0x1000 and
    // width 4, the last accepted offset is 0xFFC.
    if (!b.map || address < REG_BASE || b.size < width || *offset > b.size - width)
        return nullptr;
    return b.map + *offset;
}

// Reads 32 bits and zero-extends them, so a 64-bit all-ones result can only mean an address
// outside the window.
uint64_t pcie_read_csr(uint64_t address)
{
    uint64_t offset;
    volatile uint8_t *p = reg_at(address, 4, &offset);
    if (!p)
        return ~0ull;
    remote_printf(3, "Read reg at %lx\n", (unsigned long)offset);
    return *reinterpret_cast<volatile uint32_t *>(p);
}

// Only the low 32 bits of value reach the register. A write outside the window is dropped without
// a message.
void pcie_write_csr(uint64_t address, uint64_t value)
{
    uint64_t offset;
    volatile uint8_t *p = reg_at(address, 4, &offset);
    if (!p)
        return;
    remote_printf(3, "Write val %lxto reg at %lx\n", (unsigned long)value, (unsigned long)offset);
    *reinterpret_cast<volatile uint32_t *>(p) = uint32_t(value);
}

uint32_t pcie_read_csr32(uint64_t address)
{
    return uint32_t(pcie_read_csr(address));
}

void pcie_write_csr32(uint64_t address, uint32_t value)
{
    address ^= 4; // undoes the layer's inversion
    uint64_t offset;
    volatile uint8_t *p = reg_at(address, 4, &offset);
    if (!p)
        return;
    remote_printf(3, "Write val %xto reg at %lx\n", value, (unsigned long)offset);
    *reinterpret_cast<volatile uint32_t *>(p) = value;
}

// The read message ends in a space, the write message does not.
volatile uint8_t *mem_at(const char *name, uint64_t address, unsigned length, const char *space)
{
    const bar &b = bars[2];
    // An unmapped BAR counts as size 0, so a nonzero length fails the first test. That test also
    // keeps size - length from wrapping below.
    uint64_t size = b.map ? b.size : 0;
    if (length > size) {
        remote_printf(1, "%s max supported length is %dKB\n", name, int(size / 1024));
        return nullptr;
    }
    if (address < MEM_BASE || address - MEM_BASE > size - length) {
        remote_printf(1, "%s Unsupported address range%s\n", name, space);
        return nullptr;
    }
    return b.map + (address - MEM_BASE);
}

// When mem_at refuses the range, dest stays untouched and the caller gets no status, only the log
// message.
void pcie_read_mem(void *dest, uint64_t address, unsigned length)
{
    volatile uint8_t *p = mem_at("pcie_read_mem", address, length, " ");
    if (!p)
        return;
    remote_printf(3, "%s Read %d bytes from %p\n", "pcie_read_mem", length, (void *)p);
    remote_window_copy(static_cast<uint8_t *>(dest), p, length, 8);
}

void pcie_write_mem(uint64_t address, const void *src, unsigned length)
{
    volatile uint8_t *p = mem_at("pcie_write_mem", address, length, "");
    if (!p)
        return;
    remote_printf(3, "%s Write %d bytes to %p\n", "pcie_write_mem", length, (void *)p);
    remote_window_copy(p, static_cast<const uint8_t *>(src), length, 8);
}

// A constant is enough while device_ids holds this single id; adding another there means changing
// this too.
uint32_t pcie_get_model(void)
{
    return 0x7080;
}

void pcie_start_cores(uint64_t)
{
    remote_printf(1, "%s is unsupported\n", "pcie_start_cores");
}

void pcie_stop_cores(uint64_t)
{
    remote_printf(1, "%s is unsupported\n", "pcie_stop_cores");
}

uint64_t pcie_get_running_cores(void)
{
    remote_printf(1, "%s is unsupported\n", "pcie_get_running_cores");
    return 1;
}

int pcie_set_secure(int)
{
    return 0;
}

int pcie_reset(int)
{
    // Clears bit 0 and writes the other 31 bits back as read.
    pcie_write_csr(RESET_REG, pcie_read_csr(RESET_REG) & ~1ull);
    return 0;
}

int pcie_mem_access_ok(void)
{
    // The mask drops bit 0 and everything from bit 12 up, so 0x356 and 0x357 both pass. An
    // unmapped BAR4 reads as all ones, gives 0xFFE and fails.
    return (pcie_read_csr(MEM_READY_REG) & 0xFFE) == 0x356;
}

uint64_t pcie_get_bootcmd_address(void)
{
    // This lies 0xFFF000 into BAR2, so the window must reach past that offset for the address to
    // be usable.
    return BOOTCMD_ADDRESS;
}

} // namespace

const remote_protocol_ops remote_pcie_ops = {
    .open = pcie_open,
    .close = pcie_close,
    .read_mem = pcie_read_mem,
    .write_mem = pcie_write_mem,
    .get_model = pcie_get_model,
    .start_cores = pcie_start_cores,
    .stop_cores = pcie_stop_cores,
    .get_running_cores = pcie_get_running_cores,
    .set_secure = pcie_set_secure,
    .lock = razu_remote_default_lock,
    .unlock = razu_remote_default_unlock,
    .reset = pcie_reset,
    .mem_access_ok = pcie_mem_access_ok,
    .get_bootcmd_address = pcie_get_bootcmd_address,
    .read_csr = pcie_read_csr,
    .write_csr = pcie_write_csr,
    .read_csr32 = pcie_read_csr32,
    .write_csr32 = pcie_write_csr32,
};
