# Installs the programs of D88_PROGRAMS, their manual pages, the licence and,
# when given, the web page; with D88_DEB, lays them out as a Debian package
# and describes that package for CPack (`make dist`).

# All the programs a release ships, for `cmake --build --target programs`.
add_custom_target(programs DEPENDS ${D88_PROGRAMS})

set(D88_WEB_PAGE "" CACHE FILEPATH "A built web page to install in share/d88extract (make web)")
set(D88_MAINTAINER "the d88extract authors <d88extract@example.org>")

# Writes CONTENT to PATH unless PATH already holds it, so that an unchanged
# file keeps its time stamp.
function(d88_write_if_changed path content)
  if(EXISTS ${path})
    file(READ ${path} old)
    if(old STREQUAL content)
      return()
    endif()
  endif()
  file(WRITE ${path} "${content}")
endfunction()

# Compresses SOURCE into TARGET as Debian wants it: gzip -9, no name or time.
function(d88_gzip source target)
  execute_process(COMMAND gzip -9n -c ${source} OUTPUT_FILE ${target} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip of ${source} failed: ${status}")
  endif()
endfunction()

install(TARGETS ${D88_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Each manual page gets the project's version on its .TH line, in the field
# that names the package ("d88extract" in the source).
foreach(program IN LISTS D88_PROGRAMS)
  set(source ${PROJECT_SOURCE_DIR}/doc/${program}.1)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
  file(READ ${source} page)
  string(REGEX REPLACE "(\\.TH [^\n]*\")d88extract[^\"]*\"" "\\1d88extract ${PROJECT_VERSION}\""
         page "${page}")
  if(NOT page MATCHES "\\.TH [^\n]*\"d88extract ${PROJECT_VERSION}\"")
    message(FATAL_ERROR "doc/${program}.1: its .TH line must name the package, \"d88extract\"")
  endif()
  set(built ${CMAKE_BINARY_DIR}/man/${program}.1)
  d88_write_if_changed(${built} "${page}")
  if(D88_DEB)
    d88_gzip(${built} ${built}.gz)
    install(FILES ${built}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  else()
    install(FILES ${built} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
endforeach()

if(D88_WEB_PAGE)
  if(NOT EXISTS ${D88_WEB_PAGE})
    message(FATAL_ERROR "D88_WEB_PAGE: ${D88_WEB_PAGE} does not exist (make web builds it)")
  endif()
  install(FILES ${D88_WEB_PAGE} DESTINATION ${CMAKE_INSTALL_DATADIR}/d88extract)
endif()

# What `make dist` reads back: the version for the file names, the programs
# for the Windows zip.
list(JOIN D88_PROGRAMS " " programs)
d88_write_if_changed(${CMAKE_BINARY_DIR}/release.env
  "version=${PROJECT_VERSION}\nprograms=${programs}\n")

if(NOT D88_DEB)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
  return()
endif()

# The Debian package: copyright in the machine-readable format, with the
# licence's terms taken from LICENSE, and the changelog, whose newest entry
# must be this version.
set(debian ${PROJECT_SOURCE_DIR}/pack/debian)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${PROJECT_SOURCE_DIR}/LICENSE ${debian}/copyright.in ${debian}/changelog)
file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence)
string(FIND "${licence}" "Permission is hereby granted" start)
string(SUBSTRING "${licence}" ${start} -1 D88_LICENCE_TERMS)
string(STRIP "${D88_LICENCE_TERMS}" D88_LICENCE_TERMS)
string(REPLACE "\n\n" "\n.\n" D88_LICENCE_TERMS "${D88_LICENCE_TERMS}")
string(REPLACE "\n" "\n " D88_LICENCE_TERMS "${D88_LICENCE_TERMS}")
configure_file(${debian}/copyright.in ${CMAKE_BINARY_DIR}/deb/copyright @ONLY)

file(STRINGS ${debian}/changelog newest LIMIT_COUNT 1)
if(NOT newest MATCHES "^d88extract \\(([^)]*)\\)")
  message(FATAL_ERROR "pack/debian/changelog: the first line is not a Debian changelog entry")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "pack/debian/changelog: the newest entry is ${CMAKE_MATCH_1}, "
          "the project is ${PROJECT_VERSION}: add an entry for ${PROJECT_VERSION}")
endif()
d88_gzip(${debian}/changelog ${CMAKE_BINARY_DIR}/deb/changelog.gz)
install(FILES ${CMAKE_BINARY_DIR}/deb/copyright ${CMAKE_BINARY_DIR}/deb/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME d88extract)
set(CPACK_PACKAGE_VENDOR "the d88extract authors")
set(CPACK_PACKAGE_CONTACT "${D88_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${D88_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "take the files out of D88 disk sets and put them back
d88extract lists the file table of a two-disk set stored in one D88 disk
image and writes each entry to a file of its own; d88insert puts edited
entry files back into a copy of the set; d88map draws the set's map as
an SVG picture. The set itself is only read, never changed, and damaged
images give up every byte they still hold. A single HTML page that does
the same in a web browser is in /usr/share/d88extract.")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
include(CPack)
