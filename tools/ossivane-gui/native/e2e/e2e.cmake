# The local market server (for trying the program and for the end-to-end test).
set(E2E_DIR ${CMAKE_CURRENT_LIST_DIR})
add_executable(ossivane-market-server ${E2E_DIR}/market_server.cpp)
target_link_libraries(ossivane-market-server PRIVATE ossivane_test_support ossivane_core fmt::fmt
  Threads::Threads)
set_target_properties(ossivane-market-server PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})

# The end-to-end test program: the real program's parts with checks, test CA seam included.
add_executable(ossivane_gui_e2e ${E2E_DIR}/e2e_program.cpp)
target_link_libraries(ossivane_gui_e2e PRIVATE ossivane_platform ossivane_gui_lib ossivane_core
  ossivane_test_support)
add_test(NAME e2e_local_market_server
  COMMAND ${E2E_DIR}/run_e2e.sh $<TARGET_FILE:ossivane_gui_e2e>
          $<TARGET_FILE:ossivane-market-server>)
set_tests_properties(e2e_local_market_server PROPERTIES TIMEOUT 240)

# The shipped program carries no way to trust a test CA: its seam is left undefined (weak).
add_test(NAME e2e_program_has_no_test_trust
  COMMAND sh -c "nm \"$1\" | grep -q ' w ossivane_test_trust_anchor_file$' && \
                 ! nm \"$1\" | grep -q ' [TtDdBb] ossivane_test_trust_anchor_file$'"
          sh $<TARGET_FILE:ossivane-gui>)
