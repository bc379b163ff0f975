# Desktop integration, manual pages and the Debian package (cpack -G DEB).

set(packaging_dir ${PROJECT_SOURCE_DIR}/packaging)
# Debian revision of the package; the version is then PROJECT_VERSION-release, which must be the
# changelog's newest entry (the changelog is history, so it is written by hand).
set(VANTRELL_DEBIAN_RELEASE 1)
file(STRINGS ${packaging_dir}/changelog changelog_top LIMIT_COUNT 1)
if(NOT changelog_top MATCHES "^vantrell \\(${PROJECT_VERSION}-${VANTRELL_DEBIAN_RELEASE}\\) ")
    message(FATAL_ERROR "packaging/changelog's newest entry is not "
                        "${PROJECT_VERSION}-${VANTRELL_DEBIAN_RELEASE}: ${changelog_top}")
endif()

# The programs resolve all their symbols at start and keep their relocations read-only.
foreach(program vantrell vantrell-cli)
    if(TARGET ${program})
        target_link_options(${program} PRIVATE -Wl,-z,relro,-z,now)
    endif()
endforeach()

# A stripped install (cpack strips) also drops the compiler's notes, as Debian's own packages do.
# These rules run after the programs' own install rules.
install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
        foreach(program vantrell vantrell-cli)
            set(file \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/\${program}\")
            if(EXISTS \"\${file}\")
                execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
                                        --remove-section=.note \"\${file}\")
            endif()
        endforeach()
    endif()")

# The menu entry and its icon (drawn by make-icon.py beside it), only with the desktop program.
if(TARGET vantrell)
    install(FILES ${packaging_dir}/vantrell.desktop
            DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
    install(FILES ${packaging_dir}/vantrell.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/64x64/apps)
    # The README (installed with the window) shows the status page too.
    install(FILES ${PROJECT_SOURCE_DIR}/docs/status-page.png DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)
endif()
install(FILES ${packaging_dir}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The provisioning station's boot server: a systemd unit, disabled until the administrator
# enables it, and its settings file, a conffile. Debian 12 keeps units under /lib.
install(FILES ${packaging_dir}/vantrell-netboot.service DESTINATION /lib/systemd/system)
# The status page and the directory the installers publish in (made at boot by tmpfiles, and by
# the postinst at once).
install(FILES ${packaging_dir}/vantrell-status.service DESTINATION /lib/systemd/system)
install(FILES ${packaging_dir}/tmpfiles-vantrell.conf DESTINATION /usr/lib/tmpfiles.d
        RENAME vantrell.conf)
install(FILES ${packaging_dir}/default-vantrell DESTINATION /etc/default RENAME vantrell)
# A station for several racks: an installer and a boot server per Ethernet port, templated
# units whose instance is the interface, each with its settings in /etc/vantrell/IF.env. The
# settings template goes beside the documentation; the administrator copies it per port.
install(FILES ${packaging_dir}/vantrell-install@.service ${packaging_dir}/vantrell-netboot@.service
        DESTINATION /lib/systemd/system)
install(FILES ${packaging_dir}/segment.env DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
install(FILES ${packaging_dir}/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
        RENAME vantrell)

# Compressed documentation, as Debian wants it: gzip -9n, so the files don't carry a date.
set(man_dir ${PROJECT_BINARY_DIR}/man)
add_custom_command(OUTPUT ${man_dir}/changelog.Debian.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${man_dir}
    COMMAND ${CMAKE_COMMAND} -E copy ${packaging_dir}/changelog ${man_dir}/changelog.Debian
    COMMAND gzip -9nf ${man_dir}/changelog.Debian
    DEPENDS ${packaging_dir}/changelog VERBATIM)

# Manual pages: vantrell's is written by hand (its command line is a kernel path, so it has no
# --help); vantrell-cli's is made from its --help by help2man. A sanitized build's binary runs
# there too; its leak report must not end up in the page.
configure_file(${packaging_dir}/vantrell.1.in ${man_dir}/vantrell.1.page @ONLY)
add_custom_command(OUTPUT ${man_dir}/vantrell.1.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${man_dir}/vantrell.1.page ${man_dir}/vantrell.1
    COMMAND gzip -9nf ${man_dir}/vantrell.1
    DEPENDS ${man_dir}/vantrell.1.page VERBATIM)
set(doc_outputs ${man_dir}/changelog.Debian.gz)
if(TARGET vantrell)
    list(APPEND doc_outputs ${man_dir}/vantrell.1.gz)
    install(FILES ${man_dir}/vantrell.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
find_program(HELP2MAN help2man)
if(HELP2MAN)
    # Each command's own --help becomes a COMMANDS section; vantrell-cli.h2m adds the rest.
    set(no_leak_report ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0)
    add_custom_command(OUTPUT ${man_dir}/vantrell-cli.1.gz
        COMMAND ${CMAKE_COMMAND} -E make_directory ${man_dir}
        COMMAND ${no_leak_report} sh ${packaging_dir}/man-commands.sh $<TARGET_FILE:vantrell-cli>
                ${man_dir}/vantrell-cli-commands.h2m
        COMMAND ${no_leak_report} ${HELP2MAN} --no-info --version-string=${PROJECT_VERSION}
                "--name=install Orvanel routers and make install disks without a window"
                --include=${man_dir}/vantrell-cli-commands.h2m
                --include=${packaging_dir}/vantrell-cli.h2m
                --output=${man_dir}/vantrell-cli.1 $<TARGET_FILE:vantrell-cli>
        COMMAND gzip -9nf ${man_dir}/vantrell-cli.1
        DEPENDS vantrell-cli ${packaging_dir}/man-commands.sh ${packaging_dir}/vantrell-cli.h2m
        VERBATIM)
    list(APPEND doc_outputs ${man_dir}/vantrell-cli.1.gz)
    install(FILES ${man_dir}/vantrell-cli.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
    message(STATUS "help2man not found: the package will lack the vantrell-cli manual page")
endif()
add_custom_target(package_docs ALL DEPENDS ${doc_outputs})
install(FILES ${man_dir}/changelog.Debian.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vantrell)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Vantrell developers <maintainers@vantrell.invalid>")
# The summary is the Description's first line; CPack indents the lines below it.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "netboot and install Orvanel routers, make install disks")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Vantrell runs on a PC that shares an Ethernet segment with the routers. It
netboots them over BOOTP and TFTP, installs package files onto them over its
installer link, and turns a local drive into a bootable install disk.

The package holds the desktop program vantrell and vantrell-cli, the same
system without a window for scripts and servers. Both are granted the right to
serve the network boot ports on install.")
set(CPACK_DEBIAN_PACKAGE_RELEASE ${VANTRELL_DEBIAN_RELEASE})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Libraries (Qt 6, SQLite, libcrypto, the C++ runtime) come from dpkg-shlibdeps; the programs run the rest.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libcap2-bin brings setcap, which the postinst runs; fonts-liberation2 the window's font.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "dosfstools, mtools, syslinux, syslinux-common, libcap2-bin, fonts-liberation2")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${packaging_dir}/postinst ${packaging_dir}/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
