# The exploration loop with a scripted driver and SDK: step time against the
# critical path of a step (its captures overlap), and steps per second of
# the host's own work with a zero-latency device.
if(TARGET mt_runner AND TARGET mt_runner_fakes)
  add_executable(loop_bench ${CMAKE_CURRENT_LIST_DIR}/loop_bench.cc)
  target_link_libraries(loop_bench PRIVATE mt_runner mt_runner_fakes)
endif()
