# Run at install time (cmake -P, or from install(SCRIPT)) for a Windows build: copies beside the
# programs every DLL they need, found by reading the imports of each program and of each DLL
# copied (objdump -p), so the set follows the build instead of a list kept by hand.
#
# Variables: NETVIA_DEPLOY_DIR (the installed folder holding the programs), NETVIA_OBJDUMP,
# NETVIA_STRIP, NETVIA_DLL_DIRS (folders searched for DLLs, in order), NETVIA_QT_PLUGINS (Qt's
# plugin folder), NETVIA_PLUGINS (plugins as <folder>/<file>, e.g. platforms/qwindows.dll),
# NETVIA_QT_TRANSLATIONS (Qt's own .qm files to copy into translations/).
# A DLL found in none of the folders is a part of Windows itself and is left to it.

cmake_policy(SET CMP0057 NEW) # if(IN_LIST)

function(netvia_imports file out)
    execute_process(COMMAND ${NETVIA_OBJDUMP} -p ${file} OUTPUT_VARIABLE dump RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "cannot read the imports of ${file}")
    endif()
    string(REGEX MATCHALL "DLL Name: [^\r\n]+" lines "${dump}")
    set(names)
    foreach(line ${lines})
        string(REGEX REPLACE "DLL Name: " "" name "${line}")
        string(STRIP "${name}" name)
        list(APPEND names ${name})
    endforeach()
    set(${out} ${names} PARENT_SCOPE)
endfunction()

function(netvia_find_dll name out)
    foreach(dir ${NETVIA_DLL_DIRS})
        if(EXISTS ${dir}/${name})
            set(${out} ${dir}/${name} PARENT_SCOPE)
            return()
        endif()
    endforeach()
    set(${out} "" PARENT_SCOPE)
endfunction()

function(netvia_copy_binary source dest_dir)
    get_filename_component(name ${source} NAME)
    file(MAKE_DIRECTORY ${dest_dir})
    file(COPY_FILE ${source} ${dest_dir}/${name} ONLY_IF_DIFFERENT)
    # The MinGW runtime ships with its symbols (libstdc++ is 24 MB so, 2 MB stripped).
    execute_process(COMMAND ${NETVIA_STRIP} --strip-unneeded ${dest_dir}/${name})
endfunction()

set(pending)
file(GLOB programs ${NETVIA_DEPLOY_DIR}/*.exe)
list(FILTER programs EXCLUDE REGEX "[Uu]ninstall")
list(APPEND pending ${programs})
foreach(plugin ${NETVIA_PLUGINS})
    get_filename_component(folder ${plugin} DIRECTORY)
    if(NOT EXISTS ${NETVIA_QT_PLUGINS}/${plugin})
        message(FATAL_ERROR "Qt plugin ${NETVIA_QT_PLUGINS}/${plugin} not found")
    endif()
    netvia_copy_binary(${NETVIA_QT_PLUGINS}/${plugin} ${NETVIA_DEPLOY_DIR}/${folder})
    list(APPEND pending ${NETVIA_DEPLOY_DIR}/${plugin})
endforeach()

set(done)
set(copied)
while(pending)
    list(POP_FRONT pending file)
    netvia_imports(${file} imports)
    foreach(name ${imports})
        string(TOLOWER ${name} key)
        if(key IN_LIST done)
            continue()
        endif()
        list(APPEND done ${key})
        netvia_find_dll(${name} found)
        if(found)
            netvia_copy_binary(${found} ${NETVIA_DEPLOY_DIR})
            list(APPEND copied ${name})
            list(APPEND pending ${NETVIA_DEPLOY_DIR}/${name})
        endif()
    endforeach()
endwhile()
list(SORT copied)
message(STATUS "Deployed beside the programs: ${copied}; plugins: ${NETVIA_PLUGINS}")

foreach(qm ${NETVIA_QT_TRANSLATIONS})
    file(COPY ${qm} DESTINATION ${NETVIA_DEPLOY_DIR}/translations)
endforeach()
