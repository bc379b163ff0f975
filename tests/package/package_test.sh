#!/usr/bin/env bash
# The Debian package, step by step: package_test.sh STEP BUILD_DIR WORK_DIR HAS_GUI VERSION
#   build     cpack -G DEB in BUILD_DIR, the package into WORK_DIR/deb, unpacked into WORK_DIR/root
#   programs  the unpacked programs start from the scratch root and find its boot image store
#   contents  the files, control fields, manual pages, changelog and desktop entry
#   postinst  the maintainer script grants the ports, or says why it could not
#   unit      the systemd units (the boot server's, the status page's, and the installer's and
#             boot server's per interface) pass systemd-analyze verify
#   lintian   Debian's checker finds no error
# Exit 77 is a skip (a step that needs root, run without it outside CI).
set -euo pipefail

step=$1
build=$2
work=$3
has_gui=$4
version=$5
deb_dir=$work/deb
root=$work/root

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

package_file() {
    local found=("$deb_dir"/vantrell_*.deb)
    [[ ${#found[@]} -eq 1 && -f ${found[0]} ]] || fail "expected one vantrell_*.deb in $deb_dir"
    echo "${found[0]}"
}

# The programs the package must hold.
programs=(vantrell-cli)
if [[ $has_gui == 1 ]]; then
    programs+=(vantrell)
fi

case $step in
build)
    rm -rf "$work"
    mkdir -p "$deb_dir"
    # cpack first brings the tree up to date (its preinstall step), in parallel.
    CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)} \
        cpack -G DEB -B "$deb_dir" --config "$build/CPackConfig.cmake" >"$work/cpack.log" 2>&1 ||
        {
            cat "$work/cpack.log" >&2
            fail "cpack -G DEB failed"
        }
    deb=$(package_file)
    dpkg-deb -x "$deb" "$root"
    dpkg-deb -e "$deb" "$work/control"
    echo "built $(basename "$deb")"
    ;;

programs)
    # The real path, as the programs see themselves through /proc/self/exe.
    real_root=$(realpath "$root")
    cli=$real_root/usr/bin/vantrell-cli
    help=$("$cli" --help) || fail "vantrell-cli --help failed"
    grep -q '^Usage: vantrell-cli COMMAND' <<<"$help" || fail "unexpected --help: $help"
    [[ $("$cli" --version) == "vantrell-cli ${version%-*}" ]] || fail "--version: $("$cli" --version)"
    # The store is found beside the executable, in the package's own share directory.
    listing=$(env -u VANTRELL_BOOT_IMAGES "$cli" images) || fail "vantrell-cli images failed"
    first=$(head -n 1 <<<"$listing")
    [[ $first == "store: $real_root/usr/share/vantrell/boot-images" ]] ||
        fail "boot image store not resolved beside the program: $first"
    # Every shared library of each program resolves on this system.
    for program in "${programs[@]}"; do
        missing=$(ldd "$real_root/usr/bin/$program" | grep 'not found' || true)
        [[ -z $missing ]] || fail "$program lacks libraries: $missing"
    done
    echo "programs start from $real_root"
    ;;

