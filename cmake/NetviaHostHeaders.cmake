# A cross build for Windows takes the header-only libraries (nlohmann-json, CLI11) from the build
# machine's Debian packages. Their CMake packages would put /usr/include on the include path,
# which holds the build machine's C library too; so only the libraries' own folders are linked
# into a folder of the build and offered as the targets the packages define.
function(netvia_host_header_library target folder)
    if(TARGET ${target})
        return()
    endif()
    set(source /usr/include/${folder})
    if(NOT EXISTS ${source})
        return()
    endif()
    set(dir ${CMAKE_BINARY_DIR}/host-headers)
    file(MAKE_DIRECTORY ${dir})
    if(NOT EXISTS ${dir}/${folder})
        file(CREATE_LINK ${source} ${dir}/${folder} SYMBOLIC)
    endif()
    add_library(${target} INTERFACE IMPORTED GLOBAL)
    set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${dir})
endfunction()

if(WIN32 AND CMAKE_CROSSCOMPILING)
    netvia_host_header_library(nlohmann_json::nlohmann_json nlohmann)
    netvia_host_header_library(CLI11::CLI11 CLI)
endif()
