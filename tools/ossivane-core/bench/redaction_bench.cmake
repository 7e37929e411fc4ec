# Peak memory of hiding keys and quoting server text beside the idle figure of the same process
# (not a test): build/tools/ossivane-core/redaction_bench
add_executable(redaction_bench ${CMAKE_CURRENT_LIST_DIR}/redaction_bench.cpp)
target_link_libraries(redaction_bench PRIVATE ossivane_core)
