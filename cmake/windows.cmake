# What a Windows user sees of velmora.exe: the icon, the version and the
# manifest, compiled into the executable as resources.
enable_language(RC)

set(VELMORA_DESCRIPTION "Velmora: a spinning cloud of coloured points")
set(VELMORA_COPYRIGHT "Copyright (c) 2026 The velmora developers")
set(VELMORA_VERSION4 ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0)
set(windows_out ${PROJECT_BINARY_DIR}/windows)

# One .ico with every size the Linux package installs; the largest stays a
# PNG inside it, as Windows reads it since Vista.
find_program(ICOTOOL_PROGRAM icotool)
set(VELMORA_ICO "")
set(VELMORA_ICON_RESOURCE "")
if(ICOTOOL_PROGRAM)
  set(VELMORA_ICO ${windows_out}/velmora.ico)
  set(icon_dir ${PROJECT_SOURCE_DIR}/data/icons)
  set(icon_pngs "")
  foreach(size 16 24 32 48 64 128)
    list(APPEND icon_pngs ${icon_dir}/velmora-${size}.png)
  endforeach()
  add_custom_command(OUTPUT ${VELMORA_ICO}
                     COMMAND ${ICOTOOL_PROGRAM} -c -o ${VELMORA_ICO} ${icon_pngs} -r ${icon_dir}/velmora-256.png
                     DEPENDS ${icon_pngs} ${icon_dir}/velmora-256.png VERBATIM)
  set(VELMORA_ICON_RESOURCE "GLUT_ICON ICON \"${VELMORA_ICO}\"")
else()
  message(STATUS "velmora.exe gets no icon: icotool (Debian: icoutils) was not found")
endif()

configure_file(${PROJECT_SOURCE_DIR}/data/windows/velmora.exe.manifest ${windows_out}/velmora.exe.manifest @ONLY)
set(VELMORA_WINDOWS_RESOURCES ${windows_out}/velmora.rc)
if(MSVC)
  # The linker writes the manifest, merging this one into its own.
  set(VELMORA_MANIFEST_RESOURCE "")
  list(APPEND VELMORA_WINDOWS_RESOURCES ${windows_out}/velmora.exe.manifest)
else()
  set(VELMORA_MANIFEST_RESOURCE "1 24 \"${windows_out}/velmora.exe.manifest\"")
endif()
configure_file(${PROJECT_SOURCE_DIR}/data/windows/velmora.rc.in ${windows_out}/velmora.rc @ONLY)
set_source_files_properties(${windows_out}/velmora.rc PROPERTIES
                            OBJECT_DEPENDS "${VELMORA_ICO};${windows_out}/velmora.exe.manifest")
