#!/usr/bin/env bash
# Prints the path of a Debian x86-64 kernel for the boot test, fetching it once into the cache
# directory given as $1: the newest linux-image-*-amd64 that Debian's linux-image-amd64 depends
# on, downloaded with apt-get and unpacked with dpkg-deb. Later runs reuse the cached kernel.
set -euo pipefail
cache=${1:?usage: fetch-kernel.sh CACHE_DIR}
mkdir -p "$cache"

cached=$(ls "$cache"/boot/vmlinuz-* 2>/dev/null | head -n 1 || true)
if [[ -n "$cached" ]]; then
    echo "$cached"
    exit 0
fi

kernel_package() {
    apt-cache depends linux-image-amd64 2>/dev/null |
        sed -n 's/^ *Depends: \(linux-image-[0-9].*-amd64\)$/\1/p' | head -n 1
}
package=$(kernel_package)
if [[ -z "$package" && $(id -u) -eq 0 ]]; then
    # A fresh machine may not have read the package lists yet.
    apt-get update -qq >&2 || true
    package=$(kernel_package)
fi
if [[ -z "$package" ]]; then
    echo "no linux-image package known to apt (run apt-get update)" >&2
    exit 1
fi
work=$(mktemp -d "$cache/fetch.XXXXXX")
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"  # apt's download user writes there
(cd "$work" && apt-get download -q "$package" >&2)
dpkg-deb --fsys-tarfile "$work"/"$package"_*.deb | tar -x -C "$work" --wildcards './boot/vmlinuz-*'
mkdir -p "$cache/boot"
mv "$work"/boot/vmlinuz-* "$cache/boot/"
ls "$cache"/boot/vmlinuz-* | head -n 1
