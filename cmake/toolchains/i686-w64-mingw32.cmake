# Cross-builds the 32-bit Windows program with Debian's mingw-w64 and runs its
# test programs under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(ZQ_MINGW_PREFIX i686-w64-mingw32)
# The posix thread model gives std::thread and std::mutex; winpthread is then
# linked statically like the rest of the runtime.
find_program(CMAKE_C_COMPILER NAMES ${ZQ_MINGW_PREFIX}-gcc-posix ${ZQ_MINGW_PREFIX}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${ZQ_MINGW_PREFIX}-g++-posix ${ZQ_MINGW_PREFIX}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${ZQ_MINGW_PREFIX}-windres REQUIRED)

set(CMAKE_FIND_ROOT_PATH /usr/${ZQ_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Only Windows' own DLLs among the imports.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# The tests run under Wine; the program and its analysis are built without.
find_program(ZQ_WINE NAMES wine)
if(ZQ_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${ZQ_WINE})
endif()
