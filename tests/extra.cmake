# The test host: the backend without windows behind a loopback HTTP/WebSocket bridge.
add_executable(zentavio-testhost ${CMAKE_CURRENT_SOURCE_DIR}/testhost/main.cpp ${CMAKE_CURRENT_SOURCE_DIR}/testhost/host.cpp)
target_link_libraries(zentavio-testhost PRIVATE zv_core)
if(TARGET test_dispatch)
  add_dependencies(test_dispatch zentavio-testhost)
  target_compile_definitions(test_dispatch PRIVATE ZV_TESTHOST="$<TARGET_FILE:zentavio-testhost>")
endif()
if(TARGET test_bank)
  add_dependencies(test_bank zentavio-testhost)
  target_compile_definitions(test_bank PRIVATE ZV_TESTHOST="$<TARGET_FILE:zentavio-testhost>")
endif()

# Teacher interface: unit tests (vitest); node_modules come from the interface's build step.
add_test(NAME teacher_ui_unit COMMAND npm run test --silent WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/ui/teacher)
set_tests_properties(teacher_ui_unit PROPERTIES LABELS "ui" TIMEOUT 300)
