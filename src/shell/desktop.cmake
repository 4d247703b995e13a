# The desktop application: GTK 3 + WebKitGTK 4.1, with the built interface embedded.
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
# The window takes over Xlib's handler for a lost display, so that losing it stops the managed agents first.
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)

set(QUISKON_UI_DIR ${CMAKE_SOURCE_DIR}/ui)
set(QUISKON_DESKTOP_SOURCES src/shell/gtk_shell_bridge.cpp src/shell/gtk_shell_services.cpp)

if(NOT QUISKON_DEV_SERVER)
  if(NOT EXISTS ${QUISKON_UI_DIR}/package.json)
    message(FATAL_ERROR "The desktop application embeds the interface in ui/, which is missing")
  endif()
  find_program(NPM npm REQUIRED)
  file(GLOB_RECURSE QUISKON_UI_SOURCES CONFIGURE_DEPENDS
    ${QUISKON_UI_DIR}/src/* ${QUISKON_UI_DIR}/public/*)
  list(APPEND QUISKON_UI_SOURCES
    ${QUISKON_UI_DIR}/index.html ${QUISKON_UI_DIR}/package.json ${QUISKON_UI_DIR}/package-lock.json
    ${QUISKON_UI_DIR}/vite.config.ts ${QUISKON_UI_DIR}/tsconfig.json)
  list(FILTER QUISKON_UI_SOURCES EXCLUDE REGEX "\\.test\\.tsx?$")

  set(QUISKON_UI_STAMP ${CMAKE_BINARY_DIR}/ui-dist.stamp)
  add_custom_command(
    OUTPUT ${QUISKON_UI_STAMP}
    COMMAND ${NPM} run build --silent
    COMMAND ${CMAKE_COMMAND} -E touch ${QUISKON_UI_STAMP}
    WORKING_DIRECTORY ${QUISKON_UI_DIR}
    DEPENDS ${QUISKON_UI_SOURCES}
    COMMENT "Building the interface (ui/dist)"
    VERBATIM)

  set(QUISKON_ASSETS_CPP ${CMAKE_BINARY_DIR}/generated/quiskon_assets.cpp)
  add_custom_command(
    OUTPUT ${QUISKON_ASSETS_CPP}
    COMMAND ${CMAKE_COMMAND} -DDIST=${QUISKON_UI_DIR}/dist -DOUT=${QUISKON_ASSETS_CPP}
            -P ${CMAKE_SOURCE_DIR}/src/shell/assets_embed.cmake
    DEPENDS ${QUISKON_UI_STAMP} ${CMAKE_SOURCE_DIR}/src/shell/assets_embed.cmake
    COMMENT "Embedding the interface files"
    VERBATIM)
  list(APPEND QUISKON_DESKTOP_SOURCES ${QUISKON_ASSETS_CPP})
endif()

# The window's icons, compiled into the program as a resource (packaging/icons.gresource.xml).
find_program(GLIB_COMPILE_RESOURCES glib-compile-resources REQUIRED)
set(QUISKON_ICONS_XML ${CMAKE_SOURCE_DIR}/packaging/icons.gresource.xml)
set(QUISKON_ICONS_C ${CMAKE_BINARY_DIR}/generated/quiskon_icons.c)
execute_process(
  COMMAND ${GLIB_COMPILE_RESOURCES} --generate-dependencies --sourcedir=${CMAKE_SOURCE_DIR}/config/icons
          ${QUISKON_ICONS_XML}
  OUTPUT_VARIABLE QUISKON_ICON_FILES OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
string(REPLACE "\n" ";" QUISKON_ICON_FILES "${QUISKON_ICON_FILES}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${QUISKON_ICONS_XML})
add_custom_command(
  OUTPUT ${QUISKON_ICONS_C}
  COMMAND ${GLIB_COMPILE_RESOURCES} --sourcedir=${CMAKE_SOURCE_DIR}/config/icons --generate-source
          --c-name=quiskon_icons --target=${QUISKON_ICONS_C} ${QUISKON_ICONS_XML}
  DEPENDS ${QUISKON_ICONS_XML} ${QUISKON_ICON_FILES}
  COMMENT "Compiling the icons into a resource"
  VERBATIM)
list(APPEND QUISKON_DESKTOP_SOURCES ${QUISKON_ICONS_C})

# Everything but the window itself, shared by the product and its test build.
add_library(quiskon_desktop_common OBJECT ${QUISKON_DESKTOP_SOURCES})
target_link_libraries(quiskon_desktop_common PUBLIC quiskon_core PkgConfig::GTK3 PkgConfig::WEBKIT)

function(quiskon_desktop_target name)
  add_executable(${name} src/main.cpp src/shell/gtk_shell.cpp)
  target_link_libraries(${name} PRIVATE quiskon_desktop_common PkgConfig::X11)
  if(QUISKON_DEV_SERVER)
    target_compile_definitions(${name} PRIVATE QUISKON_DEV_SERVER=1)
  endif()
endfunction()

quiskon_desktop_target(quiskon-desktop)

# The same program with the test hook compiled in (a page script named by QUISKON_TEST_SCRIPT, and a channel for
# its reports); built for the tests only, never shipped.
if(QUISKON_TESTS)
  quiskon_desktop_target(quiskon-desktop-test)
  target_compile_definitions(quiskon-desktop-test PRIVATE QUISKON_TEST_HOOKS=1)

  # The page bridge script as text, for the whole-system suite (tests/system).
  add_executable(quiskon-bridge-script tests/system/print_bridge_script.cpp)
  target_link_libraries(quiskon-bridge-script PRIVATE quiskon_desktop_common)
endif()
