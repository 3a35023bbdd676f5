#!/bin/sh
# Makes an InstallOptions .ini file UTF-16LE with its byte order mark and CR LF line ends, the
# form in which Windows reads its accents whatever the system's code page. Run by makensis
# (!system) on the file CPack configured from cmake/NSIS.InstallOptions.ini.in.
set -eu
file=$1
# Already converted (a second makensis run on the same folder).
[ "$(head -c 2 "$file" | od -An -tx1 | tr -d ' ')" = fffe ] && exit 0
{
    printf '\377\376'
    sed 's/\r*$/\r/' "$file" | iconv -f UTF-8 -t UTF-16LE
} >"$file.utf16"
mv "$file.utf16" "$file"
