# The window program: page file packer, generated page table, the ossivane-gui executable,
# its desktop entry and notices, and the host's tests (unit tests and the window smoke test).

set(HOST_DIR ${CMAKE_CURRENT_LIST_DIR})
set(HOST_GEN ${CMAKE_CURRENT_BINARY_DIR}/host_generated)
set(PAGE_DIR ${CMAKE_SOURCE_DIR}/tools/ossivane-gui/src)
set(NPM_DIR ${CMAKE_SOURCE_DIR}/node_modules)
set(CHARTS_JS ${NPM_DIR}/lightweight-charts/dist/lightweight-charts.standalone.production.js)
set(FLAGS_DIR ${NPM_DIR}/@twemoji/svg)
file(MAKE_DIRECTORY ${HOST_GEN})

if(NOT EXISTS ${CHARTS_JS} OR NOT EXISTS ${FLAGS_DIR})
  message(FATAL_ERROR "Page libraries missing in ${NPM_DIR}: run scripts/install-deps.sh")
endif()

# Build-time packer: brotli streams, script hashes and the perfect-hash table as C++.
add_executable(page_pack ${HOST_DIR}/pack/page_pack.cpp)
target_include_directories(page_pack PRIVATE ${HOST_DIR})
target_link_libraries(page_pack PRIVATE PkgConfig::BROTLI OpenSSL::Crypto)

set(PAGE_LIBS_STAMP ${NPM_DIR}/.package-lock.json)

# The window icon's pixels.
add_custom_command(
  OUTPUT ${HOST_GEN}/window_icon.cpp
  COMMAND page_pack --out ${HOST_GEN}/window_icon.cpp
          --blob window_icon_rgba=${CMAKE_SOURCE_DIR}/tools/ossivane-gui/native/icons/32x32.rgba
  DEPENDS page_pack ${CMAKE_SOURCE_DIR}/tools/ossivane-gui/native/icons/32x32.rgba
  COMMENT "Embedding the window icon")

# The page's files: the page folder, the charting library and the flag images.
file(GLOB_RECURSE PAGE_FILES CONFIGURE_DEPENDS ${PAGE_DIR}/*)
set(PAGE_ARGS)
if(PAGE_FILES)
  list(APPEND PAGE_ARGS --dir ${PAGE_DIR})
endif()
add_custom_command(
  OUTPUT ${HOST_GEN}/embedded_page_files.cpp
  COMMAND page_pack --out ${HOST_GEN}/embedded_page_files.cpp --function embedded_page_files
          ${PAGE_ARGS} --file /lightweight-charts.js=${CHARTS_JS} --flags ${FLAGS_DIR}
  DEPENDS page_pack ${PAGE_FILES} ${CHARTS_JS} ${PAGE_LIBS_STAMP}
  COMMENT "Packing the page files")

target_sources(ossivane_platform PRIVATE ${HOST_GEN}/window_icon.cpp ${HOST_GEN}/embedded_page_files.cpp)

# The program.
add_executable(ossivane-gui ${HOST_DIR}/main.cpp)
target_link_libraries(ossivane-gui PRIVATE ossivane_platform ossivane_gui_lib ossivane_core)
set_target_properties(ossivane-gui PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})

# Desktop entry, icons and third-party notices beside the program.
configure_file(${HOST_DIR}/ossivane-gui.desktop ${CMAKE_CURRENT_BINARY_DIR}/ossivane-gui.desktop COPYONLY)
foreach(size 32x32 128x128 256x256)
  configure_file(${CMAKE_SOURCE_DIR}/tools/ossivane-gui/native/icons/${size}.png
                 ${CMAKE_CURRENT_BINARY_DIR}/icons/hicolor/${size}/apps/ossivane-gui.png COPYONLY)
endforeach()
set(NOTICES ${CMAKE_CURRENT_BINARY_DIR}/THIRD-PARTY-NOTICES.txt)
add_custom_command(
  OUTPUT ${NOTICES}
  COMMAND ${CMAKE_COMMAND} -DOUT=${NOTICES} -DHEAD=${HOST_DIR}/THIRD-PARTY-NOTICES.in
          -DNPM=${NPM_DIR} -P ${HOST_DIR}/pack/notices.cmake
  DEPENDS ${HOST_DIR}/THIRD-PARTY-NOTICES.in ${HOST_DIR}/pack/notices.cmake ${PAGE_LIBS_STAMP}
  COMMENT "Collecting third-party notices")
add_custom_target(ossivane_gui_notices ALL DEPENDS ${NOTICES})

if(NOT OSSIVANE_BUILD_TESTS)
  return()
endif()

# Unit tests of the host pieces that need no display.
add_executable(ossivane_host_tests
  ${HOST_DIR}/tests/page_files_test.cpp
  ${HOST_DIR}/tests/access_table_test.cpp
  ${HOST_DIR}/tests/main_queue_test.cpp)
target_include_directories(ossivane_host_tests PRIVATE ${HOST_DIR})
target_compile_definitions(ossivane_host_tests PRIVATE CHARTS_JS_PATH="${CHARTS_JS}")
target_link_libraries(ossivane_host_tests PRIVATE ossivane_platform OpenSSL::Crypto GTest::gtest_main)
gtest_discover_tests(ossivane_host_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)

# The real window under Xvfb, serving a small page of the real page's shape.
file(GLOB_RECURSE SMOKE_PAGE_FILES CONFIGURE_DEPENDS ${HOST_DIR}/smoke/page/*)
add_custom_command(
  OUTPUT ${HOST_GEN}/smoke_page_files.cpp
  COMMAND page_pack --out ${HOST_GEN}/smoke_page_files.cpp --function smoke_page_files
          --dir ${HOST_DIR}/smoke/page --file /lightweight-charts.js=${CHARTS_JS} --flags ${FLAGS_DIR}
          --tamper /index.html=/tampered.html --blob smoke_checks_js=${HOST_DIR}/smoke/checks.js
  DEPENDS page_pack ${SMOKE_PAGE_FILES} ${HOST_DIR}/smoke/checks.js ${CHARTS_JS} ${PAGE_LIBS_STAMP}
  COMMENT "Packing the smoke test page")
add_executable(ossivane_host_smoke ${HOST_DIR}/smoke/smoke_main.cpp ${HOST_GEN}/smoke_page_files.cpp)
target_include_directories(ossivane_host_smoke PRIVATE ${HOST_DIR})
target_link_libraries(ossivane_host_smoke PRIVATE ossivane_platform)
add_test(NAME host_window_smoke
  COMMAND ${HOST_DIR}/smoke/run_smoke.sh $<TARGET_FILE:ossivane_host_smoke>
          ${CMAKE_CURRENT_BINARY_DIR}/host-smoke.png)
add_test(NAME host_window_real_page
  COMMAND ${HOST_DIR}/smoke/run_smoke.sh $<TARGET_FILE:ossivane_host_smoke> --real-page
          ${CMAKE_CURRENT_BINARY_DIR}/host-real-page.png)
set_tests_properties(host_window_smoke host_window_real_page PROPERTIES TIMEOUT 120)
