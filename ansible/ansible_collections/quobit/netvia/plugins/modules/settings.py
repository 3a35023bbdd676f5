#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright 2026 Quobit Tecnologia Exemplo Ltda.

from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
---
module: settings
short_description: The settings of one converter module, confirmed by the module itself
description:
  - Finds the module with I(mac) by a sweep from the site host and compares its settings with
    the ones given; an option left out keeps the module's value.
  - When every given value is the module's already, nothing is sent and the task is not changed.
  - Otherwise C(netvia-cli set) sends the change and sweeps until the module answers with every
    new value. A module that answers with other values or not at all, a refused value, or no
    module with I(mac) fails the task, naming the outcome; once the change was sent, the task
    is changed, failed or not.
  - A MAC that answers from more than one address (a cloned module) is refused unless I(force),
    as a C(CHANGE) goes by MAC and every device with it would take it.
  - Named C(quobit.netvia.module) before 1.0.0. That name still works, with a deprecation
    warning.
version_added: 1.0.0
author:
  - Quobit Tecnologia Exemplo Ltda. (!UNKNOWN)
extends_documentation_fragment:
  - quobit.netvia.netvia
  - ansible.builtin.action_common_attributes
options:
  mac:
    description:
      - The module's MAC address (C(00:1A:2B:3C:4D:5E), C(00-1A-2B-3C-4D-5E),
        C(00.1A.2B.3C.4D.5E) or C(001A2B3C4D5E)).
    type: str
    required: true
  ip:
    description: The module's address.
    type: str
  mask:
    description: The module's netmask.
    type: str
  gateway:
    description: The module's default gateway.
    type: str
  name:
    description: The module's name, at most 10 Windows-1252 characters.
    type: str
  port:
    description: The module's server port (not 2102, 2103 or 2106, the modules' own).
    type: int
  baud:
    description: The serial baud rate.
    type: int
    choices: [2400, 4800, 9600, 19200, 57600]
  protocol:
    description: The protocol of the serial server.
    type: str
    choices: [tcp, udp]
  new_mac:
    description:
      - A new MAC address for the module.
      - Once it has it, a task with the old I(mac) finds the module by the new one and is not
        changed.
    type: str
  force:
    description:
      - Send even when a new address is held by another module the sweep listed, by another
        host on the segment (an ARP probe finds it) or by the site host, a new MAC by another
        listed module, or the MAC answers from more than one address
        (a cloned module). Without it, such a change is refused and the task fails.
    type: bool
    default: false
  timeout:
    description:
      - How long to look for the module, then how long to wait for its confirmation, in
        milliseconds (C(--timeout)). Without it, C(netvia-cli)'s default (3000).
    type: int
attributes:
  check_mode:
    support: full
    details: Sweeps to read the module's settings; sends no change.
  diff_mode:
    support: full
    details: The options that change, before and after, in the task's names and values.
  platform:
    platforms: posix
'''

EXAMPLES = r'''
- name: Module of line 3 on the plant network, as the drawing has it
  quobit.netvia.settings:
    mac: "00:1A:2B:3C:4D:5E"
    ip: 10.20.3.60
    mask: 255.255.0.0
    gateway: 10.20.0.1
    name: Linha 3
    port: 4001
    baud: 57600
    protocol: tcp

- name: Only its name; the rest stays as it is
  quobit.netvia.settings:
    mac: "00:1A:2B:3C:4D:5E"
    name: Caldeira 2
    interface:
      - 10.20.0.5
'''

RETURN = r'''
mac:
  description: The MAC the module was found by.
  returned: when the module was found
  type: str
  sample: "00:1A:2B:3C:4D:5E"
outcome:
  description:
    - The task is changed for C(confirmed), C(different) and C(silent) (a change was sent), and
      in check mode for C(dry-run).
    - C(unchanged) the module had every value already (nothing sent); C(dry-run) check mode,
      a change would be sent; C(confirmed) the module answers with every new value;
      C(different) it answers with other values; C(silent) it did not answer in time.
  returned: when the module was found
  type: str
  sample: confirmed
changes:
  description: The fields that differ from the module's, with their values before and after.
  returned: when the module was found
  type: list
  elements: dict
  sample:
    - field: ip
      before: 192.168.10.100
      after: 10.20.3.60
differing:
  description: The fields whose new value the module did not take (outcome C(different)).
  returned: when a change was sent
  type: list
  elements: str
  sample: [name]
module:
  description: The module as it last answered after the change, as C(netvia-cli) prints it.
  returned: when a change was sent and the module answered
  type: dict
rc:
  description: The exit status of C(netvia-cli).
  returned: failure
  type: int
  sample: 1
