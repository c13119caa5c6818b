# Refuses an include that reaches up the component's layers, in the order
# src/CMakeLists.txt states them. The build runs it whenever a file of src/
# changes:
#   cmake -DSRC=<the src folder> -P check_layers.cmake
# Only the headers named by their folder ("store/buyer_store.h") can be
# told apart here; the others (crypto/, protocol/, net/) are found through
# the include folders each library exposes to the layers above it.
set(layers wire cpu crypto registry net protocol store ui purchase)
# The layer each folder name in an include belongs to.
set(layer_of_registry registry)
set(layer_of_store store)
set(layer_of_ui ui)
set(layer_of_framework ui)
set(layer_of_portable ui)
set(layer_of_purchase purchase)

file(GLOB_RECURSE files RELATIVE ${SRC} ${SRC}/*.h ${SRC}/*.cpp)
set(wrong "")
foreach(file IN LISTS files)
  string(REGEX MATCH "^[^/]+" folder "${file}")
  list(FIND layers "${folder}" own)
  if(own LESS 0)
    continue()
  endif()
  file(STRINGS ${SRC}/${file} includes REGEX "^#include \"[a-z_]+/")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^#include \"([a-z_]+)/.*" "\\1" named "${line}")
    if(NOT DEFINED layer_of_${named})
      continue()
    endif()
    list(FIND layers "${layer_of_${named}}" used)
    if(used GREATER own)
      string(APPEND wrong "  src/${file}: ${line} (${folder}/ is below ${layer_of_${named}}/)\n")
    endif()
  endforeach()
endforeach()
if(wrong)
  message(FATAL_ERROR "An include reaches up the component's layers (src/CMakeLists.txt):\n${wrong}")
endif()
