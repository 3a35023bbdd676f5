#!/usr/bin/python3
"""The quobit.netvia collection over real SSH: ansible-playbook runs in a controller namespace
with no route to any module segment, and each site host (a namespace with its own sshd) sweeps
and changes the simulated modules of its own segment with the built netvia-cli.

    test_collection.py NETVIA_CLI NETVIA_SIM      (as root, inside a private network namespace)
"""

import csv
import glob
import io
import json
import os
import signal
import sys
import textwrap
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import sitelab  # noqa: E402

CLI = SIM = None

# Both sites use the same addresses, as separate plants often do; only their MACs tell them
# apart, and one MAC (...:0A:00:04) is on both, as a cloned module's would be. Site A's modules
# keep their gateway whatever a CHANGE says, for a change that is not confirmed.
SITE_A = ['--count', '4', '--ip', '192.168.10.100', '--mac', '00:1A:2B:0A:00:01',
          '--ignore-change', 'gateway', '--reset-silence', '1']
SITE_B = ['--count', '4', '--ip', '192.168.10.100', '--mac', '00:1A:2B:0A:00:04',
          '--name', 'Sala %n', '--reset-silence', '1']
MACS_A = ['00:1A:2B:0A:00:0%d' % i for i in range(1, 5)]
MACS_B = ['00:1A:2B:0A:00:0%d' % i for i in range(4, 8)]
MACS_A_AFTER = MACS_A[:2] + [MACS_A[3], '00:1A:2B:0A:00:33']  # one given a new MAC
MACS_A_AFTER_SORTED = sorted(MACS_A_AFTER)


