# cmake -DBUILD=... -DSCRATCH=... -DVENDOR=... -DTOOLCHAIN=... -DWINE_RUN=... -DOBJDUMP=... -DREG_VIEW=32|64
#       -DCLANG=... -DLLD_LINK=... -DMSVC_CHECK=... -P check_sdk.cmake
# Installs the kit from the build tree into a scratch prefix, checks its
# layout, builds the vendor project against it with find_package(cartwell)
# (also under a toolchain that finds packages only in its roots), builds the
# kit's own example, links a program with lld-link and the kit's cartwell.lib,
# and runs them under Wine against a buyer written with reg.exe.
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 240)
  if(NOT rc EQUAL 0)
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "${command} failed (${rc}):\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

# Runs a program that may fail; its status in run_status, output in run_output.
function(run_status)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 240)
  set(run_status "${rc}" PARENT_SCOPE)
  set(run_output "${out}${err}" PARENT_SCOPE)
endfunction()

function(expect_run code expected)
  run_status(${ARGN})
  string(REPLACE ";" " " command "${ARGN}")
  if(NOT run_status STREQUAL "${code}" OR NOT run_output MATCHES "${expected}")
    message(FATAL_ERROR "${command}: exit ${run_status}, printed [${run_output}]; expected ${code} and [${expected}]")
  endif()
endfunction()

file(REMOVE_RECURSE ${SCRATCH})
set(kit ${SCRATCH}/kit)
run(${CMAKE_COMMAND} --install ${BUILD} --prefix ${kit})

foreach(file bin/cartwell.dll bin/cartwell.dll.debug bin/buy.exe bin/shop.exe lib/libcartwell.dll.a
             lib/cartwell.def lib/cartwell.lib examples/CMakeLists.txt examples/buy_example.c include/cartwell.h lib/cmake/cartwell/cartwellConfig.cmake
             lib/cmake/cartwell/cartwellConfigVersion.cmake README.md)
  if(NOT EXISTS ${kit}/${file})
    message(FATAL_ERROR "the kit has no ${file}")
  endif()
endforeach()
file(READ ${kit}/README.md readme)
if(NOT readme MATCHES "lib /def:lib\\\\cartwell.def")
  message(FATAL_ERROR "the kit's README does not give the lib /def: command")
endif()
if(NOT readme MATCHES "Buy\\(\"[A-Z]+\", ")
  message(FATAL_ERROR "the kit's README shows no Buy call")
endif()

# The shipped DLL carries no debug information, only the link to its file.
run(${OBJDUMP} -h ${kit}/bin/cartwell.dll)
if(run_output MATCHES "\\.debug_info")
  message(FATAL_ERROR "the shipped cartwell.dll still holds .debug_info")
endif()
if(NOT run_output MATCHES "\\.gnu_debuglink")
  message(FATAL_ERROR "the shipped cartwell.dll has no debug link")
endif()
run(${OBJDUMP} -h ${kit}/bin/cartwell.dll.debug)
if(NOT run_output MATCHES "\\.debug_info")
  message(FATAL_ERROR "cartwell.dll.debug holds no .debug_info")
endif()

# The vendor project, copied out of the source tree and built from there.
file(COPY ${VENDOR}/ DESTINATION ${SCRATCH}/vendor-src)
run(${CMAKE_COMMAND} -S ${SCRATCH}/vendor-src -B ${SCRATCH}/vendor-build -G Ninja
    -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN} -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH=${kit})
run(${CMAKE_COMMAND} --build ${SCRATCH}/vendor-build)
# Installed where no CMakeCache.txt sits above it but the build tree's, so the
# runner uses the build's Wine prefix.
run(${CMAKE_COMMAND} --install ${SCRATCH}/vendor-build --prefix ${SCRATCH}/vendor)

# Toolchain files for mingw-w64 often find packages only under their roots
# (CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY), which re-roots CMAKE_PREFIX_PATH
# under them: the kit is found by cartwell_DIR, or by CMAKE_PREFIX_PATH once
# the toolchain counts the kit among its roots, as the README says.
set(only ${SCRATCH}/only-roots.cmake)
file(WRITE ${only} "include(${TOOLCHAIN})\nset(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)\n")
run(${CMAKE_COMMAND} -S ${SCRATCH}/vendor-src -B ${SCRATCH}/vendor-only-dir -G Ninja
    -DCMAKE_TOOLCHAIN_FILE=${only} -Dcartwell_DIR=${kit}/lib/cmake/cartwell)
set(rooted ${SCRATCH}/only-roots-with-kit.cmake)
file(WRITE ${rooted} "include(${TOOLCHAIN})\nset(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)\n"
                     "list(APPEND CMAKE_FIND_ROOT_PATH ${kit})\n")
