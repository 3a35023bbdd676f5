# -*- coding: utf-8 -*-
# Copyright 2026 Quobit Tecnologia Exemplo Ltda.
"""quobit.netvia.site_plan: one site's rows of a central plan (documented in site_plan.yml)."""

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import csv
import io

from ansible.errors import AnsibleFilterError

# Inventory names -> plan columns, so that an edited inventory serves as a plan.
PLAN_ALIASES = {'serverPort': 'port', 'baudRate': 'baud', 'newMac': 'new_mac'}
# Written for people, left to the module by a plan.
INFORMATIVE = ('site', 'duplicate', 'firmware', 'nameHex', 'protocolName', 'onPcNetwork',
               'interface')


def site_plan(text, site):
    """The rows of a central plan (CSV with a 'site' column) for one site, as the dicts
    quobit.netvia.apply takes; an empty cell keeps the module's value."""
    reader = csv.DictReader(io.StringIO(text))
    if not reader.fieldnames or 'site' not in [f.strip() for f in reader.fieldnames]:
        raise AnsibleFilterError("site_plan: the plan's header has no 'site' column")
    rows = []
    for record in reader:
        record = dict((k.strip(), v) for k, v in record.items() if k is not None)
        if (record.get('site') or '').strip() != site:
            continue
        row = {}
        for column, value in record.items():
            if column in INFORMATIVE or value is None or value.strip() == '':
                continue
            column = PLAN_ALIASES.get(column, column)
            value = value.strip() if column != 'name' else value
            if column == 'protocol' and value.isdigit():
                value = int(value)
            row[column] = value
        rows.append(row)
    return rows


class FilterModule(object):

    def filters(self):
        return {'site_plan': site_plan}
