# Build speed. Included after every target is defined.
#
# The heavy Asio and fmt headers (and GoogleTest for the tests) are precompiled once per family of
# targets built with the same flags, and the rest of the family reuses that header.
set(OSSIVANE_PCH_HEADERS
  <boost/asio/any_io_executor.hpp> <boost/asio/as_tuple.hpp> <boost/asio/awaitable.hpp>
  <boost/asio/co_spawn.hpp> <boost/asio/detached.hpp> <boost/asio/io_context.hpp>
  <boost/asio/ip/tcp.hpp> <boost/asio/ip/udp.hpp> <boost/asio/post.hpp>
  <boost/asio/steady_timer.hpp> <boost/asio/strand.hpp> <boost/asio/this_coro.hpp>
  <boost/asio/use_awaitable.hpp> <fmt/format.h>
  <chrono> <functional> <memory> <optional> <string> <string_view> <variant> <vector>)
target_precompile_headers(ossivane_core PRIVATE ${OSSIVANE_PCH_HEADERS})
foreach(target ossivane_settings ossivane_link ossivane_store ossivane_streams ossivane_rest
               ossivane_commands ossivane_gui_lib)
  target_precompile_headers(${target} REUSE_FROM ossivane_core)
endforeach()

if(NOT OSSIVANE_BUILD_TESTS)
  return()
endif()

# Tests and test servers are built far more often than they run long: they compile with less
# optimisation than the program and its libraries (benchmarks keep the program's). At -O1 g++ 12
# warns falsely that Asio's coroutine frames are freed by a mismatched operator delete.
set(OSSIVANE_TEST_TARGETS
  ossivane_test_quic ossivane_test_support ossivane_core_tests ossivane_gui_tests ossivane_host_tests
  ossivane_keyring_tests ossivane_market_fixtures ossivane_market_fixtures_test
  ossivane-market-server ossivane_e2e_harness ossivane_gui_e2e ossivane_host_smoke page_engine_run)
foreach(target IN LISTS OSSIVANE_TEST_TARGETS)
  if(TARGET ${target})
    target_compile_options(${target} PRIVATE -O1 -Wno-mismatched-new-delete)
  endif()
endforeach()

target_precompile_headers(ossivane_test_support PRIVATE ${OSSIVANE_PCH_HEADERS} <gtest/gtest.h>)
# Only targets with the same definitions as the test support can share its header (the market
# server is built without GoogleTest).
foreach(target ossivane_core_tests ossivane_gui_tests ossivane_market_fixtures_test)
  if(TARGET ${target})
    target_precompile_headers(${target} REUSE_FROM ossivane_test_support)
  endif()
endforeach()
