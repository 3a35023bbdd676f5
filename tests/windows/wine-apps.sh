#!/usr/bin/env bash
# The Windows programs under Wine, as a Windows user meets them: the installer, netvia-cli.exe
# against the lab's simulated modules, and netvia.exe driven with real X mouse clicks and keys.
#
# Called by scripts/wine-stage.sh inside the lab's PC namespace, once the prefix's wineserver
# runs there (WINEPREFIX, WINESERVER and the rest exported). Arguments:
#   SETUP.EXE  the installer          NATIVE_CLI  the Linux netvia-cli (not used yet)
#   LOGS       the simulators' logs   SHOTS       where to leave the screenshots
#   NETSH      the stand-in for netsh.exe that records its calls (netsh-recorder.cpp)
# The lab (scripts/wine-stage.sh): segment 0 192.168.77.0/24 with five modules from
# 192.168.77.50 (MAC 00:1A:2B:3C:77:01 on, names Linha-1...), segment 1 10.77.0.0/16 with 3,000
# from 10.77.0.10 (MAC 00:1A:2B:4D:00:01 on).
set -euo pipefail
setup=$1 native_cli=$2 logs=$3 shots=$4 netsh=$5
modules=3005
few_log=$logs/few.log
burst_log=$logs/burst.log

. "$(dirname "${BASH_SOURCE[0]}")/wine-desktop.sh"
# shellcheck source=tests/windows/wine-share.sh
. "$(dirname "${BASH_SOURCE[0]}")/wine-share.sh"

work=$(mktemp -d /tmp/netvia-wine-apps.XXXXXX)
cleanup() {
    rm -rf "$work"
}
trap cleanup EXIT

# --- the installer ---------------------------------------------------------------------------
programs="$WINEPREFIX/drive_c/Program Files/Netvia"
menu="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Netvia"
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Netvia'
# The firewall rules: netsh.exe of the prefix is the stand-in, which records the argument vector
# of each call (loaded instead of Wine's own netsh).
cp "$netsh" "$WINEPREFIX/drive_c/windows/system32/netsh.exe"
export NETVIA_NETSH_RECORD='C:\netsh-calls.txt'
netsh_calls=$WINEPREFIX/drive_c/netsh-calls.txt
with_netsh=(env WINEDLLOVERRIDES="$WINEDLLOVERRIDES;netsh.exe=n")
# netsh_called FILE EXPECTED...: the recorded calls, each an argument vector after netsh's own
# path (which must be System32's), are exactly EXPECTED, one a call, arguments separated by "|".
netsh_called() {
    /usr/bin/python3 - "$@" <<'PY'
import os, sys
lines = open(sys.argv[1], encoding="utf-8").readlines() if os.path.exists(sys.argv[1]) else []
calls = [line.rstrip("\n").split("\x1f") for line in lines]
expected = [e.split("|") for e in sys.argv[2:]]
ok = all(c[1].lower() == r"c:\windows\system32\netsh.exe" for c in calls)
got = [c[2:] for c in calls]
if not ok or got != expected:
    for c in calls:
        print("  called:", c[1:], file=sys.stderr)
    sys.exit(1)
PY
}
rule_calls() { # delete|add|... for both programs
    local program name
    for program in netvia netvia-cli; do
        name="name=Netvia ($program)"
        echo "advfirewall|firewall|delete|rule|$name"
        [ "$1" = install ] || continue
        echo "advfirewall|firewall|add|rule|$name|dir=in|action=allow|protocol=UDP|localport=2106|program=C:\\Program Files\\Netvia\\$program.exe|enable=yes|profile=any"
    done
}

t=$(now_ms)
"${with_netsh[@]}" "$wine" "$setup" /S >"$work/setup.log" 2>&1 || fail "the installer exited with $?"
echo "wine-apps: silent install in $(ms_since "$t") ms"
for file in netvia.exe netvia-cli.exe Uninstall.exe Qt6Core.dll Qt6Gui.dll Qt6Widgets.dll \
    platforms/qwindows.dll styles/qwindowsvistastyle.dll libstdc++-6.dll libgcc_s_seh-1.dll \
    libwinpthread-1.dll translations/qtbase_pt_BR.qm; do
    [ -f "$programs/$file" ] || fail "installed: $file is missing"
done
check "the Start menu has the shortcut Netvia" test -f "$menu/Netvia.lnk"
check "the Start menu's uninstaller is \"Desinstalar o Netvia\"" \
    test -f "$menu/Desinstalar o Netvia.lnk" -a ! -e "$menu/Uninstall.lnk"