run(${CMAKE_COMMAND} -S ${SCRATCH}/vendor-src -B ${SCRATCH}/vendor-only-prefix -G Ninja
    -DCMAKE_TOOLCHAIN_FILE=${rooted} -DCMAKE_PREFIX_PATH=${kit})
run(${CMAKE_COMMAND} --build ${SCRATCH}/vendor-only-prefix)

# The kit's example, copied out and built as its CMakeLists says, under the
# toolchain that finds packages only in its roots: its find_package asks for
# CMAKE_FIND_ROOT_PATH_BOTH, so CMAKE_PREFIX_PATH alone finds the kit.
file(COPY ${kit}/examples/ DESTINATION ${SCRATCH}/example-src)
run(${CMAKE_COMMAND} -S ${SCRATCH}/example-src -B ${SCRATCH}/example-build -G Ninja
    -DCMAKE_TOOLCHAIN_FILE=${only} -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH=${kit})
run(${CMAKE_COMMAND} --build ${SCRATCH}/example-build)
run(${CMAKE_COMMAND} --install ${SCRATCH}/example-build --prefix ${SCRATCH}/example)

# lld-link, as Microsoft's linker would, with the kit's cartwell.lib alone.
if(CMAKE_SIZEOF_VOID_P EQUAL 4 OR REG_VIEW EQUAL 32)
  set(msvc_target i686-pc-windows-msvc)
  set(msvc_machine x86)
else()
  set(msvc_target x86_64-pc-windows-msvc)
  set(msvc_machine x64)
endif()
file(MAKE_DIRECTORY ${SCRATCH}/msvc)
run(${CLANG} --target=${msvc_target} -ffreestanding -fno-stack-protector -O1 -I${kit}/include
    -c ${MSVC_CHECK} -o ${SCRATCH}/msvc/check.obj)
run(${LLD_LINK} /nologo /machine:${msvc_machine} /subsystem:console /nodefaultlib /entry:check_entry
    /out:${SCRATCH}/msvc/msvc_check.exe ${SCRATCH}/msvc/check.obj ${kit}/lib/cartwell.lib)
file(COPY ${kit}/bin/cartwell.dll DESTINATION ${SCRATCH}/msvc)
run(${OBJDUMP} -p ${SCRATCH}/msvc/msvc_check.exe)
if(NOT run_output MATCHES "DLL Name: cartwell.dll" OR NOT run_output MATCHES "GetUserInfo")
  message(FATAL_ERROR "the lld-link program does not import GetUserInfo from cartwell.dll:\n${run_output}")
endif()

set(root "HKLM\\Software\\Halvorn\\Zorin\\1.2")
# A 32-bit component reads the 32-bit view of the registry; reg.exe is told
# which one, as a vendor's installer would be.
set(view /reg:${REG_VIEW})
execute_process(COMMAND ${WINE_RUN} reg.exe delete ${root} /f ${view} OUTPUT_QUIET ERROR_QUIET TIMEOUT 60)
run(${WINE_RUN} reg.exe add ${root} /v name /t REG_SZ /d "Grace Vendor" /f ${view})
run(${WINE_RUN} reg.exe add ${root} /v compname /t REG_SZ /d "Vendor & Sons" /f ${view})
run(${WINE_RUN} ${SCRATCH}/vendor/bin/vendor_app.exe)
set(expected "GetUserInfo returned 1: name [Grace Vendor] company [Vendor & Sons]\n")
if(NOT run_output STREQUAL expected)
  message(FATAL_ERROR "vendor_app printed [${run_output}], expected [${expected}]")
endif()
set(vendor_output "${run_output}")
# The example: the buyer, a Buy that fails at once (a negative price shows
# no dialog), and bad arguments; each with its exit status.
expect_run(0 "buyer \\[Grace Vendor\\] company \\[Vendor & Sons\\]" ${WINE_RUN} ${SCRATCH}/example/bin/buy_example.exe --user-info)
expect_run(1 "Buy returned 0: not authorized" ${WINE_RUN} ${SCRATCH}/example/bin/buy_example.exe TEST Zorin Zorin -1)
expect_run(2 "usage: buy_example" ${WINE_RUN} ${SCRATCH}/example/bin/buy_example.exe TEST)
# The lld-link program's exit status is GetUserInfo's result.
expect_run(1 "" ${WINE_RUN} ${SCRATCH}/msvc/msvc_check.exe)
execute_process(COMMAND ${WINE_RUN} reg.exe delete ${root} /f ${view} OUTPUT_QUIET ERROR_QUIET TIMEOUT 60)
message(STATUS "${vendor_output}")
