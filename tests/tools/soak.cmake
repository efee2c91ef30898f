# The soak's judge (tools/soak.awk) on report logs made up by the test.
add_test(NAME tools.soak-judge COMMAND ${CMAKE_CURRENT_LIST_DIR}/soak_judge_test.sh
  ${PROJECT_SOURCE_DIR}/tools/soak.awk)
set_tests_properties(tools.soak-judge PROPERTIES LABELS tools)
