# netvia_render_pictures(TARGET target RESOURCE_NAME name PREFIX prefix PICTURES name:svg:WxH[,WxH...] ...)
# Renders SVG pictures to PNG at build time with rsvg-convert (Debian's librsvg2-bin), one file
# <name>-<W>x<H>.png per size, and adds them to the target as a Qt resource under <prefix>. The
# programs then need no SVG support at run time (Qt for Windows is built without QtSvg).
function(netvia_render_pictures)
    cmake_parse_arguments(ARG "" "TARGET;RESOURCE_NAME;PREFIX" "PICTURES" ${ARGN})
    find_program(NETVIA_RSVG_CONVERT rsvg-convert REQUIRED)
    set(dir ${CMAKE_CURRENT_BINARY_DIR}/pictures)
    set(files)
    foreach(entry ${ARG_PICTURES})
        string(REPLACE ":" ";" fields "${entry}")
        list(GET fields 0 name)
        list(GET fields 1 svg)
        list(GET fields 2 sizes)
        string(REPLACE "," ";" sizes "${sizes}")
        get_filename_component(svg ${svg} ABSOLUTE)
        foreach(size ${sizes})
            string(REPLACE "x" ";" wh ${size})
            list(GET wh 0 w)
            list(GET wh 1 h)
            set(png ${dir}/${name}-${size}.png)
            add_custom_command(OUTPUT ${png}
                COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
                COMMAND ${NETVIA_RSVG_CONVERT} --width=${w} --height=${h} --output=${png} ${svg}
                DEPENDS ${svg}
                COMMENT "Rendering ${name} at ${size}"
                VERBATIM)
            list(APPEND files ${png})
        endforeach()
    endforeach()
    qt_add_resources(${ARG_TARGET} ${ARG_RESOURCE_NAME} PREFIX ${ARG_PREFIX} BASE ${dir} FILES ${files})
endfunction()
