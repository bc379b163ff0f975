#!/usr/bin/env bash
# Extracts Debian's tftpd-hpa, atftpd and dnsmasq servers into DEST without installing them
# (tftpd-hpa and atftpd may conflict, and the benchmark needs all three). Usage: fetch-peers.sh DEST
set -euo pipefail
dest=$(realpath -m "${1:?usage: fetch-peers.sh DEST}")
mkdir -p "$dest/debs"
cd "$dest/debs"
for package in tftpd-hpa atftpd dnsmasq-base; do
    if [[ ! -d "$dest/$package" ]]; then
        rm -f "${package}"_*.deb
        apt-get download "$package" >/dev/null 2>&1
        dpkg-deb -x "${package}"_*.deb "$dest/$package"
    fi
done
echo "$dest/tftpd-hpa/usr/sbin/in.tftpd"
echo "$dest/atftpd/usr/sbin/atftpd"
echo "$dest/dnsmasq-base/usr/sbin/dnsmasq"
