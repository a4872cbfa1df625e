# The web driver's per-step captures, concurrent against one at a time, and
# the web agent's PAUSE/RESUME against a bare page evaluation (needs Chromium).
if(TARGET mt_driver_chrome)
  add_executable(chrome_bench ${CMAKE_CURRENT_LIST_DIR}/chrome_bench.cc)
  target_link_libraries(chrome_bench PRIVATE mt_driver_chrome mt_agent benchmark::benchmark)
endif()
