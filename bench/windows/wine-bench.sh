#!/usr/bin/env bash
# Benchmark of the Windows programs under Wine (scripts/wine-stage.sh bench runs it inside the
# lab's PC namespace, with the prefix's wineserver there): segment 0 (192.168.77.0/24) holds
# 1,000 modules answering 100 us apart, segment 1 (10.77.0.0/16) 3,000 answering in one burst.
# Reports, for netvia-cli.exe discover on each segment and for netvia.exe on both, how many were
# listed, how many lost, and the time. Figures only: nothing here passes or fails on speed.
# Arguments: the installer's folder (the zip is unpacked and run from there), the logs folder.
set -euo pipefail
package=$1
. "$(dirname "${BASH_SOURCE[0]}")/../../tests/windows/wine-desktop.sh"

work=$(mktemp -d /tmp/netvia-wine-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
unzip -q "$(ls "$package"/Netvia-*-win64.zip | head -n1)" -d "$work/app"
folder=$(dirname "$(find "$work/app" -name netvia.exe | head -n1)")

for case in "10.77.0.1 3000" "192.168.77.1 1000"; do
    read -r card expected <<<"$case"
    t=$(now_ms)
    "$wine" "$folder/netvia-cli.exe" discover --json --interface "$card" --quiet 1500 \
        --timeout 60000 >"$work/d.json" 2>/dev/null || true
    ms=$(ms_since "$t")
    n=$(json "$work/d.json" 'print(len({m["mac"] for m in d["modules"]}))' 2>/dev/null || echo 0)
    echo "bench netvia-cli.exe discover --interface $card: $n of $expected listed, $((expected - n)) lost, $ms ms (1.5 s of it the quiet window)"
done

# The window: one start to warm the prefix (fonts, registry, DLLs), then the measured one, with
# the program's own trace (netvia --trace): when it was drawn, when its "SETUP"s went out and how
# the list grew.
trace=$work/trace.txt
start_window() {
    rm -f "$trace"
    launched=$(now_ms)
    LANG=pt_BR.UTF-8 LC_ALL=pt_BR.UTF-8 "$wine" "$folder/netvia.exe" --trace "Z:$trace" \
        >/dev/null 2>&1 &
    main=$(window_of "Quobit - Netvia")
}
# The first trace line's wall clock at which EVENT [with a count of at least N] was written.
traced() {
    awk -v e="$1" -v n="${2:-0}" '$3 == e && ($4 == "" || $4 + 0 >= n) { print $1; exit }' "$trace"
}
start_window
for _ in $(seq 100); do [ -n "$(traced rows 4000)" ] && break; sleep 0.1; done
"$wine" taskkill /im netvia.exe >/dev/null 2>&1 || true
sleep 1
start_window
for _ in $(seq 300); do [ -n "$(traced rows 4000)" ] && break; sleep 0.1; done
shown=$(traced shown) setup=$(traced setup) first=$(traced first-row)
at3000=$(traced rows 3000) at4000=$(traced rows 4000)
rel() { [ -n "$2" ] && echo "$(($2 - $1)) ms" || echo never; }
echo "bench netvia.exe (warm prefix): window drawn $(rel "$launched" "$shown") after launch; first SETUP $(rel "$launched" "$setup") after launch"
echo "bench netvia.exe: from the first SETUP, first row $(rel "$setup" "$first"), 3,000 rows $(rel "$setup" "$at3000"), all 4,000 $(rel "$setup" "$at4000")"
echo "bench netvia.exe: the list's growth (ms after the first SETUP, rows):" \
    "$(awk -v s="$setup" '$3 == "rows" { printf "%s%d:%d", sep, $1 - s, $4; sep = " " }' "$trace")"
# Which ones were missing, if any, by segment.
export_list "$main" "$work/list.csv" "Exportar lista" || true
listed=$(exported "$work/list.csv" "len(rows)" || echo 0)
few=$(exported "$work/list.csv" "sum(r['mac'].startswith('00:1A:2B:3C:') for r in rows)" || echo 0)
echo "bench netvia.exe: segment 0 $few of 1000 listed, both segments $listed of 4000 ($((4000 - listed)) lost)"
"$wine" taskkill /im netvia.exe >/dev/null 2>&1 || true
cp "$trace" "${2:-$work}/netvia-trace.txt" 2>/dev/null || true
