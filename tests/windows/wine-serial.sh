#!/usr/bin/env bash
# The serial tunnel of the Windows programs under Wine, as a user meets it: netvia-cli.exe talk
# and modbus, and the window's "Testar comunicação…" reading registers, against devices behind
# simulated modules (netvia-sim running natively on the lab's segments).
#
# Called by scripts/wine-stage.sh inside the lab's PC namespace, after wine-apps.sh installed
# the programs (WINEPREFIX, WINESERVER and the rest exported). Arguments:
#   SETUP.EXE  the installer, run again (wine-apps.sh ends by uninstalling)
#   LAB        the lab's name: the simulators of this test start on its segments 2 and 3
#   SIM        the native netvia-sim
#   CLIPBOARD  clipboard-text.exe, which prints the prefix's clipboard (clipboard-text.cpp)
#   SHOTS      where to leave the screenshots
# Segment 0 (192.168.77.0/24) has the echoing modules of wine-apps.sh, TCP on port 2101 (MAC
# 00:1A:2B:3C:77:01 at 192.168.77.50); this test adds a Modbus RTU slave (unit 1, holding
# register i = 1000 + i) behind a TCP module on segment 2 and an echo behind a UDP module on
# segment 3. Each command sweeps only its module's segment, as a user does on a site with
# thousands of modules (segment 1's 3,000 may still answer).
set -euo pipefail
setup=$1 lab=$2 sim=$3 clipboard=$4 shots=$5

. "$(dirname "${BASH_SOURCE[0]}")/wine-desktop.sh"

programs="$WINEPREFIX/drive_c/Program Files/Netvia"
cli=$programs/netvia-cli.exe
gui=$programs/netvia.exe
echo_mac=00:1A:2B:3C:77:01
modbus_mac=00:1A:2B:3C:78:01 modbus_ip=192.168.78.50
udp_mac=00:1A:2B:3C:79:01

