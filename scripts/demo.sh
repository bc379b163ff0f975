#!/usr/bin/env bash
# The demo without hardware: a cable made of two network namespaces, a directory of example
# package files, three slow simulated routers on one end and the window on the other. Everything
# goes again when the window closes. Needs root for the namespaces; the window runs as the user
# who called sudo, when there is one.
#   bash scripts/demo.sh BUILD_DIRECTORY
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:?usage: demo.sh BUILD_DIRECTORY}")
if [[ $(id -u) -ne 0 ]]; then
    echo "demo: run as root (sudo bash scripts/start.sh --demo): the cable is made of network namespaces" >&2
    exit 1
fi

tag=$$
pc=vt-demo-pc-$tag
routers=vt-demo-routers-$tag
work=$(mktemp -d /tmp/vantrell-demo.XXXXXX)
sim=
cleanup() {
    if [[ -n $sim ]]; then
        kill "$sim" 2>/dev/null || true
        wait "$sim" 2>/dev/null || true
    fi
    ip netns del "$pc" 2>/dev/null || true
    ip netns del "$routers" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

ip netns add "$pc"
ip netns add "$routers"
ip link add vt-pc0 netns "$pc" type veth peer name vt-r0 netns "$routers"
ip -n "$pc" addr add 192.168.88.10/24 dev vt-pc0
ip -n "$pc" link set vt-pc0 up
ip -n "$pc" link set lo up
ip -n "$routers" addr add 192.168.88.20/24 dev vt-r0
ip -n "$routers" link set vt-r0 up

packages=$work/orvanel-7.15.3
python3 scripts/demo-packages.py "$packages"
mkdir -p "$work/routers" "$work/config" "$work/data" "$work/runtime"
chmod 700 "$work/runtime"
user=${SUDO_USER:-root}
chown -R "$user" "$work"

# Three routers whose disks take their time, so the row can be watched.
ip netns exec "$routers" "$build/tools/router-sim/router-sim" --interface vt-r0 --count 3 \
    --label "demo-{n}" --prepare-ms 3000 --disk-speed 150000 --give-up-ms 600000 \
    --max-seconds 86400 --output "$work/routers" >"$work/router-sim.log" 2>&1 &
sim=$!

# The demo's own settings, not the user's: the routers' subnet and the example packages.
as_user=(env "XDG_CONFIG_HOME=$work/config" "XDG_DATA_HOME=$work/data"
         "XDG_RUNTIME_DIR=$work/runtime" "DISPLAY=${DISPLAY:-}" "XAUTHORITY=${XAUTHORITY:-}")
if [[ $user != root ]]; then
    as_user=(runuser -u "$user" -- "${as_user[@]}")
fi
"${as_user[@]}" "$build/src/cli/vantrell-cli" settings "PXE Client Address" 192.168.88.20 >/dev/null
echo "demo: three simulated routers on $routers; packages in $packages"
cd "$packages"
status=0
ip netns exec "$pc" "${as_user[@]}" "$build/src/app/vantrell" --current-directory || status=$?
exit "$status"
