# kestrava_layer(<target> [PUBLIC <deps>...] [PRIVATE <deps>...] [EXCLUDE <files>...])
#
# One object library per folder of the library: every .cpp file of the folder
# is part of it, so adding a file needs no edit here. A layer names what it
# builds on: PUBLIC for what its headers need, PRIVATE for what only its .cpp
# files use, so third-party flags stay where they are used. EXCLUDE leaves
# out files of the folder (a program's main, which its tests must not get).
function(kestrava_layer name)
  cmake_parse_arguments(LAYER "" "" "PUBLIC;PRIVATE;EXCLUDE" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(excluded ${LAYER_EXCLUDE})
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${excluded})
  endforeach()
  if(NOT sources)
    set(sources ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp)
    file(WRITE ${sources} "")
  endif()
  add_library(${name} OBJECT ${sources})
  target_include_directories(${name} PUBLIC
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>)
  target_link_libraries(${name} PUBLIC ${LAYER_PUBLIC} PRIVATE ${LAYER_PRIVATE})
endfunction()
