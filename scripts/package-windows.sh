#!/usr/bin/env bash
# Builds Netvia for 64-bit Windows (netvia.exe and netvia-cli.exe) with MinGW-w64 against Qt for
# Windows (scripts/build-qt-windows.sh: found in its cache, or built first), and makes the two
# artifacts in build-windows/ (or $NETVIA_WINDOWS_BUILD_DIR):
#   Netvia-<version>-win64.zip        the portable folder
#   Netvia-<version>-win64-setup.exe  the installer (NSIS)
# Prints the two paths, one a line. Compiles and packs only: nothing runs, nothing is sent.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${NETVIA_WINDOWS_BUILD_DIR:-$root/build-windows}

seconds_since() { echo $(($(date +%s) - $1)); }

need=()
command -v x86_64-w64-mingw32-g++-posix >/dev/null || need+=(g++-mingw-w64-x86-64-posix)
command -v makensis >/dev/null || need+=(nsis)
command -v icotool >/dev/null || need+=(icoutils)
command -v rsvg-convert >/dev/null || need+=(librsvg2-bin)
command -v ninja >/dev/null || need+=(ninja-build)
command -v cmake >/dev/null || need+=(cmake)
command -v zip >/dev/null || need+=(zip)
[ -f /usr/share/qt6/translations/qtbase_pt_BR.qm ] || need+=(qt6-translations-l10n)
[ -d /usr/include/CLI ] || need+=(libcli11-dev)
[ -d /usr/include/nlohmann ] || need+=(nlohmann-json3-dev)
[ -d /usr/lib/x86_64-linux-gnu/cmake/Qt6LinguistTools ] || need+=(qt6-tools-dev qt6-l10n-tools)
if [ ${#need[@]} -gt 0 ]; then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    echo "package-windows: installing ${need[*]}" >&2
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${need[@]}" >&2
fi

qt=$(bash "$root/scripts/build-qt-windows.sh" | tail -n1)
[ -x "$qt/bin/qt-cmake" ] || { echo "package-windows: no Qt for Windows at $qt" >&2; exit 1; }

t=$(date +%s)
mkdir -p "$build"
"$qt/bin/qt-cmake" -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DQT_CHAINLOAD_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
    -DNETVIA_BUILD_TESTS=OFF -DNETVIA_BUILD_BENCH=OFF >"$build/configure.log" 2>&1 ||
    { tail -n 40 "$build/configure.log" >&2; exit 1; }
cmake --build "$build" -j"$(nproc)" >&2
rm -f "$build"/Netvia-*-win64.zip "$build"/Netvia-*-win64-setup.exe
(cd "$build" && cpack -C Release >&2)
echo "package-windows: built and packed in $(seconds_since "$t") s" >&2
ls "$build"/Netvia-*-win64.zip "$build"/Netvia-*-win64-setup.exe
