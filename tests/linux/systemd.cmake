# The package under a real systemd in a container: one test per row of the
# table, in its order, on one container that the setup boots and the
# cleanup ends. Needs root; skips only where nspawn cannot run at all.
if(TARNIVEL_LINUX AND TARGET devicehost)
  set(systemd_test ${CMAKE_CURRENT_LIST_DIR}/systemd_test.sh ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR})
  set(systemd_rows install start heartbeats watchdog watchdog_short signals crash suspend stop stop_failed hardening
    checks health
    upgrade_same upgrade_newer remove purge boot reset_record poweroff)
  add_test(NAME linux.systemd.setup COMMAND ${systemd_test} setup)
  # The first run builds the container root with debootstrap (about a minute).
  set_tests_properties(linux.systemd.setup PROPERTIES FIXTURES_SETUP linux_systemd TIMEOUT 900)
  set(previous linux.systemd.setup)
  foreach(row ${systemd_rows})
    add_test(NAME linux.systemd.${row} COMMAND ${systemd_test} row ${row})
    set_tests_properties(linux.systemd.${row} PROPERTIES FIXTURES_REQUIRED linux_systemd
      DEPENDS ${previous} TIMEOUT 180)
    set(previous linux.systemd.${row})
  endforeach()
  add_test(NAME linux.systemd.cleanup COMMAND ${systemd_test} cleanup)
  set_tests_properties(linux.systemd.cleanup PROPERTIES FIXTURES_CLEANUP linux_systemd DEPENDS ${previous})
  list(TRANSFORM systemd_rows PREPEND linux.systemd.)
  set_tests_properties(linux.systemd.setup ${systemd_rows} linux.systemd.cleanup PROPERTIES
    LABELS linux SKIP_RETURN_CODE 77 RESOURCE_LOCK linux_systemd)
endif()
