# -*- coding: utf-8 -*-
# Copyright 2026 Quobit Tecnologia Exemplo Ltda.
"""quobit.netvia.merge_inventory: one inventory from every site host's (documented in
merge_inventory.yml)."""

from __future__ import absolute_import, division, print_function
__metaclass__ = type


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


class FilterModule(object):

    def filters(self):
        return {'merge_inventory': merge_inventory}
