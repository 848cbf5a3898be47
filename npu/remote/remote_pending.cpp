// The GDB protocol is not built yet: until its own file replaces this one, its table is
// empty, so choosing it gives a failed open.
#include "razu_remote.h"

const remote_protocol_ops remote_gdb_ops = {};
