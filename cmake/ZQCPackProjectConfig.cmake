# Read by cpack before it makes a package: the build's SOURCE_DATE_EPOCH,
# unless the one who runs cpack sets another.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
    set(ENV{SOURCE_DATE_EPOCH} "${CPACK_ZQ_SOURCE_DATE_EPOCH}")
endif()
