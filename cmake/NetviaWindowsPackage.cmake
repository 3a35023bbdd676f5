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

# The licences of the libraries shipped beside the programs, in one file: Qt (LGPL-3.0, which
# builds on the GPL-3.0), the MinGW-w64 runtime and winpthreads, the GCC runtime libraries (with
# their runtime exception), and the header-only libraries compiled in. The texts are Debian's own
# copies; Qt's exact source is named by its Debian source package and version.
set(netvia_qt_source_file ${netvia_qt_prefix}/debian-source.txt) # written by build-qt-windows.sh
if(EXISTS ${netvia_qt_source_file})
    file(STRINGS ${netvia_qt_source_file} netvia_qt_source LIMIT_COUNT 1)
else()
    # A cache built before it named its source: the host's qt6-base, the package it is built from.
    execute_process(COMMAND dpkg-query -W "-f=\${source:Package} \${source:Version}" libqt6core6
                    OUTPUT_VARIABLE netvia_qt_source OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()
string(REPLACE " " "=" netvia_qt_apt "${netvia_qt_source}")
set(netvia_notice_parts
    "Qt ${Qt6_VERSION} (Qt6Core, Qt6Gui, Qt6Widgets and their plugins)|GNU Lesser General Public License version 3 (LGPL-3.0), which adds permissions to the GNU General Public License version 3 below. Built from the Debian source package ${netvia_qt_source} with Debian's patches (Debian 12 \"bookworm\", main archive): `apt-get source ${netvia_qt_apt}` fetches it, https://sources.debian.org/src/qt6-base/ shows it. Netvia's scripts/build-qt-windows.sh is the build. You may replace the Qt DLLs in this folder with your own build of the same version.|/usr/share/common-licenses/LGPL-3^/usr/share/common-licenses/GPL-3"
    "MinGW-w64 runtime and winpthreads (libwinpthread-1.dll)|Debian's copyright file of mingw-w64 (ZPL-2.1, Expat and others, per file).|/usr/share/doc/mingw-w64-x86-64-dev/copyright"
    "GCC runtime libraries (libstdc++-6.dll, libgcc_s_seh-1.dll)|GPL-3.0 with the GCC Runtime Library Exception 3.1, from Debian's copyright file of gcc-mingw-w64.|/usr/share/doc/gcc-mingw-w64-base/copyright"
    "CLI11 and JSON for Modern C++ (compiled into the programs)|BSD-3-Clause and Expat, from Netvia's copyright file.|${PROJECT_SOURCE_DIR}/data/copyright")
set(netvia_notices "Netvia ${PROJECT_VERSION}: third-party software shipped with the programs\n")
foreach(part ${netvia_notice_parts})
    string(REPLACE "|" ";" fields "${part}")
    string(REPLACE "^" ";" fields "${fields}") # between the texts of one part
    list(GET fields 0 title)
    list(GET fields 1 summary)
    list(SUBLIST fields 2 -1 texts)
    string(APPEND netvia_notices "\n\n==== ${title} ====\n\n${summary}\n")
    foreach(text ${texts})
        if(NOT EXISTS ${text})
            message(FATAL_ERROR "licence text ${text} not found (its Debian package is missing)")
        endif()
        file(READ ${text} body)
        string(REPLACE "${PROJECT_SOURCE_DIR}/" "Netvia's " shown "${text}")
        string(APPEND netvia_notices "\n---- ${shown} ----\n\n${body}")
    endforeach()
endforeach()
file(WRITE ${CMAKE_BINARY_DIR}/windows/THIRD-PARTY-NOTICES.txt "${netvia_notices}")
install(FILES ${CMAKE_BINARY_DIR}/windows/THIRD-PARTY-NOTICES.txt DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/data/windows/license.txt DESTINATION . RENAME LICENSE.txt)

set(CPACK_GENERATOR ZIP NSIS)
set(CPACK_PACKAGE_NAME Netvia)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "${NETVIA_PUBLISHER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Finds and configures TCP/IP-to-serial converter modules")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://www.quobit.example/")
set(CPACK_PACKAGE_FILE_NAME Netvia-${PROJECT_VERSION}-win64)
set(CPACK_PACKAGE_INSTALL_DIRECTORY Netvia)
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY Netvia)
# The licence page shows Netvia's own licence (the libraries' are in THIRD-PARTY-NOTICES.txt).
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/data/windows/license.txt)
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
# The options page (CPack's, its texts in cmake/NSIS.InstallOptions.ini.in): a shortcut on the
# desktop, and the programs' folder on the PATH of all users or of this one, so that netvia-cli
# is found from any folder. Neither by default. CPack's own PATH step adds "$INSTDIR\bin", which
# this flat installation has not: the folder itself is added below, with CPack's functions, and
# removed on uninstall.
set(CPACK_NSIS_MODIFY_PATH ON)
set(CPACK_CREATE_DESKTOP_LINKS netvia)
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
# The Start menu speaks Portuguese, like the programs; Add/Remove Programs shows the size (in KB,
# that of the one section that installs everything); the publisher's key, empty once Netvia's
# own is gone, goes too.
set(netvia_uninstall_key "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Netvia")
set(netvia_uninstall_link "$SMPROGRAMS\\$STARTMENU_FOLDER\\Desinstalar o Netvia.lnk")
string(APPEND netvia_rules
    "  Rename \"$SMPROGRAMS\\$STARTMENU_FOLDER\\Uninstall.lnk\" \"${netvia_uninstall_link}\"\n"
    "  SectionGetSize 0 $0\n"
    "  WriteRegDWORD SHCTX \"${netvia_uninstall_key}\" \"EstimatedSize\" $0\n")
