# Shared build helpers: unit tests, sanitizers, benchmarks. The kernel-module, BPF and fuzz
# rules are in qel_kbuild.cmake, qel_bpf.cmake and qel_fuzz.cmake, each described at its top.

find_package(PkgConfig REQUIRED)
find_package(GTest REQUIRED)
# The tests run with Debian's python3, where install-deps puts pytest; a python3 of one's own
# earlier on PATH (pyenv, venv) usually lacks it.
if(NOT Python3_EXECUTABLE AND EXISTS /usr/bin/python3)
  set(Python3_EXECUTABLE /usr/bin/python3)
endif()
find_package(Python3 REQUIRED COMPONENTS Interpreter)

# Unit tests and the simulator are built with AddressSanitizer and UBSan; deliverables are not.
option(QEL_SANITIZE "Build unit tests and the simulator with ASan and UBSan" ON)
set(QEL_SANITIZE_FLAGS -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)

# Deliverables link the C++ runtime statically, so that ldd shows only the libraries they name.
set(QEL_STATIC_CXX_RUNTIME -static-libstdc++ -static-libgcc)

function(qel_sanitize target)
  if(QEL_SANITIZE)
    target_compile_options(${target} PRIVATE ${QEL_SANITIZE_FLAGS})
    target_link_options(${target} PRIVATE ${QEL_SANITIZE_FLAGS})
  endif()
endfunction()

# qel_add_gtest(NAME SOURCES src... [LIBS lib...] [INCLUDES dir...])
# A GoogleTest binary built with the sanitizers and registered with ctest under NAME.
function(qel_add_gtest name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;INCLUDES" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_include_directories(${name} PRIVATE ${T_INCLUDES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  qel_sanitize(${name})
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "QEL_SOURCE_DIR=${CMAKE_SOURCE_DIR};QEL_BUILD_DIR=${CMAKE_BINARY_DIR}")
endfunction()

# qel_add_bench(COMMAND...): one step of 'make bench'.
function(qel_add_bench)
  set_property(GLOBAL APPEND PROPERTY QEL_BENCH_COMMANDS COMMAND ${ARGN})
endfunction()

include(qel_kbuild)
include(qel_bpf)
include(qel_fuzz)
