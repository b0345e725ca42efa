# velk_add_test(NAME name SOURCES ... LIBS ... [GUI] [SERIAL] [TIMEOUT s] [LABELS ...])
# Builds one GoogleTest program and registers its cases with CTest.
# GUI tests run on Qt's offscreen platform (one 1920x1080 screen); every program runs with a home and
# runtime folder of its own (tests/support/test_main.cpp). SERIAL cases run alone: their
# peers (lrzsz) keep time-outs of their own that a loaded machine can trip.
function(velk_add_test)
  cmake_parse_arguments(T "GUI;SERIAL" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} velk_test_main GTest::gtest GTest::gmock Threads::Threads)
  target_compile_definitions(${T_NAME} PRIVATE
    VELK_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    VELK_BINARY_DIR="${PROJECT_BINARY_DIR}"
    VELK_TEST_DIR="${CMAKE_CURRENT_SOURCE_DIR}")
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  # A desktop-sized screen: windows are kept inside the screen, and Qt's
  # own offscreen screen (800x600) is smaller than the program's windows.
  set(props ENVIRONMENT "QT_QPA_PLATFORM=offscreen:configfile=${PROJECT_SOURCE_DIR}/tests/support/offscreen_screen.json"
    TIMEOUT ${T_TIMEOUT})
  if(T_LABELS)
    list(APPEND props LABELS "${T_LABELS}")
  endif()
  if(T_SERIAL)
    list(APPEND props RUN_SERIAL TRUE)
  endif()
  # Cases keep the names their generator gives, without the parameter dump.
  gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES PROPERTIES ${props})
endfunction()

# velk_add_test_support(NAME name SOURCES ... LIBS ...)
# A static library of helpers that several test programs share; its folder
# is on their include path.
function(velk_add_test_support)
  cmake_parse_arguments(S "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_library(${S_NAME} STATIC ${S_SOURCES})
  target_include_directories(${S_NAME} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${S_NAME} PUBLIC ${S_LIBS})
endfunction()
