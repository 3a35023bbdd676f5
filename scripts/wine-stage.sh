#!/usr/bin/env bash
# The Windows stage: the core and its socket tests built for 64-bit Windows with MinGW-w64 and
# run under Wine, inside a lab of network namespaces, against netvia-sim running natively on
# the lab's segments.
#
#   scripts/wine-stage.sh            prepare, then run inside a network namespace of its own
#   scripts/wine-stage.sh deps       only install what the stage needs (packages, locales)
#   scripts/wine-stage.sh prepare    deps, then build GoogleTest and the tests for Windows
#                                    into build-wine/ (or $NETVIA_WINE_BUILD_DIR), the native
#                                    simulator, and the programs and installer for Windows
#   scripts/wine-stage.sh run        the lab and the tests; needs root and a private network
#                                    namespace (scripts/test.sh calls it inside its own)
#   scripts/wine-stage.sh bench      the Windows programs' benchmark (bench/windows), in a lab
#                                    of its own; after prepare
#
# A wineserver owns the sockets of every Wine program of its prefix, in whatever namespace the
# program runs. So every run takes a fresh prefix, starts that prefix's wineserver inside the
# lab's PC namespace before any Windows program, and refuses to go on (exit 3) unless the PC
# namespace has no default route and only loopback and veth links, and the wineserver runs in
# that same namespace. At the end the wineserver is stopped and the prefix removed.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
self=$root/scripts/wine-stage.sh
wbuild=${NETVIA_WINE_BUILD_DIR:-$root/build-wine}
build=${NETVIA_BUILD_DIR:-$root/build}
sim=$build/tools/sim/netvia-sim
exe=$wbuild/win/tests/windows/windows_lab.exe
netsh_recorder=$wbuild/win/tests/windows/netsh.exe
clipboard_text=$wbuild/win/tests/windows/clipboard-text.exe
# The programs for Windows and their installer (scripts/package-windows.sh).
wpackage=${NETVIA_WINDOWS_BUILD_DIR:-$root/build-windows}
native_cli=$build/src/cli/netvia-cli
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver64
cxx=x86_64-w64-mingw32-g++-posix

# The lab: the few modules on segment 0 (where the PC's route for 255.255.255.255 goes), the
# burst on segment 1.
few_pc=192.168.77.1/24
few_first=192.168.77.50
few_count=5
# The benchmark (scripts/wine-stage.sh bench) puts 1,000 modules on segment 0.
[ -n "${NETVIA_WINE_BENCH:-}" ] && few_count=1000
few_sim=(--ip "$few_first" --count "$few_count" --mac 00:1A:2B:3C:77:01 --name Linha-%n)
burst_pc=10.77.0.1/16
burst_count=3000
burst_sim=(--ip 10.77.0.10 --mask 255.255.0.0 --count "$burst_count" --mac 00:1A:2B:4D:00:01 --burst)
# Segments 2 and 3 stay empty until the serial tunnel's test (wine-serial.sh) starts a Modbus
# device behind a TCP module on the first and an echo behind a UDP module on the second.
serial_pcs=(192.168.78.1/24 192.168.79.1/24)
serial_modules=(192.168.78.50 192.168.79.50)

server_pid=""
server_tmp=""

. "$root/scripts/lib.sh"

die() { echo "wine-stage: $*" >&2; exit 3; }
seconds_since() { echo $(( $(date +%s) - $1 )); }

# The stage's Debian packages (those of the Windows programs' build too) and the two locales
# Wine is tried in. Decided by what is used: a minimal Debian has localedef (libc-bin) but not the
# character maps and locale sources it reads (locales).
deps() {
    local t
    t=$(date +%s)
    # The cross compiler, GoogleTest's sources and Wine; the programs' icon resource is made
    # with rsvg-convert and icotool even where the window is not built; the virtual display,
    # its window manager, xdotool, xprop and import drive the window; python3 reads what the
    # programs write; ip checks the lab's namespace; the benchmark unzips the portable folder.
    local packages=(wine wine64 g++-mingw-w64-x86-64-posix cmake googletest icoutils librsvg2-bin
        xvfb xdotool openbox x11-utils imagemagick fonts-wine python3 iproute2 procps unzip)
    local locale charmap=/usr/share/i18n/charmaps/UTF-8.gz
    [ -f "$charmap" ] && [ -f /usr/share/i18n/locales/pt_BR ] && [ -f /usr/share/i18n/locales/en_US ] ||
        packages+=(locales)
    netvia_install "${packages[@]}"
    bash "$root/scripts/package-windows.sh" --deps
    # Wine takes Windows' display language from the locale: the window is tried in Portuguese
    # and in English, so both must exist.
    for locale in pt_BR en_US; do
        locale -a | grep -qx "$locale.utf8" && continue
        [ -f "$charmap" ] && [ -f "/usr/share/i18n/locales/$locale" ] ||
            die "no $charmap or /usr/share/i18n/locales/$locale although locales is installed"
        netvia_root_do localedef -i "$locale" -c -f UTF-8 "$locale.UTF-8"
    done
    echo "wine-stage: packages and locales ready in $(seconds_since "$t") s"
}

