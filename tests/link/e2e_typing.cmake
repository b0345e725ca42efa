# The whole program against velk-boardsim over a pseudo-terminal: typing,
# paste, stopping an upload, family detection; and presets on the toolbar,
# in the Presets menu and across a restart.
velk_add_test(NAME e2e_typing_tests
  SOURCES e2e_typing_test.cpp
  LIBS link_e2e_support
  TIMEOUT 120)

velk_add_test(NAME presets_tests
  SOURCES presets_test.cpp
  LIBS program_harness
  TIMEOUT 120)

# Keys, key buttons, "Expand" and pastes while a job holds the link: refused,
# or (reply keys and a paste holding it) a hand-over waits behind them.
velk_add_test(NAME e2e_console_job_tests
  SOURCES e2e_console_job_test.cpp
  LIBS link_e2e_support
  TIMEOUT 300)