contents)
    deb=$(package_file)
    listing=$(dpkg-deb -c "$deb" | awk '{print $1, $6}')
    expect_file() { # MODE-PREFIX PATH
        grep -qx -- "$1[^ ]* \./$2" <<<"$listing" || fail "package lacks $2 ($1...)"
    }
    for program in "${programs[@]}"; do
        expect_file -rwxr-xr-x "usr/bin/$program"
        expect_file -rw-r--r-- "usr/share/man/man1/$program.1.gz"
    done
    expect_file -rw-r--r-- usr/share/vantrell/boot-images/README
    expect_file -rw-r--r-- usr/share/doc/vantrell/copyright
    expect_file -rw-r--r-- usr/share/doc/vantrell/changelog.Debian.gz
    if [[ $has_gui == 1 ]]; then
        expect_file -rw-r--r-- usr/share/applications/vantrell.desktop
        expect_file -rw-r--r-- usr/share/icons/hicolor/64x64/apps/vantrell.png
        # The installed user guide finds its pictures beside it.
        expect_file -rw-r--r-- usr/share/doc/vantrell/README.md
        expect_file -rw-r--r-- usr/share/doc/vantrell/docs/screenshot.png
        expect_file -rw-r--r-- usr/share/doc/vantrell/docs/three-routers-installing.png
        expect_file -rw-r--r-- usr/share/doc/vantrell/docs/status-page.png
    fi
    ! grep -q '\./usr/local/' <<<"$listing" || fail "files under /usr/local: $listing"
    # The boot server unit and its settings, a conffile; nothing enables the unit.
    expect_file -rw-r--r-- lib/systemd/system/vantrell-netboot.service
    expect_file -rw-r--r-- lib/systemd/system/vantrell-status.service
    expect_file -rw-r--r-- usr/lib/tmpfiles.d/vantrell.conf
    expect_file -rw-r--r-- etc/default/vantrell
    # A station for several racks: an installer and a boot server per interface, and the
    # settings template of one segment.
    expect_file -rw-r--r-- lib/systemd/system/vantrell-install@.service
    expect_file -rw-r--r-- lib/systemd/system/vantrell-netboot@.service
    expect_file -rw-r--r-- usr/share/doc/vantrell/examples/segment.env
    grep -qx /etc/default/vantrell "$work/control/conffiles" || fail "/etc/default/vantrell is no conffile"
    ! grep -q '\./etc/systemd/' <<<"$listing" || fail "the package enables a unit: $listing"

    # The programs are stripped.
    for program in "${programs[@]}"; do
        file "$root/usr/bin/$program" | grep -q ', stripped' || fail "$program is not stripped"
    done

    # Control fields: the version, and the dependencies the programs run or load.
    [[ $(dpkg-deb -f "$deb" Package) == vantrell ]] || fail "Package: $(dpkg-deb -f "$deb" Package)"
    [[ $(dpkg-deb -f "$deb" Version) == "$version" ]] || fail "Version: $(dpkg-deb -f "$deb" Version)"
    depends=$(dpkg-deb -f "$deb" Depends)
    wanted=(dosfstools mtools syslinux syslinux-common libcap2-bin libsqlite3-0 libssl3 libstdc++6)
    if [[ $has_gui == 1 ]]; then
        wanted+=(libqt6widgets6 libqt6gui6 libqt6core6)
    fi
    names=$(tr ',|' '\n\n' <<<"$depends" | sed -e 's/^ *//' -e 's/ .*//')
    for name in "${wanted[@]}"; do
        grep -qxF "$name" <<<"$names" || fail "Depends lacks $name: $depends"
    done

    # The changelog's newest entry is this version.
    zcat "$root/usr/share/doc/vantrell/changelog.Debian.gz" >"$work/changelog"
    [[ $(dpkg-parsechangelog -l "$work/changelog" -S Version) == "$version" ]] ||
        fail "changelog version is not $version"

    # vantrell-cli's page documents every command its --help lists.
    page=$(zcat "$root/usr/share/man/man1/vantrell-cli.1.gz")
    commands=$("$root/usr/bin/vantrell-cli" --help | sed -n '/^Commands:/,/^$/s/^  \([a-z-]*\) .*/\1/p')
    [[ -n $commands ]] || fail "no commands in vantrell-cli --help"
    for command in $commands; do
        grep -qF ".SS \"vantrell\\-cli ${command//-/\\-}\"" <<<"$page" ||
            fail "the manual page lacks the $command command"
    done

    if [[ $has_gui == 1 ]]; then
        desktop=$root/usr/share/applications/vantrell.desktop
        for line in '[Desktop Entry]' Type=Application Exec=vantrell Icon=vantrell Terminal=false; do
            grep -qxF "$line" "$desktop" || fail "desktop entry lacks $line"
        done
        file "$root/usr/share/icons/hicolor/64x64/apps/vantrell.png" |
            grep -q 'PNG image data, 64 x 64' || fail "the icon is not a 64x64 PNG"
    fi
    echo "contents as expected"
    ;;

