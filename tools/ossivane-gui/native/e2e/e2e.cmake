# The end-to-end test, its benchmark, and the tests of the local market server
# (market_server.cmake).
# The server's data read back by the program's own readers.
add_executable(ossivane_market_fixtures_test ${E2E_DIR}/market_fixtures_test.cpp)
target_link_libraries(ossivane_market_fixtures_test PRIVATE ossivane_market_fixtures
  ossivane_gui_lib GTest::gtest_main)
gtest_discover_tests(ossivane_market_fixtures_test DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)

# The server ends with the process that started it, however that one ends.
add_test(NAME market_server_ends_with_its_parent
  COMMAND ${E2E_DIR}/server_ends_with_parent_test.sh $<TARGET_FILE:ossivane-market-server>)
set_tests_properties(market_server_ends_with_its_parent PROPERTIES TIMEOUT 120)

# What the end-to-end program and the benchmark's floor program share.
add_library(ossivane_e2e_harness STATIC ${E2E_DIR}/e2e_harness.cpp)
target_include_directories(ossivane_e2e_harness PUBLIC ${E2E_DIR})
target_link_libraries(ossivane_e2e_harness PUBLIC PkgConfig::WEBKIT fmt::fmt)

# The end-to-end test program: the real program's parts with checks, test CA seam included.
add_executable(ossivane_gui_e2e ${E2E_DIR}/e2e_program.cpp)
target_link_libraries(ossivane_gui_e2e PRIVATE ossivane_e2e_harness ossivane_market_fixtures
  ossivane_platform ossivane_gui_lib ossivane_core ossivane_test_support)
add_test(NAME e2e_local_market_server
  COMMAND ${E2E_DIR}/run_e2e.sh $<TARGET_FILE:ossivane_gui_e2e>
          $<TARGET_FILE:ossivane-market-server>)
set_tests_properties(e2e_local_market_server PROPERTIES TIMEOUT 600)

# The benchmark's floor: a bare web view measured the way the program is.
add_executable(ossivane_bench_floor ${E2E_DIR}/floor_program.cpp)
target_link_libraries(ossivane_bench_floor PRIVATE ossivane_e2e_harness)

# The shipped program carries no way to trust a test CA, neither exported nor linked in.
add_test(NAME e2e_program_has_no_test_trust
  COMMAND ${E2E_DIR}/no_test_trust_test.sh $<TARGET_FILE:ossivane-gui>)

# scripts/try-local.sh leaves the user's own folders alone.
add_test(NAME try_local_uses_folders_of_its_own
  COMMAND ${E2E_DIR}/try_local_test.sh ${PROJECT_SOURCE_DIR}/scripts/try-local.sh
          $<TARGET_FILE_DIR:ossivane-market-server>)
set_tests_properties(try_local_uses_folders_of_its_own PROPERTIES TIMEOUT 180)

# The benchmark runs through every figure with tiny sizes: a check that it works, not a figure.
add_test(NAME e2e_bench_runs
  COMMAND ${E2E_DIR}/run_e2e_bench.sh $<TARGET_FILE:ossivane_gui_e2e>
          $<TARGET_FILE:ossivane_bench_floor> $<TARGET_FILE:ossivane-market-server> quick)
# Three runs (the floor, the program, the floor with GL) of at most 300 s each.
set_tests_properties(e2e_bench_runs PROPERTIES TIMEOUT 1000)