work=$(mktemp -d /tmp/netvia-wine-serial.XXXXXX)
sims=()
cleanup() {
    local pid
    for pid in "${sims[@]}"; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

start_sim() { # SEGMENT NAME SIM-OPTIONS...
    local segment=$1 name=$2
    shift 2
    ip netns exec "$lab-lan$segment" "$sim" "$@" --ready "$work/$name.ready" >/dev/null 2>&1 &
    sims+=($!)
    wait_for 10 test -e "$work/$name.ready" || fail "the $name simulator did not start"
}
"$wine" "$setup" /S >/dev/null 2>&1 || fail "the installer exited with $?"
[ -f "$cli" ] && [ -f "$gui" ] || fail "the installer left no programs"

start_sim 2 modbus --ip "$modbus_ip" --mac "$modbus_mac" --name Modbus --device modbus --port 502
start_sim 3 udp --ip 192.168.79.50 --mac "$udp_mac" --name Eco-UDP --protocol 2 --port 4001

# run NAME ARGS...: netvia-cli.exe with ARGS, stdout in $work/NAME.out (as it came, bytes), stderr
# in $work/NAME.err; the exit status in $status.
run() {
    local name=$1
    shift
    status=0
    "$wine" "$cli" "$@" >"$work/$name.out" 2>"$work/$name.err" </dev/null || status=$?
}
# The file's bytes as hex, to compare what came with what the device sent, byte for byte.
bytes() { od -An -tx1 "$1" | tr -d ' \n'; }
# The output as text: Windows ends printed lines with CR LF.
text() { tr -d '\r' <"$1"; }
said() { echo "exit $status: $(head -c 300 "$work/$1.err")"; }

# --- netvia-cli.exe talk ---------------------------------------------------------------------
# The device's answer is written as the device sent it: its own CR LF is not made CR CR LF.
run tcp talk "$echo_mac" --interface 192.168.77.1 --send ping --eol crlf
check "talk over TCP: the echo answers \"ping\" CR LF, byte for byte ($(said tcp), $(bytes "$work/tcp.out"))" \
    test "$status" -eq 0 -a "$(bytes "$work/tcp.out")" = 70696e670d0a
run udp talk "$udp_mac" --interface 192.168.79.1 --send-hex "01 03 00 00" --hex
check "talk over UDP to a protocol-2 module: the echo answers 01 03 00 00 ($(said udp))" \
    test "$status" -eq 0 -a "$(text "$work/udp.out")" = "01 03 00 00"
run udpjson talk "$udp_mac" --interface 192.168.79.1 --send hello --eol lf --json
outcome=$(json "$work/udpjson.out" 'print(d["outcome"], d["protocol"], d["port"], d["answer"]["hex"])' 2>/dev/null || true)
check "talk --json over UDP: answered by udp port 4001 with 68656C6C6F0A ($outcome)" \
    test "$outcome" = "answered udp 4001 68656C6C6F0A"
run silent talk "$modbus_mac" --interface 192.168.78.1 --send hello --wait 400
check "talk to a device that stays silent: exit 3 and \"No answer within 400 ms.\" ($(said silent))" \
    test "$status" -eq 3 -a "$(text "$work/silent.out")" = "No answer within 400 ms."
# The bridge: stdin's bytes reach the device unchanged (no CR LF made LF, no end at Ctrl+Z)
# and its answers come back unchanged.
status=0
printf 'one\r\ntwo\x1athree\n' >"$work/bridge.in"
cat "$work/bridge.in" | "$wine" "$cli" talk "$echo_mac" --interface 192.168.77.1 \
    >"$work/bridge.out" 2>"$work/bridge.err" || status=$?
check "talk as a bridge passes every byte both ways ($(said bridge), $(bytes "$work/bridge.out"))" \
    test "$status" -eq 0 -a "$(bytes "$work/bridge.out")" = "$(bytes "$work/bridge.in")"

# --- netvia-cli.exe modbus -------------------------------------------------------------------
run holding modbus "$modbus_mac" --interface 192.168.78.1 --read 3:3
check "modbus reads holding registers 3 to 5 ($(said holding): $(text "$work/holding.out" | tr '\n' ' '))" \
    test "$status" -eq 0 -a "$(text "$work/holding.out")" = "$(printf '3: 1003\n4: 1004\n5: 1005')"
run holdingjson modbus "$modbus_mac" --interface 192.168.78.1 --read 10:2 --json
values=$(json "$work/holdingjson.out" 'print(d["outcome"], d["values"])' 2>/dev/null || true)
check "modbus --json: values [1010, 1011] ($values)" test "$values" = "values [1010, 1011]"
run exception modbus "$modbus_mac" --interface 192.168.78.1 --read 99:2
check "modbus past the device's registers: exit 1, \"Exception 02: Illegal data address\" ($(said exception))" \
    test "$status" -eq 1 -a "$(text "$work/exception.out")" = "Exception 02: Illegal data address"
run nobody modbus "$modbus_mac" --interface 192.168.78.1 --unit 9 --read 0 --wait 400
check "modbus to a unit nobody answers to: exit 3 ($(said nobody))" test "$status" -eq 3

# --- "Testar comunicação…" in netvia.exe -----------------------------------------------------
# The dialog opened from the list's menu on the Modbus module (found by the filter), registers
# read with its keys; what it shows is copied out of it with Ctrl+C, as a person would.

# The result line of the dialog, in its client area (below the "Ler registradores" group).
result_line=(30 323)
# Waits up to 20 s until the result line reads as EXPECTED (a Python regular expression).
result_reads() { # DIALOG EXPECTED
    text_reads "$1" "${result_line[@]}" "$work/result.txt" 20 "$2"
}

LANG=pt_BR.UTF-8 LC_ALL=pt_BR.UTF-8 "$wine" "$gui" >"$work/netvia.log" 2>&1 &
gui_pid=$!
main=$(window_of "Quobit - Netvia") || main=""
if [ -z "$main" ]; then
    fail "netvia.exe showed no window"
else
    # The module is listed once the window has swept its segment.
    listed=$(addresses_listed "$main" "$work/list.csv" "$modbus_mac" "['$modbus_ip']")
    check "netvia.exe lists the Modbus module ($listed)" test "$listed" = "['$modbus_ip']"

    click "$main" "${status_bar[@]}"
    xdotool key ctrl+f
    sleep 0.3
    xdotool key ctrl+a
    xdotool type --delay 20 "$modbus_ip"
    xdotool key Return Home shift+F10
    sleep 1 # the menu opens
    xdotool key m # Testar co&municação…
    dialog=$(window_of "Testar comunicação" 20) || dialog=""
    if [ -z "$dialog" ]; then
        import -window root "$shots/failed-commtest.png" 2>/dev/null || true
        fail "\"Testar comunicação…\" from the list's menu opens the dialog"
    else
        pass "\"Testar comunicação…\" from the list's menu opens the dialog"
        # Holding registers 3 to 5 of unit 1: the address and the count typed after their
        # labels' keys, then Ler.
        xdotool key alt+n ctrl+a
        xdotool type --delay 20 3
        xdotool key alt+q ctrl+a
        xdotool type --delay 20 3
        xdotool key alt+l
        check "the dialog reads holding registers 3 to 5 and shows their values" \
            result_reads "$dialog" "3: 1003; 4: 1004; 5: 1005"
        import -window root "$shots/windows-commtest.png" 2>/dev/null || true
        # Past the device's registers: its exception, by name.
        xdotool key alt+n ctrl+a
        xdotool type --delay 20 99
        xdotool key alt+l
        check "the dialog shows the device's exception by name" \
            result_reads "$dialog" "Exceção 02: Illegal data address"
        import -window root "$shots/windows-commtest-exception.png" 2>/dev/null || true
        xdotool key Escape
        wait_for 10 bash -c "! xdotool search --onlyvisible --name 'Testar comunicação' >/dev/null 2>&1" ||
            fail "Esc closes the dialog"
    fi
    "$wine" taskkill /im netvia.exe >/dev/null 2>&1 || true
    wait_for 20 bash -c "! kill -0 $gui_pid 2>/dev/null" || { kill "$gui_pid" 2>/dev/null || true; }
fi

[ "$failures" -eq 0 ] && echo "wine-serial: passed" || echo "wine-serial: $failures failed"
[ "$failures" -eq 0 ]
