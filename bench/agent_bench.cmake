# Per-step agent exchange and STATE decoding against bare baselines.
if(TARGET mt_agent)
  add_executable(agent_bench ${CMAKE_CURRENT_LIST_DIR}/agent_bench.cc)
  target_link_libraries(agent_bench PRIVATE mt_agent benchmark::benchmark)
endif()
