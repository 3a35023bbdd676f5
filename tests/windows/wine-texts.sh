#!/usr/bin/env bash
# The system's own error texts in the Portuguese window under Wine: a real failure whose reason
# Windows words with accents, read back from the window as a person would copy it.
#
# The socket layer hands the window the system's wide texts converted to UTF-8; read in the local
# code page (Windows-1252 here) "Conexão" would show as "ConexÃ£o". Of the socket failures the
# window meets, a refused TCP connection is the one Wine words with accents in Portuguese
# ("Conexão recusada", error 10061): Wine has no text for a taken UDP port (10048), an
# unreachable network (10051) or host (10065), and "Acesso negado" (10013) has no accent.
#
# Called by scripts/wine-stage.sh inside the lab's PC namespace, once the prefix's wineserver
# runs there (WINEPREFIX, WINESERVER and the rest exported). Arguments:
#   SETUP.EXE  the installer (the programs are installed again: wine-apps.sh ends by removing them)
#   LAB        the lab's name: this test's simulator starts on its segment 3
#   SIM        the native netvia-sim
#   CLIPBOARD  clipboard-text.exe, which prints the prefix's clipboard (clipboard-text.cpp)
#   SHOTS      where to leave the screenshots
# Segment 3 (192.168.79.0/24, the lab has 192.168.79.50) gets one TCP module that answers the
# discovery but has nothing behind its server port, so a connection there is refused.
set -euo pipefail
setup=$1 lab=$2 sim=$3 clipboard=$4 shots=$5

. "$(dirname "${BASH_SOURCE[0]}")/wine-desktop.sh"

gui="$WINEPREFIX/drive_c/Program Files/Netvia/netvia.exe"
module_mac=00:1A:2B:3C:79:0A module_ip=192.168.79.50 module_port=4002

work=$(mktemp -d /tmp/netvia-wine-texts.XXXXXX)
sim_pid=""
cleanup() {
    [ -z "$sim_pid" ] || kill "$sim_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

"$wine" "$setup" /S >/dev/null 2>&1 || fail "the installer exited with $?"
[ -f "$gui" ] || fail "the installer left no netvia.exe"
ip netns exec "$lab-lan3" "$sim" --ip "$module_ip" --mac "$module_mac" --name Recusa \
    --protocol 1 --port "$module_port" --device none --ready "$work/sim.ready" >/dev/null 2>&1 &
sim_pid=$!
wait_for 10 test -e "$work/sim.ready" || fail "the simulator did not start"

# The connection's state, the first line of "Testar comunicação…", in the dialog's client area.
state_line=(40 16)
# Waits up to 30 s until the state line reads as EXPECTED (a Python regular expression): the
# link tries again and again, so the line also says it is connecting for a moment each time.
state_reads() { # DIALOG EXPECTED
    text_reads "$1" "${state_line[@]}" "$work/state.txt" 30 "$2"
}

LANG=pt_BR.UTF-8 LC_ALL=pt_BR.UTF-8 "$wine" "$gui" >"$work/netvia.log" 2>&1 &
gui_pid=$!
main=$(window_of "Quobit - Netvia") || main=""
if [ -z "$main" ]; then
    fail "netvia.exe showed no window"
else
    listed=$(addresses_listed "$main" "$work/list.csv" "$module_mac" "['$module_ip']")
    check "netvia.exe lists the module with nothing behind its port ($listed)" \
        test "$listed" = "['$module_ip']"

    # "Testar comunicação…" from the list's menu on the module, found by the filter.
    click "$main" "${status_bar[@]}"
    xdotool key ctrl+f
    sleep 0.3
    xdotool key ctrl+a
    xdotool type --delay 20 "$module_ip"
    xdotool key Return Home shift+F10
    sleep 1 # the menu opens
    xdotool key m # Testar co&municação…
    dialog=$(window_of "Testar comunicação" 20) || dialog=""
    if [ -z "$dialog" ]; then
        import -window root "$shots/failed-commtest-refused.png" 2>/dev/null || true
        fail "\"Testar comunicação…\" from the list's menu opens the dialog"
    else
        # Wine's Portuguese text for error 10061, shown as written: no "Ã£" in place of "ã"; the
        # retry's delay after it in the window's own words.
        check "the refused connection's reason reads as Windows words it: \"Conexão recusada\"" \
            state_reads "$dialog" 'Desconectado \(Conexão recusada; nova tentativa em [0-9]+ ms\)'
        import -window root "$shots/windows-commtest-refused.png" 2>/dev/null || true
        xdotool key Escape
    fi
    "$wine" taskkill /im netvia.exe >/dev/null 2>&1 || true
    wait_for 20 bash -c "! kill -0 $gui_pid 2>/dev/null" || { kill "$gui_pid" 2>/dev/null || true; }
fi

[ "$failures" -eq 0 ] && echo "wine-texts: passed" || echo "wine-texts: $failures failed"
[ "$failures" -eq 0 ]
