# The shipped documents: the Markdown sources in resources/handbuch-quelle printed as PDF by
# scripts/handbuch-pdf.mjs (the interface's renderer and release filter, Debian's Chromium) into the
# build tree's resource directory, where the program opens them as "handbuch/...".
find_program(ZV_NODE node REQUIRED)

set(ZV_HANDBUCH_QUELLE ${CMAKE_SOURCE_DIR}/resources/handbuch-quelle)
set(ZV_HANDBUCH_ZIEL ${CMAKE_BINARY_DIR}/resources/handbuch)
set(ZV_HANDBUCH_DATEIEN
  ZentaVio-Handbuch.pdf ZentaVio-Manual-en.pdf
  ZentaVio-Austauschformat.pdf ZentaVio-Exchange-Format-en.pdf
  ZentaVio-Beispielskript.pdf ZentaVio-Sample-Lecture-en.pdf
  ZentaVio-Beispielergebnis.json)
list(TRANSFORM ZV_HANDBUCH_DATEIEN PREPEND ${ZV_HANDBUCH_ZIEL}/ OUTPUT_VARIABLE ZV_HANDBUCH_AUSGABEN)
file(GLOB ZV_HANDBUCH_EINGABEN CONFIGURE_DEPENDS ${ZV_HANDBUCH_QUELLE}/*)
file(GLOB_RECURSE ZV_HANDBUCH_BILDER CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/ui/teacher/public/handbuch/*)
set(teacher ${CMAKE_SOURCE_DIR}/ui/teacher)
add_custom_command(OUTPUT ${ZV_HANDBUCH_AUSGABEN}
  COMMAND ${ZV_NODE} ${CMAKE_SOURCE_DIR}/scripts/handbuch-pdf.mjs ${ZV_HANDBUCH_QUELLE} ${ZV_HANDBUCH_ZIEL}
  DEPENDS ${CMAKE_SOURCE_DIR}/scripts/handbuch-pdf.mjs ${ZV_HANDBUCH_EINGABEN}
    ${teacher}/src/render/markdown.ts ${teacher}/src/render/cloze.ts ${teacher}/src/freigabe.ts
    ${CMAKE_SOURCE_DIR}/resources/freigabe/freigabe.json ${teacher}/package-lock.json
    ${ZV_HANDBUCH_BILDER}
  COMMENT "Printing the manual and the sample documents"
  VERBATIM)
add_custom_target(zv_handbuch ALL DEPENDS ${ZV_HANDBUCH_AUSGABEN})
# The interface's build installs its npm packages, which the printing script loads.
if(TARGET zv_teacher_ui)
  add_dependencies(zv_handbuch zv_teacher_ui)
endif()
install(DIRECTORY ${ZV_HANDBUCH_ZIEL} DESTINATION share/zentavio)
