# Every text the windows' sources mark for translation is in the English catalogue: lupdate run
# over the sources into a copy of the catalogue finds nothing new to translate.
#   cmake -DLUPDATE=... -DSOURCES=src/ui -DTS=netvia_en.ts -DWORK=dir -P catalogue-current.cmake
file(MAKE_DIRECTORY ${WORK})
configure_file(${TS} ${WORK}/netvia_en.ts COPYONLY)
execute_process(COMMAND ${LUPDATE} -locations none -no-obsolete ${SOURCES} -ts ${WORK}/netvia_en.ts
                OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "lupdate failed:\n${out}")
endif()
file(READ ${WORK}/netvia_en.ts catalogue)
string(REGEX MATCHALL "<source>[^<]*</source>\n *<translation type=\"unfinished\">" missing
       "${catalogue}")
if(missing)
    string(REPLACE "<translation type=\"unfinished\">" "" missing "${missing}")
    message(FATAL_ERROR "texts of the windows missing from ${TS} (run the target "
                        "update_translations and translate them):\n${missing}")
endif()
