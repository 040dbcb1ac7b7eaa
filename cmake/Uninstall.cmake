# Undoes a `cmake --install` of this build tree into PREFIX, from the record
# that install wrote (see Install.cmake):
#   cmake -D PREFIX=/usr/local -P build/uninstall.cmake
# Removes exactly the files that install put in place, and then the
# directories it made where they are empty. It first checks every file: one
# that is no longer the one installed (its SHA-256 differs: changed since, or
# put there by another), not a regular file, or one that a Debian package
# owns (dpkg), is never removed, and then nothing is; the message names each.
# A file already gone is no obstacle. Without a record for PREFIX (no install
# there from this tree, or undone already) nothing is removed either.
cmake_minimum_required(VERSION 3.20)

function(refuse why)
  message(FATAL_ERROR "casegen uninstall: ${why}")
endfunction()

if(NOT DEFINED PREFIX OR PREFIX STREQUAL "")
  refuse("say which install to undo: cmake -D PREFIX=/usr/local -P ${CMAKE_CURRENT_LIST_FILE}")
endif()
if(NOT IS_DIRECTORY "${PREFIX}")
  refuse("${PREFIX} is no directory: nothing removed")
endif()
file(REAL_PATH "${PREFIX}" prefix)
string(SHA256 key "${prefix}")
set(record "${CMAKE_CURRENT_LIST_DIR}/installs/${key}.txt")
if(NOT EXISTS "${record}")
  refuse("this build tree (${CMAKE_CURRENT_LIST_DIR}) has no record of an install into ${prefix} "
    "(none was made there with cmake --install, or it was undone): nothing removed")
endif()

file(STRINGS "${record}" lines)
set(files "")
set(dirs "")
set(problems "")
find_program(dpkg_query dpkg-query)
foreach(line IN LISTS lines)
  if(line MATCHES "^file ([0-9a-f]+) (/.*)$")
    set(hash "${CMAKE_MATCH_1}")
    set(file "${CMAKE_MATCH_2}")
    if(NOT EXISTS "${file}" AND NOT IS_SYMLINK "${file}")
      continue() # gone already
    endif()
    if(IS_SYMLINK "${file}" OR IS_DIRECTORY "${file}")
      string(APPEND problems "\n  ${file}: not the file installed (now a link or a directory)")
      continue()
    endif()
    file(SHA256 "${file}" now)
    if(NOT now STREQUAL hash)
      string(APPEND problems "\n  ${file}: not the file installed (its content differs: changed since, or another's)")
      continue()
    endif()
    if(dpkg_query)
      # A path is a pattern to dpkg-query -S: its wildcards are escaped.
      string(REGEX REPLACE "([][*?\\\\])" "\\\\\\1" pattern "${file}")
      execute_process(COMMAND ${dpkg_query} -S "${pattern}"
        RESULT_VARIABLE owned OUTPUT_VARIABLE owner ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
      if(owned EQUAL 0)
        string(APPEND problems "\n  ${file}: a package's (${owner})")
        continue()
      endif()
    endif()
    list(APPEND files "${file}")
  elseif(line MATCHES "^dir (/.*)$")
    list(APPEND dirs "${CMAKE_MATCH_1}")
  elseif(NOT line MATCHES "^prefix ")
    refuse("${record}: cannot read the line: ${line}")
  endif()
endforeach()
if(NOT problems STREQUAL "")
  refuse("nothing removed from ${prefix}, since these files are not the install's to remove:${problems}")
endif()

foreach(file IN LISTS files)
  file(REMOVE "${file}")
  if(EXISTS "${file}")
    refuse("could not remove ${file}")
  endif()
endforeach()
# Deepest first; one that holds anything else stays.
set(removed 0)
foreach(dir IN LISTS dirs)
  execute_process(COMMAND rmdir -- "${dir}" RESULT_VARIABLE status ERROR_QUIET)
  if(status EQUAL 0)
    math(EXPR removed "${removed} + 1")
  endif()
endforeach()
file(REMOVE "${record}")
list(LENGTH files count)
message(STATUS "casegen uninstalled from ${prefix}: ${count} files and ${removed} directories removed")
