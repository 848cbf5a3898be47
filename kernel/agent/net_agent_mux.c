// SPDX-License-Identifier: GPL-2.0
/* net_agent with the aggregation master: the same source, built with NWA_MUX_BOND. */
#define NWA_MUX_BOND
#include "net_agent.c"
