# The Debian package, built with 'cpack -G DEB' from the install rules.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vkr-tool)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Zelmoran)
set(CPACK_PACKAGE_CONTACT ${VKR_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "configuration and diagnostics for VKR DSL Ethernet extenders")
set(CPACK_PACKAGE_DESCRIPTION
    "VKR-Tool talks to a VKR unit, a DSL Ethernet extender, over a serial or USB
port. It identifies the unit, polls it every second and shows its identity,
DIP switches, DSL line, Ethernet and link fault forwarding state, with trend
graphs, plain text logs and an offline reach calculator.

The package holds the window (vkr-tool), the command line for scripts and
headless hosts (vkr-cli) and a simulated unit on a pseudo-terminal (vkr-sim).")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_OUTPUT_FILE_PREFIX package)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${VKR_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends from the shared libraries the programs link (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The window cannot open without a platform plugin, and no recording is
# written or read without the SQLite driver: Qt only recommends either.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, libqt6sql6-sqlite")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# Packing takes the programs as they are built: scripts/package.sh builds what
# the package holds first, and the package test runs after the build. Without
# this, cpack would first bring every target of the tree up to date, tests and
# benchmarks included, which costs the package test most of its time.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

include(CPack)
