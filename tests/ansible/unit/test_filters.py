"""The collection's filters on the data the modules return."""

import pytest

from ansible.errors import AnsibleFilterError
from ansible_collections.quobit.netvia.plugins.filter import merge_inventory, site_plan

ROWS = [
    {'line': 2, 'site': 'plant-north', 'mac': '00:1A:2B:00:00:01', 'name': 'A',
     'source': 'central.csv:2'},
    {'line': 3, 'site': 'plant-nrth', 'mac': '00:1A:2B:00:00:02', 'source': 'central.csv:3'},
    {'line': 4, 'site': 'Plant-South', 'mac': '00:1A:2B:00:00:03', 'source': 'central.csv:4'},
    {'line': 5, 'site': 'plant-south', 'mac': '00:1A:2B:00:00:04', 'source': 'central.csv:5'},
]


def test_site_plan_takes_the_rows_of_one_site():
    assert site_plan.site_plan(ROWS, 'plant-south') == [
        {'mac': '00:1A:2B:00:00:04', 'source': 'central.csv:5'}]


def test_site_plan_reads_no_text():
    with pytest.raises(AnsibleFilterError, match='plan_info'):
        site_plan.site_plan('site,mac\nx,00:1A:2B:00:00:01\n', 'x')


def test_unknown_sites_name_their_rows():
    found = site_plan.plan_unknown_sites(ROWS, ['plant-north', 'plant-south'])
    assert found == [
        "central.csv:3: site 'plant-nrth' is not in the inventory group (did you mean "
        "'plant-north'?), MAC 00:1A:2B:00:00:02",
        "central.csv:4: site 'Plant-South' is not in the inventory group (did you mean "
        "'plant-south'?), MAC 00:1A:2B:00:00:03"]


HOSTVARS = {
    'a': {'netvia_site': {'changed': False, 'modules': [
        {'mac': '00:1A:2B:00:00:02', 'ip': '10.0.0.2'},
        {'mac': '00:1A:2B:00:00:01', 'ip': '10.0.0.1'},
        {'mac': '00:1A:2B:00:00:01', 'ip': '10.0.0.9', 'duplicate': True}]}},
    'b': {'netvia_site': {'unreachable': True, 'msg': 'Failed to connect to the host via ssh'}},
    'c': {'netvia_site': {'failed': True, 'msg': 'UDP port 2106 is in use', 'modules': []}},
    'd': {},
    'e': {'netvia_site': {'changed': False, 'modules': [
        {'mac': '00:1A:2B:00:00:02', 'ip': '10.0.0.2'}],
        'warnings': ['no module answered on ...']}},
}


def test_merge_inventory_keeps_the_complete_sites():
    rows = merge_inventory.merge_inventory(HOSTVARS, ['a', 'b', 'c', 'd', 'e'])
    assert [(r['site'], r['ip'], r['duplicate']) for r in rows] == [
        ('a', '10.0.0.1', True), ('a', '10.0.0.9', True), ('a', '10.0.0.2', True),
        ('e', '10.0.0.2', True)]


def test_inventory_status_says_why():
    status = merge_inventory.inventory_status(HOSTVARS, ['a', 'b', 'c', 'd', 'e'])
    assert [(s['site'], s['state']) for s in status] == [
        ('a', 'complete'), ('b', 'unreachable'), ('c', 'failed'), ('d', 'not run'),
        ('e', 'complete')]
    assert status[1]['reason'] == 'Failed to connect to the host via ssh'
    assert status[2]['reason'] == 'UDP port 2106 is in use'
    assert status[4]['warnings'] == ['no module answered on ...']


def test_from_cwd(tmp_path, monkeypatch):
    from ansible_collections.quobit.netvia.plugins.filter import from_cwd
    monkeypatch.chdir(tmp_path)
    assert from_cwd.from_cwd('plan.csv') == str(tmp_path / 'plan.csv')
    assert from_cwd.from_cwd('/srv/plan.csv') == '/srv/plan.csv'
