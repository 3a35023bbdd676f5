#!/usr/bin/env bash
# The serial bridge against the common by-hand one: 1,000 Modbus RTU polls through
# `netvia-cli tty` and through `socat pty,raw,echo=0 tcp:...` to the same simulated Modbus slave
# (median and p99 round trip, and their ratio), then the throughput of an echoed transfer through
# `netvia-cli tty` against the line's limit (baud/10 bytes a second). Runs in a lab network.
#
#   bench/serial/run.sh [--baud N] [--polls N] [--bytes N]     (defaults 57600, 1000, 1048576)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${NETVIA_BUILD_DIR:-$root/build}
baud=57600 polls=1000 bytes=1048576
while [ $# -gt 0 ]; do
    case $1 in
        --baud) baud=$2; shift 2 ;;
        --polls) polls=$2; shift 2 ;;
        --bytes) bytes=$2; shift 2 ;;
        *) echo "usage: $0 [--baud N] [--polls N] [--bytes N]" >&2; exit 2 ;;
    esac
done
NETVIA_TARGETS="netvia-cli netvia-sim" bash "$root/scripts/build.sh" >/dev/null

# shellcheck disable=SC2016
inner='
set -euo pipefail
cli=$1 poll=$2 baud=$3 polls=$4 bytes=$5
dir=$(mktemp -d)
trap "kill \$(jobs -p) 2>/dev/null; wait; rm -rf $dir" EXIT
wait_link() { for _ in $(seq 200); do [ -L "$1" ] && return; sleep 0.05; done; echo "no $1" >&2; exit 1; }

"$cli" tty 192.168.10.50 --port 2101 --link "$dir/netvia" >/dev/null 2>"$dir/tty.err" &
wait_link "$dir/netvia"
socat "pty,link=$dir/socat,raw,echo=0" tcp:192.168.10.50:2101 &
wait_link "$dir/socat"
# Once each first, so neither pays for a first connection in the figures.
/usr/bin/python3 "$poll" polls "$dir/netvia" "$baud" 5 >/dev/null
/usr/bin/python3 "$poll" polls "$dir/socat" "$baud" 5 >/dev/null
read -r nm n99 < <(/usr/bin/python3 "$poll" polls "$dir/netvia" "$baud" "$polls")
read -r sm s99 < <(/usr/bin/python3 "$poll" polls "$dir/socat" "$baud" "$polls")
echo "== $polls Modbus RTU polls at $baud baud (one register; 15 bytes on the line each) =="
printf "%-22s %10s %10s\n" "" "median ms" "p99 ms"
printf "%-22s %10s %10s\n" "netvia-cli tty" "$nm" "$n99"
printf "%-22s %10s %10s\n" "socat pty tcp:" "$sm" "$s99"
awk -v a="$nm" -v b="$sm" -v c="$n99" -v d="$s99" "BEGIN { printf \"ratio tty/socat: median %.3f, p99 %.3f\n\", a / b, c / d }"
' 
inner_echo='
set -euo pipefail
cli=$1 poll=$2 baud=$3 bytes=$4
dir=$(mktemp -d)
trap "kill \$(jobs -p) 2>/dev/null; wait; rm -rf $dir" EXIT
"$cli" tty 192.168.10.51 --port 2101 --link "$dir/echo" >/dev/null 2>"$dir/tty.err" &
for _ in $(seq 200); do [ -L "$dir/echo" ] && break; sleep 0.05; done
rate=$(/usr/bin/python3 "$poll" echo "$dir/echo" "$baud" "$bytes")
echo "== $bytes bytes echoed through netvia-cli tty at $baud baud =="
awk -v r="$rate" -v l="$baud" "BEGIN { printf \"%.1f B/s, the line allows %.1f B/s: %.1f%%\n\", r, l / 10, 1000 * r / l }"
'
sim="$build/tools/sim/netvia-sim"
NETVIA_SIM=$sim "$root/tools/lab/netvia-lab" run --pc 192.168.10.1/24 \
    --sim 0 "--ip 192.168.10.50 --device modbus --baud $baud" \
    -- bash -c "$inner" bench "$build/src/cli/netvia-cli" "$root/bench/serial/poll.py" "$baud" "$polls" "$bytes"
NETVIA_SIM=$sim "$root/tools/lab/netvia-lab" run --pc 192.168.10.1/24 \
    --sim 0 "--ip 192.168.10.51 --device echo --baud $baud --mac 00:1A:2B:00:00:51" \
    -- bash -c "$inner_echo" bench "$build/src/cli/netvia-cli" "$root/bench/serial/poll.py" "$baud" "$bytes"
