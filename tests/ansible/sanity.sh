#!/usr/bin/env bash
# The collection's static checks: ansible-doc renders every module, and the ansible-test sanity
# tests that Debian 12's ansible-core runs without a network. The others (ansible-doc, import,
# pep8, pylint, runtime-metadata, validate-modules, yamllint) install their own pinned tools
# with pip into a virtual environment first, which needs the Internet.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
collections=$(cd "$here/../../ansible" && pwd)
collection=$collections/ansible_collections/quobit/netvia

home=$(mktemp -d /tmp/netvia-sanity.XXXX)
trap 'rm -rf "$home"; rm -rf "$collection/tests/output"; rmdir "$collection/tests" 2>/dev/null || true' EXIT
export HOME=$home ANSIBLE_HOME=$home/.ansible ANSIBLE_COLLECTIONS_PATH=$collections
export ANSIBLE_NOCOLOR=1 LC_ALL=C.UTF-8

status=0
for module in modules_info module apply reset; do
    if ! text=$(ansible-doc "quobit.netvia.$module" 2>&1) || ! grep -q '^OPTIONS' <<<"$text" \
        || ! grep -q '^EXAMPLES' <<<"$text" || ! grep -q '^RETURN VALUES' <<<"$text"; then
        echo "ansible-doc quobit.netvia.$module does not render:" >&2
        echo "$text" >&2
        status=1
    fi
done

offline=(action-plugin-docs changelog compile empty-init future-import-boilerplate ignores
    line-endings metaclass-boilerplate no-assert no-basestring no-dict-iteritems
    no-dict-iterkeys no-dict-itervalues no-get-exception no-illegal-filenames no-main-display
    no-smart-quotes no-unicode-literals pslint replace-urlopen shebang shellcheck symlinks
    use-argspec-type-path use-compat-six)
args=()
for test in "${offline[@]}"; do args+=(--test "$test"); done
cd "$collection"
ansible-test sanity --python "$(/usr/bin/python3 -c 'import sys; print("%d.%d" % sys.version_info[:2])')" \
    --color no "${args[@]}" || status=1
exit $status
