velk_add_test(NAME key_reports_test
  SOURCES key_reports_test.cpp
  LIBS velk_terminal)
