// Marks the library's exported calls (the sources build with hidden visibility and the version
// script qelbsp.map lists the exported names); everything else stays inside the library.
#pragma once

#define QEL_EXPORT __attribute__((visibility("default")))
