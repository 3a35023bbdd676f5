#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright 2026 Quobit Tecnologia Exemplo Ltda.

from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
---
module: apply
short_description: Provision the converter modules of a plan on a site, each confirmed
description:
  - Runs C(netvia-cli apply --json) on the site host with a plan given inline (I(plan)), as
    text (I(content)), or as a file on the controller (I(src)).
  - Every value is checked before anything is sent. C(CHANGE) goes only to modules that do not
    hold their planned values yet; each is swept until it is confirmed.
  - The journal records the run on the site host, so running the same task again, after an
    interruption or for the modules not confirmed, sends a C(CHANGE) only to modules that still
    need one.
  - The task is changed when a C(CHANGE) was sent in this run, and fails unless every planned
    module is confirmed.
version_added: 0.1.0
author:
  - Quobit Tecnologia Exemplo Ltda. (!UNKNOWN)
extends_documentation_fragment:
  - quobit.netvia.netvia
  - ansible.builtin.action_common_attributes
  - ansible.builtin.action_common_attributes.flow
options:
  plan:
    description:
      - The plan, one dict per module with its C(mac) and any of C(ip), C(mask), C(gateway),
        C(name), C(port), C(baud), C(protocol), C(new_mac). A key left out, or null, keeps the
        module's value.
      - Exactly one of I(plan), I(content) and I(src).
    type: list
    elements: dict
  content:
    description:
      - The plan's text, in either form C(netvia-cli apply) reads, CSV with a header row or
        the JSON C(netvia-cli discover --json) writes.
      - Exactly one of I(plan), I(content) and I(src).
    type: str
  src:
    description:
      - A plan file (CSV or JSON, as for I(content)) on the controller, looked up as the
        C(copy) module looks up its I(src).
      - Exactly one of I(plan), I(content) and I(src).
    type: path
  pool:
    description:
      - Addresses for the modules whose C(ip) the plan leaves empty, in the order of their
        MACs (C(FIRST-LAST), C(--pool)).
    type: str
  rate:
    description: C(CHANGE)s sent per second at most (C(--rate)).
    type: float
  timeout:
    description:
      - How long to keep confirming after the last C(CHANGE), in milliseconds (C(--timeout)).
        Without it, 3000 plus 1 per planned module.
    type: int
  wait_absent:
    description:
      - Keep sweeping this many seconds for planned modules that have not answered, and
        provision each as it appears (C(--wait-absent)).
    type: float
  force:
    description:
      - Send even when a new address is held by another module the sweep listed, by another
        host on the segment (an ARP probe finds it) or by the site host, or a new MAC by another
        listed module (C(--force)). Without it, such a change is refused and the task fails.
    type: bool
    default: false
  journal:
    description:
      - The journal's path on the site host.
      - Without it, a file named after the plan's text and I(pool) in C(netvia) under the
        user's state directory (C($XDG_STATE_HOME), else C(~/.local/state)), so that the
        same task run again resumes where the last run ended.
    type: path
attributes:
  check_mode:
    support: full
    details: C(--dry-run); sweeps and reports what would change, sends nothing.
  diff_mode:
    support: none
  action:
    support: full
    details: Reads I(src) on the controller.
  async:
    support: none
  bypass_host_loop:
    support: none
  platform:
    platforms: posix
'''

EXAMPLES = r'''
- name: Re-address line 3 of this site
  quobit.netvia.apply:
    plan:
      - mac: "00:1A:2B:3C:4D:5E"
        ip: 10.20.3.60
        name: Linha 3
      - mac: "00:1A:2B:3C:4D:5F"
        name: Linha 4
    pool: 10.20.3.100-10.20.3.199
    rate: 500

- name: The plan the site's engineers keep next to the playbook
  quobit.netvia.apply:
    src: files/{{ inventory_hostname }}.csv
'''

RETURN = r'''
modules:
  description:
    - One report per planned module, as C(netvia-cli apply --json) prints it; C(state) is
      C(confirmed), C(different), C(silent), C(absent), C(refused) or C(planned) (not sent),
      C(changes) the C(CHANGE)s sent to it in this run.
    - In check mode, the modules with the C(changes) that would be made.
  returned: when the plan was read
  type: list
  elements: dict
summary:
  description:
    - The counts of the run (C(planned), C(confirmed), C(already), C(different), C(silent),
      C(absent), C(refused), C(notSent), C(changesSent), C(sweeps), C(elapsedMs)); in check
      mode C(planned), C(change), C(already), C(absent).
  returned: when the plan was read
  type: dict
  sample:
    planned: 2
    confirmed: 2
    already: 1
    changesSent: 1
journal:
  description: The journal's path on the site host.
  returned: always
  type: str
rc:
  description: The exit status of C(netvia-cli).
  returned: failure
  type: int
  sample: 1
