# The real page script in WebKitGTK with a stand-in bridge: checks of what only the engine can show
# (its date parser, number and time formats, alert rows built from record text, the layout at three
# window sizes, a row kept in place under its menu or preview, an idle page asleep), run as tests
# in their own X server, and the alert table benchmark (built, not run by CI):
#   run_smoke.sh build/tools/ossivane-gui/native/page_engine_run \
#     tools/ossivane-gui/native/page_engine/table_bench.js 1000 7
# Each check run's waits end within its --limit (seconds); the page has 120 s to load, and a run
# past its limit 60 s to report what it checked, so a test's TIMEOUT is its limit plus 300 s: the
# rest is for the X server, the session bus and the engine's processes to start and end.
set(PAGE_ENGINE_DIR ${CMAKE_CURRENT_LIST_DIR})
add_executable(page_engine_run ${PAGE_ENGINE_DIR}/page_engine_run.cpp)
target_compile_definitions(page_engine_run PRIVATE
  PAGE_DIR="${CMAKE_SOURCE_DIR}/tools/ossivane-gui/src"
  BRIDGE_JS="${PAGE_ENGINE_DIR}/bridge.js"
  CHARTS_JS="${CHARTS_JS}")
target_link_libraries(page_engine_run PRIVATE PkgConfig::WEBKIT)
add_test(NAME page_engine_checks
  COMMAND ${CMAKE_COMMAND} -E env TZ=America/New_York LANG=en_US.UTF-8
          ${CMAKE_SOURCE_DIR}/tools/ossivane-gui/native/smoke/run_smoke.sh
          $<TARGET_FILE:page_engine_run> --limit=300 ${PAGE_ENGINE_DIR}/table_checks.js)
set_tests_properties(page_engine_checks PROPERTIES TIMEOUT 600)
add_test(NAME page_engine_settings_checks
  COMMAND ${CMAKE_COMMAND} -E env TZ=America/New_York LANG=en_US.UTF-8
          ${CMAKE_SOURCE_DIR}/tools/ossivane-gui/native/smoke/run_smoke.sh
          $<TARGET_FILE:page_engine_run> --size=1200x800 --limit=400 ${PAGE_ENGINE_DIR}/settings_checks.js
          1200 800)
set_tests_properties(page_engine_settings_checks PROPERTIES TIMEOUT 700)
add_test(NAME page_engine_idle_checks
  COMMAND ${CMAKE_COMMAND} -E env TZ=America/New_York LANG=en_US.UTF-8
          ${CMAKE_SOURCE_DIR}/tools/ossivane-gui/native/smoke/run_smoke.sh
          $<TARGET_FILE:page_engine_run> --limit=480 ${PAGE_ENGINE_DIR}/idle_checks.js)
set_tests_properties(page_engine_idle_checks PROPERTIES TIMEOUT 780)
add_test(NAME page_engine_row_hold_checks
  COMMAND ${CMAKE_COMMAND} -E env TZ=America/New_York LANG=en_US.UTF-8
          ${CMAKE_SOURCE_DIR}/tools/ossivane-gui/native/smoke/run_smoke.sh
          $<TARGET_FILE:page_engine_run> --limit=900 --charts ${PAGE_ENGINE_DIR}/row_hold_checks.js)
set_tests_properties(page_engine_row_hold_checks PROPERTIES TIMEOUT 1200)
# The layout at a large window, the default one and the program's minimum.
foreach(size 1600x1000 1200x800 900x400)
  string(REPLACE "x" ";" extent ${size})
  add_test(NAME page_engine_layout_checks_${size}
    COMMAND ${CMAKE_COMMAND} -E env TZ=America/New_York LANG=en_US.UTF-8
            ${CMAKE_SOURCE_DIR}/tools/ossivane-gui/native/smoke/run_smoke.sh
            $<TARGET_FILE:page_engine_run> --size=${size} --limit=600 --charts
            ${PAGE_ENGINE_DIR}/layout_checks.js ${extent})
  set_tests_properties(page_engine_layout_checks_${size} PROPERTIES TIMEOUT 900)
endforeach()
