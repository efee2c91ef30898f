# The relay's benchmark: one window-side read of a mailslot backlog.
if(WIN32 AND TARGET Tarnivel)
  add_executable(relay_bench ${CMAKE_CURRENT_LIST_DIR}/relay_bench.cpp
    ${PROJECT_SOURCE_DIR}/tarnivel/service/relay.cpp ${PROJECT_SOURCE_DIR}/tarnivel/service/relaymessage.cpp)
  target_include_directories(relay_bench PRIVATE
    ${PROJECT_SOURCE_DIR}/tarnivel/service ${PROJECT_SOURCE_DIR}/devicelink)
  target_compile_definitions(relay_bench PRIVATE UNICODE _UNICODE)
  target_link_libraries(relay_bench tarnivel_names devicelink_core)
  target_link_options(relay_bench PRIVATE -static)
endif()
