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
  add_compile_options(-O1 -g ${_kvt_san})
  add_link_options(${_kvt_san})
endif()

# ThreadSanitizer build: tools/test builds and runs only the tests labelled
# "tsan" in it (the lock tests), which keeps it small.
option(KVT_TSAN "Build with ThreadSanitizer (excludes KVT_SANITIZE and KVT_FUZZ)" OFF)
if(KVT_TSAN)
  if(KVT_SANITIZE OR KVT_FUZZ)
    message(FATAL_ERROR "KVT_TSAN cannot be combined with KVT_SANITIZE or KVT_FUZZ")
  endif()
  set(_kvt_tsan -fsanitize=thread -fno-omit-frame-pointer)
  add_compile_options(-O1 -g ${_kvt_tsan})
  add_link_options(${_kvt_tsan})
endif()

if(KVT_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "KVT_FUZZ needs clang (tools/fuzz sets it)")
  endif()
  add_compile_options(-g -O1 -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# Thread-safety check (clang only): tools/test compiles the libraries whose
# members carry lock annotations (thread_annotations.h) with clang's
# -Wthread-safety as errors. Compile only; nothing is linked or run.
option(KVT_THREAD_SAFETY "Check lock annotations with clang -Wthread-safety -Werror" OFF)
set(KVT_THREAD_SAFETY_TARGETS kvt_foundation kvt_storage kvt_tables)
if(KVT_THREAD_SAFETY AND NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "KVT_THREAD_SAFETY needs clang (tools/test sets it)")
endif()

# kvt_library(name SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
function(kvt_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${KVT_WARNINGS})
  if(KVT_THREAD_SAFETY AND name IN_LIST KVT_THREAD_SAFETY_TARGETS)
    target_compile_options(${name} PRIVATE -Wthread-safety -Werror)
  endif()
  target_link_libraries(${name} PUBLIC ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS})
endfunction()

# Builds every test binary labelled "tsan" and nothing else.
if(NOT TARGET kvt_tsan_tests)
  add_custom_target(kvt_tsan_tests)
endif()

# kvt_test(name SOURCES ... DEPS ... [LABELS ...]): one GoogleTest binary per
# library, each test registered with CTest and given the labels (ctest -L
# picks them: "tsan" marks the tests the ThreadSanitizer build runs).
function(kvt_test name)
  if(NOT KVT_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_compile_options(${name} PRIVATE ${KVT_WARNINGS})
  target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  set(_props)
  if(A_LABELS)
    set(_props PROPERTIES LABELS "${A_LABELS}")
  endif()
  if("tsan" IN_LIST A_LABELS)
    add_dependencies(kvt_tsan_tests ${name})
  endif()
  gtest_discover_tests(${name} TEST_PREFIX "${name}." DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       ${_props})
endfunction()

# kvt_bench(name SOURCES ... DEPS ...): a Google Benchmark binary. The test
# build runs it once with a tiny minimum time as a smoke test.
function(kvt_bench name)
  if(NOT benchmark_FOUND OR KVT_FUZZ)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_compile_options(${name} PRIVATE ${KVT_WARNINGS})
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
  target_compile_options(${target} PRIVATE ${KVT_WARNINGS})
  target_link_libraries(${target} PRIVATE ${A_DEPS})
  if(KVT_FUZZ)
    target_link_options(${target} PRIVATE -fsanitize=fuzzer)
  else()
    target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/fuzz/replay_main.cpp)
    if(KVT_TESTS)
      add_test(NAME fuzz_replay.${name}
               COMMAND ${target} ${PROJECT_SOURCE_DIR}/fuzz/corpus/${name})
      set_tests_properties(fuzz_replay.${name} PROPERTIES LABELS fuzz)
    endif()
  endif()
endfunction()
