#!/usr/bin/env bash
# Installs the Debian packages Vantrell needs, only those that are missing, so a second run is
# quick. Usage: scripts/install-deps.sh [build|test]   (test adds what the tests need)
set -euo pipefail

build_packages=(cmake g++ make pkg-config qt6-base-dev libsqlite3-dev libssl-dev nlohmann-json3-dev
                libgtest-dev libgmock-dev googletest libbenchmark-dev
                dosfstools mtools syslinux syslinux-common iproute2 libcap2-bin
                help2man dpkg-dev fonts-liberation2 libcpp-httplib-dev python3)
test_packages=(curl tftp-hpa atftp libwrap0 clang libclang-rt-14-dev qemu-system-x86 ovmf xvfb x11-utils openbox xdotool sqlite3 python3
               procps util-linux file e2fsprogs mount lintian systemd man-db
               chromium chromium-driver)

wanted=("${build_packages[@]}")
if [[ "${1:-build}" == "test" ]]; then
    wanted+=("${test_packages[@]}")
fi

missing=()
for package in "${wanted[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
    if [[ "$status" != "install ok installed" ]]; then
        missing+=("$package")
    fi
done

if ((${#missing[@]} == 0)); then
    exit 0
fi
if [[ $(id -u) -ne 0 ]]; then
    echo "These Debian packages are missing: ${missing[*]}" >&2
    echo "Run this script as root (or with sudo) to install them." >&2
    exit 1
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
