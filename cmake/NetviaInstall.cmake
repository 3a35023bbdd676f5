# Where `cmake --install` puts the programs; data/ adds the desktop files, icons, manual pages
# and documents, and NetviaPackage makes a Debian package of all of it. The directories come
# from GNUInstallDirs (included by the top CMakeLists.txt).

foreach(program netvia netvia-cli netvia-sim)
    if(TARGET ${program})
        install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    endif()
endforeach()
