#!/usr/bin/env bash
# Builds the fuzz targets with libFuzzer, ASan and UBSan (clang) into build-fuzz/ and runs each,
# one after the other, for the given number of seconds.
#
#   scripts/run-fuzzers.sh 600                 every target, ten minutes each
#   scripts/run-fuzzers.sh 60 fuzz_change      one target
#
# Each run starts from the seeds in fuzz/corpus/<target>/ plus what earlier runs kept in
# build-fuzz/corpus/<target>/. Crashing inputs land in build-fuzz/findings/<target>/; copy the
# reproducer of a fixed finding into fuzz/corpus/<target>/ so every build replays it.
# The targets open no sockets; as root they still run in an empty network namespace.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${NETVIA_FUZZ_BUILD_DIR:-$root/build-fuzz}
seconds=${1:?usage: run-fuzzers.sh SECONDS [TARGET...]}
shift
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(fuzz_reply fuzz_change fuzz_text)

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DNETVIA_FUZZING=ON -DNETVIA_BUILD_GUI=OFF -DNETVIA_BUILD_TESTS=OFF \
    -DNETVIA_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target "${targets[@]}"

isolate=()
[ "$(id -u)" -ne 0 ] || isolate=(unshare --net)

declare -A maxlen=([fuzz_reply]=4096 [fuzz_change]=1024 [fuzz_text]=512)
summary="$build/fuzz-summary.txt"
status=0
for target in "${targets[@]}"; do
    corpus="$build/corpus/$target"
    findings="$build/findings/$target"
    log="$build/logs/$target.log"
    mkdir -p "$corpus" "$findings" "$(dirname "$log")"
    echo "== $target: ${seconds}s"
    rc=0
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 \
        "${isolate[@]}" "$build/fuzz/$target" "$corpus" "$root/fuzz/corpus/$target" \
        -max_total_time="$seconds" -max_len="${maxlen[$target]:-4096}" -timeout=10 \
        -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$findings/" \
        >"$log" 2>&1 || rc=$?
    execs=$(grep -m1 'stat::number_of_executed_units' "$log" | awk '{print $2}')
    rate=$(grep -m1 'stat::average_exec_per_sec' "$log" | awk '{print $2}')
    files=$(find "$corpus" -type f | wc -l)
    found=$(find "$findings" -type f | wc -l)
    line="$(date -u +%FT%TZ) $target seconds=$seconds execs=${execs:-?} exec/s=${rate:-?} corpus=$files findings=$found exit=$rc"
    echo "$line" | tee -a "$summary"
    if [ "$rc" -ne 0 ]; then
        status=1
        grep -m5 -E 'ERROR|runtime error|invariant broken|deadly signal' "$log" || true
    fi
done
exit $status
