# Run after the page is linked: puts beside it what installs it to a home
# screen and keeps it for offline use, the service worker's cache named by
# the content of everything it keeps, so that each build is a new worker.
#   cmake -DSOURCE_DIR=<source tree> -DWEB_DIR=<build-web> -P web-offline.cmake
foreach(pair "data/web/manifest.webmanifest;manifest.webmanifest" "data/icons/velmora-192.png;velmora-192.png"
             "data/icons/velmora-512.png;velmora-512.png")
  list(GET pair 0 from)
  list(GET pair 1 to)
  file(COPY_FILE "${SOURCE_DIR}/${from}" "${WEB_DIR}/${to}" ONLY_IF_DIFFERENT)
endforeach()

set(content "")
foreach(file index.html manifest.webmanifest velmora-192.png velmora-512.png)
  file(SHA256 "${WEB_DIR}/${file}" hash)
  string(APPEND content "${hash} ${file}\n")
endforeach()
string(SHA256 build "${content}")
string(SUBSTRING "${build}" 0 16 VELMORA_BUILD)
configure_file("${SOURCE_DIR}/data/web/service-worker.js" "${WEB_DIR}/service-worker.js" @ONLY)
