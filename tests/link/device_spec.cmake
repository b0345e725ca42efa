velk_add_test(NAME device_spec_test
  SOURCES device_spec_test.cpp
  LIBS velk_link)

velk_add_test(NAME command_line_test
  SOURCES command_line_test.cpp
  LIBS velk_link)
