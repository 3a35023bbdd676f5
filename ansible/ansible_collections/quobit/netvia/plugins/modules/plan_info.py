#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright 2026 Quobit Tecnologia Exemplo Ltda.

from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
---
module: plan_info
short_description: Read a plan as netvia-cli apply reads it, sending nothing
description:
  - Runs C(netvia-cli plan --json) on the site host. The plan is read by the same reader as
    C(netvia-cli apply) (CSV separated by commas, semicolons or tabs, with or without a byte
    order mark, UTF-8 or Windows-1252, as spreadsheets save it; or the JSON of
    C(netvia-cli discover --json)) and checked by the rules that need the plan alone.
  - Returns every module of the plan with the values it gives, in the option names of
    M(quobit.netvia.apply), and the row of the file it came from (C(plan.csv:3)).
  - Sends nothing; never changes anything.
version_added: 1.0.0
author:
  - Quobit Tecnologia Exemplo Ltda. (!UNKNOWN)
extends_documentation_fragment:
  - ansible.builtin.action_common_attributes
  - ansible.builtin.action_common_attributes.flow
options:
  src:
    description:
      - The plan file on the controller, looked up as the C(copy) module looks up its I(src),
        and handed to the site host byte for byte.
      - Exactly one of I(src) and I(content).
    type: path
  content:
    description:
      - The plan's text. Exactly one of I(src) and I(content).
    type: str
  sites:
    description:
      - Read a central plan's C(site) column (the site host's inventory name for each row);
        an inventory's C(duplicate) column is left out.
    type: bool
    default: false
  executable:
    description:
      - The C(netvia-cli) program on the site host, a name looked up on the host's C(PATH) or a path.
    type: str
    default: netvia-cli
attributes:
  check_mode:
    support: full
    details: Reads the plan as in a real run; it sends nothing either way.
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
- name: The central plan, as every site will read it
  quobit.netvia.plan_info:
    src: "{{ playbook_dir }}/plan.csv"
    sites: true
  register: plan
  run_once: true
'''

RETURN = r'''
modules:
  description:
    - One per module of the plan, in the plan's order, with C(source) (the file and row,
      C(plan.csv:3)), C(line), C(site) (with I(sites)), C(mac) and the values the plan gives
      (C(ip), C(mask), C(gateway), C(name), C(port), C(baud), C(protocol), C(new_mac)).
  returned: always
  type: list
  elements: dict
  sample:
    - source: plan.csv:2
      line: 2
      site: plant-north
      mac: "00:1A:2B:3C:4D:5E"
      ip: 10.20.3.60
      name: Linha 3
sites:
  description: The sites the plan names, each once, in the order of their first row (with I(sites)).
  returned: always
  type: list
  elements: str
problems:
  description: Every error and warning about the plan, each as one line naming the file and row.
  returned: always
  type: list
  elements: str
rc:
  description: The exit status of C(netvia-cli) (2 the plan has errors).
  returned: failure
  type: int
'''

import os

from ansible.module_utils.basic import AnsibleModule
from ansible.module_utils.common.text.converters import to_bytes
from ansible_collections.quobit.netvia.plugins.module_utils.netvia import (
    NetviaCli, place_messages)


def main():
    module = AnsibleModule(
        argument_spec=dict(
            src=dict(type='path'),
            content=dict(type='str'),
            sites=dict(type='bool', default=False),
            executable=dict(type='str', default='netvia-cli'),
        ),
        mutually_exclusive=[('src', 'content')],
        required_one_of=[('src', 'content')],
        supports_check_mode=True,
    )
    params = module.params
    cli = NetviaCli(module)
    if params['src'] is not None:
        path = params['src']
        shown = os.path.basename(path)
    else:
        path = os.path.join(module.tmpdir, 'plan.csv')
        with open(path, 'wb') as plan:
            plan.write(to_bytes(params['content'], errors='surrogate_or_strict'))
        shown = 'plan'
    arguments = [path] + (['--sites'] if params['sites'] else [])
    result = cli.run('plan', arguments)
    document = result.doc
    if 'modules' not in document:
        cli.fail(result, message=place_messages(result.error_message(), path, shown=shown))
    rows, sites = [], []
    for row in document['modules']:
        row = dict(row)
        row['source'] = '%s:%d' % (shown, row.get('line', 0))
        rows.append(row)
        if params['sites'] and row.get('site') not in sites:
            sites.append(row.get('site'))
    problems = [place_messages(p.get('text', p.get('message')), path, shown=shown)
                for p in document.get('problems', [])]
    for problem in document.get('problems', []):
        if problem.get('severity') == 'warning':
            module.warn(place_messages(problem.get('text'), path, shown=shown))
    returned = dict(modules=rows, sites=sites, problems=problems)
    if result.rc != 0 or document.get('errors'):
        errors = [p for p, d in zip(problems, document.get('problems', []))
                  if d.get('severity') != 'warning']
        cli.fail(result, message='%d error%s in the plan: %s' % (
            len(errors), '' if len(errors) == 1 else 's', '; '.join(errors[:10]) +
            ('; and %d more' % (len(errors) - 10) if len(errors) > 10 else '')), **returned)
    module.exit_json(changed=False, **returned)


if __name__ == '__main__':
    main()
