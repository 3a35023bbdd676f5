#!/usr/bin/env bash
# Builds Netvia for 64-bit Windows (netvia.exe and netvia-cli.exe) with MinGW-w64 against Qt for
# Windows (scripts/build-qt-windows.sh: found in its cache, or built first), and makes the two
# artifacts in build-windows/ (or $NETVIA_WINDOWS_BUILD_DIR):
#   Netvia-<version>-win64.zip        the portable folder
#   Netvia-<version>-win64-setup.exe  the installer (NSIS)
# Prints the two paths, one a line. Compiles and packs only: nothing runs, nothing is sent.
#
#   scripts/package-windows.sh --deps    only install the packages the build needs
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${NETVIA_WINDOWS_BUILD_DIR:-$root/build-windows}

seconds_since() { echo $(($(date +%s) - $1)); }

. "$root/scripts/lib.sh"
# The cross compiler, NSIS, the icon's tools, Qt's host tools and translations, the header-only
# libraries; then those of Qt for Windows (built from Debian's source package when not cached).
netvia_install g++-mingw-w64-x86-64-posix nsis icoutils librsvg2-bin imagemagick osslsigncode ninja-build \
    cmake zip \
    qt6-translations-l10n libcli11-dev nlohmann-json3-dev qt6-tools-dev qt6-l10n-tools
if [ "${1:-}" = --deps ]; then
    exec bash "$root/scripts/build-qt-windows.sh" --deps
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
