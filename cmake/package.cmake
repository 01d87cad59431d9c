# Windows' users install programs with an installer, or run them from a
# portable zip (cpack --preset windows, or scripts/windows, in
# build-windows/). Debian's packages are built from the source package in
# debian/ (scripts/package).
if(NOT WIN32)
  return()
endif()

set(CPACK_PACKAGE_NAME velmora)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "${VELMORA_PUBLISHER}")
set(CPACK_PACKAGE_CONTACT "${VELMORA_PUBLISHER} <velmora@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "cloud of coloured points spinning in 3D")
set(CPACK_STRIP_FILES ON)
# Values reach the generators as written here, quotes and backslashes too.
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR})

# velmora-VERSION-win64.exe and .zip
set(CPACK_GENERATOR "NSIS64;ZIP")
set(CPACK_PACKAGE_INSTALL_DIRECTORY Velmora)
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY Velmora)
set(CPACK_PACKAGE_EXECUTABLES velmora Velmora)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_NSIS_PACKAGE_NAME Velmora)
set(CPACK_NSIS_DISPLAY_NAME Velmora)
set(CPACK_NSIS_CONTACT velmora@example.org)
set(CPACK_NSIS_EXECUTABLES_DIRECTORY .)
set(CPACK_NSIS_INSTALLED_ICON_NAME velmora.exe)
if(VELMORA_ICO)
  set(CPACK_NSIS_MUI_ICON ${VELMORA_ICO})
  set(CPACK_NSIS_MUI_UNIICON ${VELMORA_ICO})
endif()
set(CPACK_NSIS_MANIFEST_DPI_AWARE ON)
# The uninstaller removes the program's own key but leaves the publisher's
# key above it behind, empty; this hook runs after that.
set(CPACK_NSIS_DELETE_ICONS_EXTRA "DeleteRegKey /ifempty SHCTX \"Software\\${CPACK_PACKAGE_VENDOR}\"")
# A 64-bit installer, which writes the 64-bit registry and runs where only
# 64-bit Windows programs do (Wine without its 32-bit half among them).
set(CPACK_NSIS_DEFINES "Target amd64-unicode")
# Installed files get the time they were installed, and the installer
# holds no time of the build.
string(APPEND CPACK_NSIS_DEFINES "\n  SetDateSave off")
# What the installer's Properties page shows.
string(APPEND CPACK_NSIS_DEFINES "
VIProductVersion ${VELMORA_VERSION4}
VIFileVersion ${VELMORA_VERSION4}
VIAddVersionKey /LANG=1033 ProductName Velmora
VIAddVersionKey /LANG=1033 ProductVersion ${PROJECT_VERSION}
VIAddVersionKey /LANG=1033 FileVersion ${PROJECT_VERSION}
VIAddVersionKey /LANG=1033 FileDescription \"Velmora ${PROJECT_VERSION} installer\"
VIAddVersionKey /LANG=1033 CompanyName \"${VELMORA_PUBLISHER}\"
VIAddVersionKey /LANG=1033 LegalCopyright \"${VELMORA_COPYRIGHT}\"")
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/cpack-order.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/cpack-order.cmake)
include(CPack)
