# Helpers that keep every folder's CMakeLists to a few lines.
#
#   brenvik_library(<name> SOURCES a.cpp b.cpp DEPS core elog PKG sdl2)
#   brenvik_test(<name> SOURCES t.cpp DEPS <lib> [LABELS window])
#
# Every library is static, includes from src/ (so headers are included as
# "core/format.h", "git/repo.h"), and links its dependencies publicly so the
# one-way layering in ARCHITECTURE.md is visible in the link lines.

function(brenvik_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;PKG" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${A_DEPS} Threads::Threads)
  foreach(pkg ${A_PKG})
    string(MAKE_C_IDENTIFIER "PKG_${pkg}" var)
    if(NOT TARGET PkgConfig::${var})
      pkg_check_modules(${var} REQUIRED IMPORTED_TARGET GLOBAL ${pkg})
    endif()
    target_link_libraries(${name} PUBLIC PkgConfig::${var})
  endforeach()
endfunction()

function(brenvik_test name)
  cmake_parse_arguments(A "" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS} testkit GTest::gtest GTest::gmock GTest::gtest_main)
  # A guard against a test that hangs, not a measure of speed: the suite runs
  # sanitized, and on a busy machine a heavy test takes many times as long.
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 1200)
  endif()
  set(props TIMEOUT ${A_TIMEOUT})
  if(A_LABELS)
    list(APPEND props LABELS "${A_LABELS}")
  endif()
  # Listing the tests starts the sanitized binary, which takes seconds on a
  # busy machine: the limit only guards against one that hangs.
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 300 PROPERTIES ${props})
endfunction()

function(brenvik_benchmark name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/bench/common)
  if(TARGET benchmark::benchmark)
    target_link_libraries(${name} PRIVATE benchmark::benchmark)
  endif()
endfunction()
