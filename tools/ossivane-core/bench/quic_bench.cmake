# Alert delivery over loopback QUIC beside the WebSocket client in the same run (not a test).
add_executable(ossivane_quic_bench ${CMAKE_CURRENT_LIST_DIR}/quic_bench.cpp)
target_link_libraries(ossivane_quic_bench PRIVATE ossivane_core ossivane_test_support
                      benchmark::benchmark)