# The libraries' licences beside the programs, in the installation and in the zip.
notices=$programs/THIRD-PARTY-NOTICES.txt
has_notices() {
    grep -q "GNU LESSER GENERAL PUBLIC LICENSE" "$1" && grep -q "GNU GENERAL PUBLIC LICENSE" "$1" &&
        grep -q "GCC RUNTIME LIBRARY EXCEPTION" "$1" && grep -q "winpthreads" "$1" &&
        grep -Eq "apt-get source qt6-base=6\.[0-9.]+\+" "$1" && grep -q "Niels Lohmann" "$1"
}
check "THIRD-PARTY-NOTICES.txt holds the licences of Qt, the GCC and MinGW-w64 runtimes, winpthreads and Qt's exact source" \
    has_notices "$notices"
check "LICENSE.txt is Netvia's own licence" grep -q "Quobit Tecnologia Exemplo Ltda. Todos os direitos reservados" "$programs/LICENSE.txt"
check "the zip holds THIRD-PARTY-NOTICES.txt too" \
    bash -c "unzip -l '${setup%-setup.exe}.zip' | grep -q '/THIRD-PARTY-NOTICES.txt\$'"
mapfile -t expected < <(rule_calls install)
check "the installer makes an inbound UDP 2106 rule per program (netsh's exact arguments)" \
    netsh_called "$netsh_calls" "${expected[@]}"
rm -f "$netsh_calls"
"$wine" reg query "$uninstall_key" >"$work/uninstall.reg" 2>/dev/null || true
tr -d '\r' <"$work/uninstall.reg" >"$work/uninstall.txt"
registered() {
    grep -q "DisplayName.*Netvia" "$1" && grep -q "DisplayVersion.*[0-9]" "$1" &&
        grep -q "Publisher.*Quobit" "$1" && grep -q 'DisplayIcon.*netvia.exe' "$1" &&
        grep -Eq 'EstimatedSize +REG_DWORD +0x[0-9a-f]{3,}' "$1" # a size in KB, at least 256
}
check "Add/Remove Programs lists Netvia with its version, publisher, icon and size" \
    registered "$work/uninstall.txt"
cli=$programs/netvia-cli.exe
gui=$programs/netvia.exe

# --- netvia-cli.exe --------------------------------------------------------------------------
t=$(now_ms)
status=0
"$wine" "$cli" discover --json --quiet 1500 --timeout 30000 >"$work/discover.json" 2>"$work/discover.err" || status=$?
elapsed=$(ms_since "$t")
count=$(json "$work/discover.json" 'print(len({m["mac"] for m in d["modules"]}))' 2>/dev/null || echo 0)
check "netvia-cli.exe discover --json lists every module of both segments ($count of $modules, exit $status)" \
    test "$status" -eq 0 -a "$count" -eq "$modules"
echo "wine-apps: bench netvia-cli.exe discover: $count of $modules listed, $((modules - count)) lost, $elapsed ms"

# A change is confirmed by sweeps; the command sweeps only the segment of the module, as a user
# does on a site with thousands of modules (Wine takes each datagram through its server).
status=0
"$wine" "$cli" set 00:1A:2B:3C:77:02 --name Wine-2 --interface 192.168.77.1 --json >"$work/set.json" 2>"$work/set.err" || status=$?
outcome=$(json "$work/set.json" 'print(d.get("outcome",""))' 2>/dev/null || true)
check "netvia-cli.exe set is confirmed (exit $status, $outcome)" test "$status" -eq 0 -a "$outcome" = confirmed
status=0
"$wine" "$cli" set 00:1A:2B:3C:77:99 --name Nobody --interface 192.168.77.1 --timeout 1500 >/dev/null 2>&1 || status=$?
check "netvia-cli.exe set to a MAC nobody has: exit 1 ($status)" test "$status" -eq 1
status=0
"$wine" "$cli" set 00:1A:2B:3C:77:03 --port 70000 >/dev/null 2>&1 || status=$?
check "netvia-cli.exe set with a refused value: exit 2 ($status)" test "$status" -eq 2

# Words typed in cmd arrive as UTF-16: an accented name is taken and reaches the module as
# Windows-1252 (the module's log shows the CHANGE's bytes: "Forno " E7 E3 "o").
status=0
LANG=pt_BR.UTF-8 LC_ALL=pt_BR.UTF-8 "$wine" "$cli" set 00:1A:2B:3C:77:05 --name "Forno ção" \
    --interface 192.168.77.1 >"$work/accent.out" 2>"$work/accent.err" || status=$?
