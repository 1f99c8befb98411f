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
# A stripped install (`make install`, `cmake --install --strip`, the Debian
# package) drops, beside the symbols and debug information, the sections
# that nothing reads when the programs run: .comment (the compiler's
# version) and .note.
if(CMAKE_EXECUTABLE_FORMAT STREQUAL "ELF" AND CMAKE_STRIP)
  foreach(program IN LISTS D88_PROGRAMS)
    install(CODE "
      if(CMAKE_INSTALL_DO_STRIP)
        execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
          \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${program}\"
          RESULT_VARIABLE status)
        if(NOT status EQUAL 0)
          message(FATAL_ERROR \"strip of ${program} failed: \${status}\")
        endif()
      endif()")
  endforeach()
endif()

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

# The packages the page bundles, from the notices web/inline.mjs wrote
# beside it: a stanza each for the Debian copyright (D88_BUNDLED_STANZAS),
# and their notices as plain text for the Windows zip's THIRD-PARTY.txt
# (page-notices.txt, which `make dist` reads). A page without its notices
# stops the configure step: it may bundle what no download would credit.
set(D88_BUNDLED_STANZAS "")
set(page_notices "")
if(D88_WEB_PAGE)
  string(REGEX REPLACE "\\.html$" "" base "${D88_WEB_PAGE}")
  set(notices_file "${base}.notices.json")
  if(NOT EXISTS ${notices_file})
    message(FATAL_ERROR "D88_WEB_PAGE: ${notices_file}, the notices of what the page bundles, "
            "is missing: build the page with make web")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${notices_file})
  file(READ ${notices_file} notices)
  file(READ ${PROJECT_SOURCE_DIR}/LICENSE own_licence)
  string(REGEX REPLACE "^.*(Permission is hereby granted)" "\\1" own_terms "${own_licence}")
  string(REGEX REPLACE "[ \n]+" " " own_terms "${own_terms}")
  string(STRIP "${own_terms}" own_terms)
  string(JSON count LENGTH "${notices}")
  if(count GREATER 0)
    math(EXPR last "${count} - 1")
    foreach(i RANGE ${last})
      string(JSON name GET "${notices}" ${i} name)
      string(JSON version GET "${notices}" ${i} version)
      string(JSON text GET "${notices}" ${i} text)
      string(JSON holders LENGTH "${notices}" ${i} copyright)
      set(copyright "")
      math(EXPR last_holder "${holders} - 1")
      foreach(h RANGE ${last_holder})
        string(JSON holder GET "${notices}" ${i} copyright ${h})
        string(REGEX REPLACE "^[Cc]opyright *(\\([Cc]\\)|©)? *" "" holder "${holder}")
        if(copyright)
          string(APPEND copyright "\n ${holder}")
        else()
          set(copyright "${holder}")
        endif()
      endforeach()
      # The terms of the MIT licence, as the project's own: that paragraph
      # serves; other terms get a paragraph of their own.
      string(REGEX REPLACE "^.*(Permission is hereby granted)" "\\1" terms "${text}")
      string(REGEX REPLACE "[ \n]+" " " terms "${terms}")
      string(STRIP "${terms}" terms)
      if(terms STREQUAL own_terms)
        set(licence Expat)
        set(licence_paragraph "")
      else()
        set(licence "${name}")
        string(REPLACE "\n\n" "\n.\n" body "${text}")
        string(REPLACE "\n" "\n " body "${body}")
        set(licence_paragraph "License: ${name}\n ${body}\n\n")
      endif()
      string(APPEND D88_BUNDLED_STANZAS
        "Files: web/node_modules/${name}/*\n"
        "Copyright: ${copyright}\n"
        "License: ${licence}\n"
        "Comment: ${name} ${version}, as npm installs it from web/package-lock.json,\n"
        " is inlined into /usr/share/d88extract/d88extract.html.\n\n"
        "${licence_paragraph}")
      set(title "${name} ${version}")
      string(REGEX REPLACE "." "-" rule "${title}")
      string(APPEND page_notices "${title}\n${rule}\n\nInlined into d88extract.html.\n\n${text}\n\n")
    endforeach()
  endif()
endif()
d88_write_if_changed(${CMAKE_BINARY_DIR}/page-notices.txt "${page_notices}")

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
             ${PROJECT_SOURCE_DIR}/LICENSE ${debian}/copyright.in ${debian}/changelog
             ${debian}/lintian-overrides)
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
# lintian takes the page, an HTML file outside /usr/share/doc, for
# documentation; the override says why it is not.
if(D88_WEB_PAGE)
  install(FILES ${debian}/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
          RENAME d88extract)
endif()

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
