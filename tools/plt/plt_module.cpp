// The module mode of the loader: a plug-in module's plt db file, line by line.
// It needs the module's numbering state; until that is in place it fails and says so through
// errno.

#include <cerrno>

#include "plt_load.h"

int load_plt_db_module_line(qel_plt_handle *h, char slot, char *key, char *value)
{
    errno = ENOSYS;
    return -1;
}
