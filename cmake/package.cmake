# The Debian package: cpack --preset deb (or scripts/package) in build/.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velmora)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Velmora developers <velmora@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "cloud of coloured points spinning in 3D")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Velmora generates 500 points at random places inside a cube, each with a\n\
random colour, and draws them as one line strip on white, spinning about the\n\
cube's diagonal at 25 degrees a second with OpenGL.\n\
.\n\
Escape quits; F11 switches to full screen and back.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# graphics, not games: the binary stands in /usr/bin, where menus and shells find it.
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# What the binary links decides what the package depends on.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR})
include(CPack)
