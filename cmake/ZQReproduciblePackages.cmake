# Run by cpack once it has made the packages (CPACK_POST_BUILD_SCRIPTS), with
# SOURCE_DATE_EPOCH set (ZQCPackProjectConfig.cmake). CPack 3.25 dates the
# members with it, but gives the .deb's members the modes its umask leaves,
# and the zip's the local time zone's times and the user and group ids of
# whoever ran it. Each package is made again from its own files: modes from
# the owner's (644 or 755), owner root, sorted by name, dated SOURCE_DATE_EPOCH.
if(NOT "$ENV{SOURCE_DATE_EPOCH}" MATCHES "^[0-9]+$")
    message(FATAL_ERROR "SOURCE_DATE_EPOCH is \"$ENV{SOURCE_DATE_EPOCH}\", not seconds since 1970")
endif()

function(zq_run what)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE status ${zq_run_options})
    if(NOT status EQUAL 0)
        list(JOIN ARGN " " command)
        message(FATAL_ERROR "Could not ${what}: ${command}: ${status}")
    endif()
endfunction()

foreach(package IN LISTS CPACK_PACKAGE_FILES)
    set(members "${package}.members")
    file(REMOVE_RECURSE "${members}")
    if(package MATCHES "\\.deb$")
        find_program(ZQ_DPKG_DEB dpkg-deb)
        if(NOT ZQ_DPKG_DEB)
            message(FATAL_ERROR "Cannot make ${package} the same on every machine: no dpkg-deb (Debian's package dpkg)")
        endif()
        zq_run("unpack ${package}" ${ZQ_DPKG_DEB} --raw-extract "${package}" "${members}")
        zq_run("set the modes in ${members}" chmod -R u=rwX,go=rX "${members}")
        file(REMOVE "${package}")
        # gzip, as CPack compresses: xz's bytes depend on the number of threads.
        zq_run("make ${package} again"
               ${ZQ_DPKG_DEB} --root-owner-group -Zgzip -z9 --build "${members}" "${package}")
    elseif(package MATCHES "\\.zip$")
        find_program(ZQ_ZIP zip)
        if(NOT ZQ_ZIP)
            message(FATAL_ERROR "Cannot make ${package} the same on every machine: no zip program (Debian's package zip)")
        endif()
        file(ARCHIVE_EXTRACT INPUT "${package}" DESTINATION "${members}")
        file(GLOB_RECURSE names LIST_DIRECTORIES false RELATIVE "${members}" "${members}/*")
        list(SORT names)
        set(zq_run_options WORKING_DIRECTORY "${members}")
        zq_run("set the modes in ${members}" chmod -R u=rwX,go=rX .)
        zq_run("date the files in ${members}" touch -d "@$ENV{SOURCE_DATE_EPOCH}" ${names})
        file(REMOVE "${package}")
        # -X: no user or group ids, no Unix times beside the DOS time, which
        # zip writes in the local time zone.
        zq_run("make ${package} again" ${CMAKE_COMMAND} -E env TZ=UTC ${ZQ_ZIP} -q -X -D -9 "${package}" ${names})
        unset(zq_run_options)
    else()
        continue()
    endif()
    file(REMOVE_RECURSE "${members}")
endforeach()