postinst)
    script=$work/control/postinst
    [[ $(stat -c %a "$script") == 755 ]] || fail "postinst mode $(stat -c %a "$script")"
    sh -n "$script" || fail "postinst does not parse"
    # A root of its own, so the capabilities never touch the copies the other steps run.
    scratch=$work/postinst
    rm -rf "$scratch"
    mkdir -p "$scratch/root/usr/bin" "$scratch/no-setcap" "$scratch/failing"
    for program in "${programs[@]}"; do
        cp "$root/usr/bin/$program" "$scratch/root/usr/bin/"
    done
    printf '#!/bin/sh\necho "setcap: failed to set capabilities" >&2\nexit 1\n' \
        >"$scratch/failing/setcap"
    chmod 755 "$scratch/failing/setcap"

    # Without setcap, and where setcap fails (no file capabilities): exit 0 and a message per
    # program, with what to do.
    for bin in no-setcap failing; do
        DPKG_ROOT=$scratch/root PATH=$scratch/$bin /bin/sh "$script" configure \
            2>"$scratch/$bin.err" || fail "postinst failed without a working setcap ($bin)"
        for program in "${programs[@]}"; do
            grep -qF "could not grant $scratch/root/usr/bin/$program the network boot ports" \
                "$scratch/$bin.err" || fail "no fallback message for $program ($bin)"
            grep -qF "setcap cap_net_bind_service=+ep $scratch/root/usr/bin/$program" \
                "$scratch/$bin.err" || fail "the message does not say what to run ($bin)"
        done
    done
    # Other calls (abort-upgrade and the like) do nothing.
    DPKG_ROOT=$scratch/root /bin/sh "$script" abort-upgrade 2>"$scratch/abort.err" ||
        fail "postinst abort-upgrade failed"
    [[ ! -s $scratch/abort.err ]] || fail "postinst abort-upgrade said: $(cat "$scratch/abort.err")"
    for program in "${programs[@]}"; do
        [[ -z $(getcap "$scratch/root/usr/bin/$program") ]] || fail "capabilities before configure"
    done

    # With setcap: each program gets the port capability, quietly.
    if [[ $(id -u) -ne 0 ]]; then
        [[ ${CI:-} != true ]] || fail "this step needs root"
        echo "SKIP: granting capabilities needs root"
        exit 77
    fi
    DPKG_ROOT=$scratch/root /bin/sh "$script" configure 2>"$scratch/configure.err" ||
        fail "postinst configure failed"
    [[ ! -s $scratch/configure.err ]] || fail "postinst said: $(cat "$scratch/configure.err")"
    for program in "${programs[@]}"; do
        caps=$(getcap "$scratch/root/usr/bin/$program")
        [[ $caps == *cap_net_bind_service=ep* ]] || fail "$program capabilities: '$caps'"
    done
    echo "postinst grants the ports and falls back with a message"
    ;;

