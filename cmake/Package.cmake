# A Debian package of the installed tree: `cpack -G DEB` in the build tree.
set(CASEGEN_MAINTAINER "casegen maintainers <maintainers@casegen.invalid>"
  CACHE STRING "Maintainer field of the Debian package")

set(CPACK_PACKAGE_NAME casegen)
set(CPACK_PACKAGE_VENDOR "casegen")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION
  "casegen reads a case count and that many integers from standard input and
writes, for case N, the input file .N.in holding the value and the answer
file .N.out holding (value + 1) / 2, truncated toward zero. It is exact over
the whole signed 64-bit range, and reports every bad value and every file
that could not be written instead of making up test data.")
set(CPACK_PACKAGE_CONTACT "${CASEGEN_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CASEGEN_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
find_program(CASEGEN_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(CASEGEN_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6")
endif()

include(CPack)
