# ZV_GERMAN_LOCALE (tests/CMakeLists.txt): the window checks and the phones' browser check run under
# a German locale too; scripts/bootstrap generates it.
# The test host: the backend without windows behind a loopback HTTP/WebSocket bridge.
add_executable(zentavio-testhost ${CMAKE_CURRENT_SOURCE_DIR}/testhost/main.cpp ${CMAKE_CURRENT_SOURCE_DIR}/testhost/host.cpp)
target_link_libraries(zentavio-testhost PRIVATE zv_core)
# The backend under an address-space limit for the whole process; the sanitizers' shadow memory
# does not fit under such a limit.
if(NOT ZV_SANITIZE)
  add_test(NAME import_speicher_grenze
           COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/import/speicher_grenze.sh $<TARGET_FILE:zentavio-testhost>)
  set_tests_properties(import_speicher_grenze PROPERTIES TIMEOUT 240 COST 60)
endif()
if(TARGET test_dispatch)
  add_dependencies(test_dispatch zentavio-testhost)
  target_compile_definitions(test_dispatch PRIVATE ZV_TESTHOST="$<TARGET_FILE:zentavio-testhost>")
endif()

# Teacher interface: unit tests (vitest); node_modules come from the interface's build step.
add_test(NAME teacher_ui_unit COMMAND npm run test --silent WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/ui/teacher)
set_tests_properties(teacher_ui_unit PROPERTIES LABELS "ui" TIMEOUT 300 COST 100)

# The statistics tests' generated archive as a database file, for the evaluation page's browser check.
add_executable(zv-stats-archive ${CMAKE_CURRENT_SOURCE_DIR}/stats/archive_tool.cpp)
target_link_libraries(zv-stats-archive PRIVATE zv_core)

