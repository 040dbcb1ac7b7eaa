# The same commit gives byte-identical packages, whoever builds them, where
# and when: every time stamp in them is SOURCE_DATE_EPOCH, which cpack takes
# from the environment when set there, and otherwise from the date of the
# changelog's newest entry (as Debian's own tools do). Directories get the
# same modes whatever the builder's umask.

# The newest entry's trailer: " -- NAME <MAIL>  Sun, 20 Dec 2026 18:00:00 +0000".
file(STRINGS ${PROJECT_SOURCE_DIR}/changelog trailers REGEX "^ -- ")
list(GET trailers 0 trailer)
set(date_re "  [A-Z][a-z][a-z], ([0-9]+) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ([0-9][0-9]):([0-9][0-9]):([0-9][0-9]) ([-+])([0-9][0-9])([0-9][0-9])$")
if(NOT trailer MATCHES "${date_re}")
  message(FATAL_ERROR "changelog: no date in the newest entry's trailer: ${trailer}")
endif()
set(day ${CMAKE_MATCH_1})
set(mon ${CMAKE_MATCH_2})
set(year ${CMAKE_MATCH_3})
set(hh ${CMAKE_MATCH_4})
set(mm ${CMAKE_MATCH_5})
set(ss ${CMAKE_MATCH_6})
set(zone_sign ${CMAKE_MATCH_7})
set(zh ${CMAKE_MATCH_8})
set(zm ${CMAKE_MATCH_9})
# A leading zero must not make math(EXPR) misread a number.
foreach(v day hh mm ss zh zm)
  string(REGEX REPLACE "^0+([0-9])" "\\1" ${v} "${${v}}")
endforeach()
math(EXPR zone_minutes "${zh} * 60 + ${zm}")
set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(FIND months ${mon} month)
if(month LESS 0)
  message(FATAL_ERROR "changelog: no such month in ${trailer}")
endif()
math(EXPR month "${month} + 1")

# Days since 1970-01-01 of a proleptic Gregorian date (years 1970 and later).
if(month LESS_EQUAL 2)
  math(EXPR y "${year} - 1")
  math(EXPR shifted "${month} + 9")
else()
  set(y ${year})
  math(EXPR shifted "${month} - 3")
endif()
math(EXPR era "${y} / 400")
math(EXPR yoe "${y} - ${era} * 400")
math(EXPR doy "(153 * ${shifted} + 2) / 5 + ${day} - 1")
math(EXPR doe "${yoe} * 365 + ${yoe} / 4 - ${yoe} / 100 + ${doy}")
math(EXPR days "${era} * 146097 + ${doe} - 719468")
math(EXPR CASEGEN_SOURCE_DATE_EPOCH
  "${days} * 86400 + ${hh} * 3600 + ${mm} * 60 + ${ss} - (${zone_sign}1) * ${zone_minutes} * 60")

# Read by cpack when it runs, so that the builder's own SOURCE_DATE_EPOCH wins.
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/CPackProjectConfig.cmake)
file(WRITE ${CPACK_PROJECT_CONFIG_FILE}
"# Written by CMake: the packages' time stamp (the changelog's newest entry).
if(\"\$ENV{SOURCE_DATE_EPOCH}\" STREQUAL \"\")
  set(ENV{SOURCE_DATE_EPOCH} ${CASEGEN_SOURCE_DATE_EPOCH})
endif()
# A ZIP entry's DOS time is local time: make it the same everywhere.
set(ENV{TZ} UTC0)
")

set(casegen_directory_modes
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${casegen_directory_modes})
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${casegen_directory_modes})
