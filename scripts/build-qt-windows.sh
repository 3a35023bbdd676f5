#!/usr/bin/env bash
# Builds Qt (qtbase: Core, Gui, Widgets, the windows platform plugin and the windowsvista style)
# for 64-bit Windows from Debian's own qt6-base source package, with Debian's MinGW-w64 and the
# host's Qt tools, and installs it into a cache outside the clone. Prints the cache's prefix on
# its last line of standard output.
#
#   scripts/build-qt-windows.sh            find the cache, or build it
#   scripts/build-qt-windows.sh --prefix   only print where the cache is (or would be)
#   scripts/build-qt-windows.sh --deps     only install the packages the build needs
#
# Environment:
#   NETVIA_QT_CACHE    cache root (default /var/cache/netvia, or ~/.cache/netvia when that is
#                      not writable); the tree goes into <root>/qt-<version>-mingw<gcc version>
#   NETVIA_QT_SOURCES  a folder holding the source package's files as `apt-get source
#                      --download-only` leaves them (.dsc, .orig.tar.xz, .debian.tar.xz):
#                      nothing is downloaded
#   NETVIA_QT_JOBS     parallel compile jobs (default: the number of processors)
#
# The cache is used only when its stamp file is there and names the same version, compiler and
# configuration; a partial or broken tree is removed and built again.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

qt_version=6.4.2
package=qt6-base
cross=x86_64-w64-mingw32
cxx=$cross-g++-posix

log() { echo "build-qt-windows: $*" >&2; }
die() { log "$*"; exit 1; }

. "$root/scripts/lib.sh"

# What the build uses: the cross compiler, ninja, dpkg-source (dpkg-dev) and the xz it unpacks
# the sources with, patch, and the host's Qt tools (moc, rcc, uic).
install_tools() {
    netvia_install g++-mingw-w64-x86-64-posix ninja-build dpkg-dev xz-utils cmake patch \
        qt6-base-dev qt6-base-dev-tools >&2
}

gcc_version() { "$cxx" -dumpversion 2>/dev/null || echo unknown; }

cache_root() {
    if [ -n "${NETVIA_QT_CACHE:-}" ]; then
        echo "$NETVIA_QT_CACHE"
    elif mkdir -p /var/cache/netvia 2>/dev/null && [ -w /var/cache/netvia ]; then
        echo /var/cache/netvia
    else
        echo "${XDG_CACHE_HOME:-$HOME/.cache}/netvia"
    fi
}

# What the stamp holds: a change to any of it makes the cache stale.
configure_args=(
    -G Ninja
    -DCMAKE_BUILD_TYPE=Release
    -DBUILD_SHARED_LIBS=ON
    -DQT_HOST_PATH=/usr
    -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake
    -DQT_QMAKE_TARGET_MKSPEC=win32-g++
    -DQT_BUILD_EXAMPLES=OFF
    -DQT_BUILD_TESTS=OFF
    -DQT_BUILD_BENCHMARKS=OFF
    -DQT_BUILD_TOOLS_WHEN_CROSSCOMPILING=OFF
    -DFEATURE_pkg_config=OFF
    -DFEATURE_sql=OFF
    -DFEATURE_dbus=OFF
    -DFEATURE_network=OFF
    -DFEATURE_testlib=ON
    -DFEATURE_printsupport=OFF
    -DFEATURE_concurrent=OFF
    -DFEATURE_xml=OFF
    -DFEATURE_tabletevent=OFF
    -DINPUT_opengl=no
    -DFEATURE_vulkan=OFF
    -DFEATURE_system_zlib=OFF
    -DFEATURE_system_pcre2=OFF
    -DFEATURE_system_png=OFF
    -DFEATURE_system_jpeg=OFF
    -DFEATURE_system_harfbuzz=OFF
    -DFEATURE_system_freetype=OFF
    -DFEATURE_system_doubleconversion=OFF
    -DFEATURE_system_md4c=OFF
    -DFEATURE_system_libb2=OFF
)
stamp_text() {
    printf 'qt %s\ncompiler %s %s\n' "$qt_version" "$cxx" "$(gcc_version)"
    printf '%s\n' "${configure_args[@]}"
}

prefix() { echo "$(cache_root)/qt-$qt_version-mingw$(gcc_version)"; }

cache_ok() {
    local p=$1
    [ -f "$p/.netvia-stamp" ] && [ "$(cat "$p/.netvia-stamp")" = "$(stamp_text)" ] &&
        [ -x "$p/bin/qt-cmake" ] && [ -f "$p/bin/Qt6Widgets.dll" ] &&
        [ -f "$p/plugins/platforms/qwindows.dll" ] &&
        [ -f "$p/lib/cmake/Qt6Widgets/Qt6WidgetsConfig.cmake" ]
}

