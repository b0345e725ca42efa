# The whole program driven in-process.
velk_add_test(NAME program_tests
  SOURCES program_harness.cpp startup_test.cpp menu_test.cpp editor_servers_program_test.cpp
  LIBS "$<LINK_GROUP:RESCAN,velk_shell,velk_link,velk_transfer,velk_filemanager,velk_terminal_view,velk_terminal,velk_platform_gui,velk_platform_core>"
  TIMEOUT 120)
