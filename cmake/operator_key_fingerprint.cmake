# The operator key's fingerprint, as `cartwell-authd keygen` and `serve`
# print it: the first 16 hex digits of SHA-256 over the key's canonical
# encoding ("cartwell-operator-public-v1", then "p HEX", "g HEX", "y HEX",
# lowercase hexadecimal without leading zeros, each line ending in "\n").
#
# include() it for cartwell_operator_key_fingerprint(FILE OUT_VAR), or run
#   cmake -DPUBKEY=operator.pub -P operator_key_fingerprint.cmake
# to print it. A file that is not an operator public key gives
# "unreadable: WHY" in OUT_VAR (and a non-zero status in script mode).

function(cartwell_operator_key_fingerprint file out)
  if(NOT EXISTS "${file}")
    set(${out} "unreadable: file not found" PARENT_SCOPE)
    return()
  endif()
  file(STRINGS "${file}" lines)
  list(LENGTH lines n)
  if(n LESS 1)
    set(${out} "unreadable: empty file" PARENT_SCOPE)
    return()
  endif()
  list(GET lines 0 header)
  if(NOT header STREQUAL "cartwell-operator-public-v1")
    set(${out} "unreadable: not an operator public key" PARENT_SCOPE)
    return()
  endif()
  list(REMOVE_AT lines 0)
  foreach(line IN LISTS lines)
    if(line MATCHES "^([pgy]) ([0-9a-f]+)$")
      set(name "${CMAKE_MATCH_1}")
      string(REGEX REPLACE "^0+" "" hex "${CMAKE_MATCH_2}")
      if(hex STREQUAL "")
        set(hex 0)
      endif()
      set(item_${name} "${hex}")
    endif()
  endforeach()
  foreach(name p g y)
    if(NOT DEFINED item_${name})
      set(${out} "unreadable: no '${name}' line" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(canonical "cartwell-operator-public-v1\np ${item_p}\ng ${item_g}\ny ${item_y}\n")
  string(SHA256 digest "${canonical}")
  string(SUBSTRING "${digest}" 0 16 fingerprint)
  set(${out} "${fingerprint}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE AND DEFINED PUBKEY)
  cartwell_operator_key_fingerprint("${PUBKEY}" fp)
  if(fp MATCHES "^unreadable")
    message(FATAL_ERROR "${PUBKEY}: ${fp}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${fp}")
endif()
