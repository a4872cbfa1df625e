# Run listing, run indexing and step reads against a plain line count of the
# same bytes.
if(TARGET mt_inspect)
  add_executable(inspect_bench ${CMAKE_CURRENT_LIST_DIR}/inspect_bench.cc)
  target_link_libraries(inspect_bench PRIVATE mt_inspect)
endif()
