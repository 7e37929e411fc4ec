# The local market server (for trying the program and for the end-to-end test). Defined with or
# without the tests: try-local builds it beside the program alone.
set(E2E_DIR ${CMAKE_CURRENT_LIST_DIR})
add_library(ossivane_market_fixtures STATIC ${E2E_DIR}/market_fixtures.cpp)
target_include_directories(ossivane_market_fixtures PUBLIC ${E2E_DIR})
target_link_libraries(ossivane_market_fixtures PUBLIC fmt::fmt)
add_executable(ossivane-market-server ${E2E_DIR}/market_server.cpp)
target_link_libraries(ossivane-market-server PRIVATE ossivane_market_fixtures ossivane_test_quic
  ossivane_core fmt::fmt Threads::Threads)
set_target_properties(ossivane-market-server PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
if(NOT OSSIVANE_BUILD_TESTS)
  # Built only when asked for (try-local), never by a plain build of the program.
  set_target_properties(ossivane_market_fixtures ossivane-market-server PROPERTIES EXCLUDE_FROM_ALL ON)
endif()
