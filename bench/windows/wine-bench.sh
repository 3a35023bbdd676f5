#!/usr/bin/env bash
# Benchmark of the Windows programs under Wine (scripts/wine-stage.sh bench runs it inside the
# lab's PC namespace, with the prefix's wineserver there): segment 0 (192.168.77.0/24) holds
# 1,000 modules answering 100 us apart, segment 1 (10.77.0.0/16) 3,000 answering in one burst.
# Reports, for netvia-cli.exe discover on each segment and for netvia.exe on both, how many were
# listed, how many lost, and the time. Figures only: nothing here passes or fails on speed.
# Arguments: the installer's folder (the zip is unpacked and run from there), and where to leave
# the window's traces (netvia-trace-*.txt; the installer's folder when not given).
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

# The window, with the program's own trace (netvia --trace): when it was drawn, when its
# "SETUP"s went out and how the list grew. One start warms the prefix (fonts, registry, DLLs);
# then two measured starts. Wine's desktop (explorer.exe) starts with the first program that
# opens a window and ends a moment after the last one, and on this machine it waits 3 to 10 s
# for Wine's RPC service (which never starts: "start_rpcss Failed"), while the program's first
# window waits for the desktop. So the first measured start has the desktop up, as Windows'
# always is (kept up by notepad), and the second starts it again, as the first start after
# Wine's last program ended does.
trace=$work/trace.txt
out=${2:-$package}
start_window() {
    rm -f "$trace"
    launched=$(now_ms)
    LANG=pt_BR.UTF-8 LC_ALL=pt_BR.UTF-8 "$wine" "$folder/netvia.exe" --trace "Z:$trace" \
        >/dev/null 2>&1 &
    gui_pid=$!
    main=$(window_of "Quobit - Netvia")
}
stop_window() {
    "$wine" taskkill /im netvia.exe >/dev/null 2>&1 || true
    wait_for 20 bash -c "! kill -0 $gui_pid 2>/dev/null" || kill "$gui_pid" 2>/dev/null || true
}
# The first trace line's wall clock at which EVENT [with a count of at least N] was written (the
# program writes its lines with Windows' CR LF).
traced() {
    awk -v e="$1" -v n="${2:-0}" '{ sub(/\r$/, "") } $3 == e && ($4 == "" || $4 + 0 >= n) { print $1; exit }' "$trace"
}
# Until the list holds every module and the window has been drawn (under the burst the first
# paint may come after the rows).
wait_complete() {
    for _ in $(seq 300); do
        [ -n "$(traced rows 4000)" ] && [ -n "$(traced shown)" ] && break
        sleep 0.1
    done
}
rel() { [ -n "$2" ] && echo "$(($2 - $1)) ms" || echo never; }
report() { # LABEL
    local shown setup first at3000 at4000 started
    started=$(traced start) shown=$(traced shown) setup=$(traced setup) first=$(traced first-row)
    at3000=$(traced rows 3000) at4000=$(traced rows 4000)
    echo "bench netvia.exe ($1): window drawn $(rel "$launched" "$shown") after launch; main() entered $(rel "$launched" "$started") after launch; first SETUP $(rel "$launched" "$setup") after launch"
    echo "bench netvia.exe ($1): from the first SETUP, first row $(rel "$setup" "$first"), 3,000 rows $(rel "$setup" "$at3000"), all 4,000 $(rel "$setup" "$at4000")"
    echo "bench netvia.exe ($1): the list's growth (ms after the first SETUP, rows):" \
        "$(awk -v s="$setup" '$3 == "rows" { printf "%s%d:%d", sep, $1 - s, $4; sep = " " }' "$trace")"
}
# The prefix's own desktop process, if it runs (other prefixes' are not ours to look at).
desktop_up() {
    local pid
    for pid in $(pgrep -f 'explorer.exe /desktop' || true); do
        tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX" && return 0
    done
    return 1
}
desktop_gone() { ! desktop_up; }

"$wine" notepad >/dev/null 2>&1 &
keeper=$!
start_window
wait_complete
stop_window
start_window
wait_complete
report "warm prefix, Wine's desktop up"
cp "$trace" "$out/netvia-trace-desktop-up.txt" 2>/dev/null || true
stop_window
"$wine" taskkill /im notepad.exe >/dev/null 2>&1 || true
wait "$keeper" 2>/dev/null || true
wait_for 30 desktop_gone || echo "bench: Wine's desktop did not end"
start_window
wait_complete
report "warm prefix, Wine's desktop started again"
cp "$trace" "$out/netvia-trace-desktop-restarted.txt" 2>/dev/null || true
# Which ones were missing, if any, by segment.
export_list "$main" "$work/list.csv" "Exportar lista" || true
listed=$(exported "$work/list.csv" "len(rows)" || echo 0)
few=$(exported "$work/list.csv" "sum(r['mac'].startswith('00:1A:2B:3C:') for r in rows)" || echo 0)
echo "bench netvia.exe: segment 0 $few of 1000 listed, both segments $listed of 4000 ($((4000 - listed)) lost)"
stop_window
