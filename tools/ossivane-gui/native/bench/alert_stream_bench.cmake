# Live alert stream benchmarks: loopback server -> WebSocket client -> supervisor -> store
# (built, not run by CI).
add_executable(alert_stream_bench ${CMAKE_CURRENT_LIST_DIR}/alert_stream_bench.cpp)
target_link_libraries(alert_stream_bench PRIVATE ossivane_gui_lib ossivane_test_support benchmark::benchmark)
