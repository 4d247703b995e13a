# Writes a C++ table of every file under DIST (path, MIME type, bytes) to OUT.
#   cmake -DDIST=<ui/dist> -DOUT=<file.cpp> -P assets_embed.cmake
cmake_minimum_required(VERSION 3.25)

if(NOT EXISTS "${DIST}/index.html")
  message(FATAL_ERROR "The built interface is missing: ${DIST}/index.html (run `npm run build` in ui/)")
endif()

function(mime_type_of file out)
  string(REGEX MATCH "[^.]*$" ext "${file}")
  string(TOLOWER "${ext}" ext)
  set(types
    html text/html  css text/css  js text/javascript  mjs text/javascript  json application/json
    map application/json  txt text/plain  svg image/svg+xml  png image/png  jpg image/jpeg  jpeg image/jpeg
    gif image/gif  webp image/webp  ico image/x-icon  woff font/woff  woff2 font/woff2  ttf font/ttf
    otf font/otf  wasm application/wasm)
  list(FIND types "${ext}" i)
  if(i EQUAL -1 OR NOT ext)
    set(${out} application/octet-stream PARENT_SCOPE)
  else()
    math(EXPR i "${i} + 1")
    list(GET types ${i} type)
    set(${out} ${type} PARENT_SCOPE)
  endif()
endfunction()

file(GLOB_RECURSE files RELATIVE "${DIST}" "${DIST}/*")
list(SORT files)

set(arrays "")
set(rows "")
set(n 0)
foreach(f IN LISTS files)
  file(SIZE "${DIST}/${f}" size)
  if(size EQUAL 0)
    set(bytes "0")
  else()
    file(READ "${DIST}/${f}" hex HEX)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  endif()
  mime_type_of("${f}" type)
  string(APPEND arrays "const unsigned char k${n}[] = {${bytes}};\n")
  string(APPEND rows "    {\"/${f}\", \"${type}\", k${n}, ${size}},\n")
  math(EXPR n "${n} + 1")
endforeach()

file(WRITE "${OUT}.tmp" "// Generated from the built interface; do not edit.
#include \"shell/app_config.hpp\"

namespace shell {
namespace {

${arrays}
const Asset kAssets[] = {
${rows}};

}  // namespace

std::span<const Asset> embedded_assets() { return kAssets; }

}  // namespace shell
")
file(RENAME "${OUT}.tmp" "${OUT}")
