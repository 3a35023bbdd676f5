# A Debian package of the installation (cpack -G DEB, or scripts/package.sh). Its dependencies
# come from dpkg-shlibdeps on the installed programs.

# The change log's latest entry names the version the package is built as.
file(STRINGS ${PROJECT_SOURCE_DIR}/data/changelog netvia_changelog_head LIMIT_COUNT 1)
if(NOT netvia_changelog_head MATCHES "^netvia \\(${PROJECT_VERSION}\\) ")
    message(WARNING "data/changelog does not start with an entry for version ${PROJECT_VERSION}: "
                    "add one before packaging")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME netvia)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Quobit Tecnologia Exemplo Ltda.")
set(CPACK_PACKAGE_CONTACT "Quobit Tecnologia Exemplo Ltda. <suporte@quobit.example>")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://www.quobit.example/")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "find and configure TCP/IP-to-serial converter modules")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The windows are drawn for Tahoma. fontconfig has none; fonts-wine holds Wine's, metric-compatible
# with the Windows one, which the program loads itself (the layouts also hold with the fallbacks).
# dpkg-shlibdeps adds the libraries to this list.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-wine")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The long description under the synopsis (CPACK_PACKAGE_DESCRIPTION_SUMMARY); cpack indents
# it, an empty line is written as ".".
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Netvia finds the TCP/IP-to-serial converter modules on the local networks and
sets them up. It sends a discovery request on every local IPv4 network, lists
each module that answers with its name, address and firmware, and marks the
modules that sit on a network the computer is not on. For the selected module
it changes the network and serial settings, restarts the module and opens its
web page. The user interface is in Portuguese or English, following the
desktop's language.
.
netvia-cli does the same from the command line: it lists the modules as a
table, JSON or CSV, changes and restarts them, and sets up many at once from
a plan, for scripts and inventories.
.
The package also holds netvia-sim, a simulator of one or many modules, for
trying Netvia without hardware inside a private network namespace.")

include(CPack)
