# The whole program against velk-boardsim, started by the tests as a
# separate process: pseudo-terminal and TCP, Telnet, hot-plug, pacing, flood.
velk_add_test(NAME link_e2e_tests
  SOURCES e2e_link_test.cpp e2e_support.cpp
          ${PROJECT_SOURCE_DIR}/tests/shell/program_harness.cpp
          ${PROJECT_SOURCE_DIR}/tests/boardsim/sim_harness.cpp
  LIBS "$<LINK_GROUP:RESCAN,velk_shell,velk_link,velk_transfer,velk_filemanager,velk_terminal_view,velk_terminal,velk_platform_gui,velk_platform_core>"
  TIMEOUT 300)
target_include_directories(link_e2e_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests/shell ${PROJECT_SOURCE_DIR}/tests/boardsim)
target_compile_definitions(link_e2e_tests PRIVATE BOARDSIM_BINARY="$<TARGET_FILE:velk-boardsim>")
add_dependencies(link_e2e_tests velk-boardsim)