string(APPEND netvia_unrules
    "  ReadRegStr $0 SHCTX \"${netvia_uninstall_key}\" \"StartMenu\"\n"
    "  Delete \"$SMPROGRAMS\\$0\\Desinstalar o Netvia.lnk\"\n"
    "  DeleteRegKey SHCTX \"Software\\${NETVIA_PUBLISHER}\\Netvia\"\n"
    "  DeleteRegKey /ifempty SHCTX \"Software\\${NETVIA_PUBLISHER}\"\n")
string(APPEND netvia_rules
    "  StrCmp $DO_NOT_ADD_TO_PATH \"1\" netvia_path_done\n"
    "    Push $INSTDIR\n"
    "    Call AddToPath\n"
    "  netvia_path_done:\n")
string(APPEND netvia_unrules
    "  StrCmp $DO_NOT_ADD_TO_PATH \"1\" netvia_path_done\n"
    "    Push $INSTDIR\n"
    "    Call un.RemoveFromPath\n"
    "  netvia_path_done:\n")
# A silent installation (/S) takes the options from its command line: /DESKTOP for the shortcut,
# /PATH=user or /PATH=all for the PATH. They are written into the options page's fields, which
# CPack's install section reads after this.
set(netvia_options_ini "\"NSIS.InstallOptions.ini\"")
string(CONCAT CPACK_NSIS_EXTRA_PREINSTALL_COMMANDS
    "  IfSilent 0 netvia_options_done\n"
    "  \${GetParameters} $R0\n"
    "  ClearErrors\n"
    "  \${GetOptions} $R0 \"/DESKTOP\" $R1\n"
    "  IfErrors netvia_desktop_done\n"
    "    !insertmacro MUI_INSTALLOPTIONS_WRITE ${netvia_options_ini} \"Field 5\" \"State\" \"1\"\n"
    "  netvia_desktop_done:\n"
    "  ClearErrors\n"
    "  \${GetOptions} $R0 \"/PATH=\" $R1\n"
    "  IfErrors netvia_options_done\n"
    "  StrCmp $R1 \"user\" netvia_path_user\n"
    "  StrCmp $R1 \"all\" 0 netvia_options_done\n"
    "    !insertmacro MUI_INSTALLOPTIONS_WRITE ${netvia_options_ini} \"Field 2\" \"State\" \"0\"\n"
    "    !insertmacro MUI_INSTALLOPTIONS_WRITE ${netvia_options_ini} \"Field 3\" \"State\" \"1\"\n"
    "    Goto netvia_options_done\n"
    "  netvia_path_user:\n"
    "    !insertmacro MUI_INSTALLOPTIONS_WRITE ${netvia_options_ini} \"Field 2\" \"State\" \"0\"\n"
    "    !insertmacro MUI_INSTALLOPTIONS_WRITE ${netvia_options_ini} \"Field 4\" \"State\" \"1\"\n"
    "  netvia_options_done:\n")
# The page's heading is written into CPack's template in English: it is said in Portuguese, like
# the page, by the macro that sets every page's heading (Modern UI 1's, which the template uses,
# with that one exception; accents as NSIS's code points, whatever charset makensis reads in).
string(APPEND CPACK_NSIS_DEFINES
    "\n!macroundef MUI_HEADER_TEXT"
    "\n!macro MUI_HEADER_TEXT TEXT SUBTEXT"
    "\n  !if \"\${TEXT}\" == \"Install Options\""
    "\n    !insertmacro MUI_HEADER_TEXT_INTERNAL 1037 \"Op\${U+00E7}\${U+00F5}es\""
    "\n    !insertmacro MUI_HEADER_TEXT_INTERNAL 1038 "
    "\"Escolha as op\${U+00E7}\${U+00F5}es da instala\${U+00E7}\${U+00E3}o do Netvia.\""
    "\n  !else"
    "\n    !insertmacro MUI_HEADER_TEXT_INTERNAL 1037 \"\${TEXT}\""
    "\n    !insertmacro MUI_HEADER_TEXT_INTERNAL 1038 \"\${SUBTEXT}\""
    "\n  !endif"
    "\n!macroend")
string(APPEND CPACK_NSIS_DEFINES "\n!include FileFunc.nsh"
    # The options page's texts have accents: Windows reads them from an UTF-16 file.
    "\n!system 'sh \"${PROJECT_SOURCE_DIR}/cmake/nsis-ini-utf16.sh\" NSIS.InstallOptions.ini' = 0")
