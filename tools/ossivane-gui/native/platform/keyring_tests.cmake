# Credential-store and folder tests against a real gnome-keyring-daemon in a private
# D-Bus session (with_keyring.sh), and without any reachable secret service.
set(KEYRING_TEST_DIR ${CMAKE_CURRENT_LIST_DIR}/tests)
add_executable(ossivane_keyring_tests ${KEYRING_TEST_DIR}/keyring_test.cpp)
target_include_directories(ossivane_keyring_tests PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/../tests)
target_link_libraries(ossivane_keyring_tests PRIVATE ossivane_platform ossivane_test_support
  GTest::gtest_main)
add_test(NAME keyring.real_secret_service
  COMMAND ${KEYRING_TEST_DIR}/with_keyring.sh $<TARGET_FILE:ossivane_keyring_tests>
          --gtest_filter=-NoSecretService.*)
add_test(NAME keyring.no_secret_service
  COMMAND ${KEYRING_TEST_DIR}/without_keyring.sh $<TARGET_FILE:ossivane_keyring_tests>
          --gtest_filter=NoSecretService.*)
set_tests_properties(keyring.real_secret_service keyring.no_secret_service PROPERTIES TIMEOUT 120)
