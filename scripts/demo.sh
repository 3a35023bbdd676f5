#!/usr/bin/env bash
# Installs what is missing, builds, and starts Netvia inside a private lab network with simulated
# modules on two LAN segments, so it can be tried without hardware and without sending anything on
# a real network. Needs root (network namespaces); asks through sudo when not root.
#
#   scripts/demo.sh            the lab below, Netvia in its PC namespace; closing Netvia ends it
#
# The PC has 192.168.10.1/24 (segment 0) and 10.20.0.1/16 (segment 1). Segment 0 holds five
# modules on the PC's network (two of them at one address, shown in red) and one on another
# network (shown with the red cross); segment 1 holds three UDP modules.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${NETVIA_BUILD_DIR:-$root/build}

NETVIA_TARGETS="netvia netvia-sim" bash "$root/scripts/build.sh"

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo --preserve-env=DISPLAY,XAUTHORITY,WAYLAND_DISPLAY,XDG_RUNTIME_DIR,QT_QPA_PLATFORM,LANG,LANGUAGE,LC_ALL,LC_MESSAGES)
exec "${sudo[@]}" env NETVIA_SIM="$build/tools/sim/netvia-sim" "$root/tools/lab/netvia-lab" run \
    --pc 192.168.10.1/24 --pc 10.20.0.1/16 \
    --sim 0 "--ip 192.168.10.50 --count 4 --mac 00:1A:2B:3C:4D:01 --name Linha-%n --gateway 192.168.10.1" \
    --sim 0 "--ip 172.16.0.20 --mask 255.255.0.0 --mac 00:1A:2B:3C:4E:10 --name Portaria --baud 19200 --firmware 120" \
    --sim 0 "--ip 192.168.10.52 --mac 00:1A:2B:3C:4E:20 --name Reserva --gateway 192.168.10.1" \
    --sim 1 "--ip 10.20.0.30 --mask 255.255.0.0 --count 3 --mac 00:1A:2B:3C:4F:01 --name Sala-%n --protocol 2 --baud 57600 --gateway 10.20.0.1" \
    -- "$build/src/app/netvia" "$@"
