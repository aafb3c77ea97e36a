# Desktop integration and the Debian package for the Linux program.

# The AppStream component ID wants a reverse domain name and the project has
# no domain of its own, so it uses the reserved one of the developers' address
# (zq.invalid). The desktop entry keeps the program's own name: that is what
# the program announces as its desktop file name, so the shell matches its
# windows to the menu entry and icon.
set(ZQ_APPSTREAM_ID "invalid.zq.file_creator")

install(FILES resources/linux/zq-file-creator.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES resources/linux/zq-file-creator.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo
        RENAME ${ZQ_APPSTREAM_ID}.metainfo.xml)
foreach(size 16 32 48 64 128 256)
    install(FILES resources/images/icons/zq-file-creator-${size}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
            RENAME zq-file-creator.png)
endforeach()
install(FILES resources/images/zq-file-creator.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zq-file-creator)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "ZQ Developer <dev@zq.invalid>")
# A tool for making a game modification's content, as Debian files its WAD
# and map tools; the menu entry still sits under development tools.
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "writes the .zq communications Module file of a game map")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"For each game map, the Morvane modification reads a plain text file with
the map's base name and the extension .zq and turns it into an in-game
communications Module. ZQ File Creator is the small window you type or
paste that module into; it saves the text exactly as typed, with Windows
line breaks.")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The windows name Comic Sans MS, which Comic Neue stands in for. The text
# box is read through Qt's private text document API, which holds only for
# the Qt the program was built with.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-comic-neue, qt6-base-abi (= ${Qt6_VERSION})")
include(CPack)
