# The README's quick start with the real controls: a port typed into the
# port box, Connect pressed, velk-boardsim answering; the device-
# specification line and the presets that follow the link in use.
velk_add_test(NAME quick_start_tests
  SOURCES quick_start_test.cpp
  LIBS link_e2e_support Qt6::Test
  TIMEOUT 120)
