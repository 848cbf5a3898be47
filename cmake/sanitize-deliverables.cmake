# The sanitized pass of 'make check': a second build tree (build/asan) configured with
# QEL_SANITIZE_DELIVERABLES=ON builds every dynamic program and library outside sim/, tests/
# and bench/ (and test folders) with ASan and UBSan as well, as the simulator and the tests
# already are; programs linked -static stay as they are. The target e2e-programs builds what
# the end-to-end tests run: every program and library, without the unit tests, the kernel
# modules and the fuzz targets.

option(QEL_SANITIZE_DELIVERABLES "Build the dynamic deliverables with ASan and UBSan too" OFF)

function(_qel_targets_below dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    _qel_targets_below(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# Called at the end of the top-level CMakeLists.txt, once every target exists.
function(qel_sanitize_deliverables)
  if(NOT QEL_SANITIZE_DELIVERABLES)
    return()
  endif()
  _qel_targets_below(${CMAKE_SOURCE_DIR} targets)
  set(programs)
  foreach(t ${targets})
    get_target_property(type ${t} TYPE)
    if(NOT type MATCHES "^(EXECUTABLE|SHARED_LIBRARY|MODULE_LIBRARY|STATIC_LIBRARY)$")
      continue()
    endif()
    get_target_property(libs ${t} LINK_LIBRARIES)
    if(NOT type STREQUAL STATIC_LIBRARY AND NOT "GTest::gtest" IN_LIST libs)
      list(APPEND programs ${t})
    endif()
    get_target_property(dir ${t} SOURCE_DIR)
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${dir})
    get_target_property(link ${t} LINK_OPTIONS)
    get_target_property(compile ${t} COMPILE_OPTIONS)
    if(rel MATCHES "^(sim|tests|bench)(/|$)" OR "-static" IN_LIST link
       OR "-fsanitize=address,undefined" IN_LIST compile)
      continue()
    endif()
    set_property(TARGET ${t} APPEND PROPERTY COMPILE_OPTIONS ${QEL_SANITIZE_FLAGS})
    if(type STREQUAL STATIC_LIBRARY)
      # Whatever links the library links the sanitizer runtimes too.
      set_property(TARGET ${t} APPEND PROPERTY INTERFACE_LINK_OPTIONS ${QEL_SANITIZE_FLAGS})
    else()
      set_property(TARGET ${t} APPEND PROPERTY LINK_OPTIONS ${QEL_SANITIZE_FLAGS})
    endif()
    message(STATUS "sanitized: ${t}")
  endforeach()
  add_custom_target(e2e-programs)
  add_dependencies(e2e-programs ${programs})
endfunction()
