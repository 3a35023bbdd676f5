#!/usr/bin/env bash
# One sanitizer stage of the test run (scripts/test.sh calls both, already inside a private
# network namespace; run by hand, the tests themselves refuse to run outside one).
#
#   scripts/sanitize-stage.sh asan   the whole suite, clang ASan + UBSan, into build-asan/
#   scripts/sanitize-stage.sh tsan   the listener-to-UI handoff tests, clang TSan, into build-tsan/
#
# Every finding stops the program that made it (-fno-sanitize-recover), so it fails its test.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
stage=${1:?usage: sanitize-stage.sh asan|tsan}
jobs=${NETVIA_JOBS:-$(nproc)}

# The tests whose threads meet: the endpoint's listener handing datagrams over to the thread
# that owns the table. The window's own handoff goes through Qt, whose Debian build is not
# instrumented: TSan cannot see Qt's locks and reports races inside Qt (its image scaling
# threads, for one), so the core tests carry this stage.
tsan_tests='^discovery_(endpoint.*|lab_sweep|hostile)$'

configure() { # build-dir sanitizers extra-cmake-args...
    local dir=$1 sanitize=$2
    shift 2
    CC=clang CXX=clang++ cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DNETVIA_SANITIZE="$sanitize" -DNETVIA_BUILD_BENCH=OFF "$@" >/dev/null
}

start=$(date +%s)
case "$stage" in
asan)
    build=${NETVIA_ASAN_BUILD_DIR:-$root/build-asan}
    configure "$build" address,undefined
    cmake --build "$build" -j"$jobs" >/dev/null
    export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1
    export LSAN_OPTIONS=suppressions=$root/scripts/sanitizers/lsan.supp:print_suppressions=0
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    # The listener-failure cases make the wait fail by lowering the process's descriptor limit
    # to 2; UBSan's vptr check then cannot open the pipe it probes memory with and reports every
    # virtual call as on an invalid object. They run in the plain suite.
    export GTEST_FILTER='-Engine.AListenerWhoseWaitFailsIsToldToTheOwnerWithTheSystemsCode:Watch.AListenerThatFailsEndsItWithStatusThree'
    status=0
    ctest --test-dir "$build" --output-on-failure -j"$jobs" --timeout 900 || status=1
    ;;
tsan)
    build=${NETVIA_TSAN_BUILD_DIR:-$root/build-tsan}
    configure "$build" thread
    # Only those tests and the simulator they start.
    mapfile -t targets < <(ctest --test-dir "$build" -N -R "$tsan_tests" | sed -n 's/^ *Test *#[0-9]*: //p')
    cmake --build "$build" -j"$jobs" --target netvia-sim "${targets[@]}" >/dev/null
    export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
    status=0
    ctest --test-dir "$build" --output-on-failure -j"$jobs" --timeout 900 -R "$tsan_tests" \
        --no-tests=error || status=1
    ;;
*)
    echo "unknown stage: $stage (asan or tsan)" >&2
    exit 2
    ;;
esac
echo "sanitizer stage $stage: $(( $(date +%s) - start )) s, $([ $status -eq 0 ] && echo passed || echo FAILED)"
exit $status
