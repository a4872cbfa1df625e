# Shrinking's candidate replays on the todo demo with 1 and with 4 workers
# (one browser each), in one run: candidates per minute and their ratio
# (needs Chromium and esbuild).
if(TARGET mt_shrink)
  add_executable(shrink_bench ${CMAKE_CURRENT_LIST_DIR}/shrink_bench.cc)
  target_link_libraries(shrink_bench PRIVATE mt_shrink)
  target_compile_definitions(shrink_bench PRIVATE "MT_SOURCE_ROOT=\"${CMAKE_SOURCE_DIR}\"")
endif()
