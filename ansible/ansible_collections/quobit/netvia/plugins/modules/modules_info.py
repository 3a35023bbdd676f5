#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright 2026 Quobit Tecnologia Exemplo Ltda.

from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
---
module: modules_info
short_description: List the converter modules that answer on a site host's networks
description:
  - Runs C(netvia-cli discover --json) on the site host and returns every module that answered
    its sweep, as C(netvia-cli) describes it.
  - Sends only the sweep (C(SETUP)); never changes anything.
  - Every answer is listed, one entry for each MAC and address pair; a MAC that answers from
    more than one address (a cloned module) is marked C(duplicate) and told as a warning.
  - When no module answers, the task says so as a warning, as a host firewall that drops UDP
    datagrams to port 2106 hides every module.
version_added: 0.1.0
author:
  - Quobit Tecnologia Exemplo Ltda. (!UNKNOWN)
extends_documentation_fragment:
  - quobit.netvia.netvia
  - ansible.builtin.action_common_attributes
options:
  timeout:
    description:
      - End the sweep after this long at the latest, in milliseconds (C(--timeout)).
      - Without it, C(netvia-cli)'s default (3000).
    type: int
  quiet:
    description:
      - End the sweep once no new module has answered for this long, in milliseconds
        (C(--quiet)). Without it, C(netvia-cli)'s default (300).
    type: int
  expect:
    description:
      - The number of modules expected. Fewer keep the sweep going until I(timeout), and the task
        then fails; once this many are listed, the sweep ends as without it, when no new module
        has answered for I(quiet). It does not end the sweep early.
    type: int
attributes:
  check_mode:
    support: full
  diff_mode:
    support: none
  platform:
    platforms: posix
'''

EXAMPLES = r'''
- name: Every module on the site's networks
  quobit.netvia.modules_info:
  register: site

- name: Only the plant network, waiting longer for slow modules
  quobit.netvia.modules_info:
    interface:
      - 10.20.0.5
    timeout: 10000
    quiet: 2000
    expect: 40

- name: A segment behind the site's router too
  quobit.netvia.modules_info:
    target:
      - 10.30.255.255
    executable: /opt/netvia/bin/netvia-cli
'''

RETURN = r'''
modules:
  description:
    - The modules that answered, in the order they first answered; each object as
      C(netvia-cli discover --json) prints it.
  returned: success
  type: list
  elements: dict
  sample:
    - ip: 192.168.10.100
      mac: "00:1A:2B:00:00:01"
      firmware: "1.05"
      name: Modulo 1
      nameHex: 4D6F64756C6F20312020
      mask: 255.255.255.0
      gateway: 0.0.0.0
      serverPort: 2101
      baudRate: 9600
      protocol: 1
      protocolName: tcp
      onPcNetwork: true
      interface: eth0
rc:
  description: The exit status of C(netvia-cli).
  returned: failure
  type: int
  sample: 1
'''

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.quobit.netvia.plugins.module_utils.netvia import (
    NetviaCli, argument_spec, listed_duplicates)


def main():
    module = AnsibleModule(
        argument_spec=argument_spec(
            timeout=dict(type='int'),
            quiet=dict(type='int'),
            expect=dict(type='int'),
        ),
        supports_check_mode=True,
    )
    cli = NetviaCli(module)
    arguments = cli.network_options()
    for option in ('timeout', 'quiet', 'expect'):
        if module.params[option] is not None:
            arguments += ['--' + option, module.params[option]]

    result = cli.run('discover', arguments)
    modules = result.doc.get('modules')
    if result.rc != 0:
        cli.fail(result, modules=modules or [])
    if not isinstance(modules, list):
        cli.fail(result, message='netvia-cli printed no list of modules')
    cli.warn_if_nothing_answered(result)
    for mac, addresses in sorted(listed_duplicates(modules).items()):
        module.warn('MAC %s answers from more than one address (%s): a cloned module; a change '
                    'by MAC would reach every one' % (mac, ', '.join(str(a) for a in addresses)))
    module.exit_json(changed=False, modules=modules)


if __name__ == '__main__':
    main()
