#!/usr/bin/env bash
# The installer's options under Wine: the desktop's shortcut and netvia-cli on the PATH, chosen
# on the options page or given to a silent installation (/DESKTOP, /PATH=user|all), and taken
# away again by the uninstaller; neither without them.
#
# Called by scripts/wine-stage.sh inside the lab's PC namespace, after wine-apps.sh (WINEPREFIX,
# WINESERVER and the rest exported; nothing of Netvia installed). Arguments:
#   SETUP.EXE  the installer          SHOTS  where to leave the screenshots
set -euo pipefail
setup=$1 shots=$2

. "$(dirname "${BASH_SOURCE[0]}")/wine-desktop.sh"

programs="$WINEPREFIX/drive_c/Program Files/Netvia"
folder='C:\Program Files\Netvia'
desktop_link="$WINEPREFIX/drive_c/users/Public/Desktop/Netvia.lnk"
user_env='HKCU\Environment'
all_env='HKLM\System\CurrentControlSet\Control\Session Manager\Environment'

work=$(mktemp -d /tmp/netvia-wine-installer.XXXXXX)
trap 'rm -rf "$work"' EXIT

install() { # OPTIONS...: a silent installation
    "$wine" "$setup" /S "$@" >/dev/null 2>&1 || fail "the installer ($*) exited with $?"
    [ -f "$programs/netvia-cli.exe" ] || fail "the installer ($*) left no programs"
}
uninstall() {
    [ -f "$programs/Uninstall.exe" ] || return 0
    "$wine" "$programs/Uninstall.exe" /S >/dev/null 2>&1 || fail "the uninstaller exited with $?"
    # The uninstaller copies itself away and finishes from there.
    wait_for 60 bash -c "[ ! -e '$programs' ]" || true
}
# The PATH of that registry key, one folder a line.
path_of() {
    { "$wine" reg query "$1" /v PATH 2>/dev/null || true; } | tr -d '\r' |
        sed -n 's/^ *PATH *REG_[A-Z_]* *//Ip' | tr ';' '\n'
}
on_path() { path_of "$1" | grep -qixF "$folder"; }
# netvia-cli typed in a command prompt of another folder, as a person would after installing.
cli_found() {
    "$wine" cmd /c 'cd /d C:\users && netvia-cli --version' >"$work/version.txt" 2>&1 &&
        grep -q "[0-9]\.[0-9]" "$work/version.txt"
}

# Without options: neither.
user_before=$(path_of "$user_env")
all_before=$(path_of "$all_env")
install
check "a silent installation without options makes no desktop shortcut" test ! -e "$desktop_link"
check "a silent installation without options leaves the PATH alone" \
    test "$(path_of "$user_env")" = "$user_before" -a "$(path_of "$all_env")" = "$all_before"
uninstall

# /DESKTOP /PATH=user: the shortcut, and this user's PATH.
install /DESKTOP /PATH=user
check "/DESKTOP makes the desktop shortcut" test -f "$desktop_link"
check "/PATH=user puts the programs' folder on this user's PATH" on_path "$user_env"
check "/PATH=user leaves the PATH of all users alone" test "$(path_of "$all_env")" = "$all_before"
check "netvia-cli is found from another folder's command prompt" cli_found
uninstall
check "the uninstaller removes the desktop shortcut" test ! -e "$desktop_link"
check "the uninstaller takes the folder off this user's PATH" \
    test "$(path_of "$user_env")" = "$user_before"

# /PATH=all: the PATH of every user.
install /PATH=all
check "/PATH=all puts the programs' folder on the PATH of all users" on_path "$all_env"
check "/PATH=all leaves this user's PATH alone" test "$(path_of "$user_env")" = "$user_before"
uninstall
check "the uninstaller takes the folder off the PATH of all users" \
    test "$(path_of "$all_env")" = "$all_before"
if "$wine" reg query 'HKLM\Software\Quobit Tecnologia Exemplo Ltda.' >/dev/null 2>&1; then
    fail "uninstall leaves the publisher's key in HKLM\\Software"
else
    pass "uninstall leaves no publisher's key in HKLM\\Software"
fi

# The options page as a person sees it: the wizard from its start, Enter through the welcome
# and the licence, to the options.
LANG=pt_BR.UTF-8 LC_ALL=pt_BR.UTF-8 "$wine" "$setup" >/dev/null 2>&1 &
wizard_pid=$!
wizard=$(window_of "Netvia" 60) || wizard=""
if [ -z "$wizard" ]; then
    fail "the installer's wizard did not show"
else
    for _ in 1 2; do
        sleep 1
        xdotool windowfocus "$wizard" 2>/dev/null || true
        xdotool key Return # Próximo, Aceito
    done
    sleep 1.5
    import -window root "$shots/windows-installer-options.png" 2>/dev/null || true
    echo "wine-installer: the wizard's options page is in windows-installer-options.png"
fi
kill "$wizard_pid" 2>/dev/null || true
"$wine" taskkill /f /im "$(basename "$setup")" >/dev/null 2>&1 || true
wait "$wizard_pid" 2>/dev/null || true

[ "$failures" -eq 0 ] && echo "wine-installer: passed" || echo "wine-installer: $failures failed"
[ "$failures" -eq 0 ]
