# The whole program for Windows: Debian's mingw-w64 (posix threads) against Qt
# for Windows from scripts/qt-windows.sh, whose install prefix KORVANE_QT_PREFIX
# names. Linked against mingw-w64's runtime DLLs, which Qt's DLLs use too, so
# that one C++ runtime serves both; the host's moc, rcc and uic do Qt's steps.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
if(NOT KORVANE_QT_PREFIX)
    message(FATAL_ERROR "mingw-w64-qt.cmake: give -DKORVANE_QT_PREFIX=<the prefix that scripts/qt-windows.sh prints>")
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KORVANE_QT_PREFIX)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${KORVANE_QT_PREFIX})
set(CMAKE_PREFIX_PATH ${KORVANE_QT_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(QT_HOST_PATH /usr)
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake)
