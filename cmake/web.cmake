# velmora in a browser: the same sources built by Emscripten into one page
# that holds everything, the program included, so that it works from any
# static host and opened straight from disk. GLUT is Emscripten's, with the
# canvas's window calls our own (src/platform_web.js); the fixed-function GL
# the program calls is a small layer of our own over WebGL
# (src/platform_web_gl.cpp), not Emscripten's general emulation. Beside the page, what a
# web site needs to install it to a home screen and open it offline: a
# manifest, its icons and a service worker.
set(VELMORA_WEB_DIR "${PROJECT_SOURCE_DIR}/build-web" CACHE PATH "Where the page goes")

# The tab's icon travels inside the page, as a data: URL.
file(READ "${PROJECT_SOURCE_DIR}/data/icons/velmora.svg" icon)
string(STRIP "${icon}" icon)
foreach(pair "%;%25" "#;%23" "<;%3C" ">;%3E" "\";'" "\n;%0A")
  list(GET pair 0 from)
  list(GET pair 1 to)
  string(REPLACE "${from}" "${to}" icon "${icon}")
endforeach()
set(VELMORA_ICON "${icon}")
set(shell "${CMAKE_CURRENT_BINARY_DIR}/shell.html")
configure_file("${PROJECT_SOURCE_DIR}/data/web/index.html" "${shell}" @ONLY)

add_executable(velmora src/demo.cpp src/placement.cpp src/main.cpp src/platform_web.cpp src/platform_web_gl.cpp
               src/matrix.cpp)
target_include_directories(velmora PRIVATE src)
# The program throws nothing, and the machinery for it would weigh more than
# the program.
target_compile_options(velmora PRIVATE -fno-exceptions)
set_target_properties(velmora PROPERTIES OUTPUT_NAME index SUFFIX .html RUNTIME_OUTPUT_DIRECTORY "${VELMORA_WEB_DIR}")
set(library "${PROJECT_SOURCE_DIR}/src/platform_web.js")
target_link_options(velmora PRIVATE
  -sEXIT_RUNTIME
  -Oz
  # What the page does not use, left out: it weighs more than the program.
  -sFILESYSTEM=0  # standard output is the only file it writes
  -sMALLOC=emmalloc
  -sGL_SUPPORT_AUTOMATIC_ENABLE_EXTENSIONS=0
  -sGL_SUPPORT_SIMPLE_ENABLE_EXTENSIONS=0
  -sGL_TRACK_ERRORS=0
  -sGL_POOL_TEMP_BUFFERS=0
  -sHTML5_SUPPORT_DEFERRING_USER_SENSITIVE_REQUESTS=0
  -sTEXTDECODER=2
  -sSUPPORT_ERRNO=0
  -sDYNAMIC_EXECUTION=0
  "-sINCOMING_MODULE_JS_API=[canvas,print,printErr,onExit,onAbort,noInitialRun,holdTrace,pictureLost,press,missing,instantiateWasm]"
  -sSINGLE_FILE
  -sENVIRONMENT=web
  -sMINIFY_HTML=0  # Debian's Emscripten comes without the minifier
  "SHELL:--shell-file ${shell}"
  "SHELL:--js-library ${library}")
set_property(TARGET velmora APPEND PROPERTY LINK_DEPENDS "${shell}" "${library}")
# A change to what goes beside the page relinks it, which puts them there.
set_property(TARGET velmora APPEND PROPERTY LINK_DEPENDS
  "${PROJECT_SOURCE_DIR}/data/web/manifest.webmanifest" "${PROJECT_SOURCE_DIR}/data/web/service-worker.js"
  "${PROJECT_SOURCE_DIR}/data/icons/velmora-192.png" "${PROJECT_SOURCE_DIR}/data/icons/velmora-512.png"
  "${PROJECT_SOURCE_DIR}/cmake/web-offline.cmake")
add_custom_command(TARGET velmora POST_BUILD
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DWEB_DIR=${VELMORA_WEB_DIR}
          -P ${PROJECT_SOURCE_DIR}/cmake/web-offline.cmake
  VERBATIM)
