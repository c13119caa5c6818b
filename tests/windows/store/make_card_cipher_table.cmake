# Encrypts each labelled password and card number of CASES with the openssl
# program (OPENSSL) and writes them, with the 16 bytes, as a C++ table to
# OUTPUT. The key and the plain text are formed here on their own: the first
# 8 bytes of the password with zero bytes after a shorter one; the number
# padded with asterisks to 16 characters.
cmake_minimum_required(VERSION 3.25)
file(STRINGS ${CASES} lines REGEX "^[^#]")
set(work ${OUTPUT}.work)
file(MAKE_DIRECTORY ${work})
set(rows "")
foreach(line IN LISTS lines)
  separate_arguments(fields UNIX_COMMAND "${line}")
  list(GET fields 0 label)
  list(GET fields 1 password)
  list(GET fields 2 number)
  string(SUBSTRING "${password}" 0 8 keyText)
  string(HEX "${keyText}" key)
  string(LENGTH "${key}" keyDigits)
  while(keyDigits LESS 16)
    string(APPEND key "0")
    string(LENGTH "${key}" keyDigits)
  endwhile()
  set(plain "${number}")
  string(LENGTH "${plain}" plainLength)
  while(plainLength LESS 16)
    string(APPEND plain "*")
    string(LENGTH "${plain}" plainLength)
  endwhile()
  file(WRITE ${work}/plain "${plain}")
  execute_process(
    COMMAND ${OPENSSL} enc -des-ecb -provider legacy -provider default -nopad -K ${key}
            -in ${work}/plain -out ${work}/cipher
    RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "openssl failed on ${password}/${number}: ${err}")
  endif()
  file(READ ${work}/cipher cipher HEX)
  string(LENGTH "${cipher}" cipherDigits)
  if(NOT cipherDigits EQUAL 32)
    message(FATAL_ERROR "openssl gave ${cipherDigits} hex digits for ${password}/${number}")
  endif()
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1, " bytes "${cipher}")
  string(APPEND rows "    {\"${label}\", \"${password}\", \"${number}\", {${bytes}}},\n")
endforeach()
file(REMOVE_RECURSE ${work})
file(WRITE ${OUTPUT}.new
  "// Made by make_card_cipher_table.cmake with OpenSSL's DES; do not edit.\n"
  "#pragma once\n#include <cstdint>\n\n"
  "struct OpensslCardCipher {\n  const char* label;\n  const char* password;\n  const char* number;\n  std::uint8_t stored[16];\n};\n\n"
  "inline constexpr OpensslCardCipher kOpensslCardCiphers[] = {\n${rows}};\n")
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.new)