# The source package's files into $1: from NETVIA_QT_SOURCES, or downloaded through a private
# deb-src list (never under /etc/apt).
fetch_sources() {
    local dest=$1
    if [ -n "${NETVIA_QT_SOURCES:-}" ]; then
        log "sources from $NETVIA_QT_SOURCES (no download)"
        cp "$NETVIA_QT_SOURCES"/${package}_* "$dest"/ || die "no ${package}_* files in $NETVIA_QT_SOURCES"
        return
    fi
    local apt=$dest/apt
    mkdir -p "$apt/sources.d" "$apt/lists/partial" "$apt/archives/partial"
    local uris signed
    uris=$(awk '/^URIs:/ {print $2; exit}' /etc/apt/sources.list.d/debian.sources 2>/dev/null || true)
    signed=$(awk '/^Signed-By:/ {print $2; exit}' /etc/apt/sources.list.d/debian.sources 2>/dev/null || true)
    uris=${uris:-http://deb.debian.org/debian}
    signed=${signed:-/usr/share/keyrings/debian-archive-keyring.gpg}
    cat >"$apt/sources.d/src.sources" <<EOF
Types: deb-src
URIs: $uris
Suites: bookworm
Components: main
Signed-By: $signed
EOF
    local opts=(-o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$apt/sources.d"
        -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache::Archives=$apt/archives"
        -o APT::Sandbox::User=root)
    apt-get "${opts[@]}" -qq update >&2
    (cd "$dest" && apt-get "${opts[@]}" -qq source --download-only "$package" >&2)
    ls "$dest"/${package}_"$qt_version"+*.dsc >/dev/null 2>&1 ||
        die "the registry's $package is not version $qt_version: $(cd "$dest" && ls ${package}_*.dsc)"
}

# Checks every file the .dsc names against its SHA-256 sum.
verify_sources() {
    local dir=$1 dsc
    dsc=$(ls "$dir"/${package}_*.dsc | head -n1)
    [ -f "$dsc" ] || die "no .dsc in $dir"
    local n=0 sum size file
    while read -r sum size file; do
        [ -f "$dir/$file" ] || die "$file named by $(basename "$dsc") is missing"
        echo "$sum  $dir/$file" | sha256sum -c --quiet - >&2 || die "$file does not match $(basename "$dsc")"
        n=$((n + 1))
    done < <(awk '/^Checksums-Sha256:/ {on=1; next} /^[^ ]/ {on=0} on && NF==3 {print}' "$dsc")
    [ "$n" -gt 0 ] || die "$(basename "$dsc") lists no checksums"
    log "sources verified against $(basename "$dsc") ($n files)"
}

build() {
    local p=$1 work
    work=$(mktemp -d "${TMPDIR:-/tmp}/netvia-qt-XXXXXX")
    # shellcheck disable=SC2064
    trap "rm -rf '$work'" EXIT
    mkdir -p "$work/src"
    fetch_sources "$work/src"
    verify_sources "$work/src"

    # dpkg-source unpacks the tarball and applies Debian's patch series.
    (cd "$work" && dpkg-source --no-check -x "$(ls src/${package}_*.dsc | head -n1)" qtbase >&2)
    local tree=$work/qtbase
    [ -f "$tree/CMakeLists.txt" ] || die "the source package did not unpack"
    for patch in "$root"/cmake/qt-windows-patches/*.patch; do
        [ -f "$patch" ] || continue
        log "patch $(basename "$patch")"
        patch -d "$tree" -p1 <"$patch" >&2
    done

    cat >"$work/toolchain.cmake" <<EOF
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER $cross-gcc-posix)
set(CMAKE_CXX_COMPILER $cross-g++-posix)
set(CMAKE_RC_COMPILER $cross-windres)
set(CMAKE_FIND_ROOT_PATH /usr/$cross)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
EOF
    rm -rf "$p"
    mkdir -p "$p"
    local t
    t=$(date +%s)
    cmake -S "$tree" -B "$work/build" "${configure_args[@]}" \
        -DCMAKE_TOOLCHAIN_FILE="$work/toolchain.cmake" -DCMAKE_INSTALL_PREFIX="$p" >"$work/configure.log" 2>&1 ||
        { tail -n 60 "$work/configure.log" >&2; die "configure failed"; }
    log "configured in $(($(date +%s) - t)) s; building (about 30 minutes on 2 cores)"
    cmake --build "$work/build" --parallel "${NETVIA_QT_JOBS:-$(nproc)}" >"$work/build.log" 2>&1 ||
        { tail -n 60 "$work/build.log" >&2; die "build failed"; }
    cmake --install "$work/build" >"$work/install.log" 2>&1 ||
        { tail -n 30 "$work/install.log" >&2; die "install failed"; }
    cp "$tree/LICENSES/"*.txt "$p/" 2>/dev/null || true
    # The exact source, for the licence notices of the Windows packages.
    printf '%s %s\n' "$package" "$(awk '/^Version:/ {print $2; exit}' "$(ls "$work"/src/${package}_*.dsc | head -n1)")" \
        >"$p/debian-source.txt"
    stamp_text >"$p/.netvia-stamp"
    cache_ok "$p" || die "the installed tree at $p is incomplete"
    log "built and installed into $p in $(($(date +%s) - t)) s ($(du -sh "$p" | cut -f1))"
}

main() {
    if [ "${1:-}" = "--prefix" ]; then
        prefix
        return
    fi
    install_tools
    [ "${1:-}" != "--deps" ] || return 0
    local p
    p=$(prefix)
    if cache_ok "$p"; then
        log "using the cache at $p"
    else
        [ -e "$p" ] && log "the cache at $p is partial or stale: building it again"
        mkdir -p "$(dirname "$p")"
        # One build at a time per cache.
        exec 9>"$(dirname "$p")/.qt-build.lock"
        flock 9
        cache_ok "$p" || build "$p"
    fi
    echo "$p"
}
main "$@"
