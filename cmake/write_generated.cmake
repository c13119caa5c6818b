# Writes a generated source only when its text changed, so that an
# unchanged key rebuilds nothing, and says which key it was built with.
# For the key-table scripts (run with cmake -P):
#   cartwell_write_generated(OUTPUT TEXT NOTE)
function(cartwell_write_generated output text note)
  if(EXISTS "${output}")
    file(READ "${output}" old)
    if(old STREQUAL text)
      return()
    endif()
  endif()
  file(WRITE "${output}" "${text}")
  message(NOTICE "${note}")
endfunction()
