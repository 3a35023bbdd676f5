# Windows resources of a program: the icon (an .ico made at build time from the SVG icon, with
# rsvg-convert and icotool) and a version resource whose FileVersion and ProductVersion come from
# project(VERSION).
set(NETVIA_PUBLISHER "Quobit Tecnologia Exemplo Ltda.")

function(netvia_windows_icon out)
    set(ico ${CMAKE_BINARY_DIR}/windows/netvia.ico)
    if(NOT TARGET netvia_ico)
        find_program(NETVIA_RSVG_CONVERT rsvg-convert REQUIRED)
        find_program(NETVIA_ICOTOOL icotool REQUIRED) # Debian's icoutils
        set(svg ${PROJECT_SOURCE_DIR}/data/icons/com.quobit.Netvia.svg)
        set(pngs)
        foreach(size 16 24 32 48 64 128 256)
            set(png ${CMAKE_BINARY_DIR}/windows/icon-${size}.png)
            add_custom_command(OUTPUT ${png}
                COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/windows
                COMMAND ${NETVIA_RSVG_CONVERT} --width=${size} --height=${size} --output=${png} ${svg}
                DEPENDS ${svg} VERBATIM)
            list(APPEND pngs ${png})
        endforeach()
        # The 256 px image is kept as PNG inside the .ico, as Windows expects.
        list(POP_BACK pngs large)
        add_custom_command(OUTPUT ${ico}
            COMMAND ${NETVIA_ICOTOOL} --create --output=${ico} ${pngs} --raw=${large}
            DEPENDS ${pngs} ${large}
            COMMENT "Making netvia.ico" VERBATIM)
        add_custom_target(netvia_ico DEPENDS ${ico})
    endif()
    set(${out} ${ico} PARENT_SCOPE)
endfunction()

# netvia_windows_resources(target "description")
function(netvia_windows_resources target description)
    if(NOT WIN32)
        return()
    endif()
    netvia_windows_icon(ico)
    set(NETVIA_RC_NAME ${target})
    set(NETVIA_RC_DESCRIPTION "${description}")
    set(NETVIA_RC_ICON ${ico})
    set(NETVIA_RC_PATCH 0)
    if(PROJECT_VERSION_PATCH)
        set(NETVIA_RC_PATCH ${PROJECT_VERSION_PATCH})
    endif()
    set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/netvia.rc.in ${rc} @ONLY)
    target_sources(${target} PRIVATE ${rc})
    set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS ${ico})
    add_dependencies(${target} netvia_ico)
endfunction()
