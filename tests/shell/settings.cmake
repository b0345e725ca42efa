# Settings file, device families and window rectangles. The sources are
# linked directly so that the tests do not depend on the rest of the shell.
velk_add_test(NAME settings_tests
  SOURCES
    settings_file_test.cpp
    families_test.cpp
    settings_test.cpp
    ${PROJECT_SOURCE_DIR}/shell/settings.cpp
    ${PROJECT_SOURCE_DIR}/shell/families.cpp
  LIBS velk_platform_core)
