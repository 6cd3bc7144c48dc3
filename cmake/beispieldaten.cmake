# The shipped sample files, generated from the authored content in resources/beispieldaten-quelle
# by a program that writes through the project's own store. The result lies in the build tree where
# the program resolves its resource directory (<exe dir>/resources).
add_library(zv_beispieldaten_lib STATIC ${CMAKE_SOURCE_DIR}/tools/beispieldaten/schreiber.cpp)
target_include_directories(zv_beispieldaten_lib PUBLIC ${CMAKE_SOURCE_DIR}/tools)
target_link_libraries(zv_beispieldaten_lib PUBLIC zv_core)
add_executable(zv_beispieldaten ${CMAKE_SOURCE_DIR}/tools/beispieldaten/main.cpp)
target_link_libraries(zv_beispieldaten PRIVATE zv_beispieldaten_lib)

set(ZV_BEISPIEL_QUELLE ${CMAKE_SOURCE_DIR}/resources/beispieldaten-quelle)
set(ZV_BEISPIEL_ZIEL ${CMAKE_BINARY_DIR}/resources/beispieldaten)
file(GLOB_RECURSE ZV_BEISPIEL_EINGABEN CONFIGURE_DEPENDS ${ZV_BEISPIEL_QUELLE}/*)
add_custom_command(OUTPUT ${ZV_BEISPIEL_ZIEL}/zentavio.db ${ZV_BEISPIEL_ZIEL}/zentavio.en.db
  COMMAND zv_beispieldaten ${ZV_BEISPIEL_QUELLE} ${ZV_BEISPIEL_ZIEL}
  DEPENDS zv_beispieldaten ${ZV_BEISPIEL_EINGABEN}
  COMMENT "Generating the sample databases")
add_custom_target(zv_beispieldaten_dateien ALL
  DEPENDS ${ZV_BEISPIEL_ZIEL}/zentavio.db ${ZV_BEISPIEL_ZIEL}/zentavio.en.db)
# Installed beside the program's share folder, where <exe dir>/../share/zentavio finds it.
install(DIRECTORY ${ZV_BEISPIEL_ZIEL} DESTINATION share/zentavio)
