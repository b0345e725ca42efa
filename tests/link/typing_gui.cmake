# Typing into the running program's terminal and command line, with a
# pseudo-terminal standing in for the board.
velk_add_test(NAME typing_gui_tests
  SOURCES typing_gui_test.cpp
  LIBS program_harness Qt6::Test
  TIMEOUT 120)
