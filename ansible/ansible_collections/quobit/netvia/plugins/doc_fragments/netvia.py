# -*- coding: utf-8 -*-
# Copyright 2026 Quobit Tecnologia Exemplo Ltda.

from __future__ import absolute_import, division, print_function
__metaclass__ = type


class ModuleDocFragment(object):

    # The options every module passes on to netvia-cli.
    DOCUMENTATION = r'''
options:
  executable:
    description:
      - The C(netvia-cli) program on the site host, a name looked up on the host's C(PATH) or a path.
    type: str
    default: netvia-cli
  interface:
    description:
      - Sweep only the site host's network with this address (C(--interface)).
      - Without it, every network of the host is swept.
    type: list
    elements: str
    default: []
  target:
    description:
      - Also send the sweep to these addresses, broadcasts or modules' own addresses, for
        networks behind a router (C(--target)).
    type: list
    elements: str
    default: []
requirements:
  - C(netvia-cli) on the site host.
notes:
  - The module runs on the site host, where the converter modules' broadcasts reach; the
    controller needs no route to the modules.
  - When C(netvia-cli) fails, the task fails with its message, and C(rc) holds its exit status
    (1 the operation failed or was not confirmed, 2 a refused value or usage error, 3 UDP port
    2106 busy on the host).
'''
