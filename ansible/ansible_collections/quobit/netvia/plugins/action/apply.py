# -*- coding: utf-8 -*-
# Copyright 2026 Quobit Tecnologia Exemplo Ltda.
"""quobit.netvia.apply: a plan file on the controller goes to the site host as it is, byte for
byte (a spreadsheet's Windows-1252 included), for netvia-cli to read."""

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import os

from ansible.errors import AnsibleError, AnsibleActionFail
from ansible.module_utils.common.text.converters import to_text
from ansible.plugins.action import ActionBase


class ActionModule(ActionBase):

    MODULE = 'quobit.netvia.apply'

    def run(self, tmp=None, task_vars=None):
        result = super(ActionModule, self).run(tmp, task_vars)
        del tmp
        arguments = dict(self._task.args)
        src = arguments.get('src')
        try:
            if src is not None:
                if arguments.get('plan') is not None or arguments.get('content') is not None:
                    raise AnsibleActionFail('src, plan and content are mutually exclusive')
                try:
                    path = self._find_needle('files', src)
                except AnsibleError as error:
                    raise AnsibleActionFail(to_text(error))
                # Under the file's own name, so that netvia-cli's messages name the user's file.
                tmpdir = self._connection._shell.tmpdir or self._make_tmp_path()
                remote = self._connection._shell.join_path(tmpdir, os.path.basename(path))
                self._transfer_file(path, remote)
                self._fixup_perms2((tmpdir, remote))
                arguments['src'] = remote
            result.update(self._execute_module(module_name=self.MODULE, module_args=arguments,
                                               task_vars=task_vars))
        finally:
            self._remove_tmp_path(self._connection._shell.tmpdir)
        return result
