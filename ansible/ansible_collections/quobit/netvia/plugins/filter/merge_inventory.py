# -*- coding: utf-8 -*-
# Copyright 2026 Quobit Tecnologia Exemplo Ltda.
"""quobit.netvia.merge_inventory and quobit.netvia.inventory_status: one inventory from every
site host's, and which sites it lacks and why (documented in merge_inventory.yml and
inventory_status.yml)."""

from __future__ import absolute_import, division, print_function
__metaclass__ = type


def mac_key(mac):
    return ''.join(c for c in str(mac) if c.isalnum()).upper()


def merge_inventory(hostvars, hosts, key='netvia_site'):
    """Every module of every site host, sorted by MAC, each with its site (the inventory
    hostname) and whether its MAC was seen more than once (on two sites, or twice on one, as
    netvia-cli marks a MAC answering from two addresses)."""
    rows = []
    for host in hosts:
        found = hostvars[host].get(key) if host in hostvars else None
        if not found or found.get('failed') or 'modules' not in found:
            continue
        for module in found['modules']:
            row = dict(module)
            row['site'] = host
            rows.append(row)
    seen = {}
    for row in rows:
        seen[mac_key(row.get('mac'))] = seen.get(mac_key(row.get('mac')), 0) + 1
    for row in rows:
        row['duplicate'] = bool(row.get('duplicate')) or seen[mac_key(row.get('mac'))] > 1
    rows.sort(key=lambda r: (mac_key(r.get('mac')), r['site'], str(r.get('ip'))))
    return rows


def inventory_status(hostvars, hosts, key='netvia_site'):
    """For each site host: whether its modules are in the inventory (state complete) or why not
    (unreachable, failed, not run), with netvia-cli's message and warnings."""
    status = []
    for host in hosts:
        found = hostvars[host].get(key) if host in hostvars else None
        entry = {'site': host}
        if not isinstance(found, dict) or found.get('skipped'):
            entry.update(state='not run', reason='not in this run (--limit, or it stopped earlier)')
        elif found.get('unreachable'):
            entry.update(state='unreachable', reason=str(found.get('msg', '')).strip())
        elif found.get('failed') or 'modules' not in found:
            entry.update(state='failed', reason=str(found.get('msg', '')).strip())
        else:
            entry.update(state='complete', modules=len(found['modules']))
        if isinstance(found, dict) and found.get('warnings'):
            entry['warnings'] = list(found['warnings'])
        status.append(entry)
    return status


class FilterModule(object):

    def filters(self):
        return {'merge_inventory': merge_inventory, 'inventory_status': inventory_status}
