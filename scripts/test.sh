#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test. Netvia broadcasts by design, so the
# whole run happens inside a new, empty network namespace (loopback only); tests that need a
# network build their own namespaces with tools/lab/netvia-lab. Nothing reaches a real link.
#
#   scripts/test.sh                  build + the suite, then the sanitizer, package and Windows
#                                    (Wine) stages
#   NETVIA_QUICK=1 scripts/test.sh   build + the suite only
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${NETVIA_BUILD_DIR:-$root/build}

bash "$root/scripts/build.sh"

# What the later stages need is built here, before the namespace: it may install packages.
deb=""
if [ -z "${NETVIA_QUICK:-}" ]; then
    deb=$(bash "$root/scripts/package.sh")
    bash "$root/scripts/wine-stage.sh" prepare
fi

. "$root/scripts/lib.sh"
# shellcheck disable=SC2016
netvia_root_do env NETVIA_QUICK="${NETVIA_QUICK:-}" unshare --net -- bash -c '
    set -euo pipefail
    ip link set lo up
    cd "$1"
    status=0
    ctest --test-dir "$2" --output-on-failure -j2 --timeout 600 || status=1
    if [ -z "$NETVIA_QUICK" ]; then
        for stage in asan tsan; do
            if [ -x scripts/sanitize-stage.sh ]; then
                scripts/sanitize-stage.sh "$stage" || status=1
            fi
        done
        scripts/check-package.sh "$3" || status=1
        scripts/wine-stage.sh run || status=1
    fi
    exit $status
' netvia-tests "$root" "$build" "$deb"
