# `cpack` in the build tree: a Debian package, or on Windows a ZIP.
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
that could not be written instead of making up test data. It takes no
operands: casegen < cases.txt; casegen --help and casegen --version answer,
and any other argument is a usage error that reads and writes nothing.")
set(CPACK_PACKAGE_CONTACT "${CASEGEN_MAINTAINER}")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
include(Reproducible)

if(WIN32)
  # Stripped when linked: strip(1) would put its own time stamp in the image.
  set(CPACK_STRIP_FILES OFF)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME "casegen-${PROJECT_VERSION}-win64")
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  # One ZIP of all the components (see Install.cmake), in a fixed order.
  set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
  set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  set(CPACK_ARCHIVE_FILE_NAME "casegen-${PROJECT_VERSION}-win64")
else()
  set(CPACK_STRIP_FILES ON)
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CASEGEN_MAINTAINER}")
  set(CPACK_DEBIAN_PACKAGE_SECTION devel)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  # Written out rather than computed by dpkg-shlibdeps, so that the package
  # is the same whether dpkg-dev is installed or not; the package test
  # compares it with what dpkg-shlibdeps computes, where it can.
  set(CASEGEN_DEPENDS "libc6 (>= 2.34)" CACHE STRING "Depends field of the Debian package")
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "${CASEGEN_DEPENDS}")
endif()

# The modes of the staged files, which follow the umask, are set before
# packing, and what CPack lets depend on the builder is taken out after it.
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/normalise-staging.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/normalise-packages.cmake)

include(CPack)
