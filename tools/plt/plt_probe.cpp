// The hardware probe of the database builder and the module mode of the loader.
// Both need the board's buses; until they are in place they fail and say so through errno.

#include <cerrno>

#include "plt_load.h"

int probe_and_create_plt_db(qel_plt_handle *h)
{
    errno = ENOSYS;
    return -1;
}

int load_plt_db_module_line(qel_plt_handle *h, char slot, char *key, char *value)
{
    errno = ENOSYS;
    return -1;
}
