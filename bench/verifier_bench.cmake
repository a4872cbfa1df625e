# One spec-engine step (push, evaluate, residuals, next action) against
# parsing the same snapshot and hierarchy JSON alone.
if(TARGET mt_verifier)
  add_executable(verifier_bench ${CMAKE_CURRENT_LIST_DIR}/verifier_bench.cc)
  target_link_libraries(verifier_bench PRIVATE mt_verifier simdjson::simdjson benchmark::benchmark)
endif()
