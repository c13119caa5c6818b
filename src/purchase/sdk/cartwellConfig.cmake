# The Cartwell purchase component for Windows programs:
#   find_package(cartwell REQUIRED)
#   target_link_libraries(your_program PRIVATE cartwell::cartwell)
# and ship bin/cartwell.dll in your program's folder.
get_filename_component(_cartwell_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
if(NOT TARGET cartwell::cartwell)
  add_library(cartwell::cartwell SHARED IMPORTED)
  # Microsoft's linker takes the import library made from cartwell.def
  # (see README) when it is there; the GNU one otherwise.
  set(_cartwell_implib "${_cartwell_prefix}/lib/libcartwell.dll.a")
  if(MSVC AND EXISTS "${_cartwell_prefix}/lib/cartwell.lib")
    set(_cartwell_implib "${_cartwell_prefix}/lib/cartwell.lib")
  endif()
  set_target_properties(cartwell::cartwell PROPERTIES
    IMPORTED_LOCATION "${_cartwell_prefix}/bin/cartwell.dll"
    IMPORTED_IMPLIB "${_cartwell_implib}"
    INTERFACE_INCLUDE_DIRECTORIES "${_cartwell_prefix}/include")
  unset(_cartwell_implib)
endif()
unset(_cartwell_prefix)
