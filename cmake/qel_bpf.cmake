# BPF programs, compiled with clang into objects with BTF and CO-RE relocations.
#
# qel_bpf_object(OUT SRC [INCLUDES dir...] [DEPENDS file...] [DEFINES -DNAME=VALUE...])
#   Compiles SRC (relative to the calling folder) into the object OUT, debug sections stripped.
#   DEPENDS names the headers SRC includes, so that a change to one rebuilds the object.

find_program(QEL_BPF_CLANG NAMES clang clang-14 REQUIRED)
find_program(QEL_LLVM_STRIP NAMES llvm-strip llvm-strip-14 REQUIRED)

# -g gives the object its BTF and CO-RE records. -mcpu=v3 compares 32-bit values in place, so the
# verifier sees the range checks on the very register the program returns.
set(QEL_BPF_CFLAGS -g -O2 -target bpfel -mcpu=v3 -D__TARGET_ARCH_x86 -Wall -Werror)

function(qel_bpf_object out src)
  cmake_parse_arguments(B "" "" "INCLUDES;DEPENDS;DEFINES" ${ARGN})
  list(TRANSFORM B_INCLUDES PREPEND -I OUTPUT_VARIABLE incflags)
  add_custom_command(OUTPUT ${out}
    COMMAND ${QEL_BPF_CLANG} ${QEL_BPF_CFLAGS} ${B_DEFINES} ${incflags}
            -c ${CMAKE_CURRENT_SOURCE_DIR}/${src} -o ${out}.tmp
    COMMAND ${QEL_LLVM_STRIP} -g ${out}.tmp -o ${out}
    COMMAND ${CMAKE_COMMAND} -E rm -f ${out}.tmp
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${src} ${B_DEPENDS}
    COMMENT "BPF ${src}"
    VERBATIM)
endfunction()
