// Serial GPIO: these boards have none. The calls stay for callers written for boards that do,
// and report that the pins are not supported.

#include <cerrno>

#include "bus_util.h"
#include "plt_internal.h"

extern "C" {

QEL_EXPORT qel_sgpio_handle *qel_sgpio_open(int)
{
    return nullptr;
}

QEL_EXPORT void qel_sgpio_close(qel_sgpio_handle *) {}

QEL_EXPORT int qel_sgpio_read_pin(qel_sgpio_handle *, int, int *)
{
    return qel::fail_with(EOPNOTSUPP);
}

QEL_EXPORT int qel_sgpio_write_pin(qel_sgpio_handle *, int, int)
{
    return qel::fail_with(EOPNOTSUPP);
}

QEL_EXPORT int qel_sgpio_write_pins(qel_sgpio_handle *, uint32_t, uint32_t)
{
    return qel::fail_with(EOPNOTSUPP);
}

} // extern "C"