check "netvia-cli.exe set --name \"Forno ção\" is confirmed (exit $status: $(head -c 200 "$work/accent.err"))" \
    test "$status" -eq 0
check "the name reaches the module in Windows-1252" grep -q "466F726E6F20E7E36F" "$few_log"
# On a console (a terminal under Wine) the accents are shown as typed, and the escape sequences
# reach the console only once it interprets them (no literal "[K" shown). script runs the line
# with $SHELL, which a bare system leaves unset (then sh, which cannot read printf's $'' quotes).
SHELL=/bin/bash script -qfec "$(printf '%q ' env LANG=pt_BR.UTF-8 LC_ALL=pt_BR.UTF-8 "$wine" "$cli" set \
    00:1A:2B:3C:77:05 --name "Forno çãozzz" --dry-run)" "$work/console.txt" >/dev/null 2>&1 || true
check "the console shows \"Forno çãozzz\" as typed" grep -q "Forno çãozzz" "$work/console.txt"
check "the console shows no mis-decoded accents" bash -c "! grep -q 'Ã' '$work/console.txt'"

# Port 2106 held by a first run: the others go through it (wine-share.sh).
share_commands "$cli"

# --- netvia.exe ------------------------------------------------------------------------------
# Driven from outside with real X clicks and keys; the list is read back through its own export
# (Ctrl+S, the path typed into the save dialog).

# The module the window changes and restarts, on the small segment, and the "CHANGE" a port of
# 4001 makes for it as the Linux netvia-cli computes it (before netvia.exe holds the port).
target_mac=00:1A:2B:3C:77:04 target_ip=192.168.77.53 new_port=4001
"$native_cli" set "$target_mac" --port "$new_port" --interface 192.168.77.1 --dry-run --json \
    >"$work/dry.json" 2>"$work/dry.err" || true