'''

import hashlib
import os
import re

from ansible.module_utils.basic import AnsibleModule
from ansible.module_utils.common.text.converters import to_bytes
from ansible_collections.quobit.netvia.plugins.module_utils.netvia import (
    NetviaCli, argument_spec, option_diff, place_messages, plan_json, row_sources, task_words)

# A failure names this many modules in its message; the rest are counted.
NAMED_IN_MESSAGE = 5
# What a failed module's report keeps (the whole report stays in the journal's folder).
FAILED_KEYS = ('source', 'line', 'mac', 'state', 'detail', 'differing', 'changes', 'reason')


def default_journal(text, pool):
    home = os.environ.get('HOME', '/')
    state = os.environ.get('XDG_STATE_HOME') or os.path.join(home, '.local', 'state')
    digest = hashlib.sha256(to_bytes(text) + b'\0' + to_bytes(pool or '')).hexdigest()[:16]
    return os.path.join(state, 'netvia', 'apply-%s.journal' % digest)


def sent_count(result):
    """CHANGEs sent in this run, from the report, or from the message of a run that was stopped."""
    summary = result.doc.get('summary') or {}
    if 'changesSent' in summary:
        return summary['changesSent']
    match = re.search(r'(\d+) CHANGEs? sent', result.stderr or '')
    return int(match.group(1)) if match else 0


def failure_message(modules, summary, check_mode):
    """One readable line: how many modules fell short, the first few by MAC and row."""
    short = [m for m in modules if m.get('state') not in ('confirmed', 'planned')
             or (check_mode and m.get('state') == 'absent')]
    if not short:
        return None
    named = []
    for m in short[:NAMED_IN_MESSAGE]:
        reason = m.get('detail') or m.get('reason') or ''
        if m.get('state') == 'absent':
            reason = reason or 'no module with this MAC answered'
        named.append('%s (%s): %s%s' % (m.get('mac'), m.get('source', 'line %s' % m.get('line')),
                                        m.get('state'), ', ' + reason if reason else ''))
    more = len(short) - len(named)
    return '%d of %d planned module%s not confirmed%s: %s%s' % (
        len(short), len(modules), '' if len(modules) == 1 else 's',
        ' (check mode: a real run would fail)' if check_mode else '',
        '; '.join(named), '; and %d more' % more if more > 0 else '')


def main():
    module = AnsibleModule(
        argument_spec=argument_spec(
            plan=dict(type='list', elements='dict'),
            content=dict(type='str'),
            src=dict(type='path'),
            pool=dict(type='str'),
            rate=dict(type='float'),
            timeout=dict(type='int'),
            wait_absent=dict(type='float'),
            journal=dict(type='path'),
            force=dict(type='bool', default=False),
        ),
        mutually_exclusive=[('plan', 'content', 'src')],
        required_one_of=[('plan', 'content', 'src')],
        supports_check_mode=True,
    )
    params = module.params
    cli = NetviaCli(module)
    sources = None
    if params['src'] is not None:
        # The action plugin put the controller's file here, under its own name, byte for byte.
        path = params['src']
        shown = os.path.basename(path)
        with open(path, 'rb') as plan:
            data = plan.read()
    else:
        if params['content'] is not None:
            data = to_bytes(params['content'], errors='surrogate_or_strict')
            shown = 'content'
        else:
            data = to_bytes(plan_json(params['plan']))
            sources = row_sources(params['plan'], 'plan')
            shown = 'plan'
        json_plan = data.lstrip()[:1] in (b'{', b'[')
        path = os.path.join(module.tmpdir, 'plan.json' if json_plan else 'plan.csv')
        with open(path, 'wb') as plan:
            plan.write(data)

    journal = params['journal'] or default_journal(data, params['pool'])
    directory = os.path.dirname(journal)
    if directory and not os.path.isdir(directory) and not module.check_mode:
        os.makedirs(directory, 0o700)

    arguments = [path] + cli.network_options() + cli.force_option()
    if not module.check_mode:
        arguments += ['--journal', journal]
    for option, flag in (('pool', '--pool'), ('rate', '--rate'), ('timeout', '--timeout'),
                         ('wait_absent', '--wait-absent')):
        if params[option] is not None:
            arguments += [flag, params[option]]
    if module.check_mode:
        arguments.append('--dry-run')

    result = cli.run('apply', arguments)
    document = result.doc

    def placed(text):
        return task_words(place_messages(text, path, sources, shown))

    modules = []
    for m in document.get('modules', []):
        m = dict(m)
        line = m.get('line')
        if sources is not None:
            m['source'] = sources.get(line, shown)
        elif line:
            m['source'] = '%s:%d' % (shown, line)
        if m.get('detail'):
            m['detail'] = placed(m['detail'])
        modules.append(m)
    summary = document.get('summary') or {}
    returned = dict(journal=journal)
    if summary:
        returned['summary'] = summary
    if module.check_mode:
        changed = summary.get('change', 0) > 0
    else:
        changed = sent_count(result) > 0  # once a CHANGE went out, even when the run fails
    if module._diff and modules:
        diffs = []
        for m in modules:
            if m.get('changes') and isinstance(m['changes'], list):
                diff = option_diff(m['changes'])
                diff['before_header'] = diff['after_header'] = '%s (%s)' % (
                    m.get('mac'), m.get('source'))
                diffs.append(diff)
        if diffs:
            returned['diff'] = diffs

    message = failure_message(modules, summary, module.check_mode)
    if result.rc != 0 or message:
        # Only the modules that fell short, briefly: the whole report is the journal's.
        returned['modules'] = [dict((k, m[k]) for k in FAILED_KEYS if k in m) for m in modules
                               if m.get('state') not in ('confirmed', 'planned')]
        detail = placed(result.error_message()) if result.rc != 0 else None
        # The plan's own mistakes, each at its row, come before the line that ended the run.
        mistakes = [placed(e) for e in result.errors if e.startswith(path)]
        if detail and mistakes:
            detail += ': ' + '; '.join(mistakes[:NAMED_IN_MESSAGE]) + (
                '; and %d more' % (len(mistakes) - NAMED_IN_MESSAGE)
                if len(mistakes) > NAMED_IN_MESSAGE else '')
        if result.stopped:
            detail = 'the SSH session ended, so netvia-cli was stopped (SIGINT): ' + (detail or '')
        cli.fail(result, message='; '.join(t for t in (message, detail) if t),
                 changed=changed, **returned)
    if 'summary' not in document:
        cli.fail(result, message='netvia-cli printed no report', changed=changed, **returned)
    returned['modules'] = modules
    module.exit_json(changed=changed, **returned)


if __name__ == '__main__':
    main()
