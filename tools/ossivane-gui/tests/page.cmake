# Page tests: node --test with jsdom (installed by scripts/install-deps.sh) against src/.
find_program(NODE_EXECUTABLE node REQUIRED)
add_test(NAME page_tests
  COMMAND ${CMAKE_COMMAND} -E env TZ=America/New_York LANG=en_US.UTF-8 NO_COLOR=1
          ${NODE_EXECUTABLE} --experimental-vm-modules --test --test-reporter=spec ${CMAKE_CURRENT_LIST_DIR}
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
set_tests_properties(page_tests PROPERTIES TIMEOUT 300)

# The page's JavaScript in the format and lint of the tools pinned in package.json (npm ci installs them).
find_program(NPM_EXECUTABLE npm REQUIRED)
add_test(NAME page_format COMMAND ${NPM_EXECUTABLE} run --silent check:page-format WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
add_test(NAME page_lint COMMAND ${NPM_EXECUTABLE} run --silent check:page-lint WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
