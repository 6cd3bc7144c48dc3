# The teacher interface: npm builds ui/teacher into ui/teacher/dist, which is packed into the
# executables as the bundle "teacher" (served by the windowed program and the test host alike).
find_program(ZV_NPM npm REQUIRED)
set(ZV_TEACHER_DIR ${CMAKE_SOURCE_DIR}/ui/teacher)
file(GLOB_RECURSE ZV_TEACHER_SOURCES CONFIGURE_DEPENDS
  ${ZV_TEACHER_DIR}/src/* ${ZV_TEACHER_DIR}/public/*)
set(ZV_TEACHER_STAMP ${CMAKE_BINARY_DIR}/generated/teacher-ui.stamp)
add_custom_command(OUTPUT ${ZV_TEACHER_STAMP}
  COMMAND sh -c "[ -d node_modules ] || '${ZV_NPM}' ci --no-audit --no-fund"
  COMMAND ${ZV_NPM} run build --silent
  COMMAND ${CMAKE_COMMAND} -E touch ${ZV_TEACHER_STAMP}
  WORKING_DIRECTORY ${ZV_TEACHER_DIR}
  DEPENDS ${ZV_TEACHER_SOURCES}
    ${ZV_TEACHER_DIR}/index.html ${ZV_TEACHER_DIR}/vite.config.ts ${ZV_TEACHER_DIR}/tsconfig.json
    ${ZV_TEACHER_DIR}/package.json ${ZV_TEACHER_DIR}/package-lock.json
    ${CMAKE_SOURCE_DIR}/resources/freigabe/freigabe.json
  COMMENT "Building the teacher interface"
  VERBATIM)
add_custom_target(zv_teacher_ui DEPENDS ${ZV_TEACHER_STAMP})
zv_embed_bundle(teacher ${ZV_TEACHER_DIR}/dist DEPENDS ${ZV_TEACHER_STAMP})

# The participant page: npm builds ui/participant into ui/participant/dist, packed as the bundle
# "participant" that the LAN server and the relay both serve under "/a/".
set(ZV_PARTICIPANT_DIR ${CMAKE_SOURCE_DIR}/ui/participant)
file(GLOB_RECURSE ZV_PARTICIPANT_SOURCES CONFIGURE_DEPENDS ${ZV_PARTICIPANT_DIR}/src/*)
set(ZV_PARTICIPANT_STAMP ${CMAKE_BINARY_DIR}/generated/participant-ui.stamp)
add_custom_command(OUTPUT ${ZV_PARTICIPANT_STAMP}
  COMMAND sh -c "[ -d node_modules ] || '${ZV_NPM}' ci --no-audit --no-fund"
  COMMAND ${ZV_NPM} run build --silent
  COMMAND ${CMAKE_COMMAND} -E touch ${ZV_PARTICIPANT_STAMP}
  WORKING_DIRECTORY ${ZV_PARTICIPANT_DIR}
  DEPENDS ${ZV_PARTICIPANT_SOURCES}
    ${ZV_PARTICIPANT_DIR}/index.html ${ZV_PARTICIPANT_DIR}/vite.config.ts ${ZV_PARTICIPANT_DIR}/tsconfig.json
    ${ZV_PARTICIPANT_DIR}/package.json ${ZV_PARTICIPANT_DIR}/package-lock.json
  COMMENT "Building the participant page"
  VERBATIM)
add_custom_target(zv_participant_ui DEPENDS ${ZV_PARTICIPANT_STAMP})
zv_embed_bundle(participant ${ZV_PARTICIPANT_DIR}/dist DEPENDS ${ZV_PARTICIPANT_STAMP})
