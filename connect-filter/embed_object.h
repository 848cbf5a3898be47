// Places a file's bytes, read at build time, in the program's read-only data
// as NAME[] up to NAME_end[].
#pragma once

#define EMBED_OBJECT(name, path)                                                                   \
    __asm__(".section .rodata\n"                                                                   \
            ".balign 8\n"                                                                          \
            ".global " #name "\n" #name ":\n"                                                      \
            ".incbin \"" path "\"\n"                                                               \
            ".global " #name "_end\n" #name "_end:\n"                                              \
            ".previous\n");                                                                        \
    extern "C" const unsigned char name[];                                                         \
    extern "C" const unsigned char name##_end[]
