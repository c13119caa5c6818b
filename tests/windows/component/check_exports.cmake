# cmake -DOBJDUMP=... -DDLL=... -P check_exports.cmake
# Fails unless the DLL exports exactly Buy, GetUserInfo, UpdateRegistry12,
# BBSetProxy, GetLastPurchase, GetReceipt and VerifyReceipt by plain name and
# imports no compiler runtime DLL.
execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "objdump -p ${DLL} failed (${rc})")
endif()

string(FIND "${dump}" "[Ordinal/Name Pointer] Table" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${DLL} has no export name table")
endif()
string(SUBSTRING "${dump}" ${at} -1 table)
string(REGEX MATCH "Table[^\n]*\n((\t\\[[ 0-9]+\\] [^\n]*\n)*)" block "${table}")
# Lines "\t[   0] Name"; brackets would confuse CMake lists, so they go first.
string(REGEX REPLACE "[][]" "" rows "${CMAKE_MATCH_1}")
string(REGEX MATCHALL "[0-9]+ [^\n]+" entries "${rows}")
set(names)
foreach(entry IN LISTS entries)
  string(REGEX REPLACE "^[0-9]+ " "" name "${entry}")
  list(APPEND names "${name}")
endforeach()
list(SORT names)
set(expected BBSetProxy Buy GetLastPurchase GetReceipt GetUserInfo UpdateRegistry12 VerifyReceipt)
if(NOT names STREQUAL expected)
  message(FATAL_ERROR "exports are [${names}], expected [${expected}]")
endif()

string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
foreach(import IN LISTS imports)
  if(import MATCHES "(libgcc|libstdc|libwinpthread)")
    message(FATAL_ERROR "${DLL} needs a runtime DLL: ${import}")
  endif()
endforeach()
message(STATUS "exports: ${names}; ${imports}")
