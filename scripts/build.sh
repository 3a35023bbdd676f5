#!/usr/bin/env bash
# Installs what is missing and builds Netvia into build/ (or $NETVIA_BUILD_DIR): everything, or
# only the targets named in $NETVIA_TARGETS.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${NETVIA_BUILD_DIR:-$root/build}

bash "$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
# shellcheck disable=SC2086
cmake --build "$build" -j"$(nproc)" ${NETVIA_TARGETS:+--target $NETVIA_TARGETS}
