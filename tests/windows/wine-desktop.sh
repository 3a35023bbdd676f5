# What the Windows programs' tests and benchmarks share: checks, waits, and driving netvia.exe on
# an X display with xdotool as a person does (clicks at places of its fixed layout, keys). Sourced.

wine=${wine:-/usr/lib/wine/wine64}
failures=0
pass() { echo "${0##*/}: ok   $*"; }
fail() { echo "${0##*/}: FAIL $*"; failures=$((failures + 1)); }
check() { # check DESCRIPTION COMMAND...
    local what=$1
    shift
    if "$@"; then pass "$what"; else fail "$what"; fi
}
ms_since() { echo $(($(date +%s%N) / 1000000 - $1)); }
now_ms() { echo $(($(date +%s%N) / 1000000)); }
# Waits up to $1 seconds for the command to succeed, polling what the programs leave behind.
wait_for() {
    local limit=$1
    shift
    local end=$(($(date +%s) + limit))
    until "$@"; do
        [ "$(date +%s)" -lt "$end" ] || return 1
        sleep 0.2
    done
}
json() { /usr/bin/python3 -c "import json,sys; d=json.load(open(sys.argv[1])); $2" "$1"; }

winpath() { echo "Z:${1//\//\\}"; }

# A virtual X display for the windows, managed by openbox as a desktop's would be (Wine hands
# the keys to a dialog only where a window manager gives it the focus); started before the
# prefix's first program (scripts/wine-stage.sh), as Wine's desktop keeps the display it started
# on. openbox runs with a home of its own, so no user's configuration counts.
xvfb_pid=""
wm_pid=""
wm_home=""
start_display() {
    local display=:$((50 + RANDOM % 200))
    Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb_pid=$!
    export DISPLAY=$display
    wait_for 20 xdotool getdisplaygeometry >/dev/null 2>&1 || fail "Xvfb did not start"
    wm_home=$(mktemp -d /tmp/netvia-openbox.XXXXXX)
    HOME=$wm_home XDG_CONFIG_HOME=$wm_home/.config openbox --sm-disable >/dev/null 2>&1 &
    wm_pid=$!
    # A window manager announces itself on the root window once it manages the display.
    wait_for 20 bash -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"' ||
        fail "openbox did not start"
}
stop_display() {
    [ -z "$wm_pid" ] || kill "$wm_pid" 2>/dev/null || true
    [ -z "$wm_home" ] || rm -rf "$wm_home"
    [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
}

# Where a click gives the main window the focus without changing anything (its status bar).
status_bar=(150 370)

# The first visible window of that title, once there is one (a search can fail while Wine makes
# and removes windows: it is asked again).
window_of() {
    local limit=${2:-60} found=""
    local end=$(($(date +%s) + limit))
    while [ -z "$found" ] && [ "$(date +%s)" -lt "$end" ]; do
        found=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n1 || true)
        [ -n "$found" ] || sleep 0.2
    done
    [ -n "$found" ] && echo "$found"
}
# A click gives a window the keyboard focus, as a person's would; the X focus is set on the
# window the click is meant for first. Places are in the window's own client area: xdotool
# reports where that lies on the screen, under the window manager's frame.
click() { # WINDOW X Y
    xdotool windowfocus "$1" 2>/dev/null || true
    xdotool mousemove --window "$1" --sync "$2" "$3" click 1
}
export_list() { # WINDOW FILE: Ctrl+S, the file's path typed into the save dialog, Enter
    rm -f "$2"
    click "$1" "${status_bar[@]}" # a click gives the window the keyboard focus
    xdotool key ctrl+s
    local chooser
    chooser=$(window_of "$3" 10) || {
        [ -z "${shots:-}" ] || import -window root "$shots/failed-export.png" 2>/dev/null || true
        return 1
    }
    sleep 0.5 # the name field takes the focus once the dialog has drawn
    xdotool key End shift+Home # the name field holds the proposed name, selected or not
    xdotool type --delay 20 "$(winpath "$2")"
    xdotool key Return
    wait_for 30 test -s "$2"
}
# The addresses the window lists for MAC (as a Python list: "['192.168.79.50']"), exported from
# WINDOW into FILE up to eight times, a second apart, until they are EXPECTED; the last reading.
addresses_listed() { # WINDOW FILE MAC EXPECTED
    local listed=""
    for _ in 1 2 3 4 5 6 7 8; do
        export_list "$1" "$2" "Exportar lista" >&2 || continue
        listed=$(exported "$2" "[r['ip'] for r in rows if r['mac'] == '$3']")
        [ "$listed" = "$4" ] && break
        sleep 1
    done
    echo "$listed"
}
# Waits up to SECONDS until the text at X Y of WINDOW reads as EXPECTED (a Python regular
# expression), copied out as a person would: a click into it, Ctrl+A, Ctrl+C, and the clipboard
# read into FILE by clipboard-text.exe ($clipboard). FILE keeps the last text read.
text_reads() { # WINDOW X Y FILE SECONDS EXPECTED
    local end=$(($(date +%s) + $5))
    while [ "$(date +%s)" -lt "$end" ]; do
        rm -f "$4"
        click "$1" "$2" "$3"
        xdotool key ctrl+a ctrl+c
        sleep 0.3
        if "$wine" "$clipboard" "$(winpath "$4")" >/dev/null 2>&1 && test -s "$4" &&
            /usr/bin/python3 -c 'import re,sys; sys.exit(not re.fullmatch(sys.argv[2], open(sys.argv[1], encoding="utf-8").read()))' \
                "$4" "$6"; then
            return 0
        fi
        sleep 0.5
    done
    echo "  the text reads: $(cat "$4" 2>/dev/null)"
    return 1
}
# Evaluates a Python expression over the rows of an exported list (its separator is ";" in
# Portuguese, "," in English): exported FILE 'len(rows)'.
exported() {
    /usr/bin/python3 -c 'import csv,sys
f = open(sys.argv[1], encoding="utf-8-sig")
head = f.readline()
f.seek(0)
rows = list(csv.DictReader(f, delimiter=";" if ";" in head else ","))
# The Portuguese window heads its columns with their captions: read them by their keys.
keys = {"Endereço de Rede": "ip", "Mascara de Sub-Rede": "mask", "Gateway Padrão": "gateway",
        "Nome do módulo": "name", "Porta de Rede": "serverPort", "Baud Rate": "baudRate",
        "Protocolo": "protocol", "MAC": "mac", "Firmware": "firmware",
        "Nome em hexadecimal": "nameHex", "Nome do protocolo": "protocolName",
        "Na rede do PC": "onPcNetwork", "Placa de rede": "interface", "MAC duplicado": "duplicate"}
rows = [{keys.get(k, k): v for k, v in r.items()} for r in rows]
for r in rows:
    r["mac"] = r["mac"].replace(".", ":").replace("-", ":").upper()
print(eval(sys.argv[2]))' "$1" "$2"
}

