# Suites that are not GoogleTest programs.

# Teacher interface: unit tests (vitest); node_modules come from the interface's build step.
add_test(NAME teacher_ui_unit COMMAND npm run test --silent WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/ui/teacher)
set_tests_properties(teacher_ui_unit PROPERTIES LABELS "ui" TIMEOUT 300)
