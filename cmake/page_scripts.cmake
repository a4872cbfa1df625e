# mt_page_scripts(<target> FUNCTION <ns::Name> DIR <dir> FILES <file>...)
#
# JavaScript that the program evaluates in a browser page, kept as .js files
# under DIR and compiled into the program with mt_embed (see embed.cmake):
# ns::Name() holds each file under its name relative to DIR. Every file is
# one expression, a function the C++ side calls with JSON-encoded arguments,
# so that no value is ever spliced into script text.
#
# Adds the test <target>_check, which has node parse every file the way the
# program uses it (scripts/check_page_scripts.mjs). The files are listed,
# not globbed: a file the code asks for and the build leaves out fails the
# build instead of the run.
include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/embed.cmake)
find_program(MT_NODE node REQUIRED)

# The checker itself, on one file of each fault it must report and one
# good file it must not name.
set(_mt_bad ${CMAKE_SOURCE_DIR}/scripts/testdata/page_scripts)
add_test(NAME page_scripts_checker_reports_faults
  COMMAND ${MT_NODE} ${CMAKE_SOURCE_DIR}/scripts/check_page_scripts.mjs
          ${_mt_bad}/good.js ${_mt_bad}/no_final_newline.js ${_mt_bad}/not_a_function.js
          ${_mt_bad}/statement.js ${_mt_bad}/syntax_error.js)
set_tests_properties(page_scripts_checker_reports_faults PROPERTIES
  LABELS no_asan
  PASS_REGULAR_EXPRESSION "no_final_newline.js: does not end with a newline\n.*not_a_function.js: is a number, not a function expression\n.*statement.js:2: SyntaxError: Unexpected token ';'\n.*syntax_error.js:2: SyntaxError"
  FAIL_REGULAR_EXPRESSION "good.js")

function(mt_page_scripts target)
  cmake_parse_arguments(A "" "FUNCTION;DIR" "FILES" ${ARGN})
  mt_embed(${target} FUNCTION ${A_FUNCTION} BASE ${A_DIR} FILES ${A_FILES})
  set(abs "")
  foreach(f IN LISTS A_FILES)
    get_filename_component(p "${f}" ABSOLUTE BASE_DIR "${A_DIR}")
    list(APPEND abs "${p}")
  endforeach()
  add_test(NAME ${target}_check
    COMMAND ${MT_NODE} ${CMAKE_SOURCE_DIR}/scripts/check_page_scripts.mjs ${abs})
  set_tests_properties(${target}_check PROPERTIES LABELS no_asan)
endfunction()
