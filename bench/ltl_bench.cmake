# Cost of one observation for growing numbers of properties.
if(TARGET mt_ltl)
  add_executable(ltl_bench ${CMAKE_CURRENT_LIST_DIR}/ltl_bench.cc)
  target_link_libraries(ltl_bench PRIVATE mt_ltl benchmark::benchmark)
endif()
