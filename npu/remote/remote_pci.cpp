// PCI protocol: an OCTEON TX or TX2 NPU as a PCIe endpoint, its CSRs reached through BAR0
// (directly or through the SLI/SDP window registers) and its memory through a 4 MB sliding
// window of BAR1 (TX) or BAR2 (TX2). Also the "/dev/mem" mapping calls all protocols share.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

extern "C" {
#include <pci/pci.h>
}

#include "qel/raii.h"
#include "razu_remote.h"

namespace
{

// Finds the device with libpci, maps its three BARs and turns register and memory requests into
// accesses to them. Register requests go straight to BAR0 where it covers the address and
// otherwise through the window registers; memory requests move a 4 MB window along the range. The
// order in pci_open matters: the device ID gives a first model, which the register lookups need to
// read the port, which the windows need before the real model can be read. Window offsets, port
// and family are shared state set there.
constexpr uint16_t NPU_PCI_VENDOR = 0x177D;
constexpr uint16_t device_ids[] = {0xA300, 0xB200, 0xB300, 0x3380};
constexpr uint64_t BIT63 = 1ull << 63;
constexpr uint64_t CORE_BITS = 0xFFFFFFFFFull; // cores 35..0
constexpr uint64_t WINDOW_SIZE = 0x400000;     // memory window, 4 MB
constexpr int MAX_DEVICE_INDEX = 20;

constexpr uint64_t BOOT_CTL = 0x87E006001600;
constexpr uint64_t CORE_POWER = 0x87E006001700;
constexpr uint64_t CORE_AVAIL = 0x87E006001738;
constexpr uint64_t CORE_RESET = 0x87E006001740;

// The map is null while the BAR is not mapped, and the access helpers test that. The record is
// what razu_remote_unmap needs later.
struct bar {
    uint64_t base;
    uint32_t size;
    volatile uint8_t *map;
    remote_mapping rec;
};

int tx2; // OCTEON TX2 family
// Entry i stands for libpci slot 2 * i, because a 64-bit BAR takes up two 32-bit slots.
bar bars[3];
uint32_t port;
// These are offsets into BAR0, whereas index_reg is a full CSR address. All are filled by
// set_windows.
uint64_t win_rd_addr, win_rd_data, win_wr_addr, win_wr_data, win_wr_mask;
uint64_t index_reg;
// Remembered so that pci_reset can apply it again.
int secure;

// Model tests on the processor-identification word.
uint32_t model()
{
    return razu_remote_get_model();
}
// Leaves out the low four bits, so 0x430F0B21 and 0x430F0B20 both match part 0xB20.
bool is_part(uint32_t part)
{
    return (model() & 0xFFF0) == part;
}
bool tx_family()
{
    return (model() & 0xFF00) == 0x0A00;
}
bool tx2_family()
{
    return (model() & 0xFF00) == 0x0B00;
}
bool tx2_part()
{
    return is_part(0xB10) || is_part(0xB20) || is_part(0xB30) || is_part(0xB40) || is_part(0xB50);
}
// Also requires bits 20 to 23 to be zero: 0x430F0B30 passes and 0x431F0B30 does not.
bool b30_pass1()
{
    return (model() & 0xF0FFF0) == 0xB30;
}

// Ends the process when a register has no known address on this model or port. Because it does not
// return, the lookups below need no failure value.
[[noreturn]] void unresolved(const char *name)
{
    fflush(stdout);
    fprintf(stderr, "Error retrieving register '%s' address\n", name);
    exit(1);
}

uint64_t sli_bar_e_slix_pf_bar0()
{
    if (!is_part(0xA20) && !is_part(0xA30))
        unresolved("RAZU_SLI_BAR_E_SLIX_PF_BAR0");
    return 0x874000000000;
}

uint64_t pemx_bar1_indexx(uint32_t p)
{
    // The ports lie 0x1000000 apart, so port 2 gives 0x87E0C2000100.
    if ((is_part(0xA20) && p <= 2) || (is_part(0xA30) && p <= 3))
        return 0x87E0C0000100 + p * 0x1000000ull;
    unresolved("PEMX_BAR1_INDEXX");
}

uint64_t pemx_bar4_indexx(uint32_t p)
{
    // Here the ports lie 0x1000000000 apart, so port 1 gives 0x8E1000000700.
    if ((is_part(0xB20) && p <= 3) || (is_part(0xB10) && p <= 4))
        return 0x8E0000000700 + p * 0x1000000000ull;
    if ((b30_pass1() || is_part(0xB40)) && p == 0)
        return 0x8E0000000700;
    unresolved("PEMX_BAR4_INDEXX");
}

uint64_t pemx_bar_ctl(uint32_t p)
{
    if ((is_part(0xA20) && p <= 2) || (is_part(0xA30) && p <= 3))
        return 0x87E0C00000A8 + p * 0x1000000ull;
    if ((is_part(0xB20) && p <= 3) || (is_part(0xB10) && p <= 4))
        return 0x8E0000000168 + p * 0x1000000000ull;
    if ((b30_pass1() || is_part(0xB40)) && p == 0)
        return 0x8E0000000168;
    unresolved("PEMX_BAR_CTL");
}

uint64_t pemx_ctl_stream(uint32_t p)
{
    if (is_part(0xA30) && p <= 3)
        return 0x87E0C00004D0 + p * 0x1000000ull;
    unresolved("PEMX_CTL_STREAM");
}

uint64_t smmux_ssdrx(uint32_t smmu, uint32_t stream)
{
    // Each 32-bit word holds the bits of 32 streams, so stream 70 is in word 2, eight bytes on
    // from the start.
    if (((is_part(0xA20) && smmu == 0) || (is_part(0xA30) && smmu <= 1)) && stream <= 0xFFFF)
        return 0x830000040000 + smmu * 0x1000000000ull + 4ull * (stream >> 5);
    unresolved("SMMUX_SSDRX");
}

uint64_t dbgx_midr_el1()
{
    if (is_part(0xA20) || is_part(0xA30) || tx2_part())
        return 0x87A008000D00;
    unresolved("DBGX_MIDR_EL1");
}

uint64_t rst_soft_rst()
{
    if (!tx_family())
        unresolved("RST_SOFT_RST");
    return 0x87E006001680;
}

uint64_t rst_chip_domain_w1s()
{
    if (!tx2_family())
        unresolved("RST_CHIP_DOMAIN_W1S");
    return 0x87E006001810;
}

// Gives an offset into BAR0 rather than a CSR address, because this register must be readable
// before the port is known and the windows are set up.
uint64_t mac_number_offset()
{
    if (tx2) {
        if (!tx2_part())
            unresolved("SDPX_MAC_NUMBER");
        return 0x2C100;
    }
    if (!is_part(0xA30))
        unresolved("SLIX_MAC_NUMBERX");
    return 0x2C050;
}

// Needs tx2, port and the model, and must run before the first CSR access. The five window
// registers have the same spacing on both families and differ in where they start.
void set_windows()
{
    uint64_t first;
    if (tx2) {
        if (!tx2_part())
            unresolved("SDPX_WIN_WR_ADDR");
        index_reg = pemx_bar4_indexx(port);
        first = 0x20000;
    } else {
        if (!is_part(0xA30))
            unresolved("SLIX_WIN_WR_ADDRX");
        index_reg = pemx_bar1_indexx(port);
        first = 0x2C000;
    }
    win_wr_addr = first;
    win_rd_addr = first + 0x10;
    win_wr_data = first + 0x20;
    win_wr_mask = first + 0x30;
    win_rd_data = first + 0x40;
}

// A pointer into BAR0 for an access of the given width, or null when any byte of it would
// fall outside the mapping.
volatile uint8_t *bar0_at(uint64_t offset, unsigned width)
{
    const bar &b = bars[0];
    // The size is compared with the width first, so the subtraction cannot wrap below zero.
    if (!b.map || b.size < width || offset > b.size - width)
        return nullptr;
    return b.map + offset;
}

// An access outside the mapping reads as all ones, the same as from a device that does not answer.
uint64_t load64(uint64_t offset)
{
    volatile uint8_t *p = bar0_at(offset, 8);
    return p ? *reinterpret_cast<volatile uint64_t *>(p) : ~0ull;
}

void store64(uint64_t offset, uint64_t value)
{
    if (volatile uint8_t *p = bar0_at(offset, 8))
        *reinterpret_cast<volatile uint64_t *>(p) = value;
}

// CSRs from the direct-window base + 2 GB on sit straight in BAR0.
volatile uint8_t *direct(uint64_t address, unsigned width)
{
    uint64_t base = tx2 ? 0x86E000000000 : sli_bar_e_slix_pf_bar0();
    // An address below the direct range wraps to a huge offset, and bar0_at rejects it along with
    // those past the end. On TX2, 0x86E080020000 gives 0x20000 and is direct, while 0x87E006001600
    // gives 0xFF86001600 and has to use the window.
    uint64_t offset = address - base - 0x80000000ull;
    volatile uint8_t *p = bar0_at(offset, width);
    if (p)
        remote_printf(3, tx2 ? "Acessing DPI reg at %lx\n" : "Acessing SLI reg at %lx\n",
                      (unsigned long)offset);
    return p;
}

uint64_t pci_read_csr(uint64_t address)
{
    if (volatile uint8_t *p = direct(address, 8))
        return *reinterpret_cast<volatile uint64_t *>(p);
    uint64_t size = tx2 ? 0x0060000000000000ull : 0x0006000000000000ull;
    // The window registers are shared, so no other CSR access may come between these three steps.
    // Reading the address back makes sure that the write has reached the chip before the data is
    // fetched.
    store64(win_rd_addr, address | BIT63 | size);
    load64(win_rd_addr);
    return load64(win_rd_data);
}

void pci_write_csr(uint64_t address, uint64_t value)
{
    if (volatile uint8_t *p = direct(address, 8)) {
        *reinterpret_cast<volatile uint64_t *>(p) = value;
        return;
    }
    // The mask has one bit per byte, so 0xFF writes all eight. Mask and address must be in place
    // before the data, which therefore goes last.
    store64(win_wr_mask, 0xFF);
    store64(win_wr_addr, address | BIT63);
    load64(win_wr_addr);
    store64(win_wr_data, value);
}

uint32_t pci_read_csr32(uint64_t address)
{
    if (volatile uint8_t *p = direct(address, 4))
        return *reinterpret_cast<volatile uint32_t *>(p);
    store64(win_rd_addr, address | 0x8004000000000000ull);
    load64(win_rd_addr);
    uint64_t v = load64(win_rd_data);
    // The window returns the whole 64-bit word; address bit 2 tells which half is wanted.
    return uint32_t(address & 4 ? v >> 32 : v);
}

// The address arrives with bit 2 already inverted by the layer.
void pci_write_csr32(uint64_t address, uint32_t value)
{
    if (volatile uint8_t *p = direct(address, 4)) {
        *reinterpret_cast<volatile uint32_t *>(p) = value;
        return;
    }
    bool high = address & 4;
    // For an address with bit 2 set, the value 0x12345678 goes out as 0x1234567800000000 with mask
    // 0xF0, at the address rounded down to eight bytes. The other half of the register is left
    // alone.
    store64(win_wr_mask, high ? 0xF0 : 0x0F);
    store64(win_wr_addr, (address | BIT63) & ~7ull);
    load64(win_wr_addr);
    store64(win_wr_data, high ? uint64_t(value) << 32 : value);
    load64(win_wr_data);
}

// Changes the bit of one stream and leaves the other 31 in its word as they were. The sense is
// inverted: switching on clears the bit. The last read makes sure that the write has arrived.
void smmu_secure_stream(uint32_t smmu, uint32_t stream, int on)
{
    uint64_t address = smmux_ssdrx(smmu, stream);
    uint32_t word = razu_remote_read_csr32(address);
    uint32_t bit = 1u << (stream & 31);
    word = on ? word & ~bit : word | bit;
    razu_remote_write_csr32(address, word);
    razu_remote_read_csr32(address);
}

// Applies the stored setting to the port's own stream and to the one 32 higher, which has the same
// bit in the next word. Does nothing on TX2.
void secure_stream_fixup()
{
    if (tx2)
        return;
    uint32_t stream = uint32_t(razu_remote_read_csr(pemx_ctl_stream(port)) & 0xFFFF);
    smmu_secure_stream(0, stream, secure);
    smmu_secure_stream(0, stream + 32, secure);
}

// libpci expects its error callback not to return, hence the exit. The text is formatted here
// first because remote_printf takes no va_list.
[[noreturn]] __attribute__((format(printf, 1, 2))) void pci_error(char *fmt, ...)
{
    char msg[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(msg, sizeof(msg), fmt, ap);
    va_end(ap);
    remote_printf(REMOTE_ERROR, "%s\n", msg);
    exit(1);
}

int table_position(uint16_t id)
{
    for (size_t i = 0; i < sizeof(device_ids) / sizeof(device_ids[0]); i++)
        if (device_ids[i] == id)
            return int(i);
    return -1;
}

void setup_device(pci_dev *dev)
{
    for (int i = 0; i < 3; i++) {
        // The low four bits of a memory BAR are flags and not part of the address.
        bars[i].base = dev->base_addr[2 * i] & ~0xFull;
        bars[i].size = uint32_t(dev->size[2 * i]);
        bars[i].map = nullptr;
    }
    // Sets the PCI command bits for memory decoding (2) and bus mastering (4); without the first
    // the BARs would not respond.
    pci_write_word(dev, PCI_COMMAND, pci_read_word(dev, PCI_COMMAND) | 6);
    // Compares the BARs in the device with the addresses libpci reports for them and restores
    // those that differ, since the mappings use the reported addresses.
    for (int i = 0; i < 3; i++) {
        int lo_reg = 0x10 + 8 * i, hi_reg = 0x14 + 8 * i;
        uint64_t now = uint64_t(pci_read_long(dev, hi_reg)) << 32 | pci_read_long(dev, lo_reg);
        uint64_t want = dev->base_addr[2 * i];
        if (now != want) {
            remote_printf(1, "Rewriting BAR %d (%lx %lx)\n", i, (unsigned long)now,
                          (unsigned long)want);
            pci_write_long(dev, hi_reg, uint32_t(want >> 32));
            pci_write_long(dev, lo_reg, uint32_t(want));
        }
    }
    uint16_t id = dev->device_id;
    // A provisional model that the register lookups can work with until pci_open reads the real
    // one. ID 0xA300 becomes 0x430F0A30; 0x3380 does not follow that pattern and is given its
    // model directly.
    razu_remote_set_model(id == 0x3380 ? 0x430F0B20 : 0x430F0000 | (id >> 4));
    remote_printf(1,
                  "Found OcteonTX on bus %d in slot %d. BAR0=0x%08llx[0x%x], "
                  "BAR1=0x%08llx[0x%x], BAR2=0x%08llx[0x%x]\n",
                  dev->bus, dev->dev, (unsigned long long)bars[0].base, bars[0].size,
                  (unsigned long long)bars[1].base, bars[1].size, (unsigned long long)bars[2].base,
                  bars[2].size);
}

// Takes the device with index n, counted from 0 among recognized ones, so an unknown ID does not
// use up an index. Returns 0 when it is set up and -1 when there are too few devices.
int find_device(int n)
{
    // The libpci context lasts for the length of the search.
    qel::handle_ptr<pci_access, pci_cleanup> ctx{pci_alloc()};
    pci_access *pacc = ctx.get();
    if (!pacc)
        return -1;
    // Set before pci_init, which may already report an error through it.
    pacc->error = pci_error;
    pci_filter filter;
    pci_filter_init(pacc, &filter);
    filter.vendor = NPU_PCI_VENDOR;
    pci_init(pacc);
    pci_scan_bus(pacc);
    for (pci_dev *dev = pacc->devices; dev; dev = dev->next) {
        // The IDs must be filled in before the filter can compare them.
        pci_fill_info(dev, PCI_FILL_IDENT | PCI_FILL_BASES | PCI_FILL_SIZES);
        if (!pci_filter_match(&filter, dev))
            continue;
        int pos = table_position(dev->device_id);
        if (pos < 0) {
            remote_printf(1, "PCI ID 0x%08x not recognized\n",
                          unsigned(dev->vendor_id) << 16 | dev->device_id);
            continue;
        }
        remote_printf(2, "RAZU PCI ID[%d]: 0x%x\n", pos, dev->device_id);
        // 0x3380 is named separately because it lies below the numeric range of the other TX2 IDs.
        // Skipped devices set this as well, but the chosen one sets it last.
        tx2 = dev->device_id > 0xAFFF || dev->device_id == 0x3380;
        remote_printf(1,
                      "%04x:%02x:%02x.%x PCI ID 0x%04x%4x is an OcteonTX. BAR0=0x%08lx[0x%08lx] "
                      "BAR1=0x%08lx[0x%08lx] BAR2=0x%08lx[0x%08lx]\n",
                      dev->domain, dev->bus, dev->dev, dev->func, dev->vendor_id, dev->device_id,
                      (unsigned long)dev->base_addr[0], (unsigned long)dev->size[0],
                      (unsigned long)dev->base_addr[2], (unsigned long)dev->size[2],
                      (unsigned long)dev->base_addr[4], (unsigned long)dev->size[4]);
        if (n == 0) {
            setup_device(dev);
            return 0;
        }
        remote_printf(1, "Looking for the next OcteonTX device\n");
        n--;
    }
    return -1;
}

uint64_t monotonic_ns()
{
    struct timespec ts;
    // The coarse clock is cheap and moves in steps of some milliseconds, which is fine enough for
    // a wait of seconds.
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}

uint32_t read_mac_number()
{
    volatile uint8_t *p = bar0_at(mac_number_offset(), 4);
    return p ? *reinterpret_cast<volatile uint32_t *>(p) : ~0u;
}

// Brings the device from discovery to a usable state. Each step relies on the earlier ones, so
// they cannot be reordered freely.
int pci_open(const char *protocol)
{
    razu_remote_create_lock(protocol);
    // "PCI:2" picks device 2, and a text without the colon picks device 0. The environment
    // variable overrides both and is held within 0 to 20.
    int n = protocol[3] == ':' ? atoi(protocol + 4) : 0;
    if (const char *env = getenv("RAZU_PCI_DEVICE")) {
        n = atoi(env);
        if (n < 0)
            n = 0;
        if (n > MAX_DEVICE_INDEX)
            n = MAX_DEVICE_INDEX;
    }
    remote_printf(3, "Searching for device %d\n", n);
    if (find_device(n))
        return -1;

    remote_printf(3, "Mapping BAR 0\n");
    bars[0].map = static_cast<volatile uint8_t *>(
        razu_remote_map_file("/dev/mem", bars[0].base, bars[0].size, &bars[0].rec));
    if (!bars[0].map)
        return -1;
    remote_printf(3, "Mapping BAR 1, bar address: 0x%lx, size: 0x%x\n", (unsigned long)bars[1].base,
                  bars[1].size);
    bars[1].map = static_cast<volatile uint8_t *>(
        razu_remote_map_file("/dev/mem", bars[1].base, bars[1].size, &bars[1].rec));
    if (!bars[1].map)
        return -1;
    bars[2].map = static_cast<volatile uint8_t *>(
        razu_remote_map_file("/dev/mem", bars[2].base, bars[2].size, &bars[2].rec));
    if (!bars[2].map)
        return -1;

    // The chip answers all ones until its PCIe side is up.
    uint64_t start = monotonic_ns();
    uint32_t mac = read_mac_number();
    // Polls for up to 20 seconds.
    while ((mac & 0xFFFFFF) == 0xFFFFFF && monotonic_ns() - start < 20000000000ull)
        mac = read_mac_number();
    if ((mac & 0xFFFFFFF) == 0x00FFFFFF) {
        remote_printf(1, "Cannot access PCIe device\n");
        return -1;
    }
    // The low byte of the register is the port, which selects the per-port registers from here on.
    port = mac & 0xFF;
    remote_printf(1, "PCIe port index %d\n", port);

    set_windows();

    uint64_t midr = razu_remote_read_csr(dbgx_midr_el1());
    // Replaces the model guessed from the device ID, so that later part and revision tests see the
    // real chip.
    razu_remote_set_model(uint32_t(midr));
    remote_printf(1, "Detected MIDR %08x\n", uint32_t(midr));

    secure_stream_fixup();

    uint64_t bar_ctl = pemx_bar_ctl(port);
    uint64_t bits = tx2 ? (1ull << 31 | 1ull << 3) : 1ull << 3;
    // Sets the bits that pci_close clears again, and leaves the rest of the register as it was.
    razu_remote_write_csr(bar_ctl, razu_remote_read_csr(bar_ctl) | bits);
    return 0;
}

void pci_close(void)
{
    uint64_t bar_ctl = pemx_bar_ctl(port);
    uint64_t bits = tx2 ? (1ull << 31 | 1ull << 3) : 1ull << 3;
    // Must come before the unmapping, because CSR writes go through BAR0.
    razu_remote_write_csr(bar_ctl, razu_remote_read_csr(bar_ctl) & ~bits);
    for (bar &b : bars) {
        if (b.map) {
            razu_remote_unmap(&b.rec);
            b.map = nullptr;
        }
    }
}

// Points the window at the 4 MB page of the address and returns where the address lies in
// the mapping, or null when the piece would run past the window's BAR.
volatile uint8_t *window_at(uint64_t address, size_t piece)
{
    uint64_t page = (address >> 22) & (tx2 ? 0x7FFFFFFFull : 0x7FFFFFFull);
    // The page number starts at bit 4, and bit 0 is set along with it. Address 0x80C01234 is on
    // page 0x203, so 0x2031 is written and the offset is 0x1234.
    razu_remote_write_csr(index_reg, page * 16 + 1);
    // Reading the register back makes sure that the window has moved before memory is touched
    // through it.
    razu_remote_read_csr(index_reg);
    const bar &b = bars[tx2 ? 2 : 1];
    uint64_t offset = address & (WINDOW_SIZE - 1);
    if (!b.map || b.size < piece || offset > b.size - piece)
        return nullptr;
    return b.map + offset;
}

// Cuts the range at 4 MB boundaries, because the window shows one page at a time: 0x20 bytes from
// 0x3FFFF0 become two pieces of 0x10. When window_at gives null the piece is skipped, so a read
// leaves that part of the buffer unchanged and a write drops it.
template <typename Copy> void each_piece(uint64_t address, unsigned length, Copy copy)
{
    size_t done = 0;
    while (done < length) {
        uint64_t a = address + done;
        size_t piece = WINDOW_SIZE - (a & (WINDOW_SIZE - 1));
        if (piece > length - done)
            piece = length - done;
        if (volatile uint8_t *w = window_at(a, piece))
            copy(w, done, piece);
        done += piece;
    }
}

void pci_read_mem(void *dest, uint64_t address, unsigned length)
{
    auto *d = static_cast<volatile uint8_t *>(dest);
    each_piece(address, length, [&](volatile uint8_t *w, size_t done, size_t piece) {
        remote_window_copy(d + done, w, piece, 16);
    });
}

void pci_write_mem(uint64_t address, const void *src, unsigned length)
{
    auto *s = static_cast<const volatile uint8_t *>(src);
    each_piece(address, length, [&](volatile uint8_t *w, size_t done, size_t piece) {
        remote_window_copy(w, s + done, piece, 16);
    });
}

// The model was already handed to the layer by pci_open.
uint32_t pci_get_model(void)
{
    return 0;
}

void pci_start_cores(uint64_t mask)
{
    uint64_t power = razu_remote_read_csr(CORE_POWER);
    // A set bit means that the core is powered down. Clearing it needs time to take effect, hence
    // the wait before the reset register is used.
    if (power & mask & CORE_BITS) {
        remote_printf(1, "Powering up cores.\n");
        razu_remote_write_csr(CORE_POWER, power & ~(mask & CORE_BITS));
        usleep(2000);
    }
    uint64_t reset = razu_remote_read_csr(CORE_RESET);
    // A release is possible while core 0 is still in reset. The first case clears just its bit,
    // the TX2 case clears those of cores 35 to 0 whatever the mask says.
    if ((reset & 1) && is_part(0xA30)) {
        reset &= ~1ull;
    } else if ((reset & 1) && tx2_family()) {
        reset &= ~CORE_BITS;
    } else {
        remote_printf(1, "Debug handler is unsupported\n");
        return;
    }
    // The release goes out when the mask includes core 0.
    if (mask & 1)
        razu_remote_write_csr(CORE_RESET, reset);
    usleep(2000);
}

void pci_stop_cores(uint64_t mask)
{
    remote_printf(1, "Debug handler is unsupported\n");
}

uint64_t pci_get_running_cores(void)
{
    uint64_t reset = razu_remote_read_csr(CORE_RESET);
    uint64_t avail = razu_remote_read_csr(CORE_AVAIL);
    if (!is_part(0xA30) && !tx2_family()) {
        printf("Only OCTEONTX_CN83XX and OCTEONTX2 targets are supported.\n");
        fflush(stdout);
        exit(1);
    }
    // A core counts as running when it is available and not held in reset: avail 0xF with reset
    // 0xE gives 1.
    return avail & CORE_BITS & ~reset;
}

int pci_set_secure(int flag)
{
    secure = flag;
    secure_stream_fixup();
    return 0;
}

// Puts the low bit of remote_boot into bit 1 of the boot register before the reset, so that the
// chip finds it when it comes up.
int pci_reset(int remote_boot)
{
    uint64_t ctl = razu_remote_read_csr(BOOT_CTL);
    razu_remote_write_csr(BOOT_CTL, (ctl & ~2ull) | uint64_t(remote_boot & 1) << 1);
    if (remote_boot & 1)
        remote_printf(0, "Setting RAZU for remote boot.\n");
    if (tx2) {
        razu_remote_write_csr(rst_chip_domain_w1s(), 1);
    } else {
        uint64_t soft_rst = rst_soft_rst();
        razu_remote_read_csr(soft_rst);
        razu_remote_write_csr(soft_rst, 1);
    }
    // The chip needs a moment before its registers answer; then the stored stream setting is
    // applied anew.
    usleep(5000);
    secure_stream_fixup();
    return 0;
}

int pci_mem_access_ok(void)
{
    return int(pci_read_csr(remote_lmcx_reset_ctl()) & 1);
}

} // namespace

// Outside the unnamed namespace because the GDB protocol uses it too. It depends on the model
// being set and ends the process for an unknown one.
uint64_t remote_lmcx_reset_ctl(void)
{
    if (is_part(0xA20) || is_part(0xA30) || tx2_part())
        return 0x87E088000180;
    unresolved("LMCX_RESET_CTL");
}

const remote_protocol_ops remote_pci_ops = {
    .open = pci_open,
    .close = pci_close,
    .read_mem = pci_read_mem,
    .write_mem = pci_write_mem,
    .get_model = pci_get_model,
    .start_cores = pci_start_cores,
    .stop_cores = pci_stop_cores,
    .get_running_cores = pci_get_running_cores,
    .set_secure = pci_set_secure,
    .lock = razu_remote_default_lock,
    .unlock = razu_remote_default_unlock,
    .reset = pci_reset,
    .mem_access_ok = pci_mem_access_ok,
    .get_bootcmd_address = nullptr,
    .read_csr = pci_read_csr,
    .write_csr = pci_write_csr,
    .read_csr32 = pci_read_csr32,
    .write_csr32 = pci_write_csr32,
};

// mmap takes page-aligned offsets, so whole pages around the range are mapped and the result
// points to the wanted byte. With 4096-byte pages, eight bytes at 0x87E006001738 map one page and
// return its start plus 0x738. On failure the result is null and the record is left unchanged.
void *razu_remote_map_file(const char *path, uint64_t address, size_t length, remote_mapping *rec)
{
    remote_trace_called("Called %s(0x%llx, 0x%zx, %p)\n", __func__, (unsigned long long)address,
                        length, static_cast<void *>(rec));
    uint64_t page = uint64_t(sysconf(_SC_PAGESIZE));
    uint64_t in_page = address & (page - 1);
    // Keeps the rounding below from overflowing for a huge length.
    if (length > SIZE_MAX - in_page - page) {
        errno = EINVAL;
        remote_perror("mmap64");
        remote_trace_return("Return %s(%p)\n", __func__, static_cast<void *>(nullptr));
        return nullptr;
    }
    // The descriptor may close on return, since a mapping stays valid without it. O_SYNC asks for
    // an uncached mapping of "/dev/mem".
    qel::unique_fd fd{open(path, O_RDWR | O_SYNC | O_CLOEXEC)};
    if (!fd) {
        remote_perror("open %s", path);
        remote_trace_return("Return %s(%p)\n", __func__, static_cast<void *>(nullptr));
        return nullptr;
    }
    size_t map_length = size_t((length + in_page + page - 1) & ~(page - 1));
    void *start = mmap64(nullptr, map_length, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(),
                         off64_t(address - in_page));
    if (start == MAP_FAILED) {
        remote_perror("mmap64");
        remote_trace_return("Return %s(%p)\n", __func__, static_cast<void *>(nullptr));
        return nullptr;
    }
    // munmap needs the page-aligned start and the full length, not the pointer that is returned.
    rec->start = start;
    rec->length = map_length;
    void *p = static_cast<uint8_t *>(start) + in_page;
    remote_trace_return("Return %s(%p)\n", __func__, p);
    return p;
}

// The record must come from a successful mapping and be used once.
void razu_remote_unmap(remote_mapping *rec)
{
    remote_trace_called("Called %s(%p)\n", __func__, static_cast<void *>(rec));
    munmap(rec->start, rec->length);
    remote_trace_return("Return %s()\n", __func__);
}

// Copies in the widest units, up to widest bytes (16 or 8), that both sides' alignment allows.
void remote_window_copy(volatile uint8_t *dst, const volatile uint8_t *src, size_t n,
                        unsigned widest)
{
    // Both pointers must be aligned, as each step reads and writes with the same width.
    auto aligned = [&](uintptr_t a) {
        return (reinterpret_cast<uintptr_t>(dst) & (a - 1)) == 0 &&
               (reinterpret_cast<uintptr_t>(src) & (a - 1)) == 0;
    };
    // Passing 8 for widest turns this loop off. With both sides aligned to 16, 30 bytes go as 16,
    // 8, 4 and two single bytes. The loops run from wide to narrow and do not go back, so sides
    // aligned to 8 alone stay with 8-byte units.
    while (widest >= 16 && n >= 16 && aligned(16)) {
        *reinterpret_cast<volatile unsigned __int128 *>(dst) =
            *reinterpret_cast<const volatile unsigned __int128 *>(src);
        dst += 16, src += 16, n -= 16;
    }
    while (n >= 8 && aligned(8)) {
        *reinterpret_cast<volatile uint64_t *>(dst) =
            *reinterpret_cast<const volatile uint64_t *>(src);
        dst += 8, src += 8, n -= 8;
    }
    while (n >= 4 && aligned(4)) {
        *reinterpret_cast<volatile uint32_t *>(dst) =
            *reinterpret_cast<const volatile uint32_t *>(src);
        dst += 4, src += 4, n -= 4;
    }
    while (n--)
        *dst++ = *src++;
}
