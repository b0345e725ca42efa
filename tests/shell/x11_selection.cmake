# The terminal's mouse selection in the running program on a real X server
# (an Xvfb of the test's own): the drag starts where the button went down,
# and the text reaches the clipboard and the primary selection that a
# middle click pastes in other programs (read back with xclip).
add_executable(x11_selection_tests x11_selection_test.cpp)
target_link_libraries(x11_selection_tests PRIVATE program_harness velk_test_main GTest::gtest Threads::Threads)
add_test(NAME X11Selection.DragFromThePressReachesClipboardAndPrimarySelection
         COMMAND x11_selection_tests)
set_tests_properties(X11Selection.DragFromThePressReachesClipboardAndPrimarySelection PROPERTIES
  ENVIRONMENT "QT_QPA_PLATFORM=xcb" TIMEOUT 120)
