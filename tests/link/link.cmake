# The board link: byte rules, primitives, pump and router, serial ports over
# pseudo terminals, TCP over the loopback address, hot-plug on fake roots.
velk_add_test(NAME link_rules_tests
  SOURCES rules_test.cpp
  LIBS velk_link)

velk_add_test(NAME link_io_tests
  SOURCES io_test.cpp pump_test.cpp tcp_test.cpp owner_test.cpp
  LIBS velk_link
  TIMEOUT 300)

velk_add_test(NAME link_device_tests
  SOURCES serial_test.cpp hotplug_test.cpp
  LIBS velk_link
  TIMEOUT 300)
