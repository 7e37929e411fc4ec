# Page tests: node --test with jsdom (installed by scripts/install-deps.sh) against src/.
find_program(NODE_EXECUTABLE node REQUIRED)
# One CTest test per file, so a loaded machine runs them side by side and each has its own bound.
file(GLOB_RECURSE OSSIVANE_PAGE_TEST_FILES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.test.js)
foreach(test_file IN LISTS OSSIVANE_PAGE_TEST_FILES)
  file(RELATIVE_PATH test_name ${CMAKE_CURRENT_LIST_DIR} ${test_file})
  string(REGEX REPLACE "\\.test\\.js$" "" test_name ${test_name})
  string(REPLACE "/" "." test_name ${test_name})
  add_test(NAME page_tests.${test_name}
    COMMAND ${CMAKE_COMMAND} -E env TZ=America/New_York LANG=en_US.UTF-8 NO_COLOR=1
            ${NODE_EXECUTABLE} --experimental-vm-modules --test --test-reporter=spec ${test_file}
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
  set_tests_properties(page_tests.${test_name} PROPERTIES TIMEOUT 1200)
endforeach()

# The page's JavaScript in the format and lint of the tools pinned in package.json (npm ci installs them).
find_program(NPM_EXECUTABLE npm REQUIRED)
add_test(NAME page_format COMMAND ${NPM_EXECUTABLE} run --silent check:page-format WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
add_test(NAME page_lint COMMAND ${NPM_EXECUTABLE} run --silent check:page-lint WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
