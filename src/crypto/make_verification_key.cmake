# Turns the operator's public key file of the exchange's version 1 into a
# built-in verification key table. Run as:
#   cmake -DPUBKEY=<operator.pub> -DOUTPUT=<file.cpp> -P this-file
# (512 bits, 32 digits a number). Version 2's key is a P-256 point, built in
# by cmake/p256_public_key.cmake.
#
# The file holds a header line and `p <hex>`, `g <hex>`, `y <hex>`, each a
# number of the key's size in lowercase hexadecimal. Anything else stops the
# build.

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

set(ndigits 32)
set(what "operator key")
math(EXPR nbits "16 * ${ndigits}")
math(EXPR nhex "4 * ${ndigits}")
math(EXPR nhex_min "${nhex} - 3")
math(EXPR top_digit "${ndigits} - 1")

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

# 4 * ndigits hex digits with a non-zero top 16-bit digit become ndigits
# digits, least significant first.
function(hex_to_digits name hex out)
  string(REGEX REPLACE "^0+" "" hex "${hex}")
  string(LENGTH "${hex}" len)
  # ndigits digits with a non-zero top digit: the top hex digit of that top
  # digit may still be 0, so nhex - 3 to nhex significant hex digits.
  if(len LESS nhex_min OR len GREATER nhex)
    key_fail("'${name}' is not a ${nbits}-bit table number of ${ndigits} 16-bit digits with a non-zero top digit "
             "(${len} significant hex digits, need ${nhex_min} to ${nhex})")
  endif()
  math(EXPR pad "${nhex} - ${len}")
  if(pad GREATER 0)
    string(REPEAT "0" ${pad} zeros)
    set(hex "${zeros}${hex}")
  endif()
  set(digits "")
  foreach(i RANGE ${top_digit})
    math(EXPR at "${nhex} - 4 - 4 * ${i}")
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
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/write_generated.cmake)
cartwell_write_generated("${OUTPUT}" "${text}" "Component built with ${what} ${fingerprint} (${PUBKEY})")
