# cmake -DSRC=<src dir> [-DEXEMPT=<file,...>] -P CheckLayers.cmake
# Fails when a file of one source folder includes a header of a folder above
# it. The order, bottom first (folders on one line share a level):
#   core
#   decoders RTCM3
#   ppp
#   net
#   gui
#   start
# EXEMPT lists files (relative to SRC) that build into the executable, which
# stands above every library.
cmake_minimum_required(VERSION 3.25)
if(NOT SRC)
    message(FATAL_ERROR "SRC not given")
endif()
get_filename_component(SRC "${SRC}" ABSOLUTE)
string(REPLACE "," ";" EXEMPT "${EXEMPT}")
set(level_core 0)
set(level_decoders 1)
set(level_RTCM3 1)
set(level_ppp 2)
set(level_net 3)
set(level_gui 4)
set(level_start 5)

file(GLOB_RECURSE files RELATIVE ${SRC} ${SRC}/*.h ${SRC}/*.cpp ${SRC}/*.c)
list(SORT files)
set(faults 0)
foreach(file ${files})
    if(file IN_LIST EXEMPT)
        continue()
    endif()
    string(REGEX MATCH "^[^/]+" folder "${file}")
    if(folder STREQUAL file OR NOT DEFINED level_${folder})
        if(NOT folder STREQUAL file)
            message(SEND_ERROR "${file}: folder ${folder} has no level in cmake/CheckLayers.cmake")
            math(EXPR faults "${faults} + 1")
        endif()
        continue()
    endif()
    file(STRINGS ${SRC}/${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"/]+/")
    foreach(line ${includes})
        string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"/]+)/.*" "\\1" target "${line}")
        if(NOT DEFINED level_${target})
            continue()
        endif()
        if(level_${target} GREATER level_${folder})
            string(STRIP "${line}" line)
            message(SEND_ERROR "${file}: ${line}: ${target} stands above ${folder}")
            math(EXPR faults "${faults} + 1")
        endif()
    endforeach()
endforeach()
if(faults GREATER 0)
    message(FATAL_ERROR "${faults} include(s) run upward")
endif()
list(LENGTH files count)
message(STATUS "${count} files, every include runs downward or sideways")
