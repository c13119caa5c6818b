# A P-256 public key built into the component as a constant table.
#
# include() it, then
#   cartwell_p256_public_key(VAR DEFAULT_FILE OUTPUT SYMBOL)
# takes the SubjectPublicKeyInfo PEM file named by the cache variable VAR
# (-DVAR=FILE), or DEFAULT_FILE when VAR is empty, and makes a build step
# that writes OUTPUT (a .cpp, relative to the current binary folder unless
# absolute) defining
#   extern const unsigned char SYMBOL[64];        // X || Y, big-endian
#   extern const char SYMBOLFingerprint[];        // 16 hex digits
# The fingerprint is the first 16 hex digits of SHA-256 over the key's DER
# SubjectPublicKeyInfo, as cartwell-authd prints it. The step fails the
# build for a file that is not a P-256 public key or whose point is not on
# the curve (openssl pkey -pubcheck). It sets VAR_FILE (the file used) and
# VAR_CPP (the absolute OUTPUT) in the caller's scope.
#
# Run as a script (cmake -DPUBKEY=F -DOUTPUT=F -DSYMBOL=S -DOPENSSL=PROG -P
# this-file) it is that build step.

function(cartwell_p256_public_key var default_file output symbol)
  if(${var})
    set(file "${${var}}")
  else()
    set(file "${default_file}")
  endif()
  if(NOT IS_ABSOLUTE "${output}")
    set(output "${CMAKE_CURRENT_BINARY_DIR}/${output}")
  endif()
  find_program(CARTWELL_OPENSSL_PROGRAM openssl REQUIRED)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DPUBKEY=${file} -DOUTPUT=${output} -DSYMBOL=${symbol}
            -DOPENSSL=${CARTWELL_OPENSSL_PROGRAM} -P ${CARTWELL_P256_PUBLIC_KEY_SCRIPT}
    DEPENDS ${file} ${CARTWELL_P256_PUBLIC_KEY_SCRIPT} ${CARTWELL_WRITE_GENERATED_SCRIPT}
    COMMENT "Building the P-256 key table ${symbol} from ${file}"
    VERBATIM)
  set(${var}_FILE "${file}" PARENT_SCOPE)
  set(${var}_CPP "${output}" PARENT_SCOPE)
endfunction()

if(NOT CMAKE_SCRIPT_MODE_FILE)
  set(CARTWELL_P256_PUBLIC_KEY_SCRIPT ${CMAKE_CURRENT_LIST_FILE})
  set(CARTWELL_WRITE_GENERATED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/write_generated.cmake)
  return()
endif()

# ---- the build step

function(p256_fail what)
  message(FATAL_ERROR "P-256 public key ${PUBKEY}: ${what}")
endfunction()

foreach(arg PUBKEY OUTPUT SYMBOL OPENSSL)
  if(NOT DEFINED ${arg} OR "${${arg}}" STREQUAL "")
    message(FATAL_ERROR "p256_public_key.cmake needs -DPUBKEY=FILE -DOUTPUT=FILE -DSYMBOL=NAME -DOPENSSL=PROGRAM")
  endif()
endforeach()
if(NOT SYMBOL MATCHES "^[A-Za-z_][A-Za-z0-9_]*$")
  message(FATAL_ERROR "p256_public_key.cmake: '${SYMBOL}' is not a C++ name")
endif()
if(NOT EXISTS "${PUBKEY}")
  p256_fail("file not found")
endif()
file(READ "${PUBKEY}" head LIMIT 64)
if(head MATCHES "^cartwell-")
  p256_fail("is a key of the earlier ElGamal kind; make a P-256 pair with cartwell-authd keygen")
endif()

# OpenSSL reads the key, refuses a point off the curve, and gives the DER
# that the fingerprint is taken over.
execute_process(COMMAND "${OPENSSL}" pkey -pubin -in "${PUBKEY}" -pubcheck -noout RESULT_VARIABLE rc
                OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  string(REGEX REPLACE "\n.*" "" out "${out}")
  p256_fail("not a valid public key with its point on the curve (openssl pkey -pubcheck: ${out})")
endif()
set(der "${OUTPUT}.der")
execute_process(COMMAND "${OPENSSL}" pkey -pubin -in "${PUBKEY}" -outform DER -out "${der}" RESULT_VARIABLE rc
                OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  file(REMOVE "${der}")
  p256_fail("openssl cannot write it as DER: ${out}")
endif()
file(READ "${der}" hex HEX)
file(SHA256 "${der}" digest)
file(REMOVE "${der}")
string(TOLOWER "${hex}" hex)
# SubjectPublicKeyInfo { id-ecPublicKey, prime256v1 }, BIT STRING 04 || X || Y.
set(prefix "3059301306072a8648ce3d020106082a8648ce3d03010703420004")
string(LENGTH "${hex}" len)
string(LENGTH "${prefix}" prefix_len)
if(NOT len EQUAL 182 OR NOT hex MATCHES "^${prefix}")
  p256_fail("not an uncompressed point on P-256 (prime256v1)")
endif()
string(SUBSTRING "${hex}" ${prefix_len} 128 point)
string(SUBSTRING "${digest}" 0 16 fingerprint)
set(bytes "")
foreach(i RANGE 0 63)
  math(EXPR at "2 * ${i}")
  string(SUBSTRING "${point}" ${at} 2 b)
  list(APPEND bytes "0x${b}")
endforeach()
list(JOIN bytes ", " joined)

set(text "// Generated from ${PUBKEY} at build time; do not edit.
// P-256 key fingerprint ${fingerprint}.

extern const unsigned char ${SYMBOL}[64] = {${joined}};
extern const char ${SYMBOL}Fingerprint[] = \"${fingerprint}\";
")
include(${CMAKE_CURRENT_LIST_DIR}/write_generated.cmake)
cartwell_write_generated("${OUTPUT}" "${text}" "Component built with P-256 key ${SYMBOL} ${fingerprint} (${PUBKEY})")