'''

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.quobit.netvia.plugins.module_utils.netvia import (
    NetviaCli, SETTING_OPTIONS, argument_spec, listed_duplicates, mac_key, normal_mac,
    option_diff)

# Outcomes after which a CHANGE had gone out.
SENT = ('confirmed', 'different', 'silent')


def setting_arguments(params, mac, keep_mac=False):
    arguments = [normal_mac(mac)]
    for option, flag in SETTING_OPTIONS:
        if option == 'new_mac' and keep_mac:
            continue
        if params[option] is not None:
            value = normal_mac(params[option]) if option == 'new_mac' else params[option]
            arguments += [flag, value]
    return arguments


def not_found(result):
    # netvia-cli found no such module: status 1 and no outcome.
    return result.rc == 1 and 'outcome' not in result.doc


def exit_if_present(module, cli, mac):
    """Ends the task unchanged when a sweep finds the module with this MAC."""
    result = cli.run('discover', cli.network_options())
    if result.rc != 0:
        cli.fail(result)
    cli.warn_if_nothing_answered(result)
    found = [m for m in result.doc.get('modules', []) if mac_key(m.get('mac')) == mac_key(mac)]
    clones = listed_duplicates(found)
    if clones and not module.params['force']:
        module.fail_json(msg='MAC %s answers from more than one address (%s): a cloned module; '
                             'set force: true to accept it' % (normal_mac(mac), ', '.join(
                                 str(a) for a in list(clones.values())[0])),
                         rc=2, modules=found)
    if found:
        module.exit_json(changed=False, mac=found[0]['mac'], outcome='unchanged', changes=[],
                         module=found[0], modules=found)


def main():
    module = AnsibleModule(
        argument_spec=argument_spec(
            mac=dict(type='str', required=True),
            ip=dict(type='str'),
            mask=dict(type='str'),
            gateway=dict(type='str'),
            name=dict(type='str'),
            port=dict(type='int'),
            baud=dict(type='int', choices=[2400, 4800, 9600, 19200, 57600]),
            protocol=dict(type='str', choices=['tcp', 'udp']),
            new_mac=dict(type='str'),
            timeout=dict(type='int'),
            force=dict(type='bool', default=False),
        ),
        supports_check_mode=True,
    )
    params = module.params
    cli = NetviaCli(module)
    options = cli.network_options() + cli.force_option()
    if params['timeout'] is not None:
        options += ['--timeout', params['timeout']]
    if module.check_mode:
        options.append('--dry-run')

    if all(params[option] is None for option, flag in SETTING_OPTIONS):
        # Nothing to set: only that the module is there.
        exit_if_present(module, cli, params['mac'])
        module.fail_json(msg='no module with MAC %s answered' % normal_mac(params['mac']), rc=1)

    result = cli.run('set', setting_arguments(params, params['mac']) + options)
    if not_found(result) and params['new_mac'] is not None:
        # It may have the new MAC already, from an earlier run.
        if any(params[option] is not None for option, flag in SETTING_OPTIONS
               if option != 'new_mac'):
            retry = cli.run('set', setting_arguments(params, params['new_mac'], keep_mac=True)
                            + options)
            if not not_found(retry):
                result = retry
        else:
            exit_if_present(module, cli, params['new_mac'])

    document = result.doc
    outcome = document.get('outcome')
    changes = document.get('changes', [])
    returned = dict(mac=document.get('mac'), outcome=outcome, changes=changes)
    for key in ('differing', 'module', 'modules'):
        if key in document:
            returned[key] = document[key]
    if module._diff and outcome is not None:
        returned['diff'] = option_diff(changes)
    changed = outcome in SENT or (module.check_mode and outcome == 'dry-run')

    if result.rc != 0:
        message = None
        error = document.get('error')
        mac = normal_mac(document.get('mac') or params['mac'])
        if not (isinstance(error, dict) and error.get('message')):
            if outcome == 'different':
                message = ('%s: not confirmed: the module answers with other values (%s)'
                           % (mac, ', '.join(option_diff([{'field': f} for f in document.get(
                               'differing', [])])['after'])))
            elif outcome == 'silent':
                message = '%s: not confirmed: the module did not answer after the change' % mac
        if result.stopped:
            message = 'the SSH session ended, so netvia-cli was stopped (SIGINT): ' + (
                message or result.error_message())
        cli.fail(result, message=message, changed=changed, **returned)

    if outcome not in ('unchanged', 'dry-run', 'confirmed'):
        cli.fail(result, message='netvia-cli gave no outcome', changed=changed, **returned)
    module.exit_json(changed=changed, **returned)


if __name__ == '__main__':
    main()
