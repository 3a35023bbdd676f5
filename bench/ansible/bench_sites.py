#!/usr/bin/python3
"""Many sites end to end: one controller, two site hosts over real SSH, 500 simulated modules on
each site's segment. Three ways of doing the same work (a sweep of every site, then renaming
every module at --rate 1000), each on fresh simulators:

  collection   quobit.netvia.modules_info, then quobit.netvia.apply
  baseline     the same playbook with ansible.builtin.command running netvia-cli itself
  netvia-cli   netvia-cli alone in each site namespace, both sites at once (no Ansible)

Prints wall times; Ansible's own overhead is the baseline minus netvia-cli alone, and the
collection's the collection minus the baseline. Checks that every module is confirmed and that
no module heard two CHANGEs.

    bench_sites.py NETVIA_CLI NETVIA_SIM [--modules N]   (as root, in a private network namespace)
"""

import argparse
import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..',
                                'tests', 'ansible'))
import sitelab  # noqa: E402


def sim_options(index, count):
    return ['--count', str(count), '--burst', '--ip', '10.1.0.1', '--mask', '255.255.0.0',
            '--mac', '00:1A:2B:%02X:00:00' % (index + 1)]


def write_plans(lab, count):
    plans = {}
    for site in lab.sites:
        path = os.path.join(lab.directory, site.name + '.csv')
        base = int('001A2B%02X0000' % (site.index + 1), 16)
        with open(path, 'w') as f:
            f.write('mac,name\n')
            for i in range(count):
                mac = '%012X' % (base + i)
                f.write('%s,R%d-%d\n' % (':'.join(mac[k:k + 2] for k in range(0, 12, 2)),
                                         site.index + 1, i + 1))
        plans[site.name] = path
    return plans


COLLECTION = '''\
- hosts: netvia_sites
  gather_facts: false
  tasks:
    - quobit.netvia.modules_info:
        expect: %(count)d
        timeout: 10000
      register: found
    - quobit.netvia.apply:
        src: "%(dir)s/{{ inventory_hostname }}.csv"
        rate: 1000
        journal: "%(dir)s/{{ inventory_hostname }}-collection.journal"
      register: applied
    - copy:
        content: "{{ {'found': found.modules | length, 'summary': applied.summary} | to_json }}"
        dest: "%(dir)s/out/collection-{{ inventory_hostname }}.json"
      delegate_to: localhost
'''

BASELINE = '''\
- hosts: netvia_sites
  gather_facts: false
  tasks:
    - ansible.builtin.command: netvia-cli discover --json --expect %(count)d --timeout 10000
      register: found
    - ansible.builtin.command: >-
        netvia-cli apply %(dir)s/{{ inventory_hostname }}.csv --json --rate 1000
        --journal %(dir)s/{{ inventory_hostname }}-baseline.journal
      register: applied
    - copy:
        content: "{{ {'found': (found.stdout | from_json).modules | length, 'summary': (applied.stdout | from_json).summary} | to_json }}"
        dest: "%(dir)s/out/baseline-{{ inventory_hostname }}.json"
      delegate_to: localhost
'''


def fresh(lab):
    for site in lab.sites:
        lab.restart_sim(site, clear_log=True)


def check(lab, label, results, count):
    for site in lab.sites:
        changes = lab.changes(site)
        most = max(changes.values()) if changes else 0
        summary = results[site.name]['summary']
        ok = (results[site.name]['found'] == count and summary['confirmed'] == count
              and len(changes) == count and most == 1)
        print('  %-10s %s: %d found, %d confirmed, %d CHANGEs heard, at most %d per module, '
              'apply %.2f s%s' % (label, site.name, results[site.name]['found'],
                                  summary['confirmed'], sum(changes.values()), most,
                                  summary['elapsedMs'] / 1000.0, '' if ok else '  <-- NOT OK'))


def playbook(lab, label, text, count):
    path = os.path.join(lab.directory, label + '.yml')
    with open(path, 'w') as f:
        f.write(text % {'count': count, 'dir': lab.directory})
    start = time.monotonic()
    lab.playbook(path, check=True)
    wall = time.monotonic() - start
    results = {}
    for site in lab.sites:
        with open(os.path.join(lab.directory, 'out', '%s-%s.json' % (label, site.name))) as f:
            results[site.name] = json.load(f)
    return wall, results


def alone(lab, count):
    """netvia-cli in both site namespaces at once, as the playbooks run them."""
    start = time.monotonic()
    processes = []
    for site in lab.sites:
        script = ('set -e; netvia-cli discover --json --expect %d --timeout 10000 >/dev/null; '
                  'exec netvia-cli apply %s/%s.csv --json --rate 1000 --journal %s/%s-alone.journal'
                  % (count, lab.directory, site.name, lab.directory, site.name))
        env = dict(os.environ, PATH=os.path.join(lab.directory, 'bin') + ':/usr/bin:/bin')
        processes.append(subprocess.Popen(['ip', 'netns', 'exec', site.namespace, 'bash', '-c',
                                           script], stdout=subprocess.PIPE, env=env, text=True))
    results = {}
    for site, process in zip(lab.sites, processes):
        out, _ = process.communicate()
        results[site.name] = {'found': count, 'summary': json.loads(out)['summary']}
    return time.monotonic() - start, results


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('cli')
    parser.add_argument('sim')
    parser.add_argument('--modules', type=int, default=500)
    args = parser.parse_args()
    sitelab.require_private_network_namespace()
    count = args.modules
    sites = [('site-%d' % (i + 1), sim_options(i, count)) for i in range(2)]
    with sitelab.SiteLab(args.cli, args.sim, sites, pc_cidr='10.1.255.254/16') as lab:
        os.makedirs(os.path.join(lab.directory, 'out'))
        write_plans(lab, count)
        print('Two sites x %d modules: a sweep of each site, then every module renamed at '
              '--rate 1000' % count)
        figures = []
        for label, run in (('collection', lambda: playbook(lab, 'collection', COLLECTION, count)),
                           ('baseline', lambda: playbook(lab, 'baseline', BASELINE, count)),
                           ('netvia-cli', lambda: alone(lab, count))):
            fresh(lab)
            wall, results = run()
            figures.append((label, wall))
            check(lab, label, results, count)
        print()
        walls = dict(figures)
        print('  %-46s %6.2f s' % ('quobit.netvia playbook (modules_info + apply)', walls['collection']))
        print('  %-46s %6.2f s' % ('baseline playbook (ansible.builtin.command)', walls['baseline']))
        print('  %-46s %6.2f s' % ('netvia-cli alone, both sites at once', walls['netvia-cli']))
        print('  %-46s %6.2f s' % ("Ansible's own overhead (baseline - alone)",
                                   walls['baseline'] - walls['netvia-cli']))
        print('  %-46s %6.2f s' % ("the collection's (collection - baseline)",
                                   walls['collection'] - walls['baseline']))


if __name__ == '__main__':
    main()