prepare() {
    deps
    local t
    local generator=()
    command -v ninja >/dev/null && generator=(-G Ninja)
    local gtest=$wbuild/googletest
    if [ ! -f "$gtest/lib/cmake/GTest/GTestConfig.cmake" ]; then
        t=$(date +%s)
        cmake -S /usr/src/googletest -B "$wbuild/googletest-build" "${generator[@]}" \
            -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DCMAKE_BUILD_TYPE=Release \
            -DBUILD_GMOCK=OFF -DBUILD_SHARED_LIBS=OFF -DCMAKE_INSTALL_PREFIX="$gtest" >/dev/null
        cmake --build "$wbuild/googletest-build" -j"$(nproc)" >/dev/null
        cmake --install "$wbuild/googletest-build" >/dev/null
        echo "wine-stage: GoogleTest for Windows built in $(seconds_since "$t") s"
    fi

    t=$(date +%s)
    cmake -S "$root" -B "$wbuild/win" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DGTest_DIR="$gtest/lib/cmake/GTest" \
        -DNETVIA_BUILD_GUI=OFF -DNETVIA_BUILD_BENCH=OFF -DNETVIA_BUILD_TESTS=ON >/dev/null
    cmake --build "$wbuild/win" --target windows_lab netsh-recorder clipboard-text -j"$(nproc)"
    [ -x "$sim" ] && [ -x "$native_cli" ] || NETVIA_TARGETS="netvia-sim netvia-cli" bash "$root/scripts/build.sh"
    echo "wine-stage: Windows tests built in $(seconds_since "$t") s"

    # netvia.exe, netvia-cli.exe, the zip and the installer (Qt for Windows first, when its
    # cache is missing).
    t=$(date +%s)
    NETVIA_WINDOWS_BUILD_DIR=$wpackage bash "$root/scripts/package-windows.sh" >/dev/null
    echo "wine-stage: Windows programs and installer built in $(seconds_since "$t") s"
}

# Fails closed unless this process's network namespace is a private one of the lab's kind: not
# the machine's own, no default route, only loopback and veth links.
require_lab_namespace() {
    local init
    init=$(readlink /proc/1/ns/net 2>/dev/null || true) # unreadable in some containers
    [ -z "$init" ] || [ "$(readlink /proc/self/ns/net)" != "$init" ] \
        || die "refusing to run: this is the machine's own network namespace"
    if [ -n "$(ip -4 route show default)" ] || [ -n "$(ip -6 route show default 2>/dev/null)" ]; then
        die "refusing to run: the namespace has a default route"
    fi
    local line name
    while read -r line; do
        name=$(awk -F': ' '{print $2}' <<<"$line")
        name=${name%%@*}
        [ "$name" = lo ] && continue
        grep -q ' veth ' <<<"$line" || die "refusing to run: link $name is not a veth"
    done < <(ip -d -o link show)
}

