# -*- coding: utf-8 -*-
# Copyright 2026 Quobit Tecnologia Exemplo Ltda.
"""quobit.netvia.from_cwd: a path on the controller, relative to where ansible-playbook runs
(documented in from_cwd.yml)."""

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import os


def from_cwd(path):
    """An absolute path: a relative one is taken from the directory ansible-playbook was started
    in, as a user typing it there means it (not the playbook's, inside the collection)."""
    path = os.path.expanduser(str(path))
    return os.path.normpath(path if os.path.isabs(path) else os.path.join(os.getcwd(), path))


class FilterModule(object):

    def filters(self):
        return {'from_cwd': from_cwd}
