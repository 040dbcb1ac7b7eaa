# Run by cpack after it has made the packages (CPACK_POST_BUILD_SCRIPTS).
# CPack's DEB generator gives the ar members of a .deb (debian-binary,
# control.tar.gz, data.tar.gz) the modes of its temporary files, which follow
# the builder's umask; this sets them to 100644, as dpkg-deb writes them, so
# that the package does not depend on the umask. An ar member header is 60
# bytes: name 16, time 12, owner 6, group 6, mode 8, size 10, magic 2.
set(mode_file ${CPACK_TOPLEVEL_DIRECTORY}/deb-member-mode)
file(WRITE ${mode_file} "100644  ")
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  if(NOT deb MATCHES "\\.deb$")
    continue()
  endif()
  file(READ ${deb} magic LIMIT 8)
  if(NOT magic STREQUAL "!<arch>\n")
    message(FATAL_ERROR "${deb}: not an ar archive")
  endif()
  file(SIZE ${deb} size)
  set(offset 8)
  while(offset LESS size)
    file(READ ${deb} header OFFSET ${offset} LIMIT 60)
    string(SUBSTRING "${header}" 48 10 member_size)
    string(STRIP "${member_size}" member_size)
    if(NOT member_size MATCHES "^[0-9]+$")
      message(FATAL_ERROR "${deb}: bad ar member header at ${offset}")
    endif()
    math(EXPR mode_at "${offset} + 40")
    execute_process(COMMAND dd of=${deb} bs=1 seek=${mode_at} conv=notrunc status=none
      INPUT_FILE ${mode_file} RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "${deb}: could not set the mode of the ar member at ${offset}")
    endif()
    math(EXPR offset "${offset} + 60 + ${member_size} + ${member_size} % 2")
  endwhile()
endforeach()
file(REMOVE ${mode_file})
