# The udev rule, as built and for other vendor texts, run by udevadm test on
# fake devices.
add_test(NAME linux.udev.rule COMMAND ${CMAKE_CURRENT_LIST_DIR}/udev_rule_test.sh
  ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR}/linux/70-tarnivel.rules ${CMAKE_BINARY_DIR}/udev-rule-test)
set_tests_properties(linux.udev.rule PROPERTIES LABELS linux TIMEOUT 300 SKIP_RETURN_CODE 77)
