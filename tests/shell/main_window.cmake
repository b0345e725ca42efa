# Main window, notice, about box, debug log, help viewer and syntax hints.
velk_add_test(NAME shell_window_tests
  SOURCES
    shell_window_fixture.cpp
    main_window_test.cpp
    notice_test.cpp
    debug_log_test.cpp
    help_viewer_test.cpp
    syntax_hints_test.cpp
    dialogs_test.cpp
  LIBS velk_shell)
# The help viewer's test reads the pages the build copies beside the program.
target_compile_definitions(shell_window_tests PRIVATE VELK_PROGRAM_FOLDER="$<TARGET_FILE_DIR:velk>"
  VELK_TEST_VERSION="${PROJECT_VERSION}" VELK_TEST_BUILD_DATE="${VELK_BUILD_DATE}")
add_dependencies(shell_window_tests velk_help)

# Not a test: draws the main window into a PNG for a look by eye
# (run it under xvfb-run; see the program's usage line).
add_executable(main_window_shot main_window_shot.cpp)
target_link_libraries(main_window_shot PRIVATE velk_shell)

# The main window and the file manager as laid out for the user: inside
# their windows, nothing covered, every caption whole.
velk_add_test(NAME layout_tests
  SOURCES
    layout_test.cpp
    layout_check.cpp
    shell_window_fixture.cpp
    ${PROJECT_SOURCE_DIR}/tests/filemanager/window_fixture.cpp
  LIBS velk_shell Qt6::Test
  GUI)
target_include_directories(layout_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests/link ${PROJECT_SOURCE_DIR}/tests/filemanager)
