// Single 16-, 32- and 64-bit registers at physical addresses, through "/dev/mem". Every access
// maps the one page that holds its address, makes exactly one load or store of its width there,
// and unmaps the page again, so no state is kept between accesses.

#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "bus_util.h"
#include "plt_internal.h"

extern "C" {
QEL_EXPORT int devmem = -1;
}

namespace
{

// One access of T at paddr. An address that is not aligned to the width (and could cross the
// end of its page) is refused before anything is mapped.
template <typename T> int csr_access(uint64_t paddr, T *read_into, T value)
{
    if (paddr % sizeof(T) != 0)
        return qel::fail_with(EINVAL);
    void *page;
    void *p = map_reg_pa_to_va(paddr, &page);
    if (p == MAP_FAILED)
        return -1;
    volatile T *reg = static_cast<volatile T *>(p);
    if (read_into)
        *read_into = *reg;
    else
        *reg = value;
    unmap_va(page);
    return 0;
}

} // namespace

extern "C" {

QEL_EXPORT int qel_reg_init(void)
{
    if (devmem >= 0)
        return 0;
    devmem = open("/dev/mem", O_RDWR | O_SYNC | O_CLOEXEC);
    return devmem < 0 ? 1 : 0;
}

QEL_EXPORT int qel_reg_close(void)
{
    int r = close(devmem);
    devmem = -1;
    return r;
}

QEL_EXPORT void *map_reg_pa_to_va(uint64_t paddr, void **page)
{
    if (!page || paddr > uint64_t(INT64_MAX)) {
        errno = EINVAL;
        return MAP_FAILED;
    }
    uint64_t size = uint64_t(getpagesize());
    uint64_t offset = paddr % size;
    void *m =
        mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, devmem, off_t(paddr - offset));
    if (m == MAP_FAILED)
        return MAP_FAILED;
    *page = m;
    return static_cast<uint8_t *>(m) + offset;
}

QEL_EXPORT int unmap_va(void *page)
{
    return munmap(page, size_t(getpagesize()));
}

QEL_EXPORT int tx_csr_read8_by_paddr(uint64_t paddr, uint64_t *value)
{
    return value ? csr_access<uint64_t>(paddr, value, 0) : qel::fail_with(EINVAL);
}

QEL_EXPORT int tx_csr_read4_by_paddr(uint64_t paddr, uint32_t *value)
{
    return value ? csr_access<uint32_t>(paddr, value, 0) : qel::fail_with(EINVAL);
}

QEL_EXPORT int tx_csr_read2_by_paddr(uint64_t paddr, uint16_t *value)
{
    return value ? csr_access<uint16_t>(paddr, value, 0) : qel::fail_with(EINVAL);
}

QEL_EXPORT int tx_csr_write8_by_paddr(uint64_t paddr, uint64_t value)
{
    return csr_access<uint64_t>(paddr, nullptr, value);
}

QEL_EXPORT int tx_csr_write4_by_paddr(uint64_t paddr, uint32_t value)
{
    return csr_access<uint32_t>(paddr, nullptr, value);
}

QEL_EXPORT int tx_csr_write2_by_paddr(uint64_t paddr, uint16_t value)
{
    return csr_access<uint16_t>(paddr, nullptr, value);
}

} // extern "C"
