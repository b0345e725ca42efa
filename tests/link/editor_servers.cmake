# The companion-editor servers: framing and checks, and the server worker
# against real client sockets on the loopback address.
velk_add_test(NAME editor_server_tests
  SOURCES editor_servers_test.cpp
  LIBS velk_link
  TIMEOUT 120)
