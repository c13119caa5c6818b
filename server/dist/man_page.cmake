# Builds the man page: the OPTIONS section comes from the program's own
# table of options (the one -h prints), put in place of @OPTIONS@, then
# scdoc makes the page and gzip its installed, compressed form.
#   cmake -DTEMPLATE=... -DOPTIONS_TOOL=... -DSCDOC=... -DOUT=... -P man_page.cmake
execute_process(COMMAND ${OPTIONS_TOOL} OUTPUT_VARIABLE options RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OPTIONS_TOOL} failed: ${rc}")
endif()
file(READ ${TEMPLATE} text)
string(REPLACE "@OPTIONS@" "${options}" text "${text}")
file(WRITE ${OUT}.scd "${text}")
execute_process(COMMAND ${SCDOC} INPUT_FILE ${OUT}.scd OUTPUT_FILE ${OUT} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "scdoc failed on ${OUT}.scd")
endif()
# -n: no name or time in the header, so the same page gives the same bytes.
execute_process(COMMAND gzip -9nc ${OUT} OUTPUT_FILE ${OUT}.gz RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "gzip failed on ${OUT}")
endif()
