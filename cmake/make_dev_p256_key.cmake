# Makes a development P-256 pair in a build tree with openssl, when it is
# not there yet: NAME.key (PKCS#8 PEM, 0600) and NAME.pub
# (SubjectPublicKeyInfo PEM). Run as:
#   cmake -DOPENSSL=<openssl> -DOUT=<devkeys folder> -DNAME=<receipt> -P this-file
foreach(arg OPENSSL OUT NAME)
  if(NOT DEFINED ${arg})
    message(FATAL_ERROR "make_dev_p256_key.cmake needs -DOPENSSL=PROGRAM -DOUT=FOLDER -DNAME=NAME")
  endif()
endforeach()
set(key "${OUT}/${NAME}.key")
set(pub "${OUT}/${NAME}.pub")
if(EXISTS "${key}" AND EXISTS "${pub}")
  return()
endif()
file(MAKE_DIRECTORY "${OUT}")
# Made under a temporary name, owner-only before any key byte is in it,
# and moved into place complete: the private half first, so that a pair is
# whole once its public half is there.
set(tmp "${key}.tmp")
file(REMOVE "${tmp}")
file(TOUCH "${tmp}")
file(CHMOD "${tmp}" PERMISSIONS OWNER_READ OWNER_WRITE)
execute_process(COMMAND "${OPENSSL}" genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "${tmp}"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(rc EQUAL 0)
  execute_process(COMMAND "${OPENSSL}" pkey -in "${tmp}" -pubout -out "${pub}.tmp" RESULT_VARIABLE rc
                  OUTPUT_VARIABLE out ERROR_VARIABLE out)
endif()
if(NOT rc EQUAL 0)
  file(REMOVE "${tmp}" "${pub}.tmp")
  message(FATAL_ERROR "openssl could not make the development ${NAME} pair: ${out}")
endif()
file(CHMOD "${tmp}" PERMISSIONS OWNER_READ OWNER_WRITE)
file(RENAME "${tmp}" "${key}")
file(RENAME "${pub}.tmp" "${pub}")
execute_process(COMMAND "${OPENSSL}" pkey -pubin -in "${pub}" -outform DER -out "${pub}.der")
file(SHA256 "${pub}.der" digest)
file(REMOVE "${pub}.der")
string(SUBSTRING "${digest}" 0 16 fingerprint)
message(NOTICE "Made the development ${NAME} pair in ${OUT}, fingerprint ${fingerprint}")
