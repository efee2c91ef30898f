# The .deb built from this tree, checked the way Debian and a user see it.
if(TARNIVEL_LINUX)
  add_test(NAME linux.package.deb COMMAND ${CMAKE_CURRENT_LIST_DIR}/package_test.sh
    ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR}/package-test)
  set_tests_properties(linux.package.deb PROPERTIES LABELS linux TIMEOUT 600)
endif()
