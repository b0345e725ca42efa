# The whole program driven in-process.
velk_add_test_support(NAME program_harness
  SOURCES program_harness.cpp
  LIBS velk_shell)

velk_add_test(NAME program_tests
  SOURCES startup_test.cpp menu_test.cpp editor_servers_program_test.cpp
  LIBS program_harness
  TIMEOUT 120)
