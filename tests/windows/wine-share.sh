# shellcheck shell=bash disable=SC2154 # wine, work, few_log, modules, shots: wine-apps.sh's
# Programs side by side on one PC under Wine: while one Netvia program holds UDP port 2106, the
# others of the user go through it (its named pipe) and work as if they held the port; when it
# ends the next one takes the port over. Sourced by wine-apps.sh (which defines wine, work,
# few_log, modules and the checks of wine-desktop.sh); run in the lab's PC namespace.
#
# The lab: five modules on 192.168.77.0/24 from 192.168.77.50 (MACs 00:1A:2B:3C:77:01...), and,
# while share_commands runs, 3,000 more on 10.77.0.0/16.

# The Linux process of a Windows program started in the background with "$wine" (its pid), gone.
share_end() {
    kill "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
}

# A line of the watch's NDJSON (its stdout in $1) with this event for this MAC (and field).
share_watched() { # FILE EVENT MAC [FIELD]
    /usr/bin/python3 - "$@" <<'PY'
import json, sys
path, kind, mac = sys.argv[1:4]
field = sys.argv[4] if len(sys.argv) > 4 else None
for line in open(path, encoding="utf-8", errors="replace"):
    try:
        event = json.loads(line)
    except ValueError:
        continue
    if event.get("event") == kind and event.get("mac") == mac and (
            field is None or field in event.get("fields", [])):
        sys.exit(0)
sys.exit(1)
PY
}

# netvia-cli.exe set MAC --name NAME on the small segment; succeeds when confirmed, and leaves
# what it said in share_said.
share_said=""
share_set() { # CLI MAC NAME TAG
    local status=0 outcome
    "$wine" "$1" set "$2" --name "$3" --interface 192.168.77.1 --json >"$work/$4.json" \
        2>"$work/$4.err" || status=$?
    outcome=$(json "$work/$4.json" 'print(d.get("outcome",""))' 2>/dev/null || true)
    share_said="exit $status, $outcome: $(head -c 300 "$work/$4.err")"
    [ "$status" -eq 0 ] && [ "$outcome" = confirmed ]
}

# netvia-cli.exe watch holds the port; set, reset and discover from other processes go through
# it; the watch sees the change; killed, the next watch takes the port over and serves the rest.
share_commands() { # CLI
    local cli=$1 status outcome count first second
    local target=00:1A:2B:3C:77:01 other=00:1A:2B:3C:77:03 target_ip=192.168.77.50
    "$wine" "$cli" watch --json --interval 1 --interface 192.168.77.1 \
        >"$work/watch1.out" 2>"$work/watch1.err" &
    first=$!
    if ! wait_for 60 share_watched "$work/watch1.out" appeared "$target"; then
        fail "netvia-cli.exe watch lists the modules ($(head -c 300 "$work/watch1.err"))"
        share_end "$first"
        return
    fi

    local what="while watch holds the port, netvia-cli.exe set from another process is confirmed"
    if share_set "$cli" "$target" Lado share-set; then pass "$what"; else fail "$what ($share_said)"; fi
    check "the watch sees the change set made" \
        wait_for 30 share_watched "$work/watch1.out" changed "$target" name

    local lines_before reset_hex
    reset_hex=$(printf RESET | od -An -tx1 | tr -d ' \n' | tr a-f A-F)
    lines_before=$(wc -l <"$few_log")
    status=0
    "$wine" "$cli" reset "$target" --wait --json >"$work/share-reset.json" \
        2>"$work/share-reset.err" || status=$?
    outcome=$(json "$work/share-reset.json" 'print(d.get("outcome",""))' 2>/dev/null || true)
    check "netvia-cli.exe reset from another process: the module is back (exit $status, $outcome: $(head -c 300 "$work/share-reset.err"))" \
        test "$status" -eq 0 -a "$outcome" = back
    check "the RESET left from port 2106" \
        bash -c "tail -n +$((lines_before + 1)) '$few_log' | grep -q ' 192.168.77.1:2106 $target_ip $reset_hex\$'"

    # --expect: the quiet window counts only once every module is listed, so a reply that the
    # relay brings late is waited for; one lost is not asked for again, and fails the check.
    local t
    t=$(now_ms)
    status=0
    "$wine" "$cli" discover --json --expect "$modules" --quiet 1500 --timeout 30000 \
        >"$work/share-discover.json" 2>"$work/share-discover.err" || status=$?
    count=$(json "$work/share-discover.json" 'print(len({m["mac"] for m in d["modules"]}))' 2>/dev/null || echo 0)
    echo "wine-apps: bench netvia-cli.exe discover through the watch: $count of $modules listed, $((modules - count)) lost, $(ms_since "$t") ms"
    check "netvia-cli.exe discover from another process lists every module of both segments ($count of $modules, exit $status: $(head -c 300 "$work/share-discover.err"))" \
        test "$status" -eq 0 -a "$count" -eq "$modules"
    check "the watch held the port all along" kill -0 "$first"

    # A second watch goes through the first; the first is killed (nothing tidied up), and the
    # second holds the port and serves a set from a third process.
    "$wine" "$cli" watch --json --interval 1 --interface 192.168.77.1 \
        >"$work/watch2.out" 2>"$work/watch2.err" &
    second=$!
    check "a second netvia-cli.exe watch lists the modules" \
        wait_for 60 share_watched "$work/watch2.out" appeared "$target"
    kill -9 "$first" 2>/dev/null || true
    wait "$first" 2>/dev/null || true
    what="the holder killed, a set is confirmed through the watch that took the port over"
    if share_set "$cli" "$other" Depois share-set2; then pass "$what"; else fail "$what ($share_said)"; fi
    check "the watch that took the port over sees that change" \
        wait_for 30 share_watched "$work/watch2.out" changed "$other" name
    check "the second watch is still running" kill -0 "$second"
    share_end "$second"
    "$wine" taskkill /f /im netvia-cli.exe >/dev/null 2>&1 || true
}

