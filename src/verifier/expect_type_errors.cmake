# Runs tsc over a project that must not type-check and passes only when it
# fails with an error on every listed line of FILE: a tsc that is missing or
# a broken tsconfig fails too, but names none of those lines.
#   cmake -DTSC=... -DPROJECT=... -DFILE=bad.spec.ts -DLINES="4;5;6;7" -P expect_type_errors.cmake
execute_process(
  COMMAND ${TSC} --noEmit -p ${PROJECT}
  RESULT_VARIABLE rc
  OUTPUT_VARIABLE out
  ERROR_VARIABLE err)
if(rc EQUAL 0)
  message(FATAL_ERROR "tsc accepted ${PROJECT}, which misuses the API")
endif()
foreach(line IN LISTS LINES)
  string(FIND "${out}" "${FILE}(${line}," at)
  if(at EQUAL -1)
    message(FATAL_ERROR "tsc reported no error on ${FILE} line ${line}:\n${out}${err}")
  endif()
endforeach()
