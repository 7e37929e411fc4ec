# Alert store benchmarks (built, not run by CI).
add_executable(shell_bench ${CMAKE_CURRENT_LIST_DIR}/shell_bench.cpp)
target_include_directories(shell_bench PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../tests/support)
target_link_libraries(shell_bench PRIVATE ossivane_gui_lib benchmark::benchmark)
