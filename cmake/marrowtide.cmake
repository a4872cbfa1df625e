# Helpers shared by the module CMakeLists files.

# mt_library(NAME SOURCES ... DEPS ...): a static library marrowtide_NAME.
function(mt_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_library(mt_${name} STATIC ${A_SOURCES})
  target_link_libraries(mt_${name} PUBLIC ${A_DEPS})
endfunction()

# mt_test(NAME SOURCES ... DEPS ... [LABELS ...]): a GoogleTest binary whose
# cases are registered with CTest one by one. Tests run from the source
# directory of the module so they can find their testdata/; MT_SOURCE_DIR
# names the top of the tree.
# LABELS takes one label: gtest_discover_tests cannot carry a list of them.
# SERIAL keeps other tests from running at the same time.
function(mt_test name)
  cmake_parse_arguments(A "SERIAL" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gmock GTest::gtest_main)
  set(props ENVIRONMENT "MT_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
  if(A_LABELS)
    list(APPEND props LABELS "${A_LABELS}")
  endif()
  if(A_SERIAL)
    # Runs alone: its outcome depends on how many steps fit in a fixed time.
    list(APPEND props RUN_SERIAL TRUE)
  endif()
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ${props})
endfunction()
