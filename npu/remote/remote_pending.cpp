// The PCIE and GDB protocols are not built yet: until their own files replace this one, their
// tables are empty, so choosing them gives a failed open.
#include "razu_remote.h"

const remote_protocol_ops remote_pcie_ops = {};
const remote_protocol_ops remote_gdb_ops = {};
