#!/usr/bin/env bash
# Installs the Debian packages Netvia needs to build, test, package and run, skipping those
# present. (The Windows stage installs its cross compiler and Wine itself: scripts/wine-stage.sh.)
set -euo pipefail

packages=(
    build-essential cmake git pkg-config
    qt6-base-dev qt6-base-dev-tools qt6-translations-l10n
    qt6-tools-dev qt6-l10n-tools
    libgtest-dev libgmock-dev libbenchmark-dev
    libcli11-dev nlohmann-json3-dev
    clang libclang-rt-14-dev
    iproute2 util-linux procps
    xvfb xauth xdotool imagemagick openbox fonts-liberation fonts-dejavu-core fonts-wine
    dbus dbus-x11 at-spi2-core python3-pyatspi
    librsvg2-bin help2man
    dpkg-dev file desktop-file-utils appstream lintian
    ansible-core openssh-server openssh-client python3-voluptuous pycodestyle yamllint
    mbpoll socat python3-pymodbus python3-serial python3-serial-asyncio chromium
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "installing: ${missing[*]}"
# Packages such as openssh-server start their service from the package's scripts. Nothing may run
# on the machine: a policy-rc.d that refuses every start is in place during the install (as in
# container images); one that was there already and refuses too is left as it is.
policy=/usr/sbin/policy-rc.d
if [ ! -e "$policy" ] || "$policy" ssh start >/dev/null 2>&1 || [ $? -ne 101 ]; then
    [ ! -e "$policy" ] || $sudo mv "$policy" "$policy.netvia-saved"
    printf '#!/bin/sh\nexit 101\n' | $sudo tee "$policy" >/dev/null
    $sudo chmod 755 "$policy"
    trap '$sudo rm -f "$policy"; [ ! -e "$policy.netvia-saved" ] || $sudo mv "$policy.netvia-saved" "$policy"' EXIT
fi
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
