# cmake -DBUILD=... -DSCRATCH=... -DVENDOR=... -DTOOLCHAIN=... -DWINE_RUN=... -DOBJDUMP=... -DREG_VIEW=32|64
#       -P check_sdk.cmake
# Installs the kit from the build tree into a scratch prefix, checks its
# layout, builds the vendor project against it with find_package(cartwell),
# and runs that program under Wine against a buyer written with reg.exe.
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 240)
  if(NOT rc EQUAL 0)
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "${command} failed (${rc}):\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${SCRATCH})
set(kit ${SCRATCH}/kit)
run(${CMAKE_COMMAND} --install ${BUILD} --prefix ${kit})

foreach(file bin/cartwell.dll bin/cartwell.dll.debug bin/buy.exe bin/shop.exe lib/libcartwell.dll.a
             lib/cartwell.def include/cartwell.h lib/cmake/cartwell/cartwellConfig.cmake
             lib/cmake/cartwell/cartwellConfigVersion.cmake README.md)
  if(NOT EXISTS ${kit}/${file})
    message(FATAL_ERROR "the kit has no ${file}")
  endif()
endforeach()
file(READ ${kit}/README.md readme)
if(NOT readme MATCHES "lib /def:lib\\\\cartwell.def")
  message(FATAL_ERROR "the kit's README does not give the lib /def: command")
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
execute_process(COMMAND ${WINE_RUN} reg.exe delete ${root} /f ${view} OUTPUT_QUIET ERROR_QUIET TIMEOUT 60)
message(STATUS "${run_output}")
