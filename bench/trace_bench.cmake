# One trace line of a typical step against a plain append of the same bytes.
if(TARGET mt_trace)
  add_executable(trace_bench ${CMAKE_CURRENT_LIST_DIR}/trace_bench.cc)
  target_link_libraries(trace_bench PRIVATE mt_trace benchmark::benchmark)
endif()
