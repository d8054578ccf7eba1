# The Debian package, built from the build tree with `cpack -G DEB`. It holds
# what `cmake --install` puts under /usr, laid out as Debian expects: the
# manual page compressed and the copyright file in usr/share/doc/vext
# (cmake/deb_layout.cmake does both in CPack's staging tree).

set(VEXT_PACKAGE_MAINTAINER "the vext authors <vext@example.org>" CACHE STRING
    "Maintainer field of the Debian package")

set(CPACK_PACKAGE_NAME vext)
set(CPACK_PACKAGE_VENDOR "the vext authors")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "extractor for gzip-compressed tar archives on standard input")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# Independent of the umask of whoever builds the package.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
    WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${VEXT_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"vext reads one tar archive from standard input, decodes its gzip
compression itself, verifies every header checksum and recreates the
directories and regular files it holds, with their permission bits. It can
also list an archive, draw a progress meter, refuse paths that leave the
current directory (-l), and decompress plain gzip data (-c).")
# dpkg-shlibdeps (from dpkg-dev) computes the runtime dependencies, zlib1g,
# libisal2 where the build decodes with ISA-L, and libc6 with their minimum
# versions; without it, they are named by hand with the oldest release
# whose interface vext needs.
find_program(VEXT_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(VEXT_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
elseif(NOT VEXT_STATIC)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, zlib1g (>= 1:1.1.4)")
  if(vext_decoder STREQUAL isa-l)
    string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", libisal2 (>= 2.30)")
  endif()
endif()

# The copyright file in the machine-readable Debian format, its licence text
# taken from LICENSE: every line indented by one blank, empty lines as " .".
file(READ ${PROJECT_SOURCE_DIR}/LICENSE license_text)
string(FIND "${license_text}" "Permission is hereby granted" grant_start)
string(SUBSTRING "${license_text}" ${grant_start} -1 license_grant)
string(STRIP "${license_grant}" license_grant)
string(REGEX REPLACE "\n\n" "\n.\n" license_grant "${license_grant}")
string(REGEX REPLACE "\n" "\n " license_grant "${license_grant}")
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/debian/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: vext

Files: *
Copyright: 2026 the vext authors
License: Expat
 ${license_grant}
")

set(CPACK_VEXT_COPYRIGHT_FILE ${CMAKE_CURRENT_BINARY_DIR}/debian/copyright)
set(CPACK_VEXT_MAN_DIR ${CMAKE_INSTALL_MANDIR}/man1)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/deb_layout.cmake)

include(CPack)
