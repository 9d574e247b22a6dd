# kvt_window_test(name SOURCES ... DEPS ...): a GoogleTest binary whose tests
# open real windows. CTest runs the whole binary once under xvfb-run (an X
# server of its own with a 1280x1024x24 screen), so windows are mapped and
# drawn as on a desktop. The binary's main (app_gui_test_main) creates the
# QApplication; the binary's working folder is the test results folder, where
# screenshots are saved.
function(kvt_window_test name)
  if(NOT KVT_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  find_program(KVT_XVFB_RUN xvfb-run REQUIRED)
  add_executable(${name} ${A_SOURCES})
  target_compile_options(${name} PRIVATE ${KVT_WARNINGS} ${KVT_TEST_CODE_OPTIONS})
  target_link_libraries(${name} PRIVATE ${A_DEPS} app_gui_test_main GTest::gtest GTest::gmock)
  if(KVT_UNITY)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON
                          UNITY_BUILD_BATCH_SIZE ${KVT_TEST_UNITY_BATCH})
  endif()
  set(_results ${CMAKE_BINARY_DIR}/test-results/${name})
  file(MAKE_DIRECTORY ${_results})
  add_test(NAME ${name}
           COMMAND ${KVT_XVFB_RUN} -a -s "-screen 0 1280x1024x24" $<TARGET_FILE:${name}>
           WORKING_DIRECTORY ${_results})
  # A leak that a system library under Qt's platform plugin keeps for the
  # life of the process is not ours; the suppressions name that library only.
  set(_env "QT_QPA_PLATFORM=xcb"
      "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/cmake/qt_lsan.supp:print_suppressions=0"
      "KVT_TEST_RESULTS=${_results}")
  # One X server at a time: xvfb-run -a picks a free display number, which
  # two servers starting together could both pick.
  set_tests_properties(${name} PROPERTIES LABELS "window;${A_LABELS}" ENVIRONMENT "${_env}"
                       RESOURCE_LOCK xvfb)
endfunction()
