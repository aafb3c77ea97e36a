# Builds TARGET in BUILD_DIR and passes only when the build fails with every
# text in EXPECTED (a list) in its output: a build that fails for some other
# reason (a broken tool, a missing header) is a failure of the test.
execute_process(
    COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target ${TARGET}
    RESULT_VARIABLE status
    OUTPUT_VARIABLE output
    ERROR_VARIABLE output)
if(status EQUAL 0)
    message(FATAL_ERROR "${TARGET} built, but must not")
endif()
foreach(text IN LISTS EXPECTED)
    string(FIND "${output}" "${text}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "${TARGET} failed to build, but its output does not say \"${text}\":\n${output}")
    endif()
endforeach()
message(STATUS "${TARGET} failed to build, as it must: ${EXPECTED}")
