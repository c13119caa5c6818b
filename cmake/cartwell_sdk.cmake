# The vendor's kit that `cmake --install` lays out: the DLL with its debug
# information split off, the import libraries' sources, the header, a CMake
# package and the sample hosts (installed by hosts/).
include_guard(GLOBAL)
include(CMakePackageConfigHelpers)

# cartwell_split_debug_info(TARGET): after each link the DLL keeps only what
# it runs on; its debug information goes to TARGET_FILE.debug beside it, which
# the DLL names in a debug link so that gdb and winedbg still find it.
function(cartwell_split_debug_info target)
  if(NOT CMAKE_OBJCOPY)
    message(FATAL_ERROR "objcopy not found: cannot split the debug information off ${target}")
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE_NAME:${target}> $<TARGET_FILE_NAME:${target}>.debug
    COMMAND ${CMAKE_OBJCOPY} --strip-debug $<TARGET_FILE_NAME:${target}>
    COMMAND ${CMAKE_OBJCOPY} --add-gnu-debuglink=$<TARGET_FILE_NAME:${target}>.debug $<TARGET_FILE_NAME:${target}>
    WORKING_DIRECTORY $<TARGET_FILE_DIR:${target}>
    COMMENT "Splitting the debug information off $<TARGET_FILE_NAME:${target}>"
    VERBATIM)
endfunction()

# cartwell_install_sdk(TARGET DEF_FILE SDK_DIR): the component's part of the kit.
function(cartwell_install_sdk target def_file sdk_dir)
  install(TARGETS ${target} RUNTIME DESTINATION bin ARCHIVE DESTINATION lib)
  install(FILES $<TARGET_FILE:${target}>.debug DESTINATION bin)
  install(FILES ${def_file} DESTINATION lib)
  # The import library for Microsoft's linker, made from the same .def by
  # LLVM's dlltool (it needs no Visual Studio), so a vendor on MSVC links
  # with lib/cartwell.lib as it comes.
  find_program(CARTWELL_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-16 llvm-dlltool-15 llvm-dlltool-14)
  if(NOT CARTWELL_LLVM_DLLTOOL)
    message(FATAL_ERROR "llvm-dlltool not found (it makes lib/cartwell.lib): run scripts/install-deps")
  endif()
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(machine i386)
  else()
    set(machine i386:x86-64)
  endif()
  set(msvc_lib ${CMAKE_BINARY_DIR}/lib/cartwell.lib)
  add_custom_command(
    OUTPUT ${msvc_lib}
    COMMAND ${CARTWELL_LLVM_DLLTOOL} -m ${machine} -D cartwell.dll -d ${def_file} -l ${msvc_lib}
    DEPENDS ${def_file}
    COMMENT "Making cartwell.lib, the import library for Microsoft's linker")
  add_custom_target(${target}_msvc_import_library ALL DEPENDS ${msvc_lib})
  install(FILES ${msvc_lib} DESTINATION lib)
  install(DIRECTORY ${sdk_dir}/examples DESTINATION .)
  install(FILES ${PROJECT_SOURCE_DIR}/include/cartwell.h DESTINATION include)
  install(FILES ${sdk_dir}/README.md DESTINATION .)
  # The receipt's format, for the vendor's own server.
  install(FILES ${PROJECT_SOURCE_DIR}/docs/receipts.md DESTINATION docs)
  set(version_file ${CMAKE_CURRENT_BINARY_DIR}/cartwellConfigVersion.cmake)
  # The version file also refuses a kit of the other pointer size.
  write_basic_package_version_file(${version_file} VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
  install(FILES ${sdk_dir}/cartwellConfig.cmake ${version_file} DESTINATION lib/cmake/cartwell)
endfunction()
