#!/usr/bin/env bash
# The collection's static checks: ansible-doc renders every module, and the ansible-test sanity
# tests that Debian 12's ansible-core runs without a network. The others (ansible-doc, import,
# pep8, pylint, runtime-metadata, validate-modules, yamllint) install their own pinned tools
# with pip into a virtual environment first, which needs the Internet; three of them run here
# the way ansible-test runs them, with Debian's packages of their tools (python3-voluptuous,
# pycodestyle, yamllint) instead of the pinned ones.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
collections=$(cd "$here/../../ansible" && pwd)
collection=$collections/ansible_collections/quobit/netvia

home=$(mktemp -d /tmp/netvia-sanity.XXXX)
trap 'rm -rf "$home"; rm -rf "$collection/tests/output"; rmdir "$collection/tests" 2>/dev/null || true' EXIT
export HOME=$home ANSIBLE_HOME=$home/.ansible ANSIBLE_COLLECTIONS_PATH=$collections
export ANSIBLE_NOCOLOR=1 LC_ALL=C.UTF-8

status=0
for module in modules_info settings apply reset plan_info; do
    if ! text=$(ansible-doc "quobit.netvia.$module" 2>&1) || ! grep -q '^OPTIONS' <<<"$text" \
        || ! grep -q '^EXAMPLES' <<<"$text" || ! grep -q '^RETURN VALUES' <<<"$text"; then
        echo "ansible-doc quobit.netvia.$module does not render:" >&2
        echo "$text" >&2
        status=1
    fi
done

offline=(action-plugin-docs compile empty-init future-import-boilerplate ignores
    line-endings metaclass-boilerplate no-assert no-basestring no-dict-iteritems
    no-dict-iterkeys no-dict-itervalues no-get-exception no-illegal-filenames no-main-display
    no-smart-quotes no-unicode-literals pslint replace-urlopen shebang shellcheck symlinks
    use-argspec-type-path use-compat-six)
args=()
for test in "${offline[@]}"; do args+=(--test "$test"); done
cd "$collection"
sanity=$(/usr/bin/python3 -c 'import ansible_test, os; print(os.path.join(os.path.dirname(ansible_test.__file__), "_util", "controller", "sanity"))')
ignores=tests/sanity/ignore-$(ansible --version | sed -n '1s/.*core \([0-9]*\.[0-9]*\).*/\1/p').txt
mapfile -t python < <(git ls-files -co --exclude-standard '*.py')
mapfile -t yaml < <(git ls-files -co --exclude-standard '*.yml' '*.yaml' 'plugins/*.py')

echo "Running validate-modules with Debian's python3-voluptuous"
# The modules, as ansible-test 2.14 validates them (not the filters).
mapfile -t modules < <(git ls-files -co --exclude-standard 'plugins/modules/*.py')
# Status 3: it found something, in its report (as ansible-test reads it).
report=$(/usr/bin/python3 "$sanity/validate-modules/validate.py" --format json --arg-spec \
    --collection ansible_collections/quobit/netvia \
    --collection-version "$(sed -n 's/^version: *//p' galaxy.yml)" "${modules[@]}") ||
    [ $? -eq 3 ] || status=1
/usr/bin/python3 -c '
import json, sys
ignored = set()
try:
    for line in open(sys.argv[1]):
        fields = line.split("#")[0].split()
        if len(fields) == 2 and fields[1].startswith("validate-modules:"):
            ignored.add((fields[0], fields[1].split(":", 1)[1]))
except FileNotFoundError:
    pass
found = 0
for path, result in json.load(sys.stdin).items():
    for error in result["errors"]:
        if (path, error["code"]) not in ignored:
            print("%s: %s: %s" % (path, error["code"], error["msg"]))
            found += 1
sys.exit(1 if found else 0)
' "$ignores" <<<"$report" || status=1

echo "Running pep8 with Debian's pycodestyle"
pycodestyle --max-line-length 160 --config /dev/null \
    --ignore "$(paste -sd, "$sanity/pep8/current-ignore.txt")" "${python[@]}" || status=1

echo "Running yamllint with Debian's yamllint"
printf '%s\n' "${yaml[@]}" | /usr/bin/python3 "$sanity/yamllint/yamllinter.py" |
    /usr/bin/python3 -c '
import json, sys
messages = json.load(sys.stdin)["messages"]
for m in messages:
    print("%s:%s:%s: %s: %s" % (m["path"], m["line"], m["column"], m["code"], m["message"]))
sys.exit(1 if messages else 0)
' || status=1

echo "Checking changelogs/changelog.yaml (antsibull-changelog's layout; its linter needs pip)"
/usr/bin/python3 -c '
import sys, yaml
changelog = yaml.safe_load(open("changelogs/changelog.yaml"))
version = yaml.safe_load(open("galaxy.yml"))["version"]
sections = {s[0] for s in yaml.safe_load(open("changelogs/config.yaml"))["sections"]} | {"release_summary"}
problems = []
if "ancestor" not in changelog or not isinstance(changelog.get("releases"), dict):
    problems.append("no ancestor or releases")
elif version not in changelog["releases"]:
    problems.append("no release %s (galaxy.yml)" % version)
for name, release in (changelog.get("releases") or {}).items():
    for section, entries in (release.get("changes") or {}).items():
        if section not in sections:
            problems.append("%s: unknown section %s" % (name, section))
    if "release_date" not in release:
        problems.append("%s: no release_date" % name)
for p in problems:
    print("changelogs/changelog.yaml: " + p)
sys.exit(1 if problems else 0)
' || status=1

echo "Running Debian's ansible-lint on the playbooks"
(cd "$collections" && ansible-lint --offline -q --nocolor \
    ansible_collections/quobit/netvia/playbooks/*.yml) || status=1

ansible-test sanity --python "$(/usr/bin/python3 -c 'import sys; print("%d.%d" % sys.version_info[:2])')" \
    --color no "${args[@]}" || status=1
exit $status