# Runs in the lab's PC namespace: a fresh prefix, its wineserver started here and checked, then
# the Windows tests. Arguments: the folder of the simulators' logs, the lab's name.
in_pc() {
    local logs=$1 lab_name=$2
    require_lab_namespace

    WINEPREFIX=$(mktemp -d /tmp/netvia-wine.XXXXXX)
    export WINEPREFIX WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    export WINESERVER=$wineserver
    unset DISPLAY WAYLAND_DISPLAY
    # The windows' virtual display, before the prefix's first program: Wine's desktop (and so
    # every window of the prefix) takes the display it finds when the prefix starts.
    # shellcheck source=tests/windows/wine-desktop.sh
    . "$root/tests/windows/wine-desktop.sh"
    start_display
    # shellcheck disable=SC2064
    trap "stop_wineserver; stop_display; rm -rf '$WINEPREFIX'" EXIT

    # The wineserver of this prefix, in the foreground so its process is ours to check, and
    # persistent so the programs below share it. It works from a folder named after the
    # prefix's device and inode (server-DEV-INO) inside a temporary folder whose name it writes
    # into the prefix (the file "wineserver"), and listens on the socket there: that is where
    # the prefix's programs connect.
    local t
    t=$(date +%s)
    "$wineserver" --foreground --persistent &
    server_pid=$!
    local dev ino expected folder=""
    read -r dev ino < <(stat -c '%d %i' "$WINEPREFIX")
    expected=$(printf 'server-%x-%x' "$dev" "$ino")
    for _ in $(seq 200); do
        kill -0 "$server_pid" 2>/dev/null || die "the wineserver of $WINEPREFIX did not start"
        folder=$(readlink "/proc/$server_pid/cwd" || true)
        [ "$(basename "$folder")" = "$expected" ] && [ -S "$folder/socket" ] \
            && [ -f "$WINEPREFIX/wineserver" ] && break
        sleep 0.05
    done
    if [ "$(basename "$folder")" != "$expected" ] || [ ! -S "$folder/socket" ]; then
        die "the wineserver of $WINEPREFIX did not start"
    fi
    server_tmp=$(dirname "$folder")
    [ "$(basename "$server_tmp")" = "$(cat "$WINEPREFIX/wineserver")" ] \
        || die "refusing to run: process $server_pid is not the wineserver of $WINEPREFIX"
    [ "$(readlink "/proc/$server_pid/ns/net")" = "$(readlink /proc/self/ns/net)" ] \
        || die "refusing to run: the wineserver of $WINEPREFIX runs in another network namespace"

    "$wine" wineboot --init >/dev/null 2>&1 || die "wineboot could not set up $WINEPREFIX"
    # Text smoothed as Windows does by default (ClearType, RGB), not Wine's grey smoothing, under
    # which a capital I of regular Tahoma vanishes.
    local desktop='HKCU\Control Panel\Desktop'
    "$wine" reg add "$desktop" /v FontSmoothing /t REG_SZ /d 2 /f >/dev/null 2>&1 &&
        "$wine" reg add "$desktop" /v FontSmoothingType /t REG_DWORD /d 2 /f >/dev/null 2>&1 &&
        "$wine" reg add "$desktop" /v FontSmoothingOrientation /t REG_DWORD /d 1 /f >/dev/null 2>&1 ||
        die "could not set ClearType in $WINEPREFIX"
    echo "wine-stage: prefix and wineserver ready in $(seconds_since "$t") s"

    if [ -n "${NETVIA_WINE_BENCH:-}" ]; then
        bash "$root/bench/windows/wine-bench.sh" "$wpackage"
        return
    fi

    t=$(date +%s)
    local status=0
    # NETVIA_WINE_APPS_ONLY=1: only the programs as a user meets them (while working on those);
    # NETVIA_WINE_SERIAL_ONLY=1 only their serial tunnel, NETVIA_WINE_INSTALLER_ONLY=1 only the
    # installer's options, NETVIA_WINE_TEXTS_ONLY=1 only the system's texts in the window.
    local serial_only=${NETVIA_WINE_SERIAL_ONLY:-} installer_only=${NETVIA_WINE_INSTALLER_ONLY:-}
    local texts_only=${NETVIA_WINE_TEXTS_ONLY:-}
    if [ -z "${NETVIA_WINE_APPS_ONLY:-}$serial_only$installer_only$texts_only" ]; then
        "$wine" "$exe" --gtest_color=no \
            --modules-pc="$few_pc" --modules-first="$few_first" --modules-count="$few_count" \
            --modules-log="Z:$logs/few.log" \
            --burst-pc="$burst_pc" --burst-count="$burst_count" \
            --burst-log="Z:$logs/burst.log" --burst-sent-log="Z:$logs/burst.sent" \
            "${serial_pcs[@]/#/--quiet-pc=}" || status=$?
        echo "wine-stage: Windows tests ran in $(seconds_since "$t") s"
    fi

    # NETVIA_WINE_LAB_ONLY=1: only the tests above (GTEST_FILTER picks among them).
    [ -z "${NETVIA_WINE_LAB_ONLY:-}" ] || return $status

    # The programs for Windows as a user meets them: installer, command line, window.
    t=$(date +%s)
    local setup
    setup=$(ls "$wpackage"/Netvia-*-win64-setup.exe | head -n1)
    mkdir -p "$wpackage/screenshots"
    if [ -z "$serial_only$installer_only$texts_only" ]; then
        bash "$root/tests/windows/wine-apps.sh" "$setup" "$native_cli" "$logs" \
            "$wpackage/screenshots" "$netsh_recorder" || status=1
        echo "wine-stage: Windows programs tested in $(seconds_since "$t") s"
    fi
    if [ -z "$serial_only$texts_only" ]; then
        t=$(date +%s)
        bash "$root/tests/windows/wine-installer.sh" "$setup" "$wpackage/screenshots" || status=1
        echo "wine-stage: installer's options tested in $(seconds_since "$t") s"
    fi
    if [ -z "$installer_only$texts_only" ]; then
        t=$(date +%s)
        bash "$root/tests/windows/wine-serial.sh" "$setup" "$lab_name" "$sim" "$clipboard_text" \
            "$wpackage/screenshots" || status=1
        echo "wine-stage: serial tunnel tested in $(seconds_since "$t") s"
    fi
    # After the serial tunnel's test, whose simulators on segment 3 are gone by then.
    if [ -z "$serial_only$installer_only" ]; then
        t=$(date +%s)
        bash "$root/tests/windows/wine-texts.sh" "$setup" "$lab_name" "$sim" "$clipboard_text" \
            "$wpackage/screenshots" || status=1
        echo "wine-stage: the system's texts tested in $(seconds_since "$t") s"
    fi
    return $status
}

