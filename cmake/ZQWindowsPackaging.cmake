# The Windows package: a zip with the program, a short README.txt and the
# licence side by side at its top, as a user unpacks it anywhere and starts
# the program.

# The zip has its own install component, so that an ordinary install keeps
# the program in bin/ while the zip holds it at its top, without a folder.
install(TARGETS zq-file-creator RUNTIME DESTINATION . COMPONENT zip EXCLUDE_FROM_ALL)

# Notepad before Windows 10 version 1809 shows a text without CR LF as one line.
configure_file(resources/win32/README.txt.in README.txt NEWLINE_STYLE CRLF @ONLY)
configure_file(LICENSE LICENSE.txt NEWLINE_STYLE CRLF @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/README.txt ${CMAKE_CURRENT_BINARY_DIR}/LICENSE.txt
        DESTINATION . COMPONENT zip EXCLUDE_FROM_ALL)
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};zip;/")

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME zq-file-creator)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME zq-file-creator-${PROJECT_VERSION}-win32)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
include(CPack)
