// LINUX protocol: CSRs and memory as physical addresses of the machine the layer runs on,
// one short "/dev/mem" mapping per access. Only meaningful natively on the NPU, so on the
// host its open refuses.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "razu_remote.h"

namespace
{

// Reaches registers and memory by mapping the physical address through the shared "/dev/mem"
// calls, doing one access and unmapping again. Register accesses go through load and store, and
// block transfers through linux_read_mem and linux_write_mem, each with a phys object that holds
// the mapping for its scope. No mapping is kept between calls. Core control is mostly absent:
// starting does nothing, stopping prints a message, and linux_open returns -1.
constexpr uint64_t CORE_AVAIL = 0x87E006001738;
constexpr uint64_t CORE_RESET = 0x87E006001740;

// Refuses whatever the protocol text says.
int linux_open(const char *protocol)
{
    remote_printf(REMOTE_ERROR,
                  "LINUX remote protocol is only supported when running natively on OcteonTX\n");
    return -1;
}

void linux_close(void) {}

// Maps exactly the bytes an access touches; a failed mapping reads as all ones and drops
// writes, and never touches the caller's buffer.
class phys
{
  public:
    phys(uint64_t address, size_t length)
        : p_(static_cast<uint8_t *>(razu_remote_map_file("/dev/mem", address, length, &rec_)))
    {
    }
    // The record holds the page-aligned start and length, which p_ alone would not give, as it may
    // point into the middle of a page.
    ~phys()
    {
        if (p_)
            razu_remote_unmap(&rec_);
    }
    // A copy would unmap the same pages a second time.
    phys(const phys &) = delete;
    phys &operator=(const phys &) = delete;
    volatile uint8_t *get() const { return p_; }

  private:
    // Must stay declared before p_: members are initialised in this order, and the mapping call
    // for p_ fills the record, which a later initialisation would clear again.
    remote_mapping rec_{};
    uint8_t *p_;
};

// The width of T is the width of the bus access. The inner cast keeps the failure value within T,
// so a 32-bit read gives 0xFFFFFFFF.
template <typename T> T load(uint64_t address)
{
    phys m(address, sizeof(T));
    return m.get() ? *reinterpret_cast<volatile T *>(m.get()) : T(~T(0));
}

template <typename T> void store(uint64_t address, T value)
{
    phys m(address, sizeof(T));
    if (m.get())
        *reinterpret_cast<volatile T *>(m.get()) = value;
}

// Lengths of 1, 2, 4 and 8 are read with a single access of that width, because a device register
// may not stand being read in parts. The value then goes through memcpy, since dest need not be
// aligned. Other lengths are copied byte by byte.
void linux_read_mem(void *dest, uint64_t address, unsigned length)
{
    phys m(address, length);
    if (!m.get())
        return;
    volatile uint8_t *src = m.get();
    switch (length) {
    case 1:
        *static_cast<uint8_t *>(dest) = *src;
        break;
    case 2: {
        uint16_t v = *reinterpret_cast<volatile uint16_t *>(src);
        memcpy(dest, &v, 2);
        break;
    }
    case 4: {
        uint32_t v = *reinterpret_cast<volatile uint32_t *>(src);
        memcpy(dest, &v, 4);
        break;
    }
    case 8: {
        uint64_t v = *reinterpret_cast<volatile uint64_t *>(src);
        memcpy(dest, &v, 8);
        break;
    }
    default:
        for (unsigned i = 0; i < length; i++)
            static_cast<uint8_t *>(dest)[i] = src[i];
    }
}

// Mirrors linux_read_mem: the value is first gathered from the possibly unaligned source and then
// stored in one access.
void linux_write_mem(uint64_t address, const void *source, unsigned length)
{
    phys m(address, length);
    if (!m.get())
        return;
    volatile uint8_t *dst = m.get();
    switch (length) {
    case 1:
        *dst = *static_cast<const uint8_t *>(source);
        break;
    case 2: {
        uint16_t v;
        memcpy(&v, source, 2);
        *reinterpret_cast<volatile uint16_t *>(dst) = v;
        break;
    }
    case 4: {
        uint32_t v;
        memcpy(&v, source, 4);
        *reinterpret_cast<volatile uint32_t *>(dst) = v;
        break;
    }
    case 8: {
        uint64_t v;
        memcpy(&v, source, 8);
        *reinterpret_cast<volatile uint64_t *>(dst) = v;
        break;
    }
    default:
        for (unsigned i = 0; i < length; i++)
            dst[i] = static_cast<const uint8_t *>(source)[i];
    }
}

// A fixed word whose part field passes the test in linux_get_running_cores: 0x430F0A30 & 0xFFF0 is
// 0xA30.
uint32_t linux_get_model(void)
{
    return 0x430F0A30;
}

void linux_start_cores(uint64_t mask) {}

void linux_stop_cores(uint64_t mask)
{
    remote_printf(1, "Debug handler is unsupported\n");
}

// Ends the whole process for another model, so it is not a harmless query.
uint64_t linux_get_running_cores(void)
{
    uint64_t reset = razu_remote_read_csr(CORE_RESET);
    uint64_t avail = razu_remote_read_csr(CORE_AVAIL);
    if ((razu_remote_get_model() & 0xFFF0) != 0xA30) {
        printf("Only OCTEONTX_CN83XX target is supported.\n");
        fflush(stdout);
        exit(1);
    }
    // Cores 0 to 23 count when they are available and out of reset, cores 24 to 35 when they are
    // available, and higher bits are dropped. With all 36 available and reset 0xFFFFFE the result
    // is 0xFFF000001.
    return avail & ((0xFFFull << 24) | (~reset & 0xFFFFFF));
}

uint64_t linux_read_csr(uint64_t address)
{
    return load<uint64_t>(address);
}
void linux_write_csr(uint64_t address, uint64_t value)
{
    store<uint64_t>(address, value);
}
uint32_t linux_read_csr32(uint64_t address)
{
    return load<uint32_t>(address);
}
void linux_write_csr32(uint64_t address, uint32_t value)
{
    store<uint32_t>(address, value);
}

} // namespace

// The four null entries have no counterpart here and must be tested before a call.
const remote_protocol_ops remote_linux_ops = {
    .open = linux_open,
    .close = linux_close,
    .read_mem = linux_read_mem,
    .write_mem = linux_write_mem,
    .get_model = linux_get_model,
    .start_cores = linux_start_cores,
    .stop_cores = linux_stop_cores,
    .get_running_cores = linux_get_running_cores,
    .set_secure = nullptr,
    .lock = razu_remote_default_lock,
    .unlock = razu_remote_default_unlock,
    .reset = nullptr,
    .mem_access_ok = nullptr,
    .get_bootcmd_address = nullptr,
    .read_csr = linux_read_csr,
    .write_csr = linux_write_csr,
    .read_csr32 = linux_read_csr32,
    .write_csr32 = linux_write_csr32,
};
