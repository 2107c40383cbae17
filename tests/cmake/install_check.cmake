# cmake --install into an empty prefix: the program and nothing else, and
# the installed program runs.
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cmake --install failed (${rc}):\n${out}")
endif()
file(GLOB_RECURSE installed LIST_DIRECTORIES false RELATIVE "${PREFIX}" "${PREFIX}/*")
if(NOT installed STREQUAL "bin/orv")
    message(FATAL_ERROR "installed files are \"${installed}\", not only bin/orv")
endif()
execute_process(COMMAND "${PREFIX}/bin/orv" --version RESULT_VARIABLE rc OUTPUT_VARIABLE version)
if(NOT rc EQUAL 0 OR NOT version STREQUAL "ORV 2.0\n")
    message(FATAL_ERROR "installed orv --version gave ${rc}: ${version}")
endif()
file(REMOVE_RECURSE "${PREFIX}")
