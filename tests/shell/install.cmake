# cmake --install into a temporary prefix, and the installed program's help.
velk_add_test(NAME install_tests
  SOURCES install_test.cpp
  LIBS velk_shell)
target_compile_definitions(install_tests PRIVATE VELK_CMAKE_COMMAND="${CMAKE_COMMAND}")
add_dependencies(install_tests velk velk-boardsim velk_help)