share_two_windows() {
    [ "$(xdotool search --onlyvisible --name "^Quobit - Netvia" 2>/dev/null | wc -l)" -ge 2 ]
}

# With netvia.exe open, netvia-cli.exe goes through it, and a second netvia.exe opens beside the
# first (no "already open" message).
share_window() { # GUI CLI
    local gui=$1 cli=$2 first second status count
    LANG=pt_BR.UTF-8 LC_ALL=pt_BR.UTF-8 "$wine" "$gui" >"$work/share-gui1.log" 2>&1 &
    first=$!
    if ! window_of "Quobit - Netvia" >/dev/null; then
        fail "netvia.exe showed no window"
        share_end "$first"
        return
    fi
    status=0
    "$wine" "$cli" discover --json --interface 192.168.77.1 --expect 5 --timeout 30000 \
        >"$work/share-gui-discover.json" 2>"$work/share-gui-discover.err" || status=$?
    count=$(json "$work/share-gui-discover.json" 'print(len({m["mac"] for m in d["modules"]}))' 2>/dev/null || echo 0)
    check "with netvia.exe open, netvia-cli.exe discover lists the modules ($count of 5, exit $status: $(head -c 300 "$work/share-gui-discover.err"))" \
        test "$status" -eq 0 -a "$count" -eq 5

    LANG=pt_BR.UTF-8 LC_ALL=pt_BR.UTF-8 "$wine" "$gui" >"$work/share-gui2.log" 2>&1 &
    second=$!
    check "a second netvia.exe opens its window beside the first" wait_for 60 share_two_windows
    # The message box would be titled "Netvia".
    if xdotool search --onlyvisible --name "^Netvia\$" >/dev/null 2>&1; then
        fail "the second netvia.exe says Netvia is already open"
    else
        pass "the second netvia.exe does not say Netvia is already open"
    fi
    import -window root "$shots/windows-side-by-side.png" 2>/dev/null || true
    check "the second netvia.exe keeps running" kill -0 "$second"
    "$wine" taskkill /im netvia.exe >/dev/null 2>&1 || true
    wait_for 20 bash -c "! kill -0 $first 2>/dev/null && ! kill -0 $second 2>/dev/null" || true
    share_end "$first"
    share_end "$second"
    "$wine" taskkill /f /im netvia.exe >/dev/null 2>&1 || true
}
