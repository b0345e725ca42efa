velk_add_test(NAME key_reports_test
  SOURCES key_reports_test.cpp ${PROJECT_SOURCE_DIR}/terminal/key_reports.cpp
  LIBS velk_platform_core)
