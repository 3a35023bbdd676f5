#!/usr/bin/env bash
# Checks the Debian package: the desktop entry and the AppStream metadata validate, lintian
# finds no error, every program has its manual page, and the packaged programs, extracted with
# dpkg-deb, run: `netvia --version` and each other program's --help. They run inside a network
# namespace of their own, like every run of the project's programs outside a lab.
#
#   scripts/check-package.sh                 builds the package first (scripts/package.sh)
#   scripts/check-package.sh PACKAGE.deb     checks that package
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
start=$(date +%s)

deb=${1:-}
[ -n "$deb" ] || deb=$(bash "$root/scripts/package.sh" | tail -n 1)
[ -f "$deb" ] || { echo "check-package: no package at $deb" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tree=$work/root
dpkg-deb -x "$deb" "$tree"

failures=0
fail() { echo "check-package: FAILED: $*" >&2; failures=$((failures + 1)); }
step() { echo "== $*"; }

id=com.quobit.Netvia
version=$(dpkg-deb -f "$deb" Version)
depends=$(dpkg-deb -f "$deb" Depends)

step "contents"
for file in usr/bin/netvia usr/bin/netvia-sim \
    usr/share/applications/$id.desktop usr/share/metainfo/$id.metainfo.xml \
    usr/share/icons/hicolor/scalable/apps/$id.svg \
    usr/share/doc/netvia/copyright usr/share/doc/netvia/changelog.gz; do
    [ -f "$tree/$file" ] || fail "missing /$file"
done
for size in 16 22 24 32 48 64 128 256; do
    png=$tree/usr/share/icons/hicolor/${size}x${size}/apps/$id.png
    if [ ! -f "$png" ]; then
        fail "missing the ${size} px icon"
    elif ! file -b "$png" | grep -q "PNG image data, $size x $size"; then
        fail "the ${size} px icon is $(file -b "$png")"
    fi
done
for program in "$tree"/usr/bin/*; do
    name=$(basename "$program")
    [ -f "$tree/usr/share/man/man1/$name.1.gz" ] || fail "no manual page for $name"
done
zcat "$tree/usr/share/doc/netvia/changelog.gz" >"$work/changelog"
changelog_version=$(dpkg-parsechangelog -l "$work/changelog" -S Version)
[ "$changelog_version" = "$version" ] \
    || fail "the change log's latest entry is $changelog_version, the package $version"
# dpkg-shlibdeps found the Qt libraries the programs link.
for library in libqt6widgets6 libc6; do
    [[ $depends == *"$library "* ]] || fail "Depends lacks $library: $depends"
done
# The design's font, which the windows load from it.
grep -Eq '(^|, )fonts-wine(,|$| )' <<<"$depends" || fail "Depends lacks fonts-wine: $depends"

step "what the package says of itself"
# xz, as Debian's own packages are compressed.
ar t "$deb" | grep -qx 'data.tar.xz' || fail "the data is not xz-compressed: $(ar t "$deb" | tr '\n' ' ')"
# One main category.
categories=$(sed -n 's/^Categories=//p' "$tree/usr/share/applications/$id.desktop")
[ "$categories" = "Network;Qt;" ] || fail "Categories=$categories"
# The libraries compiled into the programs (header-only, so no Depends names them) have their
# licences in the copyright file.
copyright=$tree/usr/share/doc/netvia/copyright
if [ -f "$tree/usr/bin/netvia-cli" ]; then
    grep -q '^Files: usr/include/CLI/\*' "$copyright" || fail "copyright lacks CLI11"
fi
grep -q '^Files: usr/include/nlohmann/\*' "$copyright" || fail "copyright lacks nlohmann-json"
# Each of their licences in full, in a paragraph of its own.
standalone=$(awk 'BEGIN{first=1} /^$/{first=1; next} first{print; first=0}' "$copyright")
for license in BSD-3-clause Expat; do
    grep -qx "License: $license" <<<"$standalone" || fail "copyright: no text for $license"
done
description=$(dpkg-deb -f "$deb" Description)
[[ $description == *netvia-cli* ]] || fail "the description does not mention netvia-cli"
[[ $description == *"Portuguese or English"* ]] || fail "the description does not tell of English"
grep -q netvia-cli "$tree/usr/share/metainfo/$id.metainfo.xml" || fail "AppStream does not mention netvia-cli"
zcat "$tree/usr/share/man/man1/netvia.1.gz" | grep -q 'ui/language' || fail "netvia(1) does not document ui/language"
zcat "$tree/usr/share/man/man1/netvia.1.gz" | grep -q 'config/unlockCode' || fail "netvia(1) does not document the unlock setting"

step "desktop-file-validate"
desktop-file-validate "$tree/usr/share/applications/$id.desktop" || fail "desktop-file-validate"

step "appstreamcli validate --no-net"
appstreamcli validate --no-net "$tree/usr/share/metainfo/$id.metainfo.xml" || fail "appstreamcli validate"

step "lintian"
# Fails on errors only; whatever else it says is printed here.
lintian --fail-on error --info "$deb" || fail "lintian reports errors"

step "the packaged programs, in a network namespace of their own"
# Root makes the namespace itself; another user maps itself to root for that. (A chroot refuses
# the user namespace: the test's minimal-Debian run is root in one.)
mapped=(--map-root-user)
[ "$(id -u)" -eq 0 ] && mapped=()
isolated() {
    env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen \
        unshare --net "${mapped[@]}" -- "$@"
}
output=$(isolated "$tree/usr/bin/netvia" --version) || fail "netvia --version exited with $?"
[ "$output" = "Netvia $version" ] || fail "netvia --version printed '$output', not 'Netvia $version'"
for program in "$tree"/usr/bin/*; do
    name=$(basename "$program")
    [ "$name" = netvia ] && continue
    output=$(isolated "$program" --help) || fail "$name --help exited with $?"
    grep -qi "usage:.*$name" <<<"$output" || fail "$name --help printed no usage: ${output:0:80}"
done

echo "package check of $(basename "$deb"): $(( $(date +%s) - start )) s, $([ $failures -eq 0 ] && echo passed || echo "$failures FAILED")"
[ $failures -eq 0 ]
