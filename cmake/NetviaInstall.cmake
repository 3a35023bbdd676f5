# Where `cmake --install` puts the programs; data/ adds the desktop files, icons, manual pages
# and documents, and NetviaPackage makes a Debian package of all of it. The directories come
# from GNUInstallDirs (included by the top CMakeLists.txt).

# On Windows the programs sit at the top of their folder, with the DLLs they need.
set(netvia_bindir ${CMAKE_INSTALL_BINDIR})
if(WIN32)
    set(netvia_bindir .)
endif()
foreach(program netvia netvia-cli netvia-sim)
    if(TARGET ${program})
        install(TARGETS ${program} RUNTIME DESTINATION ${netvia_bindir})
    endif()
endforeach()
