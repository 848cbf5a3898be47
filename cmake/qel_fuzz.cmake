# libFuzzer targets. They are built with clang (the rest of the tree uses g++) straight from the
# sources they exercise, and ctest runs each briefly on its seed corpus.
#
# qel_add_fuzz(NAME SOURCES src... [INCLUDES dir...])
#   Builds NAME_fuzz.cpp of the calling folder with the code under test (SOURCES) into
#   build/tests/NAME_fuzz and registers ctest fuzz/NAME, which runs it for QEL_FUZZ_SECONDS on
#   the seed corpus corpus/NAME/ of the calling folder. The headers in and below the INCLUDES
#   folders are dependencies of the target.
#
# Without clang++ no fuzz target is built, and configure says so.

find_program(QEL_CLANGXX clang++)
if(NOT QEL_CLANGXX)
  message(WARNING "clang++ not found: fuzz targets are not built")
endif()
set(QEL_FUZZ_SECONDS 15 CACHE STRING "How long ctest runs each fuzz target")

function(qel_add_fuzz name)
  if(NOT QEL_CLANGXX)
    return()
  endif()
  cmake_parse_arguments(F "" "" "SOURCES;INCLUDES" ${ARGN})
  set(exe ${CMAKE_BINARY_DIR}/tests/${name}_fuzz)
  set(srcs ${CMAKE_CURRENT_SOURCE_DIR}/${name}_fuzz.cpp ${F_SOURCES})
  set(headers)
  foreach(dir ${F_INCLUDES})
    file(GLOB_RECURSE h CONFIGURE_DEPENDS ${dir}/*.h)
    list(APPEND headers ${h})
  endforeach()
  list(TRANSFORM F_INCLUDES PREPEND -I OUTPUT_VARIABLE incflags)
  add_custom_command(OUTPUT ${exe}
    COMMAND ${QEL_CLANGXX} -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined
            -fno-sanitize-recover=undefined ${incflags} ${srcs} -o ${exe}
    DEPENDS ${srcs} ${headers}
    COMMENT "Building fuzz target ${name}" VERBATIM)
  add_custom_target(${name}_fuzz ALL DEPENDS ${exe})
  set(work ${CMAKE_CURRENT_BINARY_DIR}/${name})
  add_test(NAME fuzz/${name}
    COMMAND sh -c "rm -rf \"$1\" && mkdir -p \"$1/corpus\" \"$1/tmp\" && cd \"$1\" && TMPDIR=\"$1/tmp\" exec \"$2\" corpus \"$3\" -max_total_time=$4 -timeout=10 -print_final_stats=1"
            sh ${work} ${exe} ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${name} ${QEL_FUZZ_SECONDS})
endfunction()
