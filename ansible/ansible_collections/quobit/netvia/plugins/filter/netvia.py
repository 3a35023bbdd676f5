# -*- coding: utf-8 -*-
# Copyright 2026 Quobit Tecnologia Exemplo Ltda.
"""Filters of the worked playbooks: one inventory from every site's, and a site's part of one
central plan."""

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import csv
import io

from ansible.errors import AnsibleFilterError

# The columns of the merged inventory: the key and the site first, then netvia-cli's own.
INVENTORY_COLUMNS = ('mac', 'site', 'duplicate', 'ip', 'firmware', 'name', 'nameHex', 'mask',
                     'gateway', 'serverPort', 'baudRate', 'protocol', 'protocolName',
                     'onPcNetwork')

# Inventory names -> plan columns, so that an edited inventory serves as a plan.
PLAN_ALIASES = {'serverPort': 'port', 'baudRate': 'baud', 'newMac': 'new_mac'}
# Written for people, left to the module by a plan.
INFORMATIVE = ('site', 'duplicate', 'firmware', 'nameHex', 'protocolName', 'onPcNetwork')


def mac_key(mac):
    return ''.join(c for c in str(mac) if c.isalnum()).upper()


def merge_inventory(hostvars, hosts, key='netvia_site'):
    """Every module of every site host, sorted by MAC, each with its site (the inventory
    hostname) and whether its MAC was seen more than once (on two sites, or twice on one)."""
    rows = []
    for host in hosts:
        found = hostvars[host].get(key) if host in hostvars else None
        if not found or 'modules' not in found:
            continue
        for module in found['modules']:
            row = dict(module)
            row['site'] = host
            rows.append(row)
    seen = {}
    for row in rows:
        seen[mac_key(row.get('mac'))] = seen.get(mac_key(row.get('mac')), 0) + 1
    for row in rows:
        row['duplicate'] = seen[mac_key(row.get('mac'))] > 1
    rows.sort(key=lambda r: (mac_key(r.get('mac')), r['site']))
    return rows


def _cell(value):
    if value is None:
        return ''
    if isinstance(value, bool):
        return 'true' if value else 'false'
    return str(value)


def inventory_csv(rows):
    """The merged inventory as CSV (RFC 4180, CRLF line ends, as netvia-cli writes)."""
    out = io.StringIO()
    writer = csv.writer(out, lineterminator='\r\n')
    writer.writerow(INVENTORY_COLUMNS)
    for row in rows:
        writer.writerow([_cell(row.get(column)) for column in INVENTORY_COLUMNS])
    return out.getvalue()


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
        return {
            'merge_inventory': merge_inventory,
            'inventory_csv': inventory_csv,
            'site_plan': site_plan,
        }
