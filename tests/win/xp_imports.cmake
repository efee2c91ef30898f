# The two programs' import tables against the reviewed list of what XP has,
# and their load-time DLLs against those no planted copy can replace.
add_test(NAME win.xp-imports COMMAND ${CMAKE_CURRENT_LIST_DIR}/xp_imports_test.sh ${CMAKE_OBJDUMP}
  ${CMAKE_CURRENT_LIST_DIR}/xp_imports.txt ${CMAKE_CURRENT_LIST_DIR}/load_time_dlls.txt
  $<TARGET_FILE:Tarnivel> $<TARGET_FILE:pindle>)
set_tests_properties(win.xp-imports PROPERTIES LABELS tools)
# No handler registered, NO_SEH in the header, read from the code.
add_test(NAME win.no-seh COMMAND ${CMAKE_CURRENT_LIST_DIR}/no_seh_test.sh ${CMAKE_OBJDUMP}
  $<TARGET_FILE:Tarnivel> $<TARGET_FILE:pindle>)
set_tests_properties(win.no-seh PROPERTIES LABELS tools)
