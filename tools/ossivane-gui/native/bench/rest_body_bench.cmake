# Peak memory of the REST client taking a 20 GB answer, beside a floor and a peer without the
# body bound (built, not run by CI): build/tools/ossivane-gui/native/rest_body_bench
add_executable(rest_body_bench ${CMAKE_CURRENT_LIST_DIR}/rest_body_bench.cpp)
target_link_libraries(rest_body_bench PRIVATE ossivane_rest ossivane_system_trust fmt::fmt)
