# Reading and writing alert records against rapidjson (installed for this benchmark only).
# Built with everything, never run by the tests: build/tools/ossivane-core/json_bench
find_path(RAPIDJSON_INCLUDE_DIR rapidjson/document.h)
if(RAPIDJSON_INCLUDE_DIR)
  add_executable(json_bench ${CMAKE_CURRENT_SOURCE_DIR}/bench/json_bench.cpp)
  target_include_directories(json_bench PRIVATE ${RAPIDJSON_INCLUDE_DIR})
  target_link_libraries(json_bench PRIVATE ossivane_core benchmark::benchmark)
else()
  message(STATUS "rapidjson not found: json_bench is not built")
endif()