stop_wineserver() {
    [ -n "${server_pid:-}" ] || return 0
    "$wineserver" -k >/dev/null 2>&1 || kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
    # The server's temporary folder, once it is gone.
    case $server_tmp in
    /tmp/wine-*) rm -rf "$server_tmp" ;;
    esac
}

# Builds the lab, starts the simulators on its segments and runs in_pc in its PC namespace.
run() {
    [ "$(id -u)" -eq 0 ] || die "run needs root (network namespaces)"
    [ -x "$exe" ] || die "no $exe: run scripts/wine-stage.sh prepare first"
    [ -x "$sim" ] || die "no simulator at $sim: run scripts/wine-stage.sh prepare first"
    [ -f "$netsh_recorder" ] || die "no $netsh_recorder: run scripts/wine-stage.sh prepare first"
    [ -n "${NETVIA_WINE_LAB_ONLY:-}" ] || [ -f "$clipboard_text" ] ||
        die "no $clipboard_text: run scripts/wine-stage.sh prepare first"
    [ -n "${NETVIA_WINE_LAB_ONLY:-}" ] || ls "$wpackage"/Netvia-*-win64-setup.exe >/dev/null 2>&1 ||
        die "no installer in $wpackage: run scripts/wine-stage.sh prepare first"
    local lab=$root/tools/lab/netvia-lab name logs
    name="nvwine$$x$RANDOM"
    logs=$(mktemp -d "/tmp/$name.XXXX")
    # shellcheck disable=SC2064
    trap "'$lab' down '$name'; rm -rf '$logs'" EXIT
    "$lab" up "$name" "$few_pc" "$burst_pc" "${serial_pcs[@]}"
    # The small segment's modules have their addresses, so that what is sent to one module
    # alone (a "RESET") reaches it.
    "$lab" modules "$name" 0 "$few_first" "$few_count" >/dev/null
    "$lab" modules "$name" 2 "${serial_modules[0]}" 1 >/dev/null
    "$lab" modules "$name" 3 "${serial_modules[1]}" 1 >/dev/null
    "$lab" exec "$name" 0 "$sim" "${few_sim[@]}" --log "$logs/few.log" --ready "$logs/few.ready" &
    "$lab" exec "$name" 1 "$sim" "${burst_sim[@]}" --log "$logs/burst.log" \
        --sent-log "$logs/burst.sent" --ready "$logs/burst.ready" &
    for ready in few burst; do
        for _ in $(seq 100); do [ -e "$logs/$ready.ready" ] && break; sleep 0.05; done
        [ -e "$logs/$ready.ready" ] || die "the $ready simulator did not start"
    done
    touch "$logs/burst.sent"
    local status=0
    ip netns exec "$name-pc" bash "$self" in-pc "$logs" "$name" || status=$?
    echo "wine stage: $([ $status -eq 0 ] && echo passed || echo "FAILED ($status)")"
    return $status
}

case "${1:-all}" in
deps) deps ;;
prepare) prepare ;;
run) run ;;
bench)
    # The Windows programs' figures in a lab of 1,000 + 3,000 modules, inside a namespace of
    # its own (root); after prepare.
    # shellcheck disable=SC2016
    netvia_root_do env NETVIA_WINE_BENCH=1 unshare --net -- bash -c 'ip link set lo up; exec bash "$0" run' "$self"
    ;;
in-pc) in_pc "$2" "$3" ;;
all)
    prepare
    # shellcheck disable=SC2016
    netvia_root_do unshare --net -- bash -c 'ip link set lo up; exec bash "$0" run' "$self"
    ;;
*)
    echo "usage: wine-stage.sh [deps|prepare|run|bench]" >&2
    exit 2
    ;;
esac
