// Loading plt db and mockup files (lines of key=value) into the platform database.
#pragma once

#include "qelbsp.h"

// slot 0: plain mode, every line set as written. 'A' to 'D': a plug-in module's file.
int load_plt_db_file(qel_plt_handle *h, const char *path, char slot);

// Builds the database from the hardware; -1 with errno on failure.
int probe_and_create_plt_db(qel_plt_handle *h);