set(CPACK_NSIS_EXTRA_INSTALL_COMMANDS "${netvia_rules}")
set(CPACK_NSIS_EXTRA_UNINSTALL_COMMANDS "${netvia_unrules}")
# CPack writes every CPACK_ variable into its configuration file; without this, quotes inside a
# value (the commands above) end the value there and the rest becomes a list.
set(CPACK_VERBATIM_VARIABLES ON)
# Netvia's own face on the wizard: its name at the foot of every page instead of NSIS's, and its
# icon on the welcome and finish pages and in the header, as 24-bit BMP (what NSIS reads), drawn
# from the SVG icon when CMake configures.
# (BrandingText itself: CPack's own variable adds /TRIMLEFT, which NSIS refuses on Linux.)
string(APPEND CPACK_NSIS_DEFINES "\nBrandingText \"Netvia ${PROJECT_VERSION} - ${NETVIA_PUBLISHER}\"")
find_program(NETVIA_RSVG_CONVERT rsvg-convert REQUIRED)
find_program(NETVIA_MAGICK convert REQUIRED) # ImageMagick
set(netvia_svg ${PROJECT_SOURCE_DIR}/data/icons/com.quobit.Netvia.svg)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/windows)
foreach(picture "welcome;164x314;128;north;+0+60" "header;150x57;48;east;+6+0")
    list(GET picture 0 name)
    list(GET picture 1 canvas)
    list(GET picture 2 size)
    list(GET picture 3 gravity)
    list(GET picture 4 offset)
    set(png ${CMAKE_BINARY_DIR}/windows/installer-${name}.png)
    set(bmp ${CMAKE_BINARY_DIR}/windows/installer-${name}.bmp)
    execute_process(COMMAND ${NETVIA_RSVG_CONVERT} --width=${size} --height=${size} --output=${png} ${netvia_svg}
                    RESULT_VARIABLE status)
    if(status EQUAL 0)
        execute_process(COMMAND ${NETVIA_MAGICK} -size ${canvas} xc:white ${png} -gravity ${gravity}
                                -geometry ${offset} -composite -type TrueColor BMP3:${bmp}
                        RESULT_VARIABLE status)
    endif()
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "could not draw the installer's ${name} picture")
    endif()
endforeach()
set(CPACK_NSIS_MUI_WELCOMEFINISHPAGE_BITMAP ${CMAKE_BINARY_DIR}/windows/installer-welcome.bmp)
set(CPACK_NSIS_MUI_UNWELCOMEFINISHPAGE_BITMAP ${CMAKE_BINARY_DIR}/windows/installer-welcome.bmp)
set(CPACK_NSIS_MUI_HEADERIMAGE ${CMAKE_BINARY_DIR}/windows/installer-header.bmp)

# Authenticode signatures, when a certificate and its key are given (PEM files named by
# NETVIA_SIGN_CERT and NETVIA_SIGN_KEY in the environment of the configure step): the programs as
# they are installed into the packages, the installer and the uninstaller as makensis writes them.
# Without them nothing is signed.
set(NETVIA_SIGN_CERT "$ENV{NETVIA_SIGN_CERT}")
set(NETVIA_SIGN_KEY "$ENV{NETVIA_SIGN_KEY}")
if(NETVIA_SIGN_CERT AND NETVIA_SIGN_KEY)
    find_program(NETVIA_OSSLSIGNCODE osslsigncode REQUIRED)
    set(netvia_sign env "NETVIA_SIGN_CERT=${NETVIA_SIGN_CERT}" "NETVIA_SIGN_KEY=${NETVIA_SIGN_KEY}"
                    sh "${PROJECT_SOURCE_DIR}/cmake/sign-windows.sh")
    install(CODE "
        foreach(program netvia.exe netvia-cli.exe)
            set(file \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${program}\")
            if(EXISTS \"\${file}\")
                execute_process(COMMAND ${netvia_sign} \"\${file}\" RESULT_VARIABLE status)
                if(NOT status EQUAL 0)
                    message(FATAL_ERROR \"could not sign \${file}\")
                endif()
            endif()
        endforeach()
    ")
    list(JOIN netvia_sign " " netvia_sign_line)
    string(APPEND CPACK_NSIS_DEFINES "\n!finalize '${netvia_sign_line} \"%1\"'"
                                     "\n!uninstfinalize '${netvia_sign_line} \"%1\"'")
    message(STATUS "Windows programs, installer and uninstaller: signed with ${NETVIA_SIGN_CERT}")
endif()

# The setup program's own name; the zip keeps the plain one.
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/NetviaCPackOptions.cmake)
file(WRITE ${CPACK_PROJECT_CONFIG_FILE}
     "if(CPACK_GENERATOR STREQUAL \"NSIS\")\n    set(CPACK_PACKAGE_FILE_NAME \"Netvia-${PROJECT_VERSION}-win64-setup\")\nendif()\n")
include(CPack)
