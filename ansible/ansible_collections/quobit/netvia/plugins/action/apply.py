# -*- coding: utf-8 -*-
# Copyright 2026 Quobit Tecnologia Exemplo Ltda.
"""quobit.netvia.apply: a plan file on the controller is read here and handed over as text."""

from __future__ import absolute_import, division, print_function
__metaclass__ = type

from ansible.errors import AnsibleError, AnsibleActionFail
from ansible.module_utils.common.text.converters import to_text
from ansible.plugins.action import ActionBase


class ActionModule(ActionBase):

    def run(self, tmp=None, task_vars=None):
        result = super(ActionModule, self).run(tmp, task_vars)
        del tmp
        arguments = dict(self._task.args)
        src = arguments.pop('src', None)
        if src is not None:
            if 'plan' in arguments or 'content' in arguments:
                raise AnsibleActionFail('src, plan and content are mutually exclusive')
            try:
                path = self._find_needle('files', src)
            except AnsibleError as error:
                raise AnsibleActionFail(to_text(error))
            with open(path, 'rb') as plan:
                arguments['content'] = to_text(plan.read(), errors='surrogate_or_strict')
        try:
            result.update(self._execute_module(module_name='quobit.netvia.apply',
                                               module_args=arguments, task_vars=task_vars))
        finally:
            self._remove_tmp_path(self._connection._shell.tmpdir)
        return result
