# The Windows artifacts of a cross build (cpack, or scripts/package-windows.sh): a portable zip
# Netvia-<version>-win64.zip and an installer Netvia-<version>-win64-setup.exe made with NSIS.
# The installation is flat: the programs, the DLLs they import (cmake/NetviaWindowsDeploy.cmake),
# Qt's plugins in their folders and Qt's translations.

set(NETVIA_MINGW_PREFIX x86_64-w64-mingw32)
find_program(NETVIA_OBJDUMP ${NETVIA_MINGW_PREFIX}-objdump REQUIRED)
find_program(NETVIA_STRIP ${NETVIA_MINGW_PREFIX}-strip REQUIRED)

# Where the DLLs come from: Qt's own, then the compiler's runtime (the posix flavour, whose
# threads std::thread uses) and MinGW-w64's.
find_package(Qt6 6.4 REQUIRED COMPONENTS Core)
get_target_property(netvia_qt_core_dll Qt6::Core IMPORTED_LOCATION_RELEASE)
if(NOT netvia_qt_core_dll)
    get_target_property(netvia_qt_core_dll Qt6::Core IMPORTED_LOCATION)
endif()
get_filename_component(netvia_qt_bin ${netvia_qt_core_dll} DIRECTORY)
get_filename_component(netvia_qt_prefix ${netvia_qt_bin} DIRECTORY)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-libgcc-file-name
                OUTPUT_VARIABLE netvia_libgcc OUTPUT_STRIP_TRAILING_WHITESPACE)
get_filename_component(netvia_gcc_dir ${netvia_libgcc} DIRECTORY)
set(netvia_dll_dirs ${netvia_qt_bin} ${netvia_gcc_dir} /usr/${NETVIA_MINGW_PREFIX}/lib)

# The window needs the platform plugin, and the style of today's Windows; its pictures are PNG,
# which Qt reads without a plugin.
set(netvia_plugins platforms/qwindows.dll styles/qwindowsvistastyle.dll)
# Qt's translations of its own texts (buttons of message boxes, for one) are the same files on
# every platform: Debian's qt6-translations-l10n has them.
file(GLOB netvia_qt_qm /usr/share/qt6/translations/qtbase_pt_BR.qm /usr/share/qt6/translations/qtbase_en.qm)

install(CODE "
    set(NETVIA_DEPLOY_DIR \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
    set(NETVIA_OBJDUMP \"${NETVIA_OBJDUMP}\")
    set(NETVIA_STRIP \"${NETVIA_STRIP}\")
    set(NETVIA_DLL_DIRS \"${netvia_dll_dirs}\")
    set(NETVIA_QT_PLUGINS \"${netvia_qt_prefix}/plugins\")
    set(NETVIA_PLUGINS \"${netvia_plugins}\")
    set(NETVIA_QT_TRANSLATIONS \"${netvia_qt_qm}\")
    include(\"${PROJECT_SOURCE_DIR}/cmake/NetviaWindowsDeploy.cmake\")
")
install(FILES ${PROJECT_SOURCE_DIR}/data/copyright DESTINATION . RENAME copyright.txt)

set(CPACK_GENERATOR ZIP NSIS)
set(CPACK_PACKAGE_NAME Netvia)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "${NETVIA_PUBLISHER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Finds and configures TCP/IP-to-serial converter modules")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://www.quobit.example/")
set(CPACK_PACKAGE_FILE_NAME Netvia-${PROJECT_VERSION}-win64)
set(CPACK_PACKAGE_INSTALL_DIRECTORY Netvia)
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY Netvia)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/data/copyright)
set(CPACK_STRIP_FILES ON)
# The zip unpacks into one folder of its name.
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)

# The installer: for every user of the machine, into Program Files; "Netvia" in the Start menu;
# an uninstaller with its entry in Add/Remove Programs; /S installs and uninstalls silently.
# A 64-bit installer (Debian's nsis has the amd64 stubs and plugins), like the programs it holds.
set(CPACK_NSIS_DEFINES "Target amd64-unicode")
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
set(CPACK_NSIS_PACKAGE_NAME Netvia)
set(CPACK_NSIS_DISPLAY_NAME Netvia)
set(CPACK_NSIS_MUI_ICON ${CMAKE_BINARY_DIR}/windows/netvia.ico)
set(CPACK_NSIS_MUI_UNIICON ${CMAKE_BINARY_DIR}/windows/netvia.ico)
set(CPACK_NSIS_INSTALLED_ICON_NAME netvia.exe)
set(CPACK_NSIS_URL_INFO_ABOUT "https://www.quobit.example/")
set(CPACK_NSIS_CONTACT "suporte@quobit.example")
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
set(CPACK_NSIS_MODIFY_PATH OFF)
set(CPACK_NSIS_EXECUTABLES_DIRECTORY .)
set(CPACK_PACKAGE_EXECUTABLES netvia Netvia)
set(CPACK_NSIS_MUI_FINISHPAGE_RUN netvia.exe)
# The modules answer to UDP port 2106: without a rule Windows drops the answers, or asks the
# user at the first start. One rule per program, made on install (after removing one of the same
# name that an earlier installation left) and removed on uninstall. netsh is called by its full
# path: a netsh.exe beside a downloaded setup program must not run in its place. Netsh splits its
# command line as every Windows program does, so each quoted name=value is one argument.
set(netvia_rules "")
set(netvia_unrules "")
foreach(program netvia netvia-cli)
    set(rule "name=\"Netvia (${program})\"")
    set(delete "nsExec::ExecToLog '\"$SYSDIR\\netsh.exe\" advfirewall firewall delete rule ${rule}'\n  Pop $0\n")
    string(APPEND netvia_rules "  ${delete}"
        "  nsExec::ExecToLog '\"$SYSDIR\\netsh.exe\" advfirewall firewall add rule ${rule} dir=in action=allow "
        "protocol=UDP localport=2106 program=\"$INSTDIR\\${program}.exe\" enable=yes profile=any'\n  Pop $0\n")
    string(APPEND netvia_unrules "  ${delete}")
endforeach()
set(CPACK_NSIS_EXTRA_INSTALL_COMMANDS "${netvia_rules}")
set(CPACK_NSIS_EXTRA_UNINSTALL_COMMANDS "${netvia_unrules}")
# CPack writes every CPACK_ variable into its configuration file; without this, quotes inside a
# value (the commands above) end the value there and the rest becomes a list.
set(CPACK_VERBATIM_VARIABLES ON)
# The setup program's own name; the zip keeps the plain one.
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/NetviaCPackOptions.cmake)
file(WRITE ${CPACK_PROJECT_CONFIG_FILE}
     "if(CPACK_GENERATOR STREQUAL \"NSIS\")\n    set(CPACK_PACKAGE_FILE_NAME \"Netvia-${PROJECT_VERSION}-win64-setup\")\nendif()\n")
include(CPack)
