# Desktop integration and the Debian package for the Linux program.

# The AppStream component ID wants a reverse domain name and the project has
# no domain of its own, so it uses the reserved one of the developers' address
# (zq.invalid). The desktop entry keeps the program's own name: that is what
# the program announces as its desktop file name, so the shell matches its
# windows to the menu entry and icon.
set(ZQ_APPSTREAM_ID "invalid.zq.file_creator")
# AppStream from version 1.0 (Debian 13) wants a homepage; the project has
# none yet, so it names the same reserved domain.
set(ZQ_HOMEPAGE "https://zq.invalid/")

install(FILES resources/linux/zq-file-creator.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
configure_file(resources/linux/zq-file-creator.metainfo.xml.in ${ZQ_APPSTREAM_ID}.metainfo.xml @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${ZQ_APPSTREAM_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
foreach(size 16 32 48 64 128 256)
    install(FILES resources/images/icons/zq-file-creator-${size}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
            RENAME zq-file-creator.png)
endforeach()
install(FILES resources/images/zq-file-creator.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "ZQ Developer <dev@zq.invalid>")

# The manual page and the Debian changelog, compressed as Debian's tools
# expect: gzip -9 without a name or time stamp, so the bytes are reproducible.
execute_process(COMMAND date -u -R -d "${ZQ_RELEASE_DATE} 12:00" OUTPUT_VARIABLE ZQ_RELEASE_DATE_RFC2822
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
configure_file(resources/linux/zq-file-creator.1.in zq-file-creator.1 @ONLY)
configure_file(resources/linux/changelog.in changelog @ONLY)
foreach(document zq-file-creator.1 changelog)
    add_custom_command(OUTPUT ${document}.gz
        COMMAND gzip -9 -n -f -k ${document}
        DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/${document}
        WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
        VERBATIM)
endforeach()
add_custom_target(zq_documents ALL DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/zq-file-creator.1.gz
                                           ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/zq-file-creator.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The licence as a machine-readable Debian copyright file, its text taken
# from LICENSE after the copyright line. Debian calls this licence Expat.
file(READ LICENSE zq_license)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)\n\n(.*)" zq_license_parts "${zq_license}")
if(NOT zq_license_parts)
    message(FATAL_ERROR "LICENSE: no line \"Copyright (c) ...\" followed by the licence's text")
endif()
set(zq_copyright_holders "${CMAKE_MATCH_1}")
string(STRIP "${CMAKE_MATCH_2}" zq_license_text)
string(REGEX REPLACE "\n\n" "\n.\n" zq_license_text "${zq_license_text}")
string(REGEX REPLACE "\n" "\n " zq_license_text "${zq_license_text}")
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: ZQ File Creator

Files: *
Copyright: ${zq_copyright_holders}
License: Expat
 ${zq_license_text}
")
set(zq_doc_dir ${CMAKE_INSTALL_DATADIR}/doc/zq-file-creator)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/copyright ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz DESTINATION ${zq_doc_dir})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zq-file-creator)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# A tool for making a game modification's content: Debian keeps the section
# games for packages with a game in them, so it sits with the menu entry,
# under development tools.
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "writes the .zq communications Module file of a game map")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"For each game map, the Morvane modification reads a plain text file with
the map's base name and the extension .zq and turns it into an in-game
communications Module. ZQ File Creator is the small window you type or
paste that module into; it saves the text exactly as typed, with Windows
line breaks.")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
# The windows name Comic Sans MS, which Comic Neue stands in for. Qt and
# the other libraries come from dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-comic-neue")
include(CPack)
