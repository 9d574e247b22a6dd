# Helpers that give every library, test, benchmark and fuzz target the same
# flags. A library's CMakeLists.txt lists what it links to: that list is the
# layering, checked in review against docs/architecture.md.

set(KVT_WARNINGS -Wall -Wextra)
if(KVT_WERROR)
  list(APPEND KVT_WARNINGS -Werror)
endif()

if(CMAKE_BUILD_TYPE STREQUAL "Release")
  set(CMAKE_CXX_FLAGS_RELEASE "-O2 -DNDEBUG")
  set(CMAKE_C_FLAGS_RELEASE "-O2 -DNDEBUG")
endif()

if(KVT_SANITIZE)
  set(_kvt_san -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_compile_options(-O1 -g1 ${_kvt_san})
  add_link_options(${_kvt_san})
endif()

# The gold linker where the toolchain has it: the checked builds link about
# a hundred large test, benchmark and fuzz binaries, which gold links with
# about a third less work than the default linker.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=gold KVT_HAVE_GOLD)
if(KVT_HAVE_GOLD)
  add_link_options(-fuse-ld=gold)
endif()

# ThreadSanitizer build: tools/test builds and runs only the tests labelled
# "tsan" in it (the lock tests), which keeps it small.
option(KVT_TSAN "Build with ThreadSanitizer (excludes KVT_SANITIZE and KVT_FUZZ)" OFF)
if(KVT_TSAN)
  if(KVT_SANITIZE OR KVT_FUZZ)
    message(FATAL_ERROR "KVT_TSAN cannot be combined with KVT_SANITIZE or KVT_FUZZ")
  endif()
  set(_kvt_tsan -fsanitize=thread -fno-omit-frame-pointer)
  add_compile_options(-O1 -g1 ${_kvt_tsan})
  add_link_options(${_kvt_tsan})
endif()

# Checked builds (sanitizers): the libraries and the shared test helpers at
# -O1 so the tests run fast; the code of the tests, benchmarks and fuzz
# replays themselves at -O0 (KVT_TEST_CODE_OPTIONS), which compiles
# GoogleTest bodies about four times faster than -O1 and checks every
# access the sanitizers instrument. -g1 keeps the line tables and inlined
# frames the sanitizer reports print (function, file and line of every
# frame) and drops the descriptions of variables and types, which cuts
# compile and link work by a third or more.
set(KVT_TEST_CODE_OPTIONS)
if(KVT_SANITIZE OR KVT_TSAN)
  set(CMAKE_CXX_FLAGS_DEBUG "")
  set(CMAKE_C_FLAGS_DEBUG "")
  set(KVT_TEST_CODE_OPTIONS -O0)
endif()

if(KVT_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "KVT_FUZZ needs clang (tools/fuzz sets it)")
  endif()
  add_compile_options(-g -O1 -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# Thread-safety check (clang only): tools/test checks the libraries whose
# members carry lock annotations (thread_annotations.h) with clang's
# -Wthread-safety as errors. The analysis runs in the front end, so those
# libraries become object libraries compiled with -fsyntax-only: building
# one of them parses and analyses its sources and writes no object, and the
# libraries below it are not compiled at all. Nothing is linked or run.
option(KVT_THREAD_SAFETY "Check lock annotations with clang -Wthread-safety -Werror" OFF)
set(KVT_THREAD_SAFETY_TARGETS kvt_foundation kvt_storage kvt_tables)
if(KVT_THREAD_SAFETY AND NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "KVT_THREAD_SAFETY needs clang (tools/test sets it)")
endif()

# Precompiled headers: the standard headers most sources include, parsed
# once per build instead of once per source (about a third of the compile
# time of a typical engine source). Targets below app/ share one set of
# flags and so one precompiled header per kind of target; app/ compiles
# with Qt's -fPIC, which a shared header does not match. A target that
# shares one must keep the flags of the target that builds it (definitions
# the headers do not read are fine): otherwise the compiler reports the
# header invalid, an error under -Werror. Every source still includes what
# it uses; the thread-safety check compiles without them.
set(KVT_PCH_STD_HEADERS <algorithm> <array> <atomic> <chrono> <cstdint> <cstring> <functional>
    <map> <memory> <mutex> <optional> <set> <string> <string_view> <utility> <vector>)

# kvt_share_pch(target pch_target): target uses pch_target's precompiled
# header when it is a target below app/.
function(kvt_share_pch target pch_target)
  string(FIND "${CMAKE_CURRENT_SOURCE_DIR}/" "${PROJECT_SOURCE_DIR}/app/" _in_app)
  if(TARGET ${pch_target} AND NOT _in_app EQUAL 0)
    target_precompile_headers(${target} REUSE_FROM ${pch_target})
  endif()
endfunction()

if(NOT KVT_THREAD_SAFETY AND NOT TARGET kvt_library_pch)
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/kvt_library_pch.cpp
       CONTENT "// Carries the precompiled standard headers of the libraries.\n")
  add_library(kvt_library_pch OBJECT ${CMAKE_BINARY_DIR}/kvt_library_pch.cpp)
  target_compile_options(kvt_library_pch PRIVATE ${KVT_WARNINGS})
  target_precompile_headers(kvt_library_pch PRIVATE ${KVT_PCH_STD_HEADERS})
endif()

# Unity builds: each library compiles its sources in batches, one
# translation unit per batch, so the engine's headers are parsed once per
# batch instead of once per source, and the templates and inline functions
# the sources share are generated once per batch. Sources of one library
# therefore must not define two file-local names alike; a using-directive
# at namespace scope reaches the sources after it in the batch too.
# NO_UNITY keeps a library's sources apart.
# The thread-safety check compiles every source apart: clang's unused
# private field warning sees a class's whole definition in a batch.
option(KVT_UNITY "Compile each library's sources in batches" ON)
set(KVT_UNITY_BATCH 8)
# Test binaries compile in batches too: their time goes into parsing
# GoogleTest and the engine's headers, which a batch parses once. Each test
# source keeps its own names apart by wrapping its code in a namespace named
# after the file (README, "Adding a test").
set(KVT_TEST_UNITY_BATCH 8 CACHE STRING "Test sources per unity batch")

# kvt_library(name SOURCES ... [DEPS ...] [PRIVATE_DEPS ...] [NO_UNITY])
function(kvt_library name)
  cmake_parse_arguments(A "NO_UNITY" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  if(KVT_THREAD_SAFETY AND name IN_LIST KVT_THREAD_SAFETY_TARGETS)
    add_library(${name} OBJECT ${A_SOURCES})
    target_compile_options(${name} PRIVATE -Wthread-safety -Werror -fsyntax-only)
  else()
    add_library(${name} STATIC ${A_SOURCES})
  endif()
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${KVT_WARNINGS})
  target_link_libraries(${name} PUBLIC ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS})
  kvt_share_pch(${name} kvt_library_pch)
  if(KVT_UNITY AND NOT A_NO_UNITY AND NOT KVT_THREAD_SAFETY)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON
                          UNITY_BUILD_BATCH_SIZE ${KVT_UNITY_BATCH})
  endif()
