# The whole program against velk-boardsim over a pseudo-terminal: typing,
# paste, stopping an upload, family detection; and presets on the toolbar,
# in the Presets menu and across a restart.
set(velk_e2e_typing_libs "$<LINK_GROUP:RESCAN,velk_shell,velk_link,velk_transfer,velk_filemanager,velk_terminal_view,velk_terminal,velk_platform_gui,velk_platform_core>")

velk_add_test(NAME e2e_typing_tests
  SOURCES e2e_typing_test.cpp
          ${PROJECT_SOURCE_DIR}/tests/shell/program_harness.cpp
          ${PROJECT_SOURCE_DIR}/tests/boardsim/sim_harness.cpp
  LIBS ${velk_e2e_typing_libs}
  TIMEOUT 120)
target_include_directories(e2e_typing_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests/shell ${PROJECT_SOURCE_DIR}/tests/boardsim)
target_compile_definitions(e2e_typing_tests PRIVATE BOARDSIM_BINARY="$<TARGET_FILE:velk-boardsim>")
add_dependencies(e2e_typing_tests velk-boardsim)

velk_add_test(NAME presets_tests
  SOURCES presets_test.cpp ${PROJECT_SOURCE_DIR}/tests/shell/program_harness.cpp
  LIBS ${velk_e2e_typing_libs}
  TIMEOUT 120)
target_include_directories(presets_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests/shell)
