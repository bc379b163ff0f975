# The layers of src/: one static library per folder, vantrell_NAME from src/NAME/*.cpp.
#
#   vantrell_layer(NAME USES LIBRARY...)
#
# A layer exports only its own folder: its include root (in the build tree) holds NAME alone,
# so "NAME/Header.h" resolves in the layer itself and in whatever links it, and a header of a
# layer that is not linked cannot be included at all. USES names the layers and libraries it
# stands on; they are passed on to everything above.
function(vantrell_layer name)
    cmake_parse_arguments(ARG "" "" "USES" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
    add_library(vantrell_${name} STATIC ${sources})
    vantrell_own_headers(vantrell_${name} PUBLIC)
    target_link_libraries(vantrell_${name} PUBLIC ${ARG_USES})
endfunction()

# vantrell_own_headers(TARGET PUBLIC|PRIVATE): the include root that holds only the current
# folder, under its own name.
function(vantrell_own_headers target scope)
    get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
    set(root ${PROJECT_BINARY_DIR}/include/${folder})
    file(MAKE_DIRECTORY ${root})
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${root}/${folder} SYMBOLIC)
    target_include_directories(${target} ${scope} ${root})
endfunction()
