#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright 2026 Quobit Tecnologia Exemplo Ltda.

from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
---
module: reset
short_description: Restart one converter module
description:
  - Runs C(netvia-cli reset) on the site host. A module named by I(mac) is looked up by a sweep
    first; C(RESET) goes to its address.
  - With I(wait), the module is swept until it answers again; the task fails when it does not.
  - A restart is an action. The task is changed once C(RESET) was sent, also when the module
    does not answer again in time and the task fails.
  - Check mode sweeps (a sweep changes nothing) and gives the verdict a real run would. It
    fails for a MAC that does not answer, for an address where no module answers (a network's
    broadcast address among them), and for a MAC that answers from more than one address
    unless I(force).
version_added: 0.1.0
author:
  - Quobit Tecnologia Exemplo Ltda. (!UNKNOWN)
extends_documentation_fragment:
  - quobit.netvia.netvia
  - ansible.builtin.action_common_attributes
options:
  mac:
    description: The module's MAC address. Exactly one of I(mac) and I(ip).
    type: str
  ip:
    description: The module's address. Exactly one of I(mac) and I(ip).
    type: str
  wait:
    description: Wait until the module answers again.
    type: bool
    default: false
  force:
    description:
      - Send C(RESET) to I(ip) even when no module there answered a sweep, or to a MAC that
        answers from more than one address.
    type: bool
    default: false
  timeout:
    description:
      - How long to look for the module, then how long to wait for it, in milliseconds
        (C(--timeout)). Without it, C(netvia-cli)'s default (10000).
    type: int
attributes:
  check_mode:
    support: full
    details: Sweeps for the module and sends no C(RESET); fails where a real run would.
  diff_mode:
    support: none
  platform:
    platforms: posix
'''

EXAMPLES = r'''
- name: Restart the module of line 3 and wait until it is back
  quobit.netvia.reset:
    mac: "00:1A:2B:3C:4D:5E"
    wait: true
    timeout: 20000

- name: Restart by address
  quobit.netvia.reset:
    ip: 10.20.3.60
'''

RETURN = r'''
mac:
  description: The MAC of the module C(RESET) was sent to, as the sweep found it.
  returned: when sent, by a C(netvia-cli) that names the module
  type: str
  sample: "00:1A:2B:3C:4D:5E"
name:
  description: The name of that module.
  returned: when sent, by a C(netvia-cli) that names the module
  type: str
  sample: Linha 3
ip:
  description: The address C(RESET) was sent to.
  returned: when sent
  type: str
  sample: 10.20.3.60
outcome:
  description:
    - C(sent) (without I(wait)), C(back) the module answers again, C(silent) it did not;
      C(check) in check mode, nothing sent.
  returned: when sent
  type: str
  sample: back
elapsed_ms:
  description: How long the module took to answer again.
  returned: when the outcome is C(back)
  type: int
  sample: 5230
rc:
  description: The exit status of C(netvia-cli).
  returned: failure
  type: int
  sample: 1
'''

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.quobit.netvia.plugins.module_utils.netvia import (
    NetviaCli, argument_spec, listed_duplicates, mac_key, normal_mac)


def check(module, cli):
    """Check mode: the sweep a real run starts with, and its verdict, without the RESET."""
    params = module.params
    arguments = cli.network_options()
    if params['timeout'] is not None:
        arguments += ['--timeout', min(params['timeout'], 3000)]
    result = cli.run('discover', arguments)
    if result.rc != 0:
        cli.fail(result)
    cli.warn_if_nothing_answered(result)
    listed = result.doc.get('modules', [])
    if params['mac']:
        found = [m for m in listed if mac_key(m.get('mac')) == mac_key(params['mac'])]
        what = 'MAC %s' % normal_mac(params['mac'])
    else:
        found = [m for m in listed if m.get('ip') == params['ip']]
        what = 'address %s' % params['ip']
    if not found and not (params['ip'] and params['force']):
        module.fail_json(msg='no module with %s answered the sweep: a real run would fail' % what,
                         rc=1, outcome='check')
    clones = listed_duplicates(found)
    if params['mac'] and clones and not params['force']:
        module.fail_json(msg='%s answers from more than one address (%s): a cloned module; '
                             'set force: true to accept it' % (what, ', '.join(
                                 str(a) for a in list(clones.values())[0])),
                         rc=2, outcome='check')
    if params['ip'] and len(found) > 1 and not params['force']:
        module.fail_json(msg='more than one module answers at %s: RESET goes to one module only'
                             % params['ip'], rc=2, outcome='check')
    returned = dict(outcome='check', ip=found[0].get('ip') if found else params['ip'])
    if found:
        returned.update(mac=found[0].get('mac'), name=found[0].get('name'))
    module.exit_json(changed=True, **returned)


def main():
    module = AnsibleModule(
        argument_spec=argument_spec(
            mac=dict(type='str'),
            ip=dict(type='str'),
            wait=dict(type='bool', default=False),
            timeout=dict(type='int'),
            force=dict(type='bool', default=False),
        ),
        mutually_exclusive=[('mac', 'ip')],
        required_one_of=[('mac', 'ip')],
        supports_check_mode=True,
    )
    params = module.params
    cli = NetviaCli(module)
    if module.check_mode:
        check(module, cli)

    target = normal_mac(params['mac']) if params['mac'] else params['ip']
    arguments = [target] + cli.network_options() + cli.force_option()
    if params['wait']:
        arguments.append('--wait')
    if params['timeout'] is not None:
        arguments += ['--timeout', params['timeout']]
    result = cli.run('reset', arguments)
    document = result.doc
    returned = dict(ip=document.get('ip'), outcome=document.get('outcome'))
    for key in ('mac', 'name'):
        if key in document:
            returned[key] = document[key]
    if 'elapsedMs' in document:
        returned['elapsed_ms'] = document['elapsedMs']
    # Once RESET went out, the module restarts whatever follows.
    sent = returned['outcome'] in ('sent', 'back', 'silent')
    if result.rc != 0:
        message = None
        if returned['outcome'] == 'silent' and 'error' not in document:
            message = '%s: the module did not answer again after RESET' % (
                returned.get('mac') or returned['ip'] or target)
        cli.fail(result, message=message, changed=sent, **returned)
    module.exit_json(changed=True, **returned)


if __name__ == '__main__':
    main()
