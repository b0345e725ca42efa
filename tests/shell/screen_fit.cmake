# The program on small screens of an X server of its own (Xvfb): every
# window it opens lies inside the screen.
add_executable(screen_fit_tests screen_fit_test.cpp layout_check.cpp)
target_link_libraries(screen_fit_tests PRIVATE link_e2e_support velk_test_main GTest::gtest Threads::Threads)
foreach(screen 1366x768 1024x700)
  add_test(NAME ScreenFit.EveryWindowLiesInsideASmallScreen/${screen} COMMAND screen_fit_tests)
  set_tests_properties(ScreenFit.EveryWindowLiesInsideASmallScreen/${screen} PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=xcb;VELK_TEST_SCREEN=${screen}" TIMEOUT 120)
endforeach()
