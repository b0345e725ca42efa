# Parser and screen model: tables of bytes in, screen out, and the model's
# operations.
velk_add_test(NAME terminal_model_tests
  SOURCES terminal_table_test.cpp terminal_model_test.cpp terminal_text_test.cpp terminal_harness.cpp
  LIBS velk_terminal)

# The same streams through libvterm, where both terminals agree.
pkg_check_modules(VTERM IMPORTED_TARGET vterm)
if(VTERM_FOUND)
  velk_add_test(NAME terminal_vterm_tests
    SOURCES vterm_diff_test.cpp terminal_harness.cpp
    LIBS velk_terminal PkgConfig::VTERM)
endif()

# The canvas widget, offscreen.
velk_add_test(NAME terminal_view_tests
  SOURCES canvas_test.cpp terminal_harness.cpp
  LIBS velk_terminal_view)
