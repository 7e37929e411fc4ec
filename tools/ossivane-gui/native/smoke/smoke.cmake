# The window smoke program: the real window under Xvfb, serving a small page of the real page's
# shape. run_smoke.sh also runs the page engine checks.
set(SMOKE_DIR ${CMAKE_CURRENT_LIST_DIR})
file(GLOB_RECURSE SMOKE_PAGE_FILES CONFIGURE_DEPENDS ${SMOKE_DIR}/page/*)
add_custom_command(
  OUTPUT ${HOST_GEN}/smoke_page_files.cpp
  COMMAND page_pack --out ${HOST_GEN}/smoke_page_files.cpp --function smoke_page_files
          --dir ${SMOKE_DIR}/page --file /lightweight-charts.js=${CHARTS_JS} --flags ${FLAGS_DIR}
          --tamper /index.html=/tampered.html --blob smoke_checks_js=${SMOKE_DIR}/checks.js
  DEPENDS page_pack ${SMOKE_PAGE_FILES} ${SMOKE_DIR}/checks.js ${CHARTS_JS} ${PAGE_LIBS_STAMP}
  COMMENT "Packing the smoke test page")
add_executable(ossivane_host_smoke ${SMOKE_DIR}/smoke_main.cpp ${HOST_GEN}/smoke_page_files.cpp)
# The window as shipped: system trust anchors only.
target_link_libraries(ossivane_host_smoke PRIVATE ossivane_platform ossivane_system_trust)
add_test(NAME host_window_smoke
  COMMAND ${SMOKE_DIR}/run_smoke.sh $<TARGET_FILE:ossivane_host_smoke>
          ${CMAKE_CURRENT_BINARY_DIR}/host-smoke.png)
add_test(NAME host_window_real_page
  COMMAND ${SMOKE_DIR}/run_smoke.sh $<TARGET_FILE:ossivane_host_smoke> --real-page
          ${CMAKE_CURRENT_BINARY_DIR}/host-real-page.png)
# The run ends within its own 600 s, every wait inside included (smoke_main.cpp's RUN_SECONDS).
set_tests_properties(host_window_smoke host_window_real_page PROPERTIES TIMEOUT 720)
# Page calls answered up to 30 s late, past the engine's letting go of its script context. The
# engine allocates from the system's allocator here, which hands every large freed block straight
# back to the system: a use of freed memory then stops the run at once instead of passing unseen.
add_test(NAME host_window_late_answers
  COMMAND ${SMOKE_DIR}/run_smoke.sh $<TARGET_FILE:ossivane_host_smoke> --late-answers)
set_tests_properties(host_window_late_answers PROPERTIES TIMEOUT 720
  ENVIRONMENT "Malloc=1;MALLOC_MMAP_THRESHOLD_=131072")