class Collection(unittest.TestCase):
    """The cases run in order on one lab (each playbook run costs Ansible's start-up)."""

    @classmethod
    def setUpClass(cls):
        cls.lab = sitelab.SiteLab(CLI, SIM, [('site-a', SITE_A), ('site-b', SITE_B)])
        cls.lab.__enter__()
        cls.out = os.path.join(cls.lab.directory, 'out')
        os.makedirs(cls.out)
        cls.a, cls.b = cls.lab.sites
        # The site hosts' management card faces the controller: nothing of Netvia's goes there.
        cls.heard = cls.lab.start_listener()

    @classmethod
    def tearDownClass(cls):
        cls.lab.__exit__(None, None, None)

    def write(self, name, text, encoding='utf-8'):
        path = os.path.join(self.lab.directory, name)
        with open(path, 'w', encoding=encoding) as f:
            f.write(textwrap.dedent(text))
        return path

    def result(self, name):
        with open(os.path.join(self.out, name + '.json')) as f:
            return json.load(f)

    def assertChanges(self, site, expected):
        self.assertEqual(self.lab.changes(site), expected)

    def test_0_controller_reaches_sites_only_over_ssh(self):
        reach = self.lab.controller_exec(['ip', 'route', 'get', '192.168.10.100'], check=False,
                                         capture_output=True, text=True)
        self.assertNotEqual(reach.returncode, 0, reach.stdout)
        self.assertIn('unreachable', reach.stderr)
        for site in self.lab.sites:
            reach = sitelab.run('ip', 'netns', 'exec', site.namespace, 'ip', 'route', 'get',
                                '192.168.10.100', capture_output=True, text=True)
            self.assertIn('dev pc0', reach.stdout)

    def test_1_modules_info_and_check_mode(self):
        playbook = self.write('info.yml', '''\
            - hosts: netvia_sites
              gather_facts: false
              tasks:
                - quobit.netvia.modules_info:
                    timeout: 2000
                  check_mode: true
                  register: info
                - copy: {content: "{{ info | to_json }}", dest: "%(out)s/info-{{ inventory_hostname }}.json"}
                  delegate_to: localhost
                - quobit.netvia.module:  # the name before 1.0.0, redirected to settings
                    mac: 00-1a-2b-0a-00-01
                    ip: 192.168.10.150
                    name: Caldeira 2
                  check_mode: true
                  diff: true
                  register: checked
                  when: inventory_hostname == 'site-a'
                - copy: {content: "{{ checked | to_json }}", dest: "%(out)s/checked.json"}
                  delegate_to: localhost
                  when: inventory_hostname == 'site-a'
            ''' % {'out': self.out})
        process = self.lab.playbook(playbook, '--diff', check=True)

        for site, macs in ((self.a, MACS_A), (self.b, MACS_B)):
            info = self.result('info-' + site.name)
            self.assertFalse(info['changed'])
            self.assertEqual(sorted(m['mac'] for m in info['modules']), macs, site.name)
            # The objects as netvia-cli prints them.
            first = [m for m in info['modules'] if m['mac'] == macs[0]][0]
            self.assertEqual(first['ip'], '192.168.10.100')
            self.assertEqual(first['protocolName'], 'tcp')
            self.assertTrue(first['onPcNetwork'])

        checked = self.result('checked')
        self.assertTrue(checked['changed'])
        self.assertEqual(checked['outcome'], 'dry-run')
        self.assertEqual(checked['diff'], {
            'before': {'ip': '192.168.10.100', 'name': 'Modulo 1'},
            'after': {'ip': '192.168.10.150', 'name': 'Caldeira 2'}})
        self.assertIn('Caldeira 2', process.stdout)  # diff mode shows it
        self.assertChanges(self.a, {})
        self.assertChanges(self.b, {})

    def test_2_module_and_apply(self):
        # As a spreadsheet on a Windows PC saves it: Windows-1252, passed through byte for byte.
        plan = self.write('plan-b.csv', '''\
            mac,name,port
            00:1A:2B:0A:00:05,Bomba ação,4005
            00:1A:2B:0A:00:06,Bomba 6,
            00:1A:2B:0A:00:07,,4007
            ''', encoding='cp1252')
        bad = self.write('plan-bad.csv', '''\
            mac,port
            00:1A:2B:0A:00:05,4005
            00:1A:2B:0A:00:06,2102
            ''')
        absent = self.write('plan-absent.csv', '''\
            mac,name
            00:1A:2B:0A:00:05,Bomba ação
            00:1A:2B:0F:00:09,Nenhum
            ''')
        playbook = self.write('change.yml', '''\
            - hosts: site-a
              gather_facts: false
              tasks:
                - &set
                  quobit.netvia.module:
                    mac: 00:1A:2B:0A:00:01
                    ip: 192.168.10.150
                    name: Caldeira 2
                    interface: [192.168.10.1]
                  register: first
                - <<: *set
                  register: again
                - quobit.netvia.module: {mac: "00:1A:2B:0F:00:01", name: Nenhum, timeout: 1500}
                  register: unknown
                  ignore_errors: true
                - quobit.netvia.module: {mac: "00:1A:2B:0A:00:02", port: 2102}
                  register: refused
                  ignore_errors: true
                - quobit.netvia.module: {mac: "00:1A:2B:0A:00:03", gateway: 192.168.10.254, timeout: 1500}
                  register: different
                  ignore_errors: true
                - quobit.netvia.module: {mac: "00:1A:2B:0A:00:02", ip: 192.168.10.150}
                  register: conflict
                  ignore_errors: true
                - quobit.netvia.settings: {mac: "00:1A:2B:0A:00:02", executable: /nonexistent/netvia-cli}
                  register: missing
                  ignore_errors: true
                - quobit.netvia.settings: {mac: "00.1A.2B.0A.00.02"}
                  register: dotted
                - quobit.netvia.reset: {mac: "00:1A:2B:0F:00:09"}
                  check_mode: true
                  register: reset_absent
                  ignore_errors: true
                - quobit.netvia.reset: {ip: 192.168.10.255}
                  check_mode: true
                  register: reset_broadcast
                  ignore_errors: true
                - quobit.netvia.reset: {mac: "00:1A:2B:0A:00:02", wait: true, timeout: 700}
                  register: reset_silent
                  ignore_errors: true
                - &remac
                  quobit.netvia.module: {mac: "00:1A:2B:0A:00:03", new_mac: "00:1A:2B:0A:00:33"}
                  register: remac
                - <<: *remac
                  register: remac_again
                - copy:
                    content: "{{ {'first': first, 'again': again, 'unknown': unknown, 'refused': refused, 'different': different, 'conflict': conflict, 'missing': missing, 'remac': remac, 'remac_again': remac_again, 'dotted': dotted, 'reset_absent': reset_absent, 'reset_broadcast': reset_broadcast, 'reset_silent': reset_silent} | to_json }}"
                    dest: "%(out)s/module.json"
                  delegate_to: localhost
            - hosts: site-b
              gather_facts: false
              tasks:
                - &apply
                  quobit.netvia.apply:
                    src: %(plan)s
                    rate: 1000
                  check_mode: true
                  register: dry
                - <<: *apply
                  check_mode: false
                  register: applied
                - <<: *apply
                  check_mode: false
                  register: reapplied
                - quobit.netvia.reset: {mac: "00:1A:2B:0A:00:04", wait: true, timeout: 8000}
                  register: reset
                - quobit.netvia.apply: {src: "%(bad)s"}
                  register: bad
                  ignore_errors: true
                - quobit.netvia.apply: {src: "%(absent)s"}
                  check_mode: true
                  register: dry_absent
                  ignore_errors: true
                - copy:
                    content: "{{ {'dry': dry, 'applied': applied, 'reapplied': reapplied, 'reset': reset, 'bad': bad, 'dry_absent': dry_absent} | to_json }}"
                    dest: "%(out)s/apply.json"
                  delegate_to: localhost
            ''' % {'out': self.out, 'plan': plan, 'bad': bad, 'absent': absent})
        self.lab.playbook(playbook, check=True)

        r = self.result('module')
        self.assertTrue(r['first']['changed'])
        self.assertEqual(r['first']['outcome'], 'confirmed')
        self.assertEqual(r['first']['module']['ip'], '192.168.10.150')
        self.assertFalse(r['again']['changed'])
        self.assertEqual(r['again']['outcome'], 'unchanged')
        for name, rc, words in (('unknown', 1, 'no module with MAC 00:1A:2B:0F:00:01'),
                                ('refused', 2, '2102'),
                                ('different', 1, 'gateway'),
                                ('conflict', 2, 'force: true'),
                                ('missing', None, '/nonexistent/netvia-cli')):
            with self.subTest(name):
                self.assertTrue(r[name]['failed'], r[name])
                self.assertIn(words, r[name]['msg'])
                if rc is not None:
                    self.assertEqual(r[name]['rc'], rc, r[name])
        self.assertEqual(r['different']['outcome'], 'different')
        self.assertNotIn('--force', r['conflict']['msg'])  # the task's words, not the CLI's
        # A CHANGE went out: changed, although the task failed.
        self.assertTrue(r['different']['changed'])
        self.assertIn('00:1A:2B:0A:00:03', r['different']['msg'])
        self.assertFalse(r['refused']['changed'])
        # A dotted MAC alone finds its module.
        self.assertFalse(r['dotted']['changed'])
        self.assertEqual(r['dotted']['mac'], '00:1A:2B:0A:00:02')
        # Check mode sweeps and fails where a real run would: a MAC absent, a broadcast address.
        self.assertTrue(r['reset_absent']['failed'])
        self.assertIn('00:1A:2B:0F:00:09', r['reset_absent']['msg'])
        self.assertTrue(r['reset_broadcast']['failed'])
        # RESET went out, the module stayed silent past the wait: failed, and changed.
        self.assertTrue(r['reset_silent']['failed'], r['reset_silent'])
        self.assertTrue(r['reset_silent']['changed'], r['reset_silent'])
        # Once it has its new MAC, the same task finds it by that one.
        self.assertTrue(r['remac']['changed'])
        self.assertEqual(r['remac']['module']['mac'], '00:1A:2B:0A:00:33')
        self.assertFalse(r['remac_again']['changed'])
        self.assertEqual(r['remac_again']['mac'], '00:1A:2B:0A:00:33')
        # One CHANGE for the module set twice, two for the next one (the change not confirmed,
        # the new MAC once), none for the refused value or the address another module holds.
        self.assertChanges(self.a, {'00:1A:2B:0A:00:01': 1, '00:1A:2B:0A:00:03': 2})

        r = self.result('apply')
        # Check mode: what would change, nothing sent (the counts of CHANGEs below).
        self.assertTrue(r['dry']['changed'])
        self.assertEqual(r['dry']['summary']['change'], 3)
        self.assertEqual({m['mac']: [c['field'] for c in m['changes']] for m in r['dry']['modules']},
                         {'00:1A:2B:0A:00:05': ['serverPort', 'name'],
                          '00:1A:2B:0A:00:06': ['name'], '00:1A:2B:0A:00:07': ['serverPort']})
        self.assertTrue(r['applied']['changed'])
        self.assertEqual(r['applied']['summary']['confirmed'], 3)
        self.assertEqual(r['applied']['summary']['changesSent'], 3)
        self.assertEqual({m['mac']: m['state'] for m in r['applied']['modules']},
                         {mac: 'confirmed' for mac in MACS_B[1:]})
        # Its journal is on the site host, under the site's state directory.
        self.assertTrue(r['applied']['journal'].startswith(os.path.join(self.b.directory, 'state')))
        self.assertTrue(os.path.exists(r['applied']['journal']))
        self.assertFalse(r['reapplied']['changed'])
        self.assertEqual(r['reapplied']['summary']['changesSent'], 0)
        self.assertEqual(r['reapplied']['summary']['already'], 3)
        self.assertEqual(r['reset']['outcome'], 'back')
        self.assertEqual(r['reset']['mac'], '00:1A:2B:0A:00:04')
        # The user's own file and row, never a temporary file; nothing sent.
        self.assertTrue(r['bad']['failed'])
        self.assertEqual(r['bad']['rc'], 2)
        self.assertIn('plan-bad.csv:3', r['bad']['msg'])
        self.assertNotIn('remote-tmp', r['bad']['msg'])
        # Check mode with a MAC that is not there fails, as the real run would, naming it.
        self.assertTrue(r['dry_absent']['failed'], r['dry_absent'])
        self.assertIn('00:1A:2B:0F:00:09 (plan-absent.csv:3): absent', r['dry_absent']['msg'])
        self.assertChanges(self.b, {mac: 1 for mac in MACS_B[1:]})

    def test_3_inventory_playbook(self):
        output = os.path.join(self.lab.directory, 'inventory')
        self.lab.playbook('quobit.netvia.inventory', check=True, netvia_output=output)
        with open(os.path.join(output, 'modules.csv'), newline='') as f:
            rows = list(csv.DictReader(f))
        self.assertEqual([(r['mac'], r['site']) for r in rows],
                         sorted([(m, 'site-a') for m in MACS_A_AFTER] +
                                [(m, 'site-b') for m in MACS_B]))
        by_site = {(r['site'], r['mac']): r for r in rows}
        self.assertEqual(by_site[('site-a', '00:1A:2B:0A:00:01')]['ip'], '192.168.10.150')
        self.assertEqual(by_site[('site-a', '00:1A:2B:0A:00:01')]['name'], 'Caldeira 2')
        self.assertEqual(by_site[('site-b', '00:1A:2B:0A:00:05')]['name'], 'Bomba ação')
        self.assertEqual([(r['site'], r['mac']) for r in rows if r['duplicate'] == 'true'],
                         [('site-a', '00:1A:2B:0A:00:04'), ('site-b', '00:1A:2B:0A:00:04')])
        with open(os.path.join(output, 'modules.json')) as f:
            document = json.load(f)
        self.assertEqual(len(document['modules']), 8)
        self.assertEqual(sum(m['duplicate'] for m in document['modules']), 2)
        self.assertTrue(document['complete'])
        with open(os.path.join(output, 'summary.json')) as f:
            self.assertEqual([(s['site'], s['state']) for s in json.load(f)['sites']],
                             [('site-a', 'complete'), ('site-b', 'complete')])
        # Nothing so far (sweeps, CHANGEs, RESETs) went out of the card SSH arrives on.
        with open(self.heard) as f:
            self.assertEqual(f.read(), '')

        # One site unreachable, and one whose sweep reaches no module (only its management
        # card, chosen): the complete inventory stays, the partial one goes beside it.
        with open(os.path.join(output, 'modules.csv'), 'rb') as f:
            complete = f.read()
        extra = self.write('more-sites.ini', '''\
            [netvia_sites]
            site-gone ansible_host=10.98.77.2 ansible_connection=ssh
            site-b netvia_interface='["uplink"]'
            ''')
        process = self.lab.playbook('quobit.netvia.inventory', '-i', extra, netvia_output=output)
        self.assertNotEqual(process.returncode, 0, process.stdout)
        self.assertIn('site-gone unreachable', process.stdout)
        warnings = process.stderr  # where ansible-playbook prints them
        self.assertIn('no module answered', warnings)
        self.assertIn('UDP datagrams to port 2106', warnings)
        self.assertIn(os.path.join(output, 'modules-partial.csv'), process.stdout)
        with open(os.path.join(output, 'modules.csv'), 'rb') as f:
            self.assertEqual(f.read(), complete)
        with open(os.path.join(output, 'modules-partial.json')) as f:
            partial = json.load(f)
        self.assertFalse(partial['complete'])
        self.assertEqual(partial['missing'], ['site-gone'])
        self.assertEqual(sorted(m['mac'] for m in partial['modules']), MACS_A_AFTER_SORTED)
        with open(os.path.join(output, 'summary.json')) as f:
            status = {s['site']: s for s in json.load(f)['sites']}
        self.assertEqual(status['site-gone']['state'], 'unreachable')
        self.assertTrue(status['site-gone']['reason'])
        with open(os.path.join(output, 'sites', 'site-a.json')) as f:
            self.assertEqual(len(json.load(f)['modules']), 4)

    def central_plan(self, name, rows, encoding, bom=False):
        """A central plan as a spreadsheet in pt-BR saves it: ';' between cells, a header "Site"."""
        path = os.path.join(self.lab.directory, name)
        fields = ['Site'] + [k for k in rows[0] if k != 'site']
        out = io.StringIO()
        writer = csv.writer(out, delimiter=';', lineterminator='\r\n')
        writer.writerow(fields)
        for row in rows:
            writer.writerow([row['site']] + [row[k] for k in fields[1:]])
        with open(path, 'wb') as f:
            f.write((b'\xef\xbb\xbf' if bom else b'') + out.getvalue().encode(encoding))
        return path

    def test_4_apply_sites_playbook(self):
        # The inventory, edited, is the central plan: rows of both sites, one row left as it is.
        with open(os.path.join(self.lab.directory, 'inventory', 'modules.csv'), newline='') as f:
            rows = list(csv.DictReader(f))
        edits = {('site-a', '00:1A:2B:0A:00:02'): 'Bomba nº2', ('site-b', '00:1A:2B:0A:00:07'): 'Linha 7'}
        for row in rows:
            row['name'] = edits.get((row['site'], row['mac']), row['name'])
        rows = [r for r in rows if r['mac'] != '00:1A:2B:0A:00:04']  # not by MAC alone
        before = {site.name: self.lab.changes(site) for site in self.lab.sites}
        reports = os.path.join(self.lab.directory, 'reports')

        # Misspelt sites (UTF-8 with a byte order mark): the run stops before any site is
        # touched, naming the rows; with --limit, the sites left out are still known ones.
        typo = self.central_plan('central-typo.csv', rows + [
            dict(rows[0], site='site-bee', mac='00:1A:2B:0A:00:0B'),
            dict(rows[0], site='Site-A', mac='00:1A:2B:0A:00:0C')], 'utf-8', bom=True)
        process = self.lab.playbook('quobit.netvia.apply_sites', '--limit', 'site-a',
                                    netvia_plan=os.path.basename(typo), netvia_reports=reports)
        self.assertNotEqual(process.returncode, 0, process.stdout)
        self.assertIn("central-typo.csv:8: site 'site-bee' is not in the inventory group "
                      "(did you mean 'site-b'?), MAC 00:1A:2B:0A:00:0B", process.stdout)
        self.assertIn("central-typo.csv:9: site 'Site-A'", process.stdout)
        self.assertNotIn('central-typo.csv:4', process.stdout)  # site-b's rows: known
        self.assertEqual({site.name: self.lab.changes(site) for site in self.lab.sites}, before)
        self.assertFalse(os.path.exists(reports))

        # Windows-1252, as Excel saves "CSV" in pt-BR. Check mode, with a MAC that is not
        # there: site-a fails as a real run would, site-b shows each module's before and after.
        absent = self.central_plan('central-absent.csv', rows + [
            dict(rows[0], site='site-a', mac='00:1A:2B:0F:00:0A', ip='', name='Nenhum')], 'cp1252')
        process = self.lab.playbook('quobit.netvia.apply_sites', '--check', '--diff',
                                    netvia_plan=absent, netvia_reports=reports)
        self.assertNotEqual(process.returncode, 0, process.stdout)
        self.assertIn('00:1A:2B:0F:00:0A (central-absent.csv:8): absent', process.stdout)
        self.assertIn('00:1A:2B:0A:00:07 (central-absent.csv:6)', process.stdout)  # the diff
        self.assertRegex(process.stdout, r'-\s*"name": "Sala 4"')
        self.assertRegex(process.stdout, r'\+\s*"name": "Linha 7"')
        self.assertEqual({site.name: self.lab.changes(site) for site in self.lab.sites}, before)
        self.assertTrue(os.path.exists(os.path.join(reports, 'check', 'site-b.json')))
        self.assertTrue(os.path.exists(os.path.join(reports, 'check', 'site-a.failed.json')))
        self.assertEqual(sorted(os.listdir(reports)), ['check'])  # no real run's report touched

        plan = self.central_plan('central.csv', rows, 'cp1252')
        process = self.lab.playbook('quobit.netvia.apply_sites', check=True, netvia_plan=plan,
                                    netvia_reports=reports)
        self.assertIn(os.path.join(reports, 'site-a.json'), process.stdout)  # where it went
        for site, mac in (('site-a', '00:1A:2B:0A:00:02'), ('site-b', '00:1A:2B:0A:00:07')):
            with open(os.path.join(reports, site + '.json')) as f:
                report = json.load(f)
            self.assertTrue(report['changed'])
            self.assertEqual(report['summary']['changesSent'], 1)
            self.assertEqual(report['summary']['confirmed'], 3)
            expected = dict(before[site])
            expected[mac] = expected.get(mac, 0) + 1
            self.assertChanges(self.lab.sites[0 if site == 'site-a' else 1], expected)
        with open(os.path.join(reports, 'site-a.json')) as f:
            confirmed = [m for m in json.load(f)['modules'] if m['mac'] == '00:1A:2B:0A:00:02']
        self.assertEqual(confirmed[0]['seen']['name'], 'Bomba nº2')
        self.assertEqual(confirmed[0]['source'], 'central.csv:3')

    def test_5_ctrl_c_stops_the_sites_run(self):
        # Ansible's own SSH settings (ControlPersist on, no pipelining: a terminal on the site
        # host, whose hang-up would kill netvia-cli unrecorded), then with pipelining (no
        # terminal: netvia-cli would go on sending). A slow apply each time.
        site = self.b
        for pipelining, word in (('false', 'Parada'), ('true', 'Volta')):
            with self.subTest(pipelining=pipelining):
                plan = self.write('slow-%s.csv' % word, 'mac,name\n' + ''.join(
                    '00:1A:2B:0A:00:0%d,%s %d\n' % (n, word, n) for n in range(4, 8)))
                playbook = self.write('slow-%s.yml' % word, '''\
                    - hosts: site-b
                      gather_facts: false
                      tasks:
                        - quobit.netvia.apply: {src: "%s", rate: 1}
                          register: slow
                        - copy: {content: "{{ slow | to_json }}", dest: "%s/slow.json"}
                          delegate_to: localhost
                    ''' % (plan, self.out))
                environment = {'ANSIBLE_PIPELINING': pipelining}
                before = sum(self.lab.changes(site).values())
                process = self.lab.start_playbook(playbook, environment=environment)
                try:
                    sitelab.wait_for(lambda: sum(self.lab.changes(site).values()) > before, 60,
                                     'the first CHANGE of the slow apply')
                    os.killpg(process.pid, signal.SIGINT)  # Ctrl+C in the controller's terminal
                    stopped = time.monotonic()
                    sitelab.wait_for(lambda: not self.lab.netvia_processes(site), 5,
                                     'netvia-cli on the site host to stop')
                    self.assertLess(time.monotonic() - stopped, 3)
                    process.communicate(timeout=60)
                finally:
                    if process.poll() is None:
                        os.killpg(process.pid, signal.SIGKILL)
                        process.wait()
                sent = sum(self.lab.changes(site).values()) - before
                self.assertLess(sent, 4)
                time.sleep(1.5)  # at rate 1, a run going on would have sent another by now
                self.assertEqual(sum(self.lab.changes(site).values()) - before, sent)
                # The journal records the stop, as for a Ctrl+C on the site host.
                interrupted = []
                for journal in glob.glob(os.path.join(site.directory, 'state', 'netvia', '*.journal')):
                    with open(journal) as f:
                        text = f.read()
                    if '"SIGINT"' in text and word in text:
                        interrupted.append(journal)
                self.assertEqual(len(interrupted), 1)

                # The same task again resumes: port 2106 is free, only the rest is sent.
                self.lab.playbook(playbook, check=True, environment=environment)
                r = self.result('slow')
                self.assertEqual(r['summary']['confirmed'], 4, r)
                self.assertEqual(r['summary']['changesSent'], 4 - r['summary']['already'], r)


    def test_6_cloned_mac(self):
        # A second device on site A answering with the MAC of ...:01: every answer is listed,
        # and nothing is sent to that MAC without force.
        self.lab.start_clone(self.a, '192.168.10.120', '00:1A:2B:0A:00:01')
        before = self.lab.changes(self.a)
        playbook = self.write('clone.yml', '''\
            - hosts: site-a
              gather_facts: false
              tasks:
                - quobit.netvia.modules_info:
                  register: info
                - quobit.netvia.settings: {mac: "00:1A:2B:0A:00:01", name: Clonado}
                  register: clone_set
                  ignore_errors: true
                - quobit.netvia.apply:
                    plan: [{mac: "00:1A:2B:0A:00:01", name: Clonado}]
                  register: clone_apply
                  ignore_errors: true
                - quobit.netvia.reset: {mac: "00:1A:2B:0A:00:01"}
                  check_mode: true
                  register: clone_reset
                  ignore_errors: true
                - copy:
                    content: "{{ {'info': info, 'set': clone_set, 'apply': clone_apply, 'reset': clone_reset} | to_json }}"
                    dest: "%s/clone.json"
                  delegate_to: localhost
            ''' % self.out)
        process = self.lab.playbook(playbook, check=True)
        r = self.result('clone')
        clones = [m for m in r['info']['modules'] if m['mac'] == '00:1A:2B:0A:00:01']
        self.assertEqual(sorted(m['ip'] for m in clones), ['192.168.10.120', '192.168.10.150'])
        self.assertTrue(all(m['duplicate'] for m in clones))
        self.assertIn('00:1A:2B:0A:00:01 answers from more than one address', process.stderr)
        for name in ('set', 'apply', 'reset'):
            with self.subTest(name):
                self.assertTrue(r[name]['failed'], r[name])
                self.assertEqual(r[name]['rc'], 2, r[name])
                self.assertFalse(r[name]['changed'], r[name])
                self.assertIn('00:1A:2B:0A:00:01', r[name]['msg'])
        self.assertEqual(self.lab.changes(self.a), before)


def main():
    global CLI, SIM
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    CLI, SIM = sys.argv[1], sys.argv[2]
    del sys.argv[1:3]
    if os.geteuid() != 0:
        sys.exit('needs root (network namespaces)')
    sitelab.require_private_network_namespace()
    unittest.main(verbosity=2, failfast=True)


if __name__ == '__main__':
    main()
