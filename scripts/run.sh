#!/usr/bin/env bash
# Installs what is missing, builds and starts Netvia. Netvia broadcasts on every local network as
# soon as its window opens: on a shared or test machine, start it inside a lab namespace instead
# (scripts/demo.sh).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${NETVIA_BUILD_DIR:-$root/build}

NETVIA_TARGETS="netvia" bash "$root/scripts/build.sh"
exec "$build/src/app/netvia" "$@"
