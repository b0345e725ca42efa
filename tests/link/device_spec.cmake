velk_add_test(NAME device_spec_test
  SOURCES device_spec_test.cpp ${PROJECT_SOURCE_DIR}/link/device_spec.cpp
  LIBS velk_platform_core)

velk_add_test(NAME command_line_test
  SOURCES command_line_test.cpp ${PROJECT_SOURCE_DIR}/link/command_line.cpp
  LIBS velk_platform_core)
