// The steps of the builder's probe, one group per source file; each returns a negative value
// (with errno set) when the probe must fail, after printing its own message.
#pragma once

#include <cstdint>

#include "qelbsp.h"

// Every key, path and command the probe builds fits in this many bytes.
constexpr int PLT_NAME_LEN = 128;

// Where the boards' plt db files are installed.
#define PLT_DB_DIR "/opt/tovrak/plt"

// plt_vpd.cpp: the base board's VPD and the board's plt db file.
qel_plt_handle *read_vpd_image(qel_eeprom_handle *eeprom, uint8_t image[256]);
int find_base_board_vpd(qel_plt_handle *h);
// The part number (checked) and revision that the VPD of the base board (slot 0) or of the
// module in a slot gave; -1 after the message when either is missing or malformed. caller
// names the step in the message of a key that does not fit.
int vpd_partno_revision(qel_plt_handle *h, const char *caller, char slot, const char **partno,
                        int *revision);
int find_and_load_db_file(qel_plt_handle *h, char slot);
// The revision of a listed plt db file name, or -1 when the name is not one of the board's.
int plt_db_name_revision(const char *name, const char *partno, const char *cls);

// plt_mac.cpp: MAC pool indices to addresses, and the CPU's share of the pool.
void mac_add(const uint8_t base[6], uint32_t index, uint8_t out[6]);
int assign_eth_mac(qel_plt_handle *h, int eth, const uint8_t base[6], int pool_size);
int assign_pool_macs(qel_plt_handle *h);
int assign_cpu_macs(qel_plt_handle *h);

// plt_breakout.cpp: the breakout marker directory and the markers in it.
int prepare_breakout_dir(qel_plt_handle *h);
int apply_breakout_markers(qel_plt_handle *h);

// plt_slots.cpp: plug-in slots, their presence and their modules.
int probe_slot_presence(qel_plt_handle *h);
int probe_slot_modules(qel_plt_handle *h);

// plt_qlm.cpp: the NPU's QLM modes against the port layout.
// Writes the two-line configuration of word (0x11, 0x14, 0x41 or 0x44) and flashes it.
int write_qlm_config(unsigned word);
int update_qlm_modes(qel_plt_handle *h);

// plt_txconfig.cpp: SerDes TX settings of the module ports without a PHY chip.
constexpr int TXCONFIG_GROUPS = 32;
using txconfig_table = int[TXCONFIG_GROUPS][5];
int load_txconfig_file(const char *path, txconfig_table &t);
int find_and_load_txconfig_file(qel_plt_handle *h, txconfig_table &t, bool *loaded);
int load_txconfig(qel_plt_handle *h);
