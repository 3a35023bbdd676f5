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
      - Send even when a new address is held by another module the sweep listed or by the site
        host, or a new MAC by another listed module (C(--force)). Without it, such a change is
        refused and the task fails.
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

from ansible.module_utils.basic import AnsibleModule
from ansible.module_utils.common.text.converters import to_bytes
from ansible_collections.quobit.netvia.plugins.module_utils.netvia import (
    NetviaCli, argument_spec, plan_json)


def default_journal(text, pool):
    home = os.environ.get('HOME', '/')
    state = os.environ.get('XDG_STATE_HOME') or os.path.join(home, '.local', 'state')
    digest = hashlib.sha256(to_bytes(text) + b'\0' + to_bytes(pool or '')).hexdigest()[:16]
    return os.path.join(state, 'netvia', 'apply-%s.journal' % digest)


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
    if params['src'] is not None:
        # The action plugin hands a controller's file over as content.
        module.fail_json(msg='src is read on the controller by the action plugin of '
                             'quobit.netvia.apply; it was not run')
    text = params['content'] if params['content'] is not None else plan_json(params['plan'])

    cli = NetviaCli(module)
    journal = params['journal'] or default_journal(text, params['pool'])
    directory = os.path.dirname(journal)
    if directory and not os.path.isdir(directory):
        os.makedirs(directory, 0o700)
    path = os.path.join(module.tmpdir, 'plan.json' if text.lstrip()[:1] in ('{', '[') else 'plan.csv')
    with open(path, 'wb') as plan:
        plan.write(to_bytes(text))

    arguments = [path, '--journal', journal] + cli.network_options() + cli.force_option()
    for option, flag in (('pool', '--pool'), ('rate', '--rate'), ('timeout', '--timeout'),
                         ('wait_absent', '--wait-absent')):
        if params[option] is not None:
            arguments += [flag, params[option]]
    if module.check_mode:
        arguments.append('--dry-run')

    result = cli.run('apply', arguments)
    document = result.document if isinstance(result.document, dict) else {}
    returned = dict(journal=journal)
    for key in ('modules', 'summary'):
        if key in document:
            returned[key] = document[key]
    summary = document.get('summary') or {}
    if module.check_mode:
        changed = summary.get('change', 0) > 0
    else:
        changed = summary.get('changesSent', 0) > 0
    if result.rc != 0:
        cli.fail(result, changed=changed, **returned)
    if 'summary' not in document:
        cli.fail(result, message='netvia-cli printed no report', **returned)
    module.exit_json(changed=changed, **returned)


if __name__ == '__main__':
    main()