endfunction()

# kvt_test_support(name SOURCES ... DEPS ...): helpers that several test
# binaries and fuzz targets share (verifiers, harnesses), compiled once into
# a static library instead of once per binary that lists them. No
# GoogleTest: the fuzz build links them too.
function(kvt_test_support name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_compile_options(${name} PRIVATE ${KVT_WARNINGS})
  target_link_libraries(${name} PUBLIC ${A_DEPS})
  kvt_share_pch(${name} kvt_library_pch)
endfunction()

# The test binaries' precompiled header: GoogleTest, GoogleMock and the
# standard headers, with the flags of test code.
if(KVT_TESTS AND NOT TARGET kvt_gtest_pch)
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/kvt_gtest_pch.cpp
       CONTENT "// Carries the precompiled headers of the test binaries.\n")
  add_library(kvt_gtest_pch OBJECT ${CMAKE_BINARY_DIR}/kvt_gtest_pch.cpp)
  target_compile_options(kvt_gtest_pch PRIVATE ${KVT_WARNINGS} ${KVT_TEST_CODE_OPTIONS})
  target_link_libraries(kvt_gtest_pch PRIVATE GTest::gtest GTest::gmock)
  target_precompile_headers(kvt_gtest_pch PRIVATE <gtest/gtest.h> <gmock/gmock.h>
                            ${KVT_PCH_STD_HEADERS})
endif()

# Builds every test binary labelled "tsan" and nothing else.
if(NOT TARGET kvt_tsan_tests)
  add_custom_target(kvt_tsan_tests)
endif()

