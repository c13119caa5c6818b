# Makes the development operator pairs in a build tree: operator.key/.pub
# (512-bit ElGamal) and operator2.key/.pub (P-256), each only when it is not
# there yet, so that a tree made before the second pair existed keeps the
# first pair built into its component. Run as:
#   cmake -DAUTHD=<cartwell-authd> -DOUT=<devkeys folder> -P this-file
if(NOT DEFINED AUTHD OR NOT DEFINED OUT)
  message(FATAL_ERROR "make_dev_operator_keys.cmake needs -DAUTHD=PROGRAM and -DOUT=FOLDER")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/operator_key_fingerprint.cmake)
set(missing "")
foreach(name operator operator2)
  if(NOT EXISTS "${OUT}/${name}.pub" OR NOT EXISTS "${OUT}/${name}.key")
    list(APPEND missing ${name})
  endif()
endforeach()
if(missing STREQUAL "")
  return()
endif()
set(fresh "${OUT}/.fresh-operator-keys")
file(REMOVE_RECURSE "${fresh}")
# Its output names the fresh pairs, of which only the missing ones are kept:
# the kept ones are named below instead.
execute_process(COMMAND "${AUTHD}" keygen --operator-only --out "${fresh}" RESULT_VARIABLE rc
                OUTPUT_VARIABLE keygen_output ERROR_VARIABLE keygen_output)
if(NOT rc EQUAL 0)
  file(REMOVE_RECURSE "${fresh}")
  message(FATAL_ERROR "cartwell-authd keygen --operator-only failed (${rc}): ${keygen_output}")
endif()
foreach(name IN LISTS missing)
  # The private half first: a pair is complete once its public half is there.
  file(RENAME "${fresh}/${name}.key" "${OUT}/${name}.key")
  file(RENAME "${fresh}/${name}.pub" "${OUT}/${name}.pub")
  if(name STREQUAL "operator2")
    # P-256: SHA-256 over the DER public key, read by the server itself.
    execute_process(COMMAND "${AUTHD}" fingerprint "${OUT}/${name}.pub" OUTPUT_VARIABLE fingerprint
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
  else()
    cartwell_operator_key_fingerprint("${OUT}/${name}.pub" fingerprint)
  endif()
  message(NOTICE "Made the development ${name} pair in ${OUT}, fingerprint ${fingerprint}")
endforeach()
file(REMOVE_RECURSE "${fresh}")
