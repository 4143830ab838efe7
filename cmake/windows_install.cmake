# The program's folder on Windows, as the installer and the zip hold it: the
# program with its icon.png (where the window looks for it), the Qt DLLs and
# plugins it loads, mingw-w64's runtime, and the licences of what it ships.
# Everything lies at the top of the install prefix: `cmake --install . --prefix
# <folder>` makes that folder.
set(qt_bin ${KORVANE_QT_PREFIX}/bin)
set(qt_plugins ${KORVANE_QT_PREFIX}/plugins)
install(TARGETS korvane RUNTIME DESTINATION .)
install(FILES resources/icon.png DESTINATION .)
install(FILES ${qt_bin}/Qt6Core.dll ${qt_bin}/Qt6Gui.dll ${qt_bin}/Qt6Widgets.dll DESTINATION .)
install(FILES ${qt_plugins}/platforms/qwindows.dll DESTINATION platforms)
install(FILES ${qt_plugins}/styles/qwindowsvistastyle.dll DESTINATION styles)

# mingw-w64's runtime, as the compiler finds it for this build.
foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                    OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${path}" OR NOT EXISTS "${path}")
        message(FATAL_ERROR "${CMAKE_CXX_COMPILER} finds no ${dll}")
    endif()
    install(FILES ${path} DESTINATION .)
endforeach()

# Qt is LGPL-3.0 here (which adds to the GPL-3.0), linked dynamically: its
# licence texts, Debian's copyright of the qt6-base source package it was built
# from, and how it was built. scripts/qt-windows.sh puts recipe.txt beside the
# prefix. The runtime's notices are in Debian's copyright files of mingw-w64.
set(qt_recipe ${KORVANE_QT_PREFIX}/../recipe.txt)
if(NOT EXISTS ${qt_recipe})
    message(FATAL_ERROR "no recipe.txt beside ${KORVANE_QT_PREFIX}: take the prefix that scripts/qt-windows.sh prints")
endif()
install(FILES packaging/windows/licenses/README.txt DESTINATION licenses)
install(FILES packaging/copyright DESTINATION licenses RENAME Korvane.txt)
install(FILES ${qt_recipe} DESTINATION licenses/Qt)
install(FILES /usr/share/common-licenses/LGPL-3 DESTINATION licenses/Qt RENAME LGPL-3.0.txt)
install(FILES /usr/share/common-licenses/GPL-3 DESTINATION licenses/Qt RENAME GPL-3.0.txt)
install(FILES /usr/share/doc/qt6-base-dev-tools/copyright DESTINATION licenses/Qt
        RENAME debian-copyright.txt)
install(FILES /usr/share/doc/gcc-mingw-w64-base/copyright DESTINATION licenses/mingw-w64
        RENAME gcc-runtime.txt)
install(FILES /usr/share/doc/mingw-w64-x86-64-dev/copyright DESTINATION licenses/mingw-w64
        RENAME winpthreads.txt)
