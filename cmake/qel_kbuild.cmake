# Kernel modules, built by Kbuild against every installed header set of the kernels we support
# (Debian's 6.1 and 6.12 bracket the target 6.6), warnings as errors.
#
# Adding a module is one call in the CMakeLists.txt of the folder that holds it (and, for a new
# top-level folder, one line in the top CMakeLists.txt):
#
#   qel_add_kmod(NAME pport DIR ${CMAKE_CURRENT_SOURCE_DIR}/pport MODULES phys_port
#                SYMBOLS facility INCLUDES ${CMAKE_CURRENT_SOURCE_DIR}/include)
#   qel_add_modinfo_test(pport phys_port ${CMAKE_CURRENT_SOURCE_DIR}/pport/modinfo.expected)
#
# qel_add_kmod(NAME id DIR dir MODULES mod... [SYMBOLS id...] [INCLUDES dir...])
#   Builds the Kbuild folder DIR once per kernel into build/kmod/<version>/<id>/. MODULES are
#   the .ko files its Kbuild file produces; SYMBOLS the ids of other qel_add_kmod folders whose
#   exports it uses (their Module.symvers is passed, and they are built first). The Kbuild file
#   adds $(addprefix -I,$(QEL_KINC)): kernel/include (the facility API and compat.h) and the
#   INCLUDES. Its C files, headers and Kbuild file, and the headers of kernel/include and of the
#   INCLUDES, are the dependencies. The test VM takes every .ko under build/kmod/<version>/.
#
# qel_add_modinfo_test(id module expected)
#   ctest kmod/modinfo/<module>/<series>: the module information of MODULE (built by
#   qel_add_kmod id) against EXPECTED, lines "field: value" as modinfo -F prints them.
#
# With no header set installed no module is built, and configure says so.

file(GLOB QEL_KERNEL_HEADERS LIST_DIRECTORIES true
  /usr/src/linux-headers-6.1.*-amd64 /usr/src/linux-headers-6.12.*-amd64)
if(NOT QEL_KERNEL_HEADERS)
  message(WARNING "no kernel headers found: kernel modules are not built (run scripts/install-deps)")
endif()
set(QEL_KINC ${CMAKE_SOURCE_DIR}/kernel/include)

function(qel_add_kmod)
  cmake_parse_arguments(K "" "NAME;DIR" "MODULES;SYMBOLS;INCLUDES" ${ARGN})
  if(NOT K_NAME OR NOT K_DIR OR NOT K_MODULES)
    message(FATAL_ERROR "qel_add_kmod: NAME, DIR and MODULES are required")
  endif()
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${K_DIR}/*.c ${K_DIR}/*.h ${K_DIR}/Kbuild)
  set(incs)
  foreach(dir ${QEL_KINC} ${K_INCLUDES})
    file(GLOB h CONFIGURE_DEPENDS ${dir}/*.h)
    list(APPEND incs ${h})
  endforeach()
  string(REPLACE ";" " " inclist "${QEL_KINC};${K_INCLUDES}")
  foreach(hdr ${QEL_KERNEL_HEADERS})
    string(REGEX REPLACE "^.*/linux-headers-" "" ver ${hdr})
    set(out ${CMAKE_BINARY_DIR}/kmod/${ver}/${K_NAME})
    list(TRANSFORM K_MODULES PREPEND ${out}/ OUTPUT_VARIABLE kos)
    list(TRANSFORM kos APPEND .ko)
    set(syms)
    foreach(s ${K_SYMBOLS})
      list(APPEND syms ${CMAKE_BINARY_DIR}/kmod/${ver}/${s}/Module.symvers)
    endforeach()
    string(REPLACE ";" " " symlist "${syms}")
    add_custom_command(OUTPUT ${kos} ${out}/Module.symvers
      COMMAND ${CMAKE_COMMAND} -E rm -rf ${out}
      COMMAND ${CMAKE_COMMAND} -E copy_directory ${K_DIR} ${out}
      COMMAND make -s -C ${hdr} M=${out} "QEL_KINC=${inclist}" "KBUILD_EXTRA_SYMBOLS=${symlist}" modules
      DEPENDS ${srcs} ${incs} ${syms}
      COMMENT "Kbuild ${K_NAME} for ${ver}"
      VERBATIM)
    add_custom_target(kmod-${K_NAME}-${ver} ALL DEPENDS ${kos})
  endforeach()
endfunction()

function(qel_add_modinfo_test id module expected)
  foreach(hdr ${QEL_KERNEL_HEADERS})
    string(REGEX REPLACE "^.*/linux-headers-" "" ver ${hdr})
    string(REGEX MATCH "^[0-9]+\\.[0-9]+" series ${ver})
    add_test(NAME kmod/modinfo/${module}/${series}
      COMMAND ${CMAKE_SOURCE_DIR}/kernel/check-modinfo
              ${CMAKE_BINARY_DIR}/kmod/${ver}/${id}/${module}.ko ${expected})
  endforeach()
endfunction()
