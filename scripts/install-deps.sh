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
    iproute2 util-linux procps python3
    xvfb xauth xdotool imagemagick openbox fonts-liberation fonts-dejavu-core fonts-wine
    dbus dbus-x11 at-spi2-core python3-pyatspi
    librsvg2-bin help2man
    dpkg-dev file desktop-file-utils appstream lintian
    ansible-core openssh-server openssh-client python3-voluptuous pycodestyle yamllint
    ansible-lint shellcheck python3-pytest python3-venv python3-pip
    mbpoll socat python3-pymodbus python3-serial python3-serial-asyncio chromium
)

. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
netvia_install "${packages[@]}"
