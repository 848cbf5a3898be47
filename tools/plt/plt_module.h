// The module mode of the loader: a plug-in module's plt db file holds templates whose leading
// fix-up code inserts a piece of the module's numbering state.
#pragma once

#include <cstdint>

#include "qelbsp.h"

struct module_fixup_state {
    int32_t next_phy;
    int32_t next_eth;
    int32_t next_bp;
    int32_t port_major;
    int32_t port_minor;
    int32_t lane_step;
    int32_t value_e;
    int32_t slot_letter;
    int32_t count_g;
    int32_t value_k;
    int32_t polarity_lane;
    uint8_t mac_base[6];
    int32_t mac_pool_size;
    int32_t value_l;
    int32_t pair_i[2];
    int32_t pair_m[2];
    int32_t polarity_a[8];
    int32_t polarity_b[8];
    int32_t value_q;
    int32_t count_r;
    int32_t group_lanes;
    int32_t group_count;
    int32_t match_u;
    int32_t value_v;
};

// Every fixed-up key or value fits in this many bytes.
constexpr int FIXUP_LEN = 128;

// The initial record for a module in slot of a base board of part partno; nullptr when that
// combination has none.
const module_fixup_state *module_fixup_record(const char *partno, char slot);

// Sets up the state of one module load before its first line; -1 after the message.
int module_fixup_init(qel_plt_handle *h, char slot, module_fixup_state *st);

// One key or value of a module file as database text (at most FIXUP_LEN - 1 characters);
// may change the state.
int phymod_fix_line(module_fixup_state *st, const char *field, char out[FIXUP_LEN]);

// Fixes up the key, then the value, and sets the result under the own-device prefix; nothing
// is set when either comes out empty.
int plt_module_set(qel_plt_handle *h, const char *key, const char *value, module_fixup_state *st);
