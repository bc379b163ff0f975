# Desktop integration, manual pages and the Debian package (cpack -G DEB).

install(FILES ${PROJECT_SOURCE_DIR}/packaging/vantrell.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/vantrell.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/64x64/apps OPTIONAL)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

# Manual pages: vantrell's is written by hand (its command line is a kernel path, so it has no
# --help); vantrell-cli's is made from its --help by help2man.
set(man_dir ${PROJECT_BINARY_DIR}/man)
file(MAKE_DIRECTORY ${man_dir})
add_custom_command(OUTPUT ${man_dir}/vantrell.1.gz
    COMMAND gzip -9n -c ${PROJECT_SOURCE_DIR}/packaging/vantrell.1 > ${man_dir}/vantrell.1.gz
    DEPENDS ${PROJECT_SOURCE_DIR}/packaging/vantrell.1)
find_program(HELP2MAN help2man)
if(HELP2MAN)
    add_custom_command(OUTPUT ${man_dir}/vantrell-cli.1.gz
        COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0
                ${HELP2MAN} --no-info --version-string=${PROJECT_VERSION}
                --name="install Orvanel routers and make install disks without a window"
                --output=${man_dir}/vantrell-cli.1 $<TARGET_FILE:vantrell-cli>
        COMMAND gzip -9nf ${man_dir}/vantrell-cli.1
        DEPENDS vantrell-cli)
    add_custom_target(manpages ALL DEPENDS ${man_dir}/vantrell.1.gz ${man_dir}/vantrell-cli.1.gz)
    install(FILES ${man_dir}/vantrell.1.gz ${man_dir}/vantrell-cli.1.gz
            DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vantrell)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Vantrell developers <maintainers@vantrell.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "netboot and install Orvanel routers, make install disks")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "netboot and install Orvanel routers, make install disks\n Vantrell runs on a PC that shares an Ethernet segment with the routers. It\n netboots them over BOOTP and TFTP, installs package files onto them over its\n installer link, and turns a local drive into a bootable install disk.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "dosfstools, mtools, syslinux, syslinux-common, libcap2-bin")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/postinst)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
