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

t=$(now_ms)
LANG=pt_BR.UTF-8 LC_ALL=pt_BR.UTF-8 "$wine" "$folder/netvia.exe" >/dev/null 2>&1 &
main=$(window_of "Quobit - Netvia")
echo "bench netvia.exe: window after $(ms_since "$t") ms"
few_at="" all_at="" listed=0 few=0
for _ in $(seq 40); do
    export_list "$main" "$work/list.csv" "Exportar lista" || continue
    listed=$(exported "$work/list.csv" "len(rows)")
    # By MAC: the 1,000 addresses from 192.168.77.50 run past the /24.
    few=$(exported "$work/list.csv" "sum(r['mac'].startswith('00:1A:2B:3C:') for r in rows)")
    [ -z "$few_at" ] && [ "$few" -ge 1000 ] && few_at=$(ms_since "$t")
    [ "$listed" -ge 4000 ] && { all_at=$(ms_since "$t"); break; }
done
echo "bench netvia.exe: segment 0 $few of 1000 listed ($((1000 - few)) lost) by ${few_at:-never} ms; both segments $listed of 4000 ($((4000 - listed)) lost) by ${all_at:-never} ms from start (the time of the first export that held them)"
"$wine" taskkill /im netvia.exe >/dev/null 2>&1 || true
