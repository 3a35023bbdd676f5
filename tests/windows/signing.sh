#!/usr/bin/env bash
# Signing of the Windows packages: a throwaway self-signed certificate made here, the packages
# built with it (scripts/package-windows.sh into build-windows-signed/, or
# $NETVIA_SIGNED_BUILD_DIR), and each signature checked with osslsigncode verify against that
# certificate: netvia.exe and netvia-cli.exe (from the zip), the installer, and the uninstaller
# as makensis signed it. Then the same without a certificate: nothing signed. Offline; nothing
# runs but the build tools.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${NETVIA_SIGNED_BUILD_DIR:-$root/build-windows-signed}
work=$(mktemp -d /tmp/netvia-signing.XXXXXX)
trap 'rm -rf "$work"' EXIT
failures=0
pass() { echo "signing: ok   $*"; }
fail() { echo "signing: FAIL $*"; failures=$((failures + 1)); }

openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Netvia test signing" \
    -addext "extendedKeyUsage=codeSigning" \
    -keyout "$work/key.pem" -out "$work/cert.pem" >/dev/null 2>&1
NETVIA_SIGN_CERT=$work/cert.pem NETVIA_SIGN_KEY=$work/key.pem NETVIA_SIGN_COPIES=$work/signed \
    NETVIA_WINDOWS_BUILD_DIR=$build bash "$root/scripts/package-windows.sh" >"$work/packages"
setup=$(grep -- '-setup.exe$' "$work/packages")
zip=$(grep -- '\.zip$' "$work/packages")
mkdir -p "$work/zip"
(cd "$work/zip" && unzip -q "$zip")
verified() { osslsigncode verify -CAfile "$work/cert.pem" -in "$1" >"$work/verify.log" 2>&1; }
for file in "$setup" "$work"/zip/*/netvia.exe "$work"/zip/*/netvia-cli.exe; do
    if verified "$file"; then pass "$(basename "$file") is signed"; else fail "$(basename "$file") is not signed: $(tail -n 3 "$work/verify.log")"; fi
done
# The uninstaller lives inside the installer; makensis signed it on its way in.
uninstaller=$(find "$work/signed" -maxdepth 1 -type f ! -name 'Netvia-*' ! -name 'netvia*.exe' | head -n1)
if [ -n "$uninstaller" ] && verified "$uninstaller"; then
    pass "the uninstaller is signed"
else
    fail "the uninstaller is not signed"
fi

# Without a certificate, nothing is signed.
env -u NETVIA_SIGN_CERT -u NETVIA_SIGN_KEY NETVIA_WINDOWS_BUILD_DIR=$build \
    bash "$root/scripts/package-windows.sh" >"$work/packages"
setup=$(grep -- '-setup.exe$' "$work/packages")
if osslsigncode verify -in "$setup" >/dev/null 2>&1; then
    fail "without a certificate the installer is signed"
else
    pass "without a certificate nothing is signed"
fi
[ "$failures" -eq 0 ] && echo "signing: passed" || echo "signing: $failures failed"
[ "$failures" -eq 0 ]