# Teacher interface in Debian's Chromium against the real test host (playwright-core, headless):
# one test per check file, so that checks run side by side. Their test hosts start sessions on any
# free port; a file that needs the real participant ports says "// e2e: participant ports" in its
# header, one that switches the HTTP API on says "// e2e: api ports". The screenshots the checks
# take land in the build folder.
file(GLOB zv_teacher_e2e CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/ui/teacher/e2e/*.test.mjs)
foreach(check ${zv_teacher_e2e})
  get_filename_component(name ${check} NAME_WE)
  add_test(NAME teacher_ui_browser_${name}
    COMMAND ${CMAKE_COMMAND} -E env ZV_TESTHOST=$<TARGET_FILE:zentavio-testhost> ZV_RELAY=$<TARGET_FILE:zentavio-relay>
      ZV_STATS_ARCHIVE=$<TARGET_FILE:zv-stats-archive>
      ZV_SCREENSHOTS=${CMAKE_BINARY_DIR}/screenshots/teacher node --test e2e/${name}.test.mjs
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/ui/teacher)
  # A browser check mostly waits on its pages: with its browser and test host it keeps about half a core
  # busy (measured on two cores), so one processor lets the scheduler run other tests beside it.
  set_tests_properties(teacher_ui_browser_${name} PROPERTIES LABELS "ui;browser" TIMEOUT 900 COST 500 PROCESSORS 1)
  if(name STREQUAL "editor")
    # The longest check by far (about nine minutes on two cores): started first, it ends with the rest.
    set_tests_properties(teacher_ui_browser_${name} PROPERTIES COST 1000)
  endif()
  file(STRINGS ${check} real_ports LIMIT_COUNT 1 REGEX "^// e2e: participant ports")
  file(STRINGS ${check} api_ports LIMIT_COUNT 1 REGEX "^// e2e: api ports")
  set(locks)
  if(real_ports)
    list(APPEND locks participant_ports)
  endif()
  if(api_ports)
    list(APPEND locks api_ports)
  endif()
  if(locks)
    set_tests_properties(teacher_ui_browser_${name} PROPERTIES RESOURCE_LOCK "${locks}")
  endif()
endforeach()

# Participant page: unit tests (vitest) and the page in Debian's Chromium with phone emulation
# against the real test host, whose sessions take any free port.
add_test(NAME participant_ui_unit COMMAND npm run test --silent WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/ui/participant)
set_tests_properties(participant_ui_unit PROPERTIES LABELS "ui" TIMEOUT 300 COST 100)
file(GLOB zv_participant_e2e CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/ui/participant/e2e/*.test.mjs)
foreach(check ${zv_participant_e2e})
  get_filename_component(name ${check} NAME_WE)
  add_test(NAME participant_ui_browser_${name}
    COMMAND ${CMAKE_COMMAND} -E env ZV_TESTHOST=$<TARGET_FILE:zentavio-testhost>
      ZV_SCREENSHOTS=${CMAKE_BINARY_DIR}/screenshots/participant node --test e2e/${name}.test.mjs
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/ui/participant)
  set_tests_properties(participant_ui_browser_${name} PROPERTIES LABELS "ui;browser" TIMEOUT 1800 COST 900 PROCESSORS 1)
  if(name STREQUAL "participant")
    # The phones' host under a German process locale, as on a German teacher's computer. Its many
    # emulated phones keep nearly two cores busy (measured), unlike the other browser checks.
    set_tests_properties(participant_ui_browser_${name} PROPERTIES ENVIRONMENT_MODIFICATION "${ZV_GERMAN_LOCALE}" PROCESSORS 2)
  endif()
endforeach()

# The overlay panel and the global shortcut on a real X display (GTK part of the shell).
if(ZV_BUILD_SHELL)
  add_executable(test_platform_gtk ${CMAKE_CURRENT_SOURCE_DIR}/platform_gtk/panel_gtk.cpp
    ${CMAKE_SOURCE_DIR}/src/platform/gtk/overlay_panel.cpp ${CMAKE_SOURCE_DIR}/src/platform/gtk/keybinder_kuerzel.cpp
    ${CMAKE_SOURCE_DIR}/src/platform/gtk/hauptthread.cpp)
  target_link_libraries(test_platform_gtk PRIVATE zv_test_support zv_gtk GTest::gtest Xext X11)
  # GTK, X11 and fontconfig keep their allocations until exit; only their leak report is off.
  gtest_discover_tests(test_platform_gtk DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")
  zv_test_whole(test_platform_gtk ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")
endif()

# The windowed program under a virtual display of its own (its own X server, data folder and probe
# folder), so window checks run side by side; only those that open a lesson or the API share the
# participant or API ports with the other checks that need them free. Ranked above the browser checks,
# they start early and run beside them instead of after them.
if(TARGET zentavio)
  foreach(fall ablauf lehrer seiten datenbank verwalter)
    add_test(NAME shell_fenster_${fall}
             COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/shell/fenster_programm.sh $<TARGET_FILE:zentavio> ${fall})
    set_tests_properties(shell_fenster_${fall} PROPERTIES LABELS window TIMEOUT 240 COST 600 ENVIRONMENT_MODIFICATION "${ZV_GERMAN_LOCALE}")
  endforeach()
  # A termination signal ends the program as closing its cockpit does.
  foreach(fall befehl lektion startfehler neustart)
    add_test(NAME shell_beenden_fenster_${fall}
             COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/shell/beenden_fenster.sh $<TARGET_FILE:zentavio> ${fall})
    set_tests_properties(shell_beenden_fenster_${fall} PROPERTIES LABELS window TIMEOUT 300 RESOURCE_LOCK "participant_ports;api_ports" COST 600 ENVIRONMENT_MODIFICATION "${ZV_GERMAN_LOCALE}")
  endforeach()
  # The question editor as the teacher sees it; its screenshots stay in the build folder.
  foreach(ansicht "1280x800;de" "1920x1080;en")
    list(GET ansicht 0 groesse)
    list(GET ansicht 1 sprache)
    add_test(NAME shell_editor_fenster_${sprache}
             COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/shell/editor_fenster.sh $<TARGET_FILE:zentavio>
                     ${CMAKE_BINARY_DIR}/fensterbilder ${groesse} ${sprache})
    set_tests_properties(shell_editor_fenster_${sprache} PROPERTIES LABELS window TIMEOUT 240 COST 600 ENVIRONMENT_MODIFICATION "${ZV_GERMAN_LOCALE}")
  endforeach()
  # Courses, evaluations, manual, settings and the live cockpit of a running session, likewise.
  foreach(ansicht "1280x800;de" "1920x1080;en")
    list(GET ansicht 0 groesse)
    list(GET ansicht 1 sprache)
    add_test(NAME shell_seiten_fenster_${sprache}
             COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/shell/seiten_fenster.sh $<TARGET_FILE:zentavio>
                     ${CMAKE_BINARY_DIR}/fensterbilder ${groesse} ${sprache})
    set_tests_properties(shell_seiten_fenster_${sprache} PROPERTIES LABELS window TIMEOUT 240 RESOURCE_LOCK participant_ports COST 600 ENVIRONMENT_MODIFICATION "${ZV_GERMAN_LOCALE}")
  endforeach()
  # Number fields typed on the keyboard, the first-session assistant, the projector with and without a
  # session, the cockpit's results, the evaluations, the sample sets and the navigation, likewise.
  foreach(ansicht "1280x800;de" "1920x1080;en")
    list(GET ansicht 0 groesse)
    list(GET ansicht 1 sprache)
    add_test(NAME shell_ansichten_fenster_${sprache}
             COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/shell/ansichten_fenster.sh $<TARGET_FILE:zentavio>
                     ${CMAKE_BINARY_DIR}/fensterbilder ${groesse} ${sprache})
    set_tests_properties(shell_ansichten_fenster_${sprache} PROPERTIES LABELS window TIMEOUT 420 RESOURCE_LOCK participant_ports COST 600 ENVIRONMENT_MODIFICATION "${ZV_GERMAN_LOCALE}")
  endforeach()
  # The probe the window checks drive the page with: a script the page lost is given again.
  add_test(NAME shell_probe_fenster
           COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/shell/probe_fenster.sh $<TARGET_FILE:zentavio>
                   ${CMAKE_BINARY_DIR}/fensterbilder 1280x800 de)
  set_tests_properties(shell_probe_fenster PROPERTIES LABELS window TIMEOUT 240 COST 600 ENVIRONMENT_MODIFICATION "${ZV_GERMAN_LOCALE}")
  # The hand-over dialog, the take-over preview of a colleague's package and the overlay, likewise.
  foreach(sprache de en)
    add_test(NAME shell_uebergabe_fenster_${sprache}
             COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/shell/uebergabe_fenster.sh $<TARGET_FILE:zentavio>
                     $<TARGET_FILE:zentavio-testhost> ${CMAKE_BINARY_DIR}/fensterbilder 1280x800 ${sprache})
    set_tests_properties(shell_uebergabe_fenster_${sprache} PROPERTIES LABELS window TIMEOUT 240 RESOURCE_LOCK participant_ports COST 600 ENVIRONMENT_MODIFICATION "${ZV_GERMAN_LOCALE}")
  endforeach()
endif()

if(TARGET test_stats)
  add_dependencies(test_stats zentavio-testhost)
  target_compile_definitions(test_stats PRIVATE ZV_TESTHOST="$<TARGET_FILE:zentavio-testhost>")
endif()

if(TARGET test_bank)
  add_dependencies(test_bank zentavio-testhost)
  target_compile_definitions(test_bank PRIVATE ZV_TESTHOST="$<TARGET_FILE:zentavio-testhost>")
endif()

# Both hosts place the same managed objects.
if(TARGET zentavio)
  add_test(NAME shell_managed_objects
           COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/shell/managed_objects.sh $<TARGET_FILE:zentavio> $<TARGET_FILE:zentavio-testhost>)
  set_tests_properties(shell_managed_objects PROPERTIES TIMEOUT 120 ENVIRONMENT_MODIFICATION "${ZV_GERMAN_LOCALE}")
endif()

# The README's two commands in either order.
add_test(NAME quick_start_build_folders COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/shell/quick_start.sh ${CMAKE_SOURCE_DIR})
set_tests_properties(quick_start_build_folders PROPERTIES TIMEOUT 300 COST 100)
# What the run command builds brings the samples and manuals the program it starts looks for.
add_test(NAME quick_start_samples COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/shell/quick_start_samples.sh ${CMAKE_SOURCE_DIR})
set_tests_properties(quick_start_samples PROPERTIES TIMEOUT 300 COST 100)

if(TARGET test_media)
  add_dependencies(test_media zentavio-testhost)
  target_compile_definitions(test_media PRIVATE ZV_TESTHOST="$<TARGET_FILE:zentavio-testhost>")
endif()

# The relay host side against the relay service as its own process.
if(TARGET test_relay_host)
  add_dependencies(test_relay_host zentavio-relay)
  target_compile_definitions(test_relay_host PRIVATE ZV_RELAY_EXE="$<TARGET_FILE:zentavio-relay>")
endif()

# The relay service as its own process, and the browser's Web Crypto against the C++ sealing.
if(TARGET test_relay)
  add_dependencies(test_relay zentavio-relay)
  target_compile_definitions(test_relay PRIVATE ZV_RELAY_EXE="$<TARGET_FILE:zentavio-relay>")
  add_executable(zv-seal-helper ${CMAKE_CURRENT_SOURCE_DIR}/relay/seal_helper.cpp)
  target_link_libraries(zv-seal-helper PRIVATE zv_core)
  add_test(NAME relay_webcrypto_browser
    COMMAND node ${CMAKE_CURRENT_SOURCE_DIR}/relay/webcrypto_browser.mjs
      $<TARGET_FILE:zentavio-relay> $<TARGET_FILE:zv-seal-helper> ${CMAKE_SOURCE_DIR}/ui/teacher)
  set_tests_properties(relay_webcrypto_browser PROPERTIES LABELS "browser" TIMEOUT 120)
endif()

if(TARGET test_transfer)
  add_dependencies(test_transfer zentavio-testhost)
  target_compile_definitions(test_transfer PRIVATE ZV_TESTHOST="$<TARGET_FILE:zentavio-testhost>")
endif()

# Printing from the windowed program into PDF files, without dialogs.
if(TARGET zentavio)
  add_test(NAME periphery_gtk_drucken COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/periphery_gtk/drucken.sh $<TARGET_FILE:zentavio>)
  set_tests_properties(periphery_gtk_drucken PROPERTIES TIMEOUT 240)
endif()

if(TARGET test_uploads)
  add_dependencies(test_uploads zentavio-testhost)
  target_compile_definitions(test_uploads PRIVATE ZV_TESTHOST="$<TARGET_FILE:zentavio-testhost>")
endif()

# The participant server on its real ports 8712-8715, which other suites' servers also bind.
add_executable(test_server_ports ${CMAKE_CURRENT_SOURCE_DIR}/server/port_range.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/server/selftest_ports.cpp)
target_link_libraries(test_server_ports PRIVATE zv_test_support GTest::gtest_main)
target_precompile_headers(test_server_ports REUSE_FROM zv_test_support)
gtest_discover_tests(test_server_ports DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
  PROPERTIES RESOURCE_LOCK participant_ports)
zv_test_whole(test_server_ports RESOURCE_LOCK participant_ports)

# The remote control's LAN page in Chromium against a real participant server.
add_executable(zv-fern-host ${CMAKE_CURRENT_SOURCE_DIR}/server/fern_host.cpp)
target_link_libraries(zv-fern-host PRIVATE zv_core)
add_test(NAME server_fern_page_browser
  COMMAND node ${CMAKE_CURRENT_SOURCE_DIR}/server/fern_page_browser.mjs $<TARGET_FILE:zv-fern-host>
    ${CMAKE_SOURCE_DIR}/ui/teacher)
set_tests_properties(server_fern_page_browser PROPERTIES LABELS "browser" TIMEOUT 120)

if(TARGET test_handover)
  add_dependencies(test_handover zentavio-testhost)
  target_compile_definitions(test_handover PRIVATE ZV_TESTHOST="$<TARGET_FILE:zentavio-testhost>")
endif()

# Live sessions on the participant server's real ports, through the test host as well.
add_executable(test_live_ports ${CMAKE_CURRENT_SOURCE_DIR}/live/host_session.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/live/host_resume.cpp ${CMAKE_CURRENT_SOURCE_DIR}/live/steer_host.cpp)
target_link_libraries(test_live_ports PRIVATE zv_test_support GTest::gtest_main)
target_precompile_headers(test_live_ports REUSE_FROM zv_test_support)
add_dependencies(test_live_ports zentavio-testhost)
target_compile_definitions(test_live_ports PRIVATE ZV_TESTHOST="$<TARGET_FILE:zentavio-testhost>")
gtest_discover_tests(test_live_ports DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
  PROPERTIES RESOURCE_LOCK participant_ports TIMEOUT 300)
zv_test_whole(test_live_ports RESOURCE_LOCK participant_ports)

# The reachability self-test and the relay check against the real relay process.
foreach(suite test_server test_dispatch)
  if(TARGET ${suite})
    add_dependencies(${suite} zentavio-relay)
    target_compile_definitions(${suite} PRIVATE ZV_RELAY_EXE="$<TARGET_FILE:zentavio-relay>")
  endif()
endforeach()

# Sample content: the suite builds small sample files with the generator and drives the test host
# with the generated shipped files.
if(TARGET test_samples)
  target_link_libraries(test_samples PRIVATE zv_beispieldaten_lib)
  add_dependencies(test_samples zentavio-testhost zv_beispieldaten_dateien)
  target_compile_definitions(test_samples PRIVATE ZV_TESTHOST="$<TARGET_FILE:zentavio-testhost>"
    ZV_BEISPIELDATEN="${CMAKE_BINARY_DIR}/resources")
endif()

# Merging databases: the suite writes small sample files with the generator.
if(TARGET test_zusammenfuehren)
  target_link_libraries(test_zusammenfuehren PRIVATE zv_beispieldaten_lib)
endif()

# The phone remote control through the test host, on a session of the real ports.
target_sources(test_live_ports PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/live/fern_host.cpp)

# The data folder between two test hosts (two computers on one shared folder), with sample content.
if(TARGET test_datenordner)
  add_dependencies(test_datenordner zentavio-testhost zv_beispieldaten_dateien)
  target_compile_definitions(test_datenordner PRIVATE ZV_TESTHOST="$<TARGET_FILE:zentavio-testhost>"
    ZV_BEISPIELDATEN="${CMAKE_BINARY_DIR}/resources")
endif()

# The participant page and the phone remote end to end through the relay process and the test
# host's relayed session (its LAN server on any free port).
add_test(NAME participant_relay_browser
  COMMAND ${CMAKE_COMMAND} -E env ZV_TESTHOST=$<TARGET_FILE:zentavio-testhost> ZV_RELAY_EXE=$<TARGET_FILE:zentavio-relay>
    ZV_SCREENSHOTS=${CMAKE_BINARY_DIR}/screenshots/participant node --test --test-concurrency=1 e2e/relay_e2e.mjs
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/ui/participant)
set_tests_properties(participant_relay_browser PROPERTIES LABELS "ui;browser" TIMEOUT 600)

# The local HTTP API on its real ports 8716-8719 and the test host that starts it.
add_executable(test_api_ports ${CMAKE_CURRENT_SOURCE_DIR}/api/port_range.cpp)
target_link_libraries(test_api_ports PRIVATE zv_test_support GTest::gtest_main)
target_precompile_headers(test_api_ports REUSE_FROM zv_test_support)
add_dependencies(test_api_ports zentavio-testhost)
target_compile_definitions(test_api_ports PRIVATE ZV_TESTHOST="$<TARGET_FILE:zentavio-testhost>")
gtest_discover_tests(test_api_ports DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
  PROPERTIES RESOURCE_LOCK api_ports)
zv_test_whole(test_api_ports RESOURCE_LOCK api_ports)

# The tool server as its own process.
if(TARGET zentavio AND TARGET test_api)
  add_dependencies(test_api zentavio)
  target_compile_definitions(test_api PRIVATE ZV_PROGRAMM="$<TARGET_FILE:zentavio>")
endif()

# The tool server through the MCP SDK and the API through fetch with an Origin, as outside clients
# see them (tests/api/mcp-sdk, its own npm package); the SDK check plays lessons on the participant
# server too.
if(TARGET zentavio)
  foreach(check mcp_sdk api_fetch)
    add_test(NAME api_outside_${check}
      COMMAND ${CMAKE_COMMAND} -E env ZV_TESTHOST=$<TARGET_FILE:zentavio-testhost> ZV_PROGRAMM=$<TARGET_FILE:zentavio>
        node --experimental-websocket --test ${check}.test.mjs
      WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/api/mcp-sdk)
    set_tests_properties(api_outside_${check} PROPERTIES LABELS "api;node" TIMEOUT 300 RESOURCE_LOCK api_ports)
  endforeach()
  set_tests_properties(api_outside_mcp_sdk PROPERTIES RESOURCE_LOCK "api_ports;participant_ports")
endif()

# The floors of src/, relay/ and fuzz/: every #include follows the written order (src/layers.txt),
# and the check itself names what breaks it.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME layers COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/layers/check_layers.py
  ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/src/layers.txt ${CMAKE_SOURCE_DIR}/relay ${CMAKE_SOURCE_DIR}/fuzz)
add_test(NAME layers_check COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/layers/check_layers_test.py)
set_tests_properties(layers layers_check PROPERTIES LABELS "layers" TIMEOUT 60)

# The checks of the participant files inflate what the servers send gzip-compressed.
foreach(suite IN ITEMS test_server test_relay)
  if(TARGET ${suite})
    target_link_libraries(${suite} PRIVATE ZLIB::ZLIB)
  endif()
endforeach()

# Tests that fill a real file system up or make it read-only: each suite's "*OnAFullFilesystem*"
# and "*OnAReadOnlyFilesystem*" cases once more on a small tmpfs of their own in a private mount
# namespace (root only, else skipped).
foreach(suite transfer archive datenordner)
  if(TARGET test_${suite})
    add_test(NAME test_${suite}.full_filesystem
      COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/full_filesystem.sh $<TARGET_FILE:test_${suite}> --gtest_filter=*OnAFullFilesystem*:*OnAReadOnlyFilesystem*)
    set_tests_properties(test_${suite}.full_filesystem PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)
  endif()
endforeach()
