# The companion editor's data port against velk-boardsim.
velk_add_test(NAME editor_e2e_tests
  SOURCES e2e_editor_data_test.cpp
  LIBS link_e2e_support
  TIMEOUT 300)
