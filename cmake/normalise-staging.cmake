# Run by cpack on the staged files before it packs them
# (CPACK_PRE_BUILD_SCRIPTS): directories 0755, files 0644, programs 0755,
# as Debian wants them, whatever the builder's umask made of them.
foreach(staged IN ITEMS ${CPACK_TEMPORARY_DIRECTORY})
  foreach(args
      "-type;d;-exec;chmod;0755;{};+"
      "-type;f;-perm;-u+x;-exec;chmod;0755;{};+"
      "-type;f;!;-perm;-u+x;-exec;chmod;0644;{};+")
    execute_process(COMMAND find ${staged} ${args} RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "could not set the modes of the staged files in ${staged}")
    endif()
  endforeach()
endforeach()
