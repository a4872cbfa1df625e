# The sidecar client's per-step reads: four at once over one connection
# against the same four one after another.
if(TARGET mt_driver_sidecar)
  add_executable(sidecar_bench ${CMAKE_CURRENT_LIST_DIR}/sidecar_bench.cc)
  target_link_libraries(sidecar_bench PRIVATE mt_driver_sidecar benchmark::benchmark)
endif()
