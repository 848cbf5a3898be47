// Small helpers shared by the board tools: owners of the library's handles, and look-ups of
// the board's own keys by a formatted name ("phy%d.type").
#pragma once

#include <cstdarg>
#include <cstdio>

#include "qel/raii.h"
#include "qelbsp.h"

namespace board
{

using plt_ptr = qel::handle_ptr<qel_plt_handle, qel_plt_close>;
using i2c_ptr = qel::handle_ptr<qel_i2c_handle, qel_i2c_close>;
using sff_ptr = qel::handle_ptr<qel_sff_handle, qel_sff_close>;
using sff_select_ptr = qel::handle_ptr<qel_sff_select_handle, qel_sff_select_close>;

// Room for any key the tools form.
constexpr size_t KEY_LEN = 128;

// qel_plt_me_get of the key formed from fmt: "phy%d.type" finds "npu0.phy3.type".
__attribute__((format(printf, 2, 3))) inline const char *me_getf(qel_plt_handle *db,
                                                                 const char *fmt, ...)
{
    char key[KEY_LEN];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(key, sizeof(key), fmt, ap);
    va_end(ap);
    return qel_plt_me_get(db, key);
}

} // namespace board