change_hex=$(json "$work/dry.json" 'print(d["change"])' 2>/dev/null || true)
[ ${#change_hex} -eq 90 ] || fail "netvia-cli computed no CHANGE for $target_mac: $(cat "$work/dry.err")"
reset_hex=$(printf RESET | od -An -tx1 | tr -d ' \n' | tr a-f A-F)

t=$(now_ms)
# Windows' display language follows the locale Wine starts the program in.
LANG=pt_BR.UTF-8 LC_ALL=pt_BR.UTF-8 "$wine" "$gui" >"$work/netvia.log" 2>&1 &
gui_pid=$!
main=$(window_of "Quobit - Netvia") || main=""
if [ -z "$main" ]; then
    fail "netvia.exe showed no window"
else
    echo "wine-apps: netvia.exe window after $(ms_since "$t") ms"
    listed=0
    for _ in 1 2 3 4 5 6 7 8 9 10; do
        export_list "$main" "$work/list.csv" "Exportar lista" || continue # keys pressed while Wine is busy may be lost
        listed=$(exported "$work/list.csv" "len(rows)")
        [ "$listed" -ge "$modules" ] && break
    done
    echo "wine-apps: bench netvia.exe: $listed of $modules listed, $((modules - listed)) lost, $(ms_since "$t") ms from start to the export that had them all"
    check "netvia.exe lists every module ($listed of $modules)" test "$listed" -eq "$modules"
    import -window root "$shots/windows-main.png" 2>/dev/null || true

    # A change typed into the dialog: the filter (Ctrl+F) finds the module, Home selects it,
    # Enter opens the dialog; a click into the port, the new port typed, a click on Configurar.
    # The 3,000 modules are stopped first: the window confirms a change within 3 s, and under
    # Wine the sweeps that confirm it take longer than that while 3,000 modules answer each.
    pkill -f -- "$burst_log" 2>/dev/null || true
    click "$main" "${status_bar[@]}"
    xdotool key ctrl+f
    sleep 0.3
    xdotool type --delay 20 "$target_ip"
    xdotool key Return Home Return
    dialog=$(window_of "Configuração do dispositivo" 20) || dialog=""
    if [ -z "$dialog" ]; then
        import -window root "$shots/failed-dialog.png" 2>/dev/null || true
        fail "Enter on the filtered list opens the dialog"
    else
        click "$dialog" 227 190 # the port
        xdotool key End BackSpace BackSpace BackSpace BackSpace BackSpace
        xdotool type --delay 20 "$new_port"
        import -window root "$shots/windows-dialog.png" 2>/dev/null || true
        click "$dialog" 117 253 # Configurar
        check "the change typed into the dialog reaches the module with the 45 bytes netvia-cli computes" \
            wait_for 30 grep -q " 255.255.255.255 $change_hex\$" "$few_log"
        # Confirmed: the window sweeps until the module answers with its new port and says so
        # in the status bar; the list it rebuilt shows the port.
        port=""
        for _ in 1 2 3 4 5; do
            export_list "$main" "$work/after.csv" "Exportar lista" || continue
            port=$(exported "$work/after.csv" "[r['serverPort'] for r in rows if r['mac'] == '$target_mac'] or ['none']")
            [ "$port" = "['$new_port']" ] && break
        done
        check "after the change the list shows the module's new port ($port)" test "$port" = "['$new_port']"
        # An answer with other values, or none, would have opened a warning box ("Netvia").
        if xdotool search --onlyvisible --name "^Netvia\$" >/dev/null 2>&1; then
            fail "the change is confirmed: a warning box is open"
        else
            pass "the change is confirmed (no warning box)"
        fi
        import -window root "$shots/windows-confirmed.png" 2>/dev/null || true

        # Reset from the list's menu (Shift+F10, R) on the module, found again by the filter.
        click "$main" "${status_bar[@]}"
        xdotool key ctrl+f
        sleep 0.3
        xdotool key ctrl+a
        xdotool type --delay 20 "$target_ip"
        xdotool key Return Home shift+F10
        sleep 1 # the menu opens
        import -window root "$shots/windows-list-menu.png" 2>/dev/null || true
        xdotool key r
        check "Reiniciar from the list's menu sends RESET to $target_ip" \
            wait_for 60 grep -q " $target_ip $reset_hex\$" "$few_log"
        import -window root "$shots/windows-reset.png" 2>/dev/null || true
    fi

    # Closed as a person closes it (taskkill without /f asks the window to close), it keeps
    # where it was left in the registry.
    "$wine" taskkill /im netvia.exe >/dev/null 2>&1 || true
    wait_for 20 bash -c "! kill -0 $gui_pid 2>/dev/null" || { kill "$gui_pid" 2>/dev/null || true; }
    if "$wine" reg query 'HKCU\Software\Quobit\netvia\ui' /v window >/dev/null 2>&1; then
        pass "netvia.exe keeps its window's place in the registry"
    else
        fail "netvia.exe keeps its window's place in the registry"
    fi
fi

# English when the Windows UI language is English.
LC_ALL=en_US.UTF-8 LANG=en_US.UTF-8 "$wine" "$gui" >/dev/null 2>&1 &
gui_pid=$!
main=$(window_of "Quobit - Netvia") || main=""
if [ -n "$main" ]; then
    english=""
    for _ in 1 2 3 4 5 6; do
        export_list "$main" "$work/list-en.csv" "Export list" && { english=1; break; }
    done
    check "the window is in English when Windows' language is English" test -n "$english"
    import -window root "$shots/windows-main-en.png" 2>/dev/null || true
else
    fail "netvia.exe did not start in English"
fi
"$wine" taskkill /im netvia.exe >/dev/null 2>&1 || true
wait_for 20 bash -c "! kill -0 $gui_pid 2>/dev/null" || { kill "$gui_pid" 2>/dev/null || true; }

# Side by side with netvia.exe (wine-share.sh).
share_window "$gui" "$cli"

# --- the uninstaller -------------------------------------------------------------------------
"${with_netsh[@]}" "$wine" "$programs/Uninstall.exe" /S >/dev/null 2>&1 || fail "the uninstaller exited with $?"
# The uninstaller copies itself away and finishes from there.
wait_for 60 bash -c "[ ! -e '$programs' ]" || true
mapfile -t expected < <(rule_calls uninstall)
check "the uninstaller removes both rules (netsh's exact arguments)" \
    netsh_called "$netsh_calls" "${expected[@]}"
check "uninstall removes the programs' folder" test ! -e "$programs"
check "uninstall removes the Start menu's folder" test ! -e "$menu"
if "$wine" reg query 'HKLM\Software\Quobit Tecnologia Exemplo Ltda.' >/dev/null 2>&1; then
    fail "uninstall leaves the publisher's key in HKLM\\Software"
else
    pass "uninstall leaves no publisher's key in HKLM\\Software"
fi
if "$wine" reg query "$uninstall_key" >/dev/null 2>&1; then
    fail "uninstall leaves the Add/Remove Programs entry"
else
    pass "uninstall removes the Add/Remove Programs entry"
fi

[ "$failures" -eq 0 ] && echo "wine-apps: passed" || echo "wine-apps: $failures failed"
[ "$failures" -eq 0 ]
