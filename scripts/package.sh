#!/usr/bin/env bash
# Installs what is missing, builds the programs for release with Debian's hardening flags and
# makes the Debian package build/netvia_<version>_<arch>.deb (cpack; the dependencies come from
# dpkg-shlibdeps). The release build lives in build-deb/ (or $NETVIA_DEB_BUILD_DIR), apart from
# the test build; the package lands in build/ (or $NETVIA_BUILD_DIR). The package's path is the
# only line on standard output; the build talks on standard error.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${NETVIA_DEB_BUILD_DIR:-$root/build-deb}
out=${NETVIA_BUILD_DIR:-$root/build}

bash "$root/scripts/install-deps.sh" >&2

cd "$root"
# Fortified functions, stack protector, format checks, read-only relocations bound at start:
# Debian's hardening flags, all of them.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)
# cpack strips the programs; like Debian's dh_strip, drop the compilers' notes as well.
mkdir -p "$build"
cat >"$build/strip-like-debian" <<'SH'
#!/bin/sh
exec strip --remove-section=.comment --remove-section=.note "$@"
SH
chmod +x "$build/strip-like-debian"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" \
    -DCMAKE_STRIP="$build/strip-like-debian" \
    -DNETVIA_BUILD_TESTS=OFF -DNETVIA_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" >&2

rm -f "$build"/netvia_*.deb
(cd "$build" && cpack -G DEB >&2)
deb=$(find "$build" -maxdepth 1 -name 'netvia_*.deb' -print -quit)
[ -n "$deb" ] || { echo "package.sh: cpack made no package" >&2; exit 1; }
mkdir -p "$out"
cp "$deb" "$out/"
echo "$out/$(basename "$deb")"
