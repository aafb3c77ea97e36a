# The Windows package: a zip with the program and a short README.txt side by
# side at its top, as a user unpacks it anywhere and starts the program.

# The zip promises a program that needs nothing else: the compiler's runtime
# is linked in whichever mingw-w64 builds it, MSYS2's on Windows included.
if(MINGW)
    add_link_options(-static)
endif()

# A Windows program's folder holds the program itself, so the install tree
# and the zip are laid out alike: no bin folder.
set(CMAKE_INSTALL_BINDIR .)

# Notepad before Windows 10 version 1809 shows a text without CR LF as one line.
configure_file(resources/win32/README.txt.in README.txt NEWLINE_STYLE CRLF @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/README.txt DESTINATION .)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME zq-file-creator)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME zq-file-creator-${PROJECT_VERSION}-win32)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
include(CPack)
