# Where the Linux build installs, and the Debian package made of that.
include(GNUInstallDirs)
# The program and its icon share one folder, where the window looks for icon.png;
# bin/korvane is a link to the program. The picture itself is the 64 px one of the
# icon theme under share/, where images belong: icon.png is a link to it.
set(KORVANE_INSTALL_APPDIR ${CMAKE_INSTALL_LIBDIR}/korvane)
set(KORVANE_INSTALL_ICONDIR ${CMAKE_INSTALL_DATADIR}/icons/hicolor)
install(TARGETS korvane RUNTIME DESTINATION ${KORVANE_INSTALL_APPDIR})
file(CREATE_LINK ../${KORVANE_INSTALL_APPDIR}/korvane ${CMAKE_BINARY_DIR}/korvane-bin-link SYMBOLIC)
install(FILES ${CMAKE_BINARY_DIR}/korvane-bin-link DESTINATION ${CMAKE_INSTALL_BINDIR} RENAME korvane)
file(RELATIVE_PATH icon_from_appdir /${KORVANE_INSTALL_APPDIR}
     /${KORVANE_INSTALL_ICONDIR}/64x64/apps/korvane.png)
file(CREATE_LINK ${icon_from_appdir} ${CMAKE_BINARY_DIR}/korvane-icon-link SYMBOLIC)
install(FILES ${CMAKE_BINARY_DIR}/korvane-icon-link DESTINATION ${KORVANE_INSTALL_APPDIR}
        RENAME icon.png)

# The desktop entry, its AppStream page and the icon in the sizes desktops use,
# rendered from the SVG by scripts/icons.sh; the 64 px one is the window's icon.png.
install(FILES resources/korvane.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES resources/org.ostrevan.korvane.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
foreach(size 16 22 24 32 48 128 256)
    install(FILES resources/icons/korvane-${size}.png
            DESTINATION ${KORVANE_INSTALL_ICONDIR}/${size}x${size}/apps RENAME korvane.png)
endforeach()
install(FILES resources/icon.png DESTINATION ${KORVANE_INSTALL_ICONDIR}/64x64/apps RENAME korvane.png)
install(FILES resources/icons/korvane.svg DESTINATION ${KORVANE_INSTALL_ICONDIR}/scalable/apps)

# Manual pages and the changelog, compressed as Debian wants them: gzip -9, no name
# or time stamp inside, so the same sources give the same bytes.
find_program(GZIP_PROGRAM gzip REQUIRED)
set(korvane_gzipped)
set(korvane_gzip_sources docs/man/korvane.1 packaging/changelog)
set(korvane_man_pages ${CMAKE_BINARY_DIR}/gzipped/korvane.1.gz)
if(KORVANE_WITH_DEMO_SLAVE)
    list(APPEND korvane_gzip_sources docs/man/korvane-demo-slave.1)
    list(APPEND korvane_man_pages ${CMAKE_BINARY_DIR}/gzipped/korvane-demo-slave.1.gz)
endif()
foreach(source ${korvane_gzip_sources})
    get_filename_component(name ${source} NAME)
    set(copy ${CMAKE_BINARY_DIR}/gzipped/${name})
    add_custom_command(OUTPUT ${copy}.gz
        COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/${source} ${copy}
        COMMAND ${GZIP_PROGRAM} -9nf ${copy}
        DEPENDS ${PROJECT_SOURCE_DIR}/${source}
        VERBATIM)
    list(APPEND korvane_gzipped ${copy}.gz)
endforeach()
add_custom_target(korvane_gzipped_docs ALL DEPENDS ${korvane_gzipped})
install(FILES ${korvane_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
set(KORVANE_INSTALL_DOCDIR ${CMAKE_INSTALL_DATADIR}/doc/korvane)
install(FILES packaging/copyright ${CMAKE_BINARY_DIR}/gzipped/changelog.gz
        DESTINATION ${KORVANE_INSTALL_DOCDIR})
# Why the package looks as it does where lintian would ask otherwise.
install(FILES packaging/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
        RENAME korvane)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME korvane)
set(CPACK_PACKAGE_VENDOR "Ostrevan")
set(CPACK_PACKAGE_CONTACT "Korvane developers <korvane@ostrevan.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Modbus RTU and TCP master for commissioning and monitoring")
set(CPACK_PACKAGE_DESCRIPTION "Polls registers and bits of Modbus slaves into a table, writes single\n\
 registers and coils, and logs every frame on the wire with a timestamp.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded at run time, so no library dependency names them: the X11/Wayland platform plugins.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/strip.cmake)
set(CPACK_KORVANE_STRIP ${CMAKE_STRIP})
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
