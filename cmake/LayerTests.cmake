# The include order of the source folders (cmake/CheckLayers.cmake) as tests:
# the tree itself, and a small tree with one upward include that must fail.
set(orv_layer_exempt)
foreach(file ${orv_executable_sources})
    string(REGEX REPLACE "^src/" "" file ${file})
    list(APPEND orv_layer_exempt ${file})
endforeach()
string(REPLACE ";" "," orv_layer_exempt "${orv_layer_exempt}")
add_test(NAME layers.includes
         COMMAND ${CMAKE_COMMAND} -DSRC=${PROJECT_SOURCE_DIR}/src "-DEXEMPT=${orv_layer_exempt}"
                 -P ${PROJECT_SOURCE_DIR}/cmake/CheckLayers.cmake)

set(orv_layer_fixture ${CMAKE_CURRENT_BINARY_DIR}/layerfixture)
file(WRITE ${orv_layer_fixture}/core/a.cpp "#include \"core/a.h\"\n#include \"net/b.h\"\n")
file(WRITE ${orv_layer_fixture}/net/b.h "#include \"core/a.h\"\n")
add_test(NAME layers.upwardIncludeFails
         COMMAND ${CMAKE_COMMAND} -DSRC=${orv_layer_fixture} -P ${PROJECT_SOURCE_DIR}/cmake/CheckLayers.cmake)
set_tests_properties(layers.upwardIncludeFails PROPERTIES
    PASS_REGULAR_EXPRESSION "core/a.cpp: #include \"net/b.h\": net stands above core.*1 include\\(s\\) run upward")
