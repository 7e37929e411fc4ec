# The alert table in the real web engine (built, not run by CI): run it under xvfb-run.
add_executable(table_engine_bench ${CMAKE_CURRENT_LIST_DIR}/table_engine_bench.cpp)
target_compile_definitions(table_engine_bench PRIVATE
  PAGE_DIR="${CMAKE_SOURCE_DIR}/tools/ossivane-gui/src"
  BENCH_JS="${CMAKE_CURRENT_LIST_DIR}/table_engine_bench.js")
target_link_libraries(table_engine_bench PRIVATE PkgConfig::WEBKIT)
