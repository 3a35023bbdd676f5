# What the scripts share to install Debian packages. Sourced (bash).
#
#   netvia_root_do CMD...        CMD as root: directly when root, else through sudo
#   netvia_installed PACKAGE     whether dpkg has the package installed
#   netvia_install PACKAGE...    installs those of the packages that are missing (apt-get,
#                                without recommends), starting no service; talks on stderr
#
# A minimal Debian (debootstrap --variant=minbase, the official container image) has no sudo,
# procps, iproute2, python3, file or locales: a script decides what to install by the files it
# uses (a charmap, a locale source, a program), never by a command that comes from elsewhere.

netvia_root_do() {
    if [ "$(id -u)" -eq 0 ]; then
        "$@"
    elif command -v sudo >/dev/null 2>&1; then
        sudo "$@"
    else
        echo "${0##*/}: needs root for: $*; run it as root (no sudo here)" >&2
        return 1
    fi
}

netvia_installed() {
    dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}

# A subshell, so that its EXIT trap (which puts the machine's own policy-rc.d back) is its own
# and leaves the calling script's traps alone.
netvia_install() (
    set -euo pipefail
    missing=()
    for package in "$@"; do
        netvia_installed "$package" || missing+=("$package")
    done
    [ ${#missing[@]} -gt 0 ] || exit 0
    echo "${0##*/}: installing ${missing[*]}" >&2
    # Packages such as openssh-server start their service from the package's scripts. Nothing
    # may run on the machine: a policy-rc.d that refuses every start is in place during the
    # install (as in container images); one that was there already and refuses too is left as
    # it is.
    policy=/usr/sbin/policy-rc.d
    if [ ! -e "$policy" ] || "$policy" ssh start >/dev/null 2>&1 || [ $? -ne 101 ]; then
        [ ! -e "$policy" ] || netvia_root_do mv "$policy" "$policy.netvia-saved"
        trap 'netvia_root_do rm -f "$policy"
              [ ! -e "$policy.netvia-saved" ] || netvia_root_do mv "$policy.netvia-saved" "$policy"' EXIT
        printf '#!/bin/sh\nexit 101\n' | netvia_root_do tee "$policy" >/dev/null
        netvia_root_do chmod 755 "$policy"
    fi
    {
        netvia_root_do apt-get update -qq
        netvia_root_do env DEBIAN_FRONTEND=noninteractive \
            apt-get install -y -qq --no-install-recommends "${missing[@]}"
    } >&2
)
