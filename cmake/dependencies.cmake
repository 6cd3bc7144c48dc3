# Every library comes from Debian's packages; scripts/bootstrap installs them.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(Boost 1.81 REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(SQLiteCpp REQUIRED)
find_package(fmt REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(CURL REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n)
pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3>=3.40)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(PUGIXML REQUIRED IMPORTED_TARGET pugixml)
# HTML of imported question texts; linked where it is used, not through zv_deps.
pkg_check_modules(LIBXML2 REQUIRED libxml-2.0)
pkg_check_modules(FREEXL REQUIRED IMPORTED_TARGET freexl)
pkg_check_modules(XLSXWRITER REQUIRED IMPORTED_TARGET xlsxwriter)
# GLib names the user's special folders (downloads) as the desktop configures them.
pkg_check_modules(GLIB REQUIRED IMPORTED_TARGET glib-2.0)
find_library(QRCODEGEN_LIB NAMES qrcodegencpp REQUIRED)
find_path(QRCODEGEN_INCLUDE NAMES qrcodegen.hpp PATH_SUFFIXES qrcodegencpp qrcodegen REQUIRED)

add_library(zv_deps INTERFACE)
target_include_directories(zv_deps INTERFACE ${QRCODEGEN_INCLUDE})
target_link_libraries(zv_deps INTERFACE
  SQLiteCpp PkgConfig::SQLITE3 nlohmann_json::nlohmann_json fmt::fmt
  Boost::headers OpenSSL::SSL OpenSSL::Crypto CURL::libcurl ICU::uc ICU::i18n
  PkgConfig::LIBZIP PkgConfig::PUGIXML PkgConfig::FREEXL PkgConfig::XLSXWRITER PkgConfig::GLIB
  ${QRCODEGEN_LIB} Threads::Threads)
target_compile_definitions(zv_deps INTERFACE BOOST_ASIO_NO_DEPRECATED)

# The live path builds and frees JSON by the thousand on several threads (a big room's cockpit
# snapshot, every device's messages); mimalloc does that in about two thirds of glibc's time. Linked
# ahead of the C library it serves every allocation of the process. The sanitizers bring their own.
if(NOT ZV_SANITIZE)
  find_package(mimalloc REQUIRED)
  target_link_libraries(zv_deps INTERFACE "-Wl,--push-state,--no-as-needed" mimalloc "-Wl,--pop-state")
  target_compile_definitions(zv_deps INTERFACE ZV_MIMALLOC)
endif()

if(ZV_BUILD_SHELL)
  pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
  pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
  pkg_check_modules(KEYBINDER REQUIRED IMPORTED_TARGET keybinder-3.0)
  add_library(zv_gtk INTERFACE)
  target_link_libraries(zv_gtk INTERFACE PkgConfig::GTK3 PkgConfig::WEBKIT PkgConfig::KEYBINDER)
endif()
