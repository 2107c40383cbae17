# orv_folder_library(<name> <deps...>): a static library of every source in the
# calling folder. Folders that hold only headers so far become interface libraries.
function(orv_folder_library name)
    file(GLOB sources CONFIGURE_DEPENDS *.cpp *.c)
    file(GLOB headers CONFIGURE_DEPENDS *.h)
    if(sources)
        add_library(${name} STATIC ${sources} ${headers})
        target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
        target_link_libraries(${name} PUBLIC ${ARGN})
        # The folder libraries reference each other in cycles deeper than
        # CMake's default of two repetitions on the link line.
        set_property(TARGET ${name} PROPERTY LINK_INTERFACE_MULTIPLICITY 4)
    else()
        add_library(${name} INTERFACE)
        target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
        target_link_libraries(${name} INTERFACE ${ARGN})
    endif()
endfunction()
