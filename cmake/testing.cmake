# GoogleTest, built from the sources that Debian's googletest package ships,
# once per toolchain.
set(CARTWELL_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources")
if(NOT EXISTS ${CARTWELL_GTEST_SOURCE}/CMakeLists.txt)
  message(FATAL_ERROR "GoogleTest sources not found at ${CARTWELL_GTEST_SOURCE}; run scripts/install-deps")
endif()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
add_subdirectory(${CARTWELL_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
include(GoogleTest)

# cartwell_test(NAME SOURCES... [LIBS libs...] [LOCK resources...] [TIMEOUT seconds]
#               [EMULATOR command...] [PREFIX text] [FIXTURE name] [LABELS labels...])
# Builds a GoogleTest program and registers each of its cases with CTest.
# On Windows the cases run under Wine through the crosscompiling emulator.
# LOCK names CTest resource locks (the product registry root, the desktop) taken by
# every case of the program; TIMEOUT (default 120 s) bounds each case;
# EMULATOR replaces the crosscompiling emulator for this program (a wrapper
# that starts servers beside it, say); PREFIX goes before each case's name
# (for a second program built from the same cases); FIXTURE names a CTest
# fixture whose set-up runs before any case of the program. Every case is
# labelled with its tree (native or windows), its folder (crypto, session,
# e2e...) and slow when it may take five minutes or more, and with LABELS
# besides: `ctest -L crypto` runs one area, `ctest -LE slow` leaves out the
# long ones, `ctest -L x86-component` is what scripts/test runs on 32-bit
# Wine.
function(cartwell_test name)
  cmake_parse_arguments(T "" "TIMEOUT;PREFIX;FIXTURE" "SOURCES;LIBS;LOCK;EMULATOR;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES} ${T_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  set(props TIMEOUT ${T_TIMEOUT})
  if(T_FIXTURE)
    list(APPEND props FIXTURES_REQUIRED ${T_FIXTURE})
  endif()
  if(T_EMULATOR)
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${T_EMULATOR}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
                       TEST_PREFIX "${T_PREFIX}" PROPERTIES ${props})
  if(CARTWELL_WINDOWS)
    set(labels windows)
  else()
    set(labels native)
  endif()
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  list(APPEND labels ${folder} ${T_LABELS})
  if(T_TIMEOUT GREATER_EQUAL 300)
    list(APPEND labels slow)
  endif()
  # The discovery flattens a list-valued property, so the labels and locks
  # are set by a script of their own, run after the discovered cases are
  # added.
  set(props_script ${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake)
  set(props_lines "  set_tests_properties(\"\${t}\" PROPERTIES LABELS \"${labels}\")\n")
  if(T_LOCK)
    string(APPEND props_lines "  set_tests_properties(\"\${t}\" PROPERTIES RESOURCE_LOCK \"${T_LOCK}\")\n")
  endif()
  file(WRITE ${props_script} "foreach(t IN LISTS ${name}_TESTS)\n" "${props_lines}" "endforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${props_script})
endfunction()

# Adds every subfolder of the current folder that has a CMakeLists.txt, in
# name order: a group folder (tests, benchmarks, hosts, tools) grows by
# adding a subfolder, without editing its parent.
function(cartwell_add_subfolders)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()
