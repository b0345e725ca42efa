# The companion editor's data port against velk-boardsim.
velk_add_test(NAME editor_e2e_tests
  SOURCES e2e_editor_data_test.cpp e2e_support.cpp
          ${PROJECT_SOURCE_DIR}/tests/shell/program_harness.cpp
          ${PROJECT_SOURCE_DIR}/tests/boardsim/sim_harness.cpp
  LIBS "$<LINK_GROUP:RESCAN,velk_shell,velk_link,velk_transfer,velk_filemanager,velk_terminal_view,velk_terminal,velk_platform_gui,velk_platform_core>"
  TIMEOUT 300)
target_include_directories(editor_e2e_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests/shell ${PROJECT_SOURCE_DIR}/tests/boardsim)
target_compile_definitions(editor_e2e_tests PRIVATE BOARDSIM_BINARY="$<TARGET_FILE:velk-boardsim>")
add_dependencies(editor_e2e_tests velk-boardsim)
