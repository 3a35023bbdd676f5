# -*- coding: utf-8 -*-
# Copyright 2026 Quobit Tecnologia Exemplo Ltda.
"""quobit.netvia.plan_info: a plan file on the controller goes to the site host byte for byte."""

from __future__ import absolute_import, division, print_function
__metaclass__ = type

from ansible_collections.quobit.netvia.plugins.action.apply import ActionModule as ApplyAction


class ActionModule(ApplyAction):

    MODULE = 'quobit.netvia.plan_info'