unit)
    # systemd-analyze verify checks the unit as systemd would load it: its directives, and
    # that ExecStart's program and the Documentation's manual page exist. The package's
    # program and page stand in for installed ones, in a mount namespace of this step only.
    unit=$root/lib/systemd/system/vantrell-netboot.service
    if [[ $(id -u) -ne 0 ]]; then
        [[ ${CI:-} != true ]] || fail "this step needs root"
        echo "SKIP: the mount namespace needs root"
        exit 77
    fi
    verify() { # UNIT-FILE
        rm -rf "$work/bin-upper" "$work/bin-work"
        mkdir -p "$work/bin-upper" "$work/bin-work"
        cp "$root/usr/bin/vantrell-cli" "$work/bin-upper/"
        unshare -m sh -c 'mount -t overlay overlay -o "lowerdir=/usr/bin,upperdir=$1,workdir=$2" /usr/bin &&
            MANPATH=$3 SYSTEMD_LOG_COLOR=0 systemd-analyze verify "$4"' \
            verify "$work/bin-upper" "$work/bin-work" "$root/usr/share/man" "$1" 2>&1
    }
    # The boot server and the status page: each passes, and the settings file names every
    # variable the unit uses, and the unit reads it.
    status_unit=$root/lib/systemd/system/vantrell-status.service
    for checked in "$unit" "$status_unit"; do
        report=$(verify "$checked") || fail "systemd-analyze verify $(basename "$checked"): $report"
        [[ -z $report ]] || fail "systemd-analyze verify $(basename "$checked") says: $report"
        grep -qx 'EnvironmentFile=/etc/default/vantrell' "$checked" ||
            fail "$(basename "$checked") does not read /etc/default/vantrell"
        for variable in $(grep -o '\${\?VANTRELL_[A-Z_]*' "$checked" | tr -d '${' | sort -u); do
            grep -q "^$variable=" "$root/etc/default/vantrell" || fail "/etc/default/vantrell lacks $variable"
        done
    done
    # The check sees faults: the same unit with a misspelt directive fails.
    sed 's/^ExecStart=/ExecStrat=/' "$unit" >"$work/broken.service"
    ! verify "$work/broken.service" >/dev/null || fail "verify passes a unit without ExecStart"
    # The status page starts after the boot server, serves this host only as shipped (an empty
    # setting is the default address), and takes no privilege.
    grep -q '^After=.*vantrell-netboot.service' "$status_unit" || fail "the status page is not ordered after the boot server"
    grep -qx 'CapabilityBoundingSet=' "$status_unit" || fail "the status page keeps capabilities"
    empty=$work/no-installers
    mkdir -p "$empty"
    document=$("$root/usr/bin/vantrell-cli" status --http "" --directory "$empty" --once) ||
        fail "vantrell-cli status with the shipped setting failed"
    [[ $document == '{"nowMillis":'*'"installers":[]'* ]] || fail "status document: $document"
    # The units of a station for several racks, as an instance for the port eth1 is loaded.
    # Each reads its segment's settings, which name every variable it uses.
    mkdir -p "$work/units"
    for template in vantrell-install@ vantrell-netboot@; do
        instance=$work/units/${template}eth1.service
        cp "$root/lib/systemd/system/$template.service" "$instance"
        report=$(verify "$instance") || fail "systemd-analyze verify $template: $report"
        [[ -z $report ]] || fail "systemd-analyze verify $template says: $report"
        grep -qx 'EnvironmentFile=/etc/vantrell/%i.env' "$instance" ||
            fail "$template does not read /etc/vantrell/IF.env"
        grep -q -- '--interface %I ' "$instance" || fail "$template is not tied to its interface"
        if [[ $template == vantrell-install@ ]]; then
            # Its rows reach the status page: it may write the status directory, and it is
            # started before the page.
            grep -qx 'ReadWritePaths=-/run/vantrell/status' "$instance" ||
                fail "$template cannot publish for the status page"
            grep -q '^Before=.*vantrell-status.service' "$instance" ||
                fail "$template is not ordered before the status page"
        fi
        for variable in $(grep -o '\${\?VANTRELL_[A-Z_]*' "$instance" | tr -d '${' | sort -u); do
            grep -q "^$variable=" "$root/usr/share/doc/vantrell/examples/segment.env" ||
                fail "segment.env lacks $variable"
        done
    done
    # As shipped (no client address) the service stops at once with a usage error that says why.
    set +e
    message=$("$root/usr/bin/vantrell-cli" netboot --client-address "" --client-range "" 2>&1)
    status=$?
    set -e
    [[ $status -eq 2 && $message == *"--client-address is required"* ]] ||
        fail "unset client address: exit $status, $message"
    echo "the unit passes systemd-analyze verify"
    ;;

lintian)
    deb=$(package_file)
    # Errors fail; warnings and notes are shown for the log.
    status=0
    report=$(lintian --fail-on error --display-info "$deb" 2>&1) || status=$?
    grep -v 'running with root privileges' <<<"$report" || true
    [[ $status -eq 0 ]] || fail "lintian reports errors (exit $status)"
    echo "lintian finds no error"
    ;;

*)
    fail "unknown step $step"
    ;;
esac
