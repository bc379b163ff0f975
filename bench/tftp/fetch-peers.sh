#!/usr/bin/env bash
# Extracts Debian's tftpd-hpa and atftpd servers into DEST without installing them (the two
# packages conflict, and the benchmark needs both). Usage: fetch-peers.sh DEST
set -euo pipefail
dest=$(realpath -m "${1:?usage: fetch-peers.sh DEST}")
mkdir -p "$dest/debs"
cd "$dest/debs"
for package in tftpd-hpa atftpd; do
    if [[ ! -d "$dest/$package" ]]; then
        rm -f "${package}"_*.deb
        apt-get download "$package" >/dev/null 2>&1
        dpkg-deb -x "${package}"_*.deb "$dest/$package"
    fi
done
echo "$dest/tftpd-hpa/usr/sbin/in.tftpd"
echo "$dest/atftpd/usr/sbin/atftpd"
