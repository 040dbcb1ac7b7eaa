# Strict warnings for every target of the project; CASEGEN_WERROR makes them errors.
function(casegen_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow)
  if(CASEGEN_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
