# Every build of one commit gives the same bytes, wherever, whenever and by
# whomever it is made. What needs a time takes SOURCE_DATE_EPOCH: the
# environment's, else the commit's, else (a copy without git) noon of the
# release day.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
    set(ZQ_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
    set(zq_epoch_from "the environment's SOURCE_DATE_EPOCH")
else()
    set(zq_no_commit "git was not found")
    find_package(Git QUIET)
    if(Git_FOUND)
        execute_process(COMMAND ${GIT_EXECUTABLE} -C ${PROJECT_SOURCE_DIR} rev-parse --show-toplevel
                        OUTPUT_VARIABLE zq_git_top OUTPUT_STRIP_TRAILING_WHITESPACE
                        ERROR_VARIABLE zq_no_commit ERROR_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE zq_git_status)
        file(REAL_PATH "${PROJECT_SOURCE_DIR}" zq_source_dir)
        # Only a checkout of this project: a copy unpacked inside another
        # repository would take that one's last commit.
        if(zq_git_status EQUAL 0 AND NOT zq_git_top STREQUAL zq_source_dir)
            set(zq_no_commit "it lies inside the git checkout ${zq_git_top}")
        elseif(zq_git_status EQUAL 0)
            execute_process(COMMAND ${GIT_EXECUTABLE} -C ${PROJECT_SOURCE_DIR} log -1 --format=%ct
                            OUTPUT_VARIABLE ZQ_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE
                            COMMAND_ERROR_IS_FATAL ANY)
            set(zq_epoch_from "the last commit")
        endif()
    endif()
    if(NOT DEFINED zq_epoch_from)
        execute_process(COMMAND date -u -d "${ZQ_RELEASE_DATE} 12:00" +%s
                        OUTPUT_VARIABLE ZQ_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE
                        COMMAND_ERROR_IS_FATAL ANY)
        set(zq_epoch_from "the release day, ${ZQ_RELEASE_DATE}, as ${PROJECT_SOURCE_DIR} has no commit: ${zq_no_commit}")
    endif()
endif()
if(NOT ZQ_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
    message(FATAL_ERROR "SOURCE_DATE_EPOCH from ${zq_epoch_from} is \"${ZQ_SOURCE_DATE_EPOCH}\", not seconds since 1970")
endif()
message(STATUS "SOURCE_DATE_EPOCH: ${ZQ_SOURCE_DATE_EPOCH}, from ${zq_epoch_from}")

# rcc dates each resource with its file's time, which a checkout sets to its
# own; given SOURCE_DATE_EPOCH it takes that. rcc runs as a custom command.
set_property(GLOBAL PROPERTY RULE_LAUNCH_CUSTOM
             "\"${CMAKE_COMMAND}\" -E env SOURCE_DATE_EPOCH=${ZQ_SOURCE_DATE_EPOCH}")

# The folders' names stay out of the programs (__FILE__, debug information).
# A debug build keeps them, for the debugger to find the sources.
# The build folder is named last, so that it wins where it lies in the source.
set(zq_prefix_maps "$<AND:$<COMPILE_LANGUAGE:C,CXX>,$<NOT:$<CONFIG:Debug>>>")
add_compile_options("$<${zq_prefix_maps}:-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.>"
                    "$<${zq_prefix_maps}:-ffile-prefix-map=${PROJECT_BINARY_DIR}=.>")

# The packages: cpack dates their members with SOURCE_DATE_EPOCH when it is
# set as cpack runs, and they are made again after it where it leaves the
# builder's umask, time zone or user in them.
set(CPACK_ZQ_SOURCE_DATE_EPOCH ${ZQ_SOURCE_DATE_EPOCH})
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/ZQCPackProjectConfig.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/ZQReproduciblePackages.cmake)
