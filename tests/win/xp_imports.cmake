# The two programs' import tables against the reviewed list of what XP has.
add_test(NAME win.xp-imports COMMAND ${CMAKE_CURRENT_LIST_DIR}/xp_imports_test.sh ${CMAKE_OBJDUMP}
  ${CMAKE_CURRENT_LIST_DIR}/xp_imports.txt $<TARGET_FILE:Tarnivel> $<TARGET_FILE:pindle>)
set_tests_properties(win.xp-imports PROPERTIES LABELS tools)
