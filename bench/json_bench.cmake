# Cost of the JSON writer on a trace-sized record, against plain baselines.
if(TARGET mt_base)
  add_executable(json_bench ${CMAKE_CURRENT_LIST_DIR}/json_bench.cc)
  target_link_libraries(json_bench PRIVATE mt_base simdjson::simdjson benchmark::benchmark)
endif()
