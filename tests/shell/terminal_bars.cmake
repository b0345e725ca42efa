# The terminal's scroll bars where the window shows only part of the
# terminal: the offscreen platform with one screen of 1024x700, a 12-point
# font.
add_executable(terminal_bars_tests terminal_bars_test.cpp)
target_link_libraries(terminal_bars_tests PRIVATE link_e2e_support velk_test_main GTest::gtest Threads::Threads)
gtest_discover_tests(terminal_bars_tests DISCOVERY_TIMEOUT 60 PROPERTIES
  ENVIRONMENT "QT_QPA_PLATFORM=offscreen:configfile=${CMAKE_CURRENT_SOURCE_DIR}/small_screen.json" TIMEOUT 120)

# Not a test: the terminal at a 12-point font on a small screen, saved as
# PNGs for a look by eye (run it under xvfb-run; see its usage line).
add_executable(terminal_shot terminal_shot.cpp)
target_link_libraries(terminal_shot PRIVATE link_e2e_support)
