// The breakout marker directory, shared by the library's marker calls and the database builder.
#pragma once

// Opens the marker directory one component at a time without following a link: /tmp is
// world-writable, and a link planted in place of /tmp/persistent or of the directory itself
// must not steer markers, or their removal, into another directory. A descriptor, or -1 with
// errno (ENOENT when the directory is missing, ELOOP for a link).
int plt_open_breakout_dir();
