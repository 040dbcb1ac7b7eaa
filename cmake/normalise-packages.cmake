# Run by cpack after it has made the packages (CPACK_POST_BUILD_SCRIPTS), to
# take out what CPack of CMake 3.25 lets depend on the builder:
#   .deb: the ar members (debian-binary, control.tar.gz, data.tar.gz) get the
#         modes of CPack's temporary files, which follow the umask; they are
#         set to 100644, as dpkg-deb writes them. A member header is 60 bytes:
#         name 16, time 12, owner 6, group 6, mode 8, size 10, magic 2.
#   .zip: every entry carries the builder's user and group ids (the Info-ZIP
#         "ux" extra field, 0x7875); they are set to 0, root, as in the .deb.
# Bytes are patched in place with dd(1), as CMake cannot write binary files.

# patch(FILE OFFSET SOURCE COUNT): COUNT bytes of SOURCE over FILE at OFFSET.
function(patch file offset source count)
  execute_process(COMMAND dd if=${source} of=${file} bs=1 seek=${offset} count=${count}
                          conv=notrunc status=none
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${file}: could not patch ${count} bytes at ${offset}")
  endif()
endfunction()

# le(OUT HEX OFFSET SIZE): the little-endian number of SIZE bytes at OFFSET.
function(le out hex offset size)
  set(value "")
  math(EXPR last "${size} - 1")
  foreach(i RANGE ${last})
    math(EXPR at "(${offset} + ${i}) * 2")
    string(SUBSTRING "${hex}" ${at} 2 byte)
    set(value "${byte}${value}")
  endforeach()
  math(EXPR value "0x${value}")
  set(${out} ${value} PARENT_SCOPE)
endfunction()

function(normalise_deb deb)
  file(READ ${deb} magic LIMIT 8)
  if(NOT magic STREQUAL "!<arch>\n")
    message(FATAL_ERROR "${deb}: not an ar archive")
  endif()
  set(mode_file ${CPACK_TOPLEVEL_DIRECTORY}/deb-member-mode)
  file(WRITE ${mode_file} "100644  ")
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
    patch(${deb} ${mode_at} ${mode_file} 8)
    math(EXPR offset "${offset} + 60 + ${member_size} + ${member_size} % 2")
  endwhile()
  file(REMOVE ${mode_file})
endfunction()

# Zeroes the ids of the "ux" field in the extra block at START of LENGTH bytes.
function(zero_owner zip hex start length)
  math(EXPR end "${start} + ${length}")
  set(at ${start})
  while(at LESS end)
    le(id "${hex}" ${at} 2)
    le(field_size "${hex}" ${at}+2 2)
    if(id EQUAL 30837) # 0x7875: version, uid size, uid, gid size, gid
      le(uid_size "${hex}" ${at}+5 1)
      math(EXPR uid_at "${at} + 6")
      math(EXPR gid_size_at "${uid_at} + ${uid_size}")
      le(gid_size "${hex}" ${gid_size_at} 1)
      math(EXPR gid_at "${gid_size_at} + 1")
      patch(${zip} ${uid_at} /dev/zero ${uid_size})
      patch(${zip} ${gid_at} /dev/zero ${gid_size})
    endif()
    math(EXPR at "${at} + 4 + ${field_size}")
  endwhile()
endfunction()

function(normalise_zip zip)
  file(READ ${zip} hex HEX)
  string(FIND "${hex}" "504b0506" eocd REVERSE) # end of the central directory
  math(EXPR odd "${eocd} % 2")
  if(eocd LESS 0 OR odd)
    message(FATAL_ERROR "${zip}: no end of central directory")
  endif()
  math(EXPR eocd "${eocd} / 2")
  le(entries "${hex}" ${eocd}+10 2)
  le(entry "${hex}" ${eocd}+16 4)
  foreach(i RANGE 1 ${entries})
    le(name_length "${hex}" ${entry}+28 2)
    le(extra_length "${hex}" ${entry}+30 2)
    le(comment_length "${hex}" ${entry}+32 2)
    le(local "${hex}" ${entry}+42 4)
    math(EXPR extra "${entry} + 46 + ${name_length}")
    zero_owner(${zip} "${hex}" ${extra} ${extra_length})
    le(local_name_length "${hex}" ${local}+26 2)
    le(local_extra_length "${hex}" ${local}+28 2)
    math(EXPR local_extra "${local} + 30 + ${local_name_length}")
    zero_owner(${zip} "${hex}" ${local_extra} ${local_extra_length})
    math(EXPR entry "${entry} + 46 + ${name_length} + ${extra_length} + ${comment_length}")
  endforeach()
endfunction()

foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(package MATCHES "\\.deb$")
    normalise_deb(${package})
  elseif(package MATCHES "\\.zip$")
    normalise_zip(${package})
  endif()
endforeach()