# kvt_test(name SOURCES ... DEPS ... [LABELS ...]): one GoogleTest binary per
# library, registered with CTest and given the labels (ctest -L picks them:
# "tsan" marks the tests the ThreadSanitizer build runs).
#
# The binary is registered as shards: CTest entry <name>.<i>of<n> runs the
# i-th of n parts of its tests in one process (GoogleTest's sharding by
# GTEST_TOTAL_SHARDS and GTEST_SHARD_INDEX), one shard per two test sources.
# Starting a sanitizer process costs far more than most tests, so a process
# per test would spend most of a run starting processes; shards still let
# CTest spread a binary over the cores. A failing shard's output names each
# failed test; run one test with the binary's --gtest_filter. With
# KVT_CTEST_PER_TEST each test is its own CTest entry instead.
option(KVT_CTEST_PER_TEST "Register every GoogleTest test as its own CTest entry" OFF)
function(kvt_test name)
  if(NOT KVT_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_compile_options(${name} PRIVATE ${KVT_WARNINGS} ${KVT_TEST_CODE_OPTIONS})
  target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  kvt_share_pch(${name} kvt_gtest_pch)
  if(KVT_UNITY)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON
                          UNITY_BUILD_BATCH_SIZE ${KVT_TEST_UNITY_BATCH})
  endif()
  set(_props)
  if(A_LABELS)
    set(_props PROPERTIES LABELS "${A_LABELS}")
  endif()
  if("tsan" IN_LIST A_LABELS)
    add_dependencies(kvt_tsan_tests ${name})
  endif()
  if(KVT_CTEST_PER_TEST)
    gtest_discover_tests(${name} TEST_PREFIX "${name}." DISCOVERY_MODE PRE_TEST
                         DISCOVERY_TIMEOUT 60 ${_props})
    return()
  endif()
  list(LENGTH A_SOURCES _count)
  math(EXPR _shards "(${_count} + 1) / 2")
  math(EXPR _last "${_shards} - 1")
  foreach(_i RANGE ${_last})
    set(_test ${name}.${_i}of${_shards})
    add_test(NAME ${_test} COMMAND ${name} WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    set_tests_properties(${_test} PROPERTIES
                         ENVIRONMENT "GTEST_TOTAL_SHARDS=${_shards};GTEST_SHARD_INDEX=${_i}")
    if(A_LABELS)
      set_tests_properties(${_test} PROPERTIES LABELS "${A_LABELS}")
    endif()
  endforeach()
endfunction()

# kvt_bench(name SOURCES ... DEPS ...): a Google Benchmark binary. The test
# build runs it once with a tiny minimum time as a smoke test.
function(kvt_bench name)
  if(NOT benchmark_FOUND OR KVT_FUZZ)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_compile_options(${name} PRIVATE ${KVT_WARNINGS} ${KVT_TEST_CODE_OPTIONS})
  target_link_libraries(${name} PRIVATE ${A_DEPS} benchmark::benchmark)
  if(KVT_TESTS)
    add_test(NAME bench_smoke.${name} COMMAND ${name} --benchmark_min_time=0.001)
    set_tests_properties(bench_smoke.${name} PROPERTIES LABELS bench ENVIRONMENT KVT_BENCH_SMOKE=1)
  endif()
endfunction()

# kvt_fuzz(name SOURCES ... DEPS ...): a libFuzzer target fuzz_<name> whose
# seeds live in fuzz/corpus/<name>. Outside the fuzz build it links to the
# replay driver and runs its corpus as an ordinary test.
function(kvt_fuzz name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  set(target fuzz_${name})
  add_executable(${target} ${A_SOURCES})
  target_compile_options(${target} PRIVATE ${KVT_WARNINGS} ${KVT_TEST_CODE_OPTIONS})
  target_link_libraries(${target} PRIVATE ${A_DEPS})
  if(KVT_FUZZ)
    target_link_options(${target} PRIVATE -fsanitize=fuzzer)
  else()
    # The replay driver's main(), compiled once for every fuzz target.
    if(NOT TARGET kvt_fuzz_replay_main)
      add_library(kvt_fuzz_replay_main STATIC ${PROJECT_SOURCE_DIR}/fuzz/replay_main.cpp)
      target_compile_options(kvt_fuzz_replay_main PRIVATE ${KVT_WARNINGS} ${KVT_TEST_CODE_OPTIONS})
    endif()
    target_link_libraries(${target} PRIVATE kvt_fuzz_replay_main)
    if(KVT_TESTS)
      add_test(NAME fuzz_replay.${name}
               COMMAND ${target} ${PROJECT_SOURCE_DIR}/fuzz/corpus/${name})
      set_tests_properties(fuzz_replay.${name} PROPERTIES LABELS fuzz)
    endif()
  endif()
endfunction()
