# Files built into the executable. Each bundle is a folder packed at build time into one
# blob by zv_pack and pulled in with .incbin, so large web builds cost no CMake-side work.
add_executable(zv_pack tools/zv_pack.cpp)
set_target_properties(zv_pack PROPERTIES CXX_COMPILER_LAUNCHER "")
find_package(ZLIB REQUIRED)
target_link_libraries(zv_pack PRIVATE ZLIB::ZLIB)

set(ZV_EMBED_BUNDLES "")
# zv_embed_bundle(NAME DIR [GZIP] [DEPENDS targets...]): DIR may be produced by a build step; GZIP
# packs beside each text file its gzip form, for the servers that send it to browsers.
function(zv_embed_bundle name dir)
  cmake_parse_arguments(ARG "GZIP" "" "DEPENDS" ${ARGN})
  set(pack ${CMAKE_BINARY_DIR}/generated/${name}.pack)
  file(GLOB_RECURSE inputs CONFIGURE_DEPENDS ${dir}/*)
  set(gzip "")
  if(ARG_GZIP)
    set(gzip --gzip)
  endif()
  add_custom_command(OUTPUT ${pack}
    COMMAND zv_pack ${pack} ${dir} ${gzip}
    DEPENDS zv_pack ${inputs} ${ARG_DEPENDS}
    COMMENT "Packing ${name}")
  add_custom_target(zv_pack_${name} DEPENDS ${pack})
  set(ZV_EMBED_BUNDLES ${ZV_EMBED_BUNDLES} ${name} PARENT_SCOPE)
endfunction()

zv_embed_bundle(kataloge ${CMAKE_SOURCE_DIR}/resources/kataloge)
zv_embed_bundle(freigabe ${CMAKE_SOURCE_DIR}/resources/freigabe)
# The privacy-notice template in German and English.
zv_embed_bundle(datenschutz ${CMAKE_SOURCE_DIR}/resources/datenschutz)
# Shown in the windows while the teacher interface is not part of the build.
zv_embed_bundle(shellpage ${CMAKE_SOURCE_DIR}/resources/shellpage)
include(cmake/web.cmake OPTIONAL)
include(relay/bundle.cmake OPTIONAL)

set(gen ${CMAKE_BINARY_DIR}/generated/embedded_packs.cpp)
set(body "// Generated: the packed bundles built into this executable.\n#include <string_view>\n")
set(lookup "")
set(packs "")
foreach(name IN LISTS ZV_EMBED_BUNDLES)
  set(pack ${CMAKE_BINARY_DIR}/generated/${name}.pack)
  list(APPEND packs ${pack})
  string(APPEND body "asm(\".section .rodata\\n.balign 16\\n.global zv_pack_${name}_begin\\nzv_pack_${name}_begin:\\n.incbin \\\"${pack}\\\"\\n.global zv_pack_${name}_end\\nzv_pack_${name}_end:\\n.byte 0\\n.previous\\n\");\n")
  string(APPEND body "extern \"C\" const char zv_pack_${name}_begin[];\nextern \"C\" const char zv_pack_${name}_end[];\n")
  string(APPEND lookup "  if (name == \"${name}\") return {zv_pack_${name}_begin, static_cast<std::size_t>(zv_pack_${name}_end - zv_pack_${name}_begin)};\n")
endforeach()
string(APPEND body "namespace zv::common::embedded::detail {\nstd::string_view raw_pack(std::string_view name) {\n${lookup}  return {};\n}\n}\n")
file(CONFIGURE OUTPUT ${gen} CONTENT "${body}")
target_sources(zv_core PRIVATE ${gen})
# On its own, so that a changed pack rebuilds it.
set_source_files_properties(${gen} PROPERTIES OBJECT_DEPENDS "${packs}" SKIP_UNITY_BUILD_INCLUSION ON)
foreach(name IN LISTS ZV_EMBED_BUNDLES)
  add_dependencies(zv_core zv_pack_${name})
endforeach()
