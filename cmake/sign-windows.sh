#!/bin/sh
# Signs one Windows program in place with Authenticode (Debian's osslsigncode), with the
# certificate and key named by NETVIA_SIGN_CERT and NETVIA_SIGN_KEY (PEM). Called by the install
# step for the programs and by makensis for the installer and its uninstaller (!finalize,
# !uninstfinalize). NETVIA_SIGN_COPIES, when set, is a folder that receives a copy of each signed
# file, for checking afterwards.
set -eu
file=$1
: "${NETVIA_SIGN_CERT:?}" "${NETVIA_SIGN_KEY:?}"
osslsigncode sign -certs "$NETVIA_SIGN_CERT" -key "$NETVIA_SIGN_KEY" -h sha256 \
    -n "Netvia" -i "https://www.quobit.example/" -in "$file" -out "$file.signed" >/dev/null
mv "$file.signed" "$file"
if [ -n "${NETVIA_SIGN_COPIES:-}" ]; then
    mkdir -p "$NETVIA_SIGN_COPIES"
    cp "$file" "$NETVIA_SIGN_COPIES/$(basename "$file")"
fi
echo "signed $file"
