# The reader's fuzz target, built with clang's libFuzzer (the main build uses g++) and run for a
# bounded time as a test. Without clang the target and its test are left out.
find_program(OSSIVANE_CLANGXX NAMES clang++-14 clang++)
if(OSSIVANE_CLANGXX)
  set(fuzz_dir ${CMAKE_CURRENT_SOURCE_DIR}/fuzz)
  set(core_src ${CMAKE_CURRENT_SOURCE_DIR}/src)
  set(fuzz_sources
    ${fuzz_dir}/json_fuzz.cpp ${core_src}/json/json_reader.cpp ${core_src}/json/json_parser.cpp
    ${core_src}/json/json_scanner.cpp ${core_src}/json/json_value_in.cpp ${core_src}/json/json_value.cpp
    ${core_src}/json/json_writer.cpp ${core_src}/json/json_error.cpp ${core_src}/json/date_time.cpp
    ${core_src}/records/alert_row.cpp ${core_src}/records/envelope.cpp
    ${core_src}/records/news_context.cpp ${core_src}/records/server_message.cpp
    ${core_src}/text/utf8.cpp)
  file(GLOB fuzz_headers ${core_src}/json/*.hpp ${core_src}/records/*.hpp ${core_src}/text/*.hpp)
  set(fuzz_bin ${CMAKE_CURRENT_BINARY_DIR}/fuzz/json_fuzz)
  add_custom_command(
    OUTPUT ${fuzz_bin}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/fuzz
    COMMAND ${OSSIVANE_CLANGXX} -std=c++20 -O1 -g -Wall -Wextra
            -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all
            -I${core_src} ${fuzz_sources} -o ${fuzz_bin}
    DEPENDS ${fuzz_sources} ${fuzz_headers}
    COMMENT "Building the JSON reader fuzzer with clang")
  add_custom_target(json_fuzz ALL DEPENDS ${fuzz_bin})
  add_test(NAME json_fuzz
    COMMAND ${fuzz_dir}/run_fuzz.sh ${fuzz_bin} ${fuzz_dir}/seeds ${CMAKE_CURRENT_BINARY_DIR}/json_fuzz_run 60)
  set_tests_properties(json_fuzz PROPERTIES TIMEOUT 240)
else()
  message(STATUS "clang++ not found: the JSON fuzzer is not built")
endif()
