# Turns the operator's public key file into the built-in verification key
# table. Run as: cmake -DPUBKEY=<operator.pub> -DOUTPUT=<file.cpp> -P this-file
#
# The file holds a header line and `p <hex>`, `g <hex>`, `y <hex>`, each a
# 512-bit number in lowercase hexadecimal. Anything else stops the build.

function(key_fail what)
  message(FATAL_ERROR "Operator public key ${PUBKEY}: ${what}")
endfunction()

if(NOT DEFINED PUBKEY OR NOT DEFINED OUTPUT)
  message(FATAL_ERROR "make_verification_key.cmake needs -DPUBKEY=FILE and -DOUTPUT=FILE")
endif()
if(PUBKEY STREQUAL "")
  message(FATAL_ERROR "No operator public key file: configure with -DCARTWELL_OPERATOR_PUBKEY=FILE")
endif()
if(NOT EXISTS "${PUBKEY}")
  key_fail("file not found")
endif()

file(STRINGS "${PUBKEY}" lines)
list(LENGTH lines nlines)
if(nlines LESS 1)
  key_fail("empty file")
endif()
list(GET lines 0 header)
if(NOT header STREQUAL "cartwell-operator-public-v1")
  key_fail("first line is not 'cartwell-operator-public-v1'")
endif()
list(REMOVE_AT lines 0)

# 128 hex digits with a non-zero top nibble become 32 digits, least significant first.
function(hex_to_digits name hex out)
  string(REGEX REPLACE "^0+" "" hex "${hex}")
  string(LENGTH "${hex}" len)
  # 32 digits with a non-zero top digit: the top hex digit of that top digit
  # may still be 0, so 125 to 128 significant hex digits.
  if(len LESS 125 OR len GREATER 128)
    key_fail("'${name}' is not a 512-bit table number of 32 16-bit digits with a non-zero top digit "
             "(${len} significant hex digits, need 125 to 128)")
  endif()
  math(EXPR pad "128 - ${len}")
  if(pad GREATER 0)
    string(REPEAT "0" ${pad} zeros)
    set(hex "${zeros}${hex}")
  endif()
  set(digits "")
  foreach(i RANGE 31)
    math(EXPR at "124 - 4 * ${i}")
    string(SUBSTRING "${hex}" ${at} 4 d)
    list(APPEND digits "0x${d}")
  endforeach()
  list(JOIN digits ", " joined)
  set(${out} "${joined}" PARENT_SCOPE)
endfunction()

foreach(line IN LISTS lines)
  if(line STREQUAL "")
    continue()
  endif()
  if(NOT line MATCHES "^([pgy]) ([0-9a-f]+)$")
    key_fail("malformed line '${line}' (want 'p <hex>', 'g <hex>' or 'y <hex>', lowercase hex)")
  endif()
  set(name ${CMAKE_MATCH_1})
  set(hex ${CMAKE_MATCH_2})
  if(DEFINED seen_${name})
    key_fail("'${name}' appears twice")
  endif()
  set(seen_${name} 1)
  hex_to_digits(${name} ${hex} table_${name})
endforeach()
foreach(name p g y)
  if(NOT DEFINED seen_${name})
    key_fail("no '${name}' line")
  endif()
endforeach()

include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/operator_key_fingerprint.cmake)
cartwell_operator_key_fingerprint("${PUBKEY}" fingerprint)

set(text "// Generated from ${PUBKEY} at build time; do not edit.
// Operator key fingerprint ${fingerprint}.
#include <cstdint>

#include \"elgamal.h\"

namespace {

constexpr uint16_t kVerifyP[32] = {${table_p}};
constexpr uint16_t kVerifyG[32] = {${table_g}};
constexpr uint16_t kVerifyY[32] = {${table_y}};

void load_table(const uint16_t (&table)[32], bignum* x) {
  for (int i = 0; i < 32; ++i) x->digits[i] = table[i];
  x->count = 32;
}

}  // namespace

extern const char kOperatorKeyFingerprint[] = \"${fingerprint}\";

bignum verify_p;
bignum verify_g;
bignum verify_y;

void load_verification_key() {
  load_table(kVerifyP, &verify_p);
  load_table(kVerifyG, &verify_g);
  load_table(kVerifyY, &verify_y);
}
")
# Rewrite only on change, so an unchanged key rebuilds nothing.
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
  if(old STREQUAL text)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${text}")
message(NOTICE "Component built with operator key ${fingerprint} (${PUBKEY})")
