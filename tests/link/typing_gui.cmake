# Typing into the running program's terminal and command line, with a
# pseudo-terminal standing in for the board.
velk_add_test(NAME typing_gui_tests
  SOURCES typing_gui_test.cpp ${PROJECT_SOURCE_DIR}/tests/shell/program_harness.cpp
  LIBS "$<LINK_GROUP:RESCAN,velk_shell,velk_link,velk_transfer,velk_filemanager,velk_terminal_view,velk_terminal,velk_platform_gui,velk_platform_core>"
  TIMEOUT 120)
target_include_directories(typing_gui_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests/shell)
