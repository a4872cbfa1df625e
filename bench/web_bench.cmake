# One exploration step on the todo demo through the real web driver and
# web agent: steps per second, and mean step time over the sum of the
# step's sequential device calls measured in the same run (needs Chromium).
if(TARGET mt_driver_chrome AND TARGET mt_hierarchy)
  add_executable(web_bench ${CMAKE_CURRENT_LIST_DIR}/web_bench.cc)
  target_link_libraries(web_bench PRIVATE mt_driver_chrome mt_agent mt_hierarchy)
  target_compile_definitions(web_bench PRIVATE "MT_SOURCE_ROOT=\"${CMAKE_SOURCE_DIR}\"")
endif()
