#!/usr/bin/env bash
# Builds the benchmarks and runs them inside a new, empty network namespace, printing their
# tables: the pure costs (Google Benchmark), the UI thread's cost per batch, the end-to-end run
# of the main window against 100 to 10,000 simulated modules in a lab network, and the same for
# netvia-cli discover.
#
#   bench/run-bench.sh                   everything
#   bench/run-bench.sh --counts 100,1000 the end-to-end runs for these module counts only
#   bench/run-bench.sh --cli             the command line's end-to-end run only
#   bench/run-bench.sh --apply           provisioning from a plan (netvia-cli apply) only
#   bench/run-bench.sh --ansible         two sites over SSH with the Ansible collection only
#   bench/run-bench.sh --watch           netvia-cli watch over 5,000 modules for a minute only
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${NETVIA_BUILD_DIR:-$root/build}

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
if [ "${1:-}" = --ansible ]; then
    shift
    NETVIA_TARGETS="netvia-cli netvia-sim" bash "$root/scripts/build.sh" >/dev/null
    # shellcheck disable=SC2016
    exec $sudo unshare --net -- bash -c '
        set -euo pipefail
        ip link set lo up
        echo "== Many sites: the Ansible collection over SSH, two sites of simulated modules =="
        exec /usr/bin/python3 "$1/bench/ansible/bench_sites.py" \
            "$2/src/cli/netvia-cli" "$2/tools/sim/netvia-sim" "${@:3}"
    ' netvia-bench "$root" "$build" "$@"
fi

NETVIA_TARGETS="netvia_bench_handling netvia_bench_window netvia_bench_e2e netvia_bench_cli netvia_bench_apply netvia_bench_watch" \
    bash "$root/scripts/build.sh" >/dev/null

# shellcheck disable=SC2016
exec $sudo unshare --net -- bash -c '
    set -euo pipefail
    ip link set lo up
    bench=$1/bench
    shift
    if [ "${1:-}" = --cli ]; then
        shift
        echo "== End to end: netvia-cli discover --json against simulated modules =="
        exec "$bench/netvia_bench_cli" "$@" 2>/dev/null
    fi
    if [ "${1:-}" = --watch ]; then
        shift
        echo "== Watching: netvia-cli watch --interval 1 over simulated modules =="
        exec "$bench/netvia_bench_watch" "$@" 2>/dev/null
    fi
    if [ "${1:-}" = --apply ]; then
        shift
        echo "== End to end: netvia-cli apply re-addressing simulated modules from a plan =="
        exec "$bench/netvia_bench_apply" "$@" 2>/dev/null
    fi
    echo "== Pure costs (Google Benchmark) =="
    "$bench/netvia_bench_handling" --benchmark_min_time=0.3 2>/dev/null
    echo
    echo "== UI thread: a sweep handed to the main window in batches =="
    QT_QPA_PLATFORM=offscreen "$bench/netvia_bench_window" --benchmark_min_time=0.3 2>/dev/null
    echo
    echo "== End to end: the main window against simulated modules =="
    "$bench/netvia_bench_e2e" "$@" 2>/dev/null
    echo
    echo "== End to end: netvia-cli discover --json against simulated modules =="
    "$bench/netvia_bench_cli" "$@" 2>/dev/null
    echo
    echo "== End to end: netvia-cli apply re-addressing simulated modules from a plan =="
    "$bench/netvia_bench_apply" 2>/dev/null
' netvia-bench "$build" "$@"
