# The board link: byte rules, primitives, pump and router, serial ports over
# pseudo terminals, TCP over the loopback address, hot-plug on fake roots.
# The link sources are compiled in directly so that only the platform core is
# needed.
set(velk_link_sources
  ${PROJECT_SOURCE_DIR}/link/codec.cpp
  ${PROJECT_SOURCE_DIR}/link/connect.cpp
  ${PROJECT_SOURCE_DIR}/link/hotplug.cpp
  ${PROJECT_SOURCE_DIR}/link/link_io.cpp
  ${PROJECT_SOURCE_DIR}/link/pump.cpp
  ${PROJECT_SOURCE_DIR}/link/transport.cpp)

velk_add_test(NAME link_rules_tests
  SOURCES rules_test.cpp ${velk_link_sources}
  LIBS velk_platform_core)

velk_add_test(NAME link_io_tests
  SOURCES io_test.cpp pump_test.cpp tcp_test.cpp ${velk_link_sources}
  LIBS velk_platform_core
  TIMEOUT 300)

velk_add_test(NAME link_device_tests
  SOURCES serial_test.cpp hotplug_test.cpp ${velk_link_sources}
  LIBS velk_platform_core
  TIMEOUT 300)
