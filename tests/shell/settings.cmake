# Settings file, device families and window rectangles.
velk_add_test(NAME settings_tests
  SOURCES
    settings_file_test.cpp
    families_test.cpp
    settings_test.cpp
  LIBS velk_shell)
