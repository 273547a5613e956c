# The user manual, resources/manual/manual.md made into build/manual/index.html with its pictures
# by tools/make_manual.py (Debian's python3-markdown). Debian's own python3 is asked first: a
# python3 of a user's, earlier on the PATH, may not have the module. Without it the manual is left
# out with a warning, and ManualTest says so.

set(PELM_MANUAL_DIR ${CMAKE_BINARY_DIR}/manual)
find_program(PELM_MANUAL_PYTHON NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT PELM_MANUAL_PYTHON)
    find_program(PELM_MANUAL_PYTHON NAMES python3)
endif()

set(pelm_manual_ok FALSE)
if(PELM_MANUAL_PYTHON)
    execute_process(COMMAND ${PELM_MANUAL_PYTHON} -c "import markdown"
        RESULT_VARIABLE pelm_markdown_missing OUTPUT_QUIET ERROR_QUIET)
    if(pelm_markdown_missing EQUAL 0)
        set(pelm_manual_ok TRUE)
    endif()
endif()

if(pelm_manual_ok)
    file(GLOB pelm_manual_images CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/resources/manual/images/*)
    add_custom_command(OUTPUT ${PELM_MANUAL_DIR}/index.html
        COMMAND ${PELM_MANUAL_PYTHON} ${CMAKE_SOURCE_DIR}/tools/make_manual.py ${CMAKE_SOURCE_DIR} ${PELM_MANUAL_DIR}
        DEPENDS ${CMAKE_SOURCE_DIR}/tools/make_manual.py ${CMAKE_SOURCE_DIR}/resources/manual/manual.md
            ${pelm_manual_images}
        COMMENT "Making the manual"
        VERBATIM)
    add_custom_target(pelm_manual ALL DEPENDS ${PELM_MANUAL_DIR}/index.html)
else()
    message(WARNING "python3-markdown not found: the manual is not made (tools/deps.sh installs it)")
endif()
