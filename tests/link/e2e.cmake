# The whole program against velk-boardsim, started by the tests as a
# separate process: pseudo-terminal and TCP, Telnet, hot-plug, pacing, flood.
velk_add_test_support(NAME link_e2e_support
  SOURCES e2e_support.cpp
  LIBS program_harness boardsim_harness GTest::gtest)

velk_add_test(NAME link_e2e_tests
  SOURCES e2e_link_test.cpp
  LIBS link_e2e_support wait_probe
  TIMEOUT 300)
