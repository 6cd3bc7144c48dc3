# The web interfaces: npm builds ui/NAME into ui/NAME/dist, which is packed into the executables as
# the bundle NAME. "teacher" is served by the windowed program and the test host alike; "participant"
# by the LAN server and the relay, both under "/a/".
find_program(ZV_NPM npm REQUIRED)

# zv_web_bundle(NAME COMMENT text [GZIP] [DEPENDS extra inputs...])
function(zv_web_bundle name)
  cmake_parse_arguments(ARG "GZIP" "COMMENT" "DEPENDS" ${ARGN})
  set(dir ${CMAKE_SOURCE_DIR}/ui/${name})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${dir}/src/* ${dir}/public/*)
  set(stamp ${CMAKE_BINARY_DIR}/generated/${name}-ui.stamp)
  add_custom_command(OUTPUT ${stamp}
    COMMAND sh -c "[ -d node_modules ] || '${ZV_NPM}' ci --no-audit --no-fund"
    COMMAND ${ZV_NPM} run build --silent
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    WORKING_DIRECTORY ${dir}
    DEPENDS ${sources} ${dir}/index.html ${dir}/vite.config.ts ${dir}/tsconfig.json
      ${dir}/package.json ${dir}/package-lock.json ${ARG_DEPENDS}
    COMMENT "${ARG_COMMENT}"
    VERBATIM)
  add_custom_target(zv_${name}_ui DEPENDS ${stamp})
  set(gzip "")
  if(ARG_GZIP)
    set(gzip GZIP)
  endif()
  zv_embed_bundle(${name} ${dir}/dist ${gzip} DEPENDS ${stamp})
  set(ZV_EMBED_BUNDLES ${ZV_EMBED_BUNDLES} PARENT_SCOPE)
endfunction()

# The teacher interface typesets formulas with the participant page's term parser and reads typed
# numbers with its number reader.
zv_web_bundle(teacher COMMENT "Building the teacher interface"
  DEPENDS ${CMAKE_SOURCE_DIR}/resources/freigabe/freigabe.json ${CMAKE_SOURCE_DIR}/ui/participant/src/formula.ts
    ${CMAKE_SOURCE_DIR}/ui/participant/src/numbers.ts)
# Phones fetch it over the hall's network: packed with its gzip forms.
zv_web_bundle(participant COMMENT "Building the participant page" GZIP)
