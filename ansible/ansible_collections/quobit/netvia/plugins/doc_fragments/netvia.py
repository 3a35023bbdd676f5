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
      - Sweep only the site host's networks of these cards, each given by an address of the
        host or by the card's name (C(eth1)), as the C(interface) column of an inventory holds
        it (C(--interface)).
      - Without it, every network of the host is swept but the excluded ones (I(exclude_interface)).
    type: list
    elements: str
    default: []
  exclude_interface:
    description:
      - Never sweep nor send through these cards of the site host, each given by an address or
        a name; every network of such a card is left out (C(--exclude-interface)).
      - Without it (and without I(interface)), the card that the SSH connection arrived on (the
        address in C(SSH_CONNECTION)) is left out, so that no broadcast goes out on the
        management network. An empty list leaves out none.
    type: list
    elements: str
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
  - The site host must accept UDP datagrams to port 2106 from the modules' networks (the
    modules answer there); a host firewall that drops them hides every module.
  - Under C(become), C(SSH_CONNECTION) may not reach the module; give I(exclude_interface)
    then.
  - When the SSH session ends while C(netvia-cli) runs (Ctrl+C at the controller, a lost
    connection), the module stops it with SIGINT within a second, as Ctrl+C would on the host;
    an interrupted C(apply) records the stop in its journal and the same task resumes.
  - When C(netvia-cli) fails, the task fails with its message, and C(rc) holds its exit status
    (1 the operation failed or was not confirmed, 2 a refused value or usage error, 3 UDP port
    2106 busy on the host).
'''
