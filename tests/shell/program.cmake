# The whole program driven in-process.
velk_add_test_support(NAME program_harness
  SOURCES program_harness.cpp
  LIBS velk_shell velk_test_ports)

velk_add_test(NAME program_tests
  SOURCES startup_test.cpp menu_test.cpp editor_servers_program_test.cpp terminal_text_program_test.cpp
  LIBS program_harness
  TIMEOUT 120)

# The real program started and closed as a separate process.
velk_add_test(NAME program_process_tests
  SOURCES program_process_test.cpp
  LIBS Qt6::Core
  TIMEOUT 120)
target_compile_definitions(program_process_tests PRIVATE VELK_PROGRAM="$<TARGET_FILE:velk>"
  VELK_TEST_VERSION="${PROJECT_VERSION}" VELK_TEST_BUILD_DATE="${VELK_BUILD_DATE}")
add_dependencies(program_process_tests velk)

# The wait probe: the event loop's longest handler, a second start of the
# real program and Abort, around a wait on the board.
velk_add_test_support(NAME wait_probe
  SOURCES wait_probe.cpp
  LIBS program_harness GTest::gtest)
target_compile_definitions(wait_probe PRIVATE VELK_PROGRAM="$<TARGET_FILE:velk>")
add_dependencies(wait_probe velk)
