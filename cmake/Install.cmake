# What `cmake --install` and the packages hold.
#   Linux and the like: bin/casegen, the man page (gzip -9n), and the
#   copyright file and changelog under share/doc/casegen, as Debian lays out
#   a package.
#   Windows: casegen.exe, LICENSE and the manual as plain text with CR LF line
#   ends, side by side at the top.
set(casegen_license ${PROJECT_SOURCE_DIR}/LICENSE)
set(casegen_changelog ${PROJECT_SOURCE_DIR}/changelog)

# The changelog's newest entry must be this version.
file(STRINGS ${casegen_changelog} newest LIMIT_COUNT 1)
if(NOT newest MATCHES "^casegen \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "changelog: the newest entry is not ${PROJECT_VERSION}: ${newest}")
endif()

if(WIN32)
  # Each file is a component of its own: cpack adds components to the ZIP in
  # the order of their names, whereas the files of one would come in the
  # order the file system lists them, which differs from build to build.
  find_program(CASEGEN_GROFF groff)
  if(CASEGEN_GROFF)
    add_custom_command(OUTPUT casegen.txt
      COMMAND ${CMAKE_COMMAND} -DGROFF=${CASEGEN_GROFF} -DIN=${PROJECT_SOURCE_DIR}/man/casegen.1
              -DOUT=casegen.txt -DVERSION=${PROJECT_VERSION} -P ${PROJECT_SOURCE_DIR}/cmake/render-manual.cmake
      DEPENDS man/casegen.1 cmake/render-manual.cmake
      VERBATIM)
    add_custom_target(manual ALL DEPENDS casegen.txt)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/casegen.txt DESTINATION . COMPONENT manual)
  else()
    # The tool still builds; a package without its manual must not.
    message(WARNING "groff not found (Debian: groff-base): cpack and cmake --install will stop, as the package would lack casegen.txt")
    install(CODE "message(FATAL_ERROR \"casegen.txt, the manual, cannot be made: groff is not installed (Debian: groff-base); install it and configure again\")"
      COMPONENT manual)
  endif()
  install(TARGETS casegen RUNTIME DESTINATION . COMPONENT program)
  # Windows editors want CR LF.
  file(READ ${casegen_license} license)
  string(REPLACE "\n" "\r\n" license "${license}")
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/LICENSE "${license}")
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/LICENSE DESTINATION . COMPONENT licence)
  return()
endif()

include(GNUInstallDirs)
# An install into a prefix (no DESTDIR) is recorded in the build tree, for
# `cmake -D PREFIX=... -P build/uninstall.cmake` (cmake/Uninstall.cmake) to
# undo: each file it put in place, with its SHA-256, and the directories it
# made, deepest first. The record is build/installs/<SHA-256 of the prefix's
# real path>.txt. An install into DESTDIR stages files for a package, as
# cpack's does (DESTDIR its staging directory, the prefix /usr): it is not
# recorded, and leaves every record alone.
configure_file(${CMAKE_CURRENT_LIST_DIR}/Uninstall.cmake ${PROJECT_BINARY_DIR}/uninstall.cmake COPYONLY)
install(CODE "set(casegen_dirs \"${CMAKE_INSTALL_BINDIR};${CMAKE_INSTALL_MANDIR}/man1;${CMAKE_INSTALL_DOCDIR}\")
  set(casegen_records \"${PROJECT_BINARY_DIR}/installs\")
  set(casegen_uninstall \"${PROJECT_BINARY_DIR}/uninstall.cmake\")")
# First of all, the directories this install is about to make: those that
# do not exist yet.
install(CODE [[
  set(casegen_made "")
  foreach(dir IN LISTS casegen_dirs)
    if(NOT IS_ABSOLUTE "${dir}")
      set(dir "${CMAKE_INSTALL_PREFIX}/${dir}")
    endif()
    cmake_path(SET dir NORMALIZE "$ENV{DESTDIR}${dir}")
    while(NOT EXISTS "${dir}" AND NOT IS_SYMLINK "${dir}")
      list(APPEND casegen_made "${dir}")
      cmake_path(GET dir PARENT_PATH dir)
    endwhile()
  endforeach()
]])
install(TARGETS casegen RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# gzip -9n: no name or time stamp inside, so the same page gives the same bytes.
add_custom_command(OUTPUT casegen.1.gz changelog.gz
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/man/casegen.1 ${casegen_changelog} .
  COMMAND gzip -9nf casegen.1 changelog
  DEPENDS man/casegen.1 ${casegen_changelog}
  VERBATIM)
add_custom_target(docs ALL DEPENDS casegen.1.gz changelog.gz)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/casegen.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# A machine-readable copyright file (Debian's copyright format 1.0) made from
# LICENSE: the licence's text, without its title and notice, as the licence
# paragraph, one space in, an empty line written " .".
file(READ ${casegen_license} license)
string(FIND "${license}" "Permission is hereby granted" start)
string(SUBSTRING "${license}" ${start} -1 terms)
string(STRIP "${terms}" terms)
string(REPLACE "\n" "\n " terms "${terms}")
string(REPLACE "\n \n" "\n .\n" terms "${terms}")
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: casegen

Files: *
Copyright: 2026 the casegen authors
License: Expat
 ${terms}
")
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/copyright ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DOCDIR})

# Last, the record (see above), written once every file is in place.
install(CODE [[
  if("$ENV{DESTDIR}" STREQUAL "")
    file(REAL_PATH "${CMAKE_INSTALL_PREFIX}" prefix)
    string(SHA256 key "${prefix}")
    set(record "${casegen_records}/${key}.txt")
    # Installed again into the same prefix: the directories the earlier
    # install made are still this one's to remove.
    if(EXISTS "${record}")
      file(STRINGS "${record}" earlier REGEX "^dir ")
      foreach(line IN LISTS earlier)
        string(SUBSTRING "${line}" 4 -1 dir)
        if(IS_DIRECTORY "${dir}")
          list(APPEND casegen_made "${dir}")
        endif()
      endforeach()
    endif()
    list(REMOVE_DUPLICATES casegen_made)
    list(SORT casegen_made ORDER DESCENDING)
    set(text "prefix ${prefix}\n")
    foreach(file IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
      file(SHA256 "${file}" hash)
      string(APPEND text "file ${hash} ${file}\n")
    endforeach()
    foreach(dir IN LISTS casegen_made)
      string(APPEND text "dir ${dir}\n")
    endforeach()
    file(WRITE "${record}.new" "${text}")
    file(RENAME "${record}.new" "${record}")
    message(STATUS "Recorded for cmake -D PREFIX=${CMAKE_INSTALL_PREFIX} -P ${casegen_uninstall}: ${record}")
  endif()
]])
