# The real program under a real window manager (openbox) on an X server of
# the test's own: at a laptop size with a panel and at a small size, three
# starts ended by SIGTERM keep the whole frame inside the screen, in place.
add_executable(window_manager_tests window_manager_test.cpp)
target_link_libraries(window_manager_tests PRIVATE velk_test_main GTest::gtest X11)
target_compile_definitions(window_manager_tests PRIVATE VELK_PROGRAM="$<TARGET_FILE:velk>")
add_dependencies(window_manager_tests velk)
foreach(screen 1366x768:panel 1024x700:none)
  string(REPLACE ":" ";" parts ${screen})
  list(GET parts 0 size)
  list(GET parts 1 panel)
  # The test's own platform is offscreen, as headless runs often set: VELK
  # must still get X.
  set(env "VELK_TEST_SCREEN=${size}" "QT_QPA_PLATFORM=offscreen")
  if(panel STREQUAL "panel")
    list(APPEND env "VELK_TEST_PANEL=1")
  endif()
  add_test(NAME WindowManager.TheFrameStaysInsideTheScreenAndInPlaceOverThreeStarts/${size}
           COMMAND window_manager_tests)
  set_tests_properties(WindowManager.TheFrameStaysInsideTheScreenAndInPlaceOverThreeStarts/${size} PROPERTIES
    ENVIRONMENT "${env}" TIMEOUT 180)
endforeach()
