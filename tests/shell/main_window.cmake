# Main window, notice, about box, debug log, help viewer and syntax hints.
# The shell sources are listed one by one so the tests do not pull in parts
# of the shell they do not use.
set(VELK_MAIN_WINDOW_SOURCES
  ${PROJECT_SOURCE_DIR}/shell/main_window.cpp
  ${PROJECT_SOURCE_DIR}/shell/notice.cpp
  ${PROJECT_SOURCE_DIR}/shell/about_box.cpp
  ${PROJECT_SOURCE_DIR}/shell/debug_log.cpp
  ${PROJECT_SOURCE_DIR}/shell/help_viewer.cpp
  ${PROJECT_SOURCE_DIR}/shell/syntax_hints.cpp
  ${PROJECT_SOURCE_DIR}/shell/settings.cpp
  ${PROJECT_SOURCE_DIR}/shell/families.cpp
  ${PROJECT_SOURCE_DIR}/platform/jobs.cpp
  ${PROJECT_SOURCE_DIR}/shell/shell_state.cpp)

velk_add_test(NAME shell_window_tests
  SOURCES
    shell_window_fixture.cpp
    main_window_test.cpp
    notice_test.cpp
    debug_log_test.cpp
    help_viewer_test.cpp
    syntax_hints_test.cpp
    dialogs_test.cpp
    ${VELK_MAIN_WINDOW_SOURCES}
  LIBS velk_terminal velk_platform_gui)

# Not a test: draws the main window into a PNG for a look by eye
# (run it under xvfb-run; see the program's usage line).
add_executable(main_window_shot main_window_shot.cpp ${VELK_MAIN_WINDOW_SOURCES})
target_link_libraries(main_window_shot PRIVATE velk_terminal velk_platform_gui)
