# Cross-builds the Windows program with Debian's mingw-w64:
#   cmake --preset mingw        (or -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake)
# The posix thread model: the program has one thread, but GoogleTest needs
# std::mutex, which GCC 12's win32 model lacks. The program links statically
# (see CMakeLists.txt), so winpthread is no DLL to ship either.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ARDO_MINGW_PREFIX x86_64-w64-mingw32)
find_program(CMAKE_C_COMPILER NAMES ${ARDO_MINGW_PREFIX}-gcc-posix ${ARDO_MINGW_PREFIX}-gcc)
find_program(CMAKE_CXX_COMPILER NAMES ${ARDO_MINGW_PREFIX}-g++-posix ${ARDO_MINGW_PREFIX}-g++)
find_program(CMAKE_RC_COMPILER NAMES ${ARDO_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${ARDO_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Static libraries without time stamps, owners or modes (ar's D), as
# Debian's own binutils make them by default.
foreach(language C CXX)
  set(CMAKE_${language}_ARCHIVE_CREATE "<CMAKE_AR> qcD <TARGET> <LINK_FLAGS> <OBJECTS>")
  set(CMAKE_${language}_ARCHIVE_APPEND "<CMAKE_AR> qD <TARGET> <LINK_FLAGS> <OBJECTS>")
  set(CMAKE_${language}_ARCHIVE_FINISH "<CMAKE_RANLIB> -D <TARGET>")
endforeach()
