"""module_utils.netvia with a mocked AnsibleModule: the command lines built, netvia-cli's output
read, and a running netvia-cli stopped when the SSH session ends."""

import json
import signal
import subprocess
import sys
import time

import pytest

from ansible_collections.quobit.netvia.plugins.module_utils import netvia


class FakeModule:
    """What NetviaCli uses of AnsibleModule; run_command answers from a table."""

    def __init__(self, params, answers=None):
        self.params = dict(executable='netvia-cli', interface=[], exclude_interface=None,
                           target=[], force=False)
        self.params.update(params)
        self.answers = answers or {}
        self.commands = []
        self.warnings = []

    def get_bin_path(self, name, required=False):
        return '/opt/netvia/bin/' + name

    def run_command(self, argv, before_communicate_callback=None):
        # In a session of its own, away from the SSH session's terminal.
        assert argv[:3] == [sys.executable, '-c', netvia.DETACH]
        argv = argv[3:]
        self.commands.append(argv)
        return self.answers.get(argv[1], (0, '{"schema": 1, "modules": []}', ''))

    def warn(self, text):
        self.warnings.append(text)

    def fail_json(self, **result):
        raise Failed(result)


class Failed(Exception):
    pass


@pytest.mark.parametrize('given, expected', [
    ('00.1A.2B.02.00.05', '00:1A:2B:02:00:05'),
    ('00-1a-2b-02-00-05', '00:1A:2B:02:00:05'),
    ('001A2B020005', '00:1A:2B:02:00:05'),
    ('00:1A:2B:02:00', '00:1A:2B:02:00'),  # not a MAC: left for netvia-cli to refuse
])
def test_normal_mac(given, expected):
    assert netvia.normal_mac(given) == expected


@pytest.mark.parametrize('given, expected', [
    ('10.0.0.5 is held by 00:1A:2B:00:00:02 (--force sends anyway)',
     '10.0.0.5 is held by 00:1A:2B:00:00:02 (force: true sends anyway)'),
    ('--new-mac: held by another module', 'new_mac: held by another module'),
    ('--pool 10.0.0.1-10.0.0.9 is too small', 'pool 10.0.0.1-10.0.0.9 is too small'),
    ('--wait-absent must be positive', 'wait_absent must be positive'),
])
def test_task_words(given, expected):
    assert netvia.task_words(given) == expected


def test_diff_in_option_names():
    changes = [{'field': 'serverPort', 'before': 2101, 'after': 4001},
               {'field': 'baudRate', 'before': 9600, 'after': 57600},
               {'field': 'protocol', 'before': 1, 'after': 2},
               {'field': 'mac', 'before': '00:1A:2B:00:00:01', 'after': '00:1A:2B:00:00:09'}]
    assert netvia.option_diff(changes) == {
        'before': {'port': 2101, 'baud': 9600, 'protocol': 'tcp', 'new_mac': '00:1A:2B:00:00:01'},
        'after': {'port': 4001, 'baud': 57600, 'protocol': 'udp', 'new_mac': '00:1A:2B:00:00:09'}}


@pytest.mark.parametrize('params, connection, expected', [
    ({}, '10.98.1.1 51000 10.98.1.2 22', ['10.98.1.2']),            # the management card
    ({}, '10.98.1.1 51000 ::ffff:10.98.1.2 22', ['10.98.1.2']),
    ({}, 'fe80::1 51000 fe80::2 22', []),
    ({}, None, []),                                                  # not under SSH
    ({'interface': ['eth1']}, '10.98.1.1 51000 10.98.1.2 22', []),   # cards chosen
    ({'exclude_interface': []}, '10.98.1.1 51000 10.98.1.2 22', []),  # none left out
    ({'exclude_interface': ['eth9']}, '10.98.1.1 51000 10.98.1.2 22', ['eth9']),
])
def test_excluded_cards(params, connection, expected):
    full = dict(interface=[], exclude_interface=None)
    full.update(params)
    environ = {'SSH_CONNECTION': connection} if connection else {}
    assert netvia.excluded_cards(full, environ) == expected


def test_command_line_and_warnings(monkeypatch):
    monkeypatch.setenv('SSH_CONNECTION', '10.98.1.1 51000 10.98.1.2 22')
    module = FakeModule({'target': ['10.30.255.255'], 'force': True}, {
        'discover': (0, '{"schema": 1, "modules": []}',
                     'netvia-cli: warning: could not sweep 10.9.255.255: --interface\n'
                     'netvia-cli: no module answered\n')})
    cli = netvia.NetviaCli(module)
    result = cli.run('discover', cli.network_options() + cli.force_option())
    assert module.commands == [['/opt/netvia/bin/netvia-cli', 'discover', '--exclude-interface',
                                '10.98.1.2', '--target', '10.30.255.255', '--force', '--json']]
    assert module.warnings == ['could not sweep 10.9.255.255: interface']
    assert result.nothing_answered()
    cli.warn_if_nothing_answered(result)
    assert 'UDP datagrams to port 2106' in module.warnings[-1]


def test_failure_keeps_the_end_of_stderr():
    stderr = ''.join('netvia-cli: 00:1A:2B:00:00:%02X: silent\n' % i for i in range(60))
    module = FakeModule({}, {'apply': (1, '', stderr + 'netvia-cli: 60 planned modules are not '
                                                       'confirmed (--force)\n')})
    cli = netvia.NetviaCli(module)
    with pytest.raises(Failed) as failure:
        cli.fail(cli.run('apply', ['plan.csv']))
    result = failure.value.args[0]
    assert result['msg'] == '60 planned modules are not confirmed (force: true)'
    assert result['rc'] == 1
    assert len(result['stderr'].splitlines()) == netvia.STDERR_LINES + 1


def test_inline_plan_rows_keep_their_place():
    rows = [{'mac': '00:1A:2B:00:00:01', 'name': 'A', 'site': 's', 'line': 2,
             'source': 'central.csv:2'},
            {'mac': '00:1A:2B:00:00:02', 'port': None}]
    text = netvia.plan_json(rows)
    lines = text.splitlines()
    assert lines[1] == '{"mac": "00:1A:2B:00:00:01", "name": "A"},'  # module 1 on line 2
    assert lines[2] == '{"mac": "00:1A:2B:00:00:02"}'
    sources = netvia.row_sources(rows, 'plan')
    assert sources == {2: 'central.csv:2', 3: 'plan row 2'}
    message = '/tmp/x/plan.json:3: module 2: error: port: 2102 is reserved'
    assert netvia.place_messages(message, '/tmp/x/plan.json', sources, 'plan') == \
        'plan row 2: error: port: 2102 is reserved'
    assert netvia.place_messages('/tmp/x/plan.csv:4: error: mac', '/tmp/x/plan.csv',
                                 shown='plan.csv') == 'plan.csv:4: error: mac'


def test_duplicates():
    modules = [{'mac': '00:1A:2B:00:00:01', 'ip': '10.0.0.1'},
               {'mac': '00:1A:2B:00:00:01', 'ip': '10.0.0.2', 'duplicate': True},
               {'mac': '00:1A:2B:00:00:02', 'ip': '10.0.0.3'}]
    assert netvia.listed_duplicates(modules) == {'00:1A:2B:00:00:01': ['10.0.0.1', '10.0.0.2']}


def test_watch_stops_netvia_cli_with_sigint_when_the_session_ends():
    # A stand-in for netvia-cli: it reports the signal that ended it.
    process = subprocess.Popen([sys.executable, '-c', '''
import signal, sys, time
signal.signal(signal.SIGINT, lambda *a: (print("SIGINT"), sys.exit(130)))
print("ready", flush=True)
time.sleep(30)
'''], stdout=subprocess.PIPE, text=True)
    assert process.stdout.readline().strip() == 'ready'
    gone = []
    watch = netvia.Watch(gone=lambda: bool(gone))
    watch(process)
    try:
        time.sleep(0.3)
        assert process.poll() is None  # the session is there: left alone
        started = time.monotonic()
        gone.append(True)
        process.wait(5)
        assert time.monotonic() - started < 2
    finally:
        watch.finish()
        if process.poll() is None:
            process.kill()
    assert process.returncode == 130
    assert process.stdout.read().strip() == 'SIGINT'
    assert watch.stopped


def test_detached_runs_in_a_session_of_its_own():
    out = subprocess.run(netvia.detached([sys.executable, '-c', 'import os; print(os.getsid(0) == os.getpid())']),
                         capture_output=True, text=True, check=True).stdout
    assert out.strip() == 'True'


def test_session_gone_reads_a_pipe_without_reader():
    import os
    read, write = os.pipe()
    assert not netvia.session_gone(write)
    os.close(read)
    assert netvia.session_gone(write)
    os.close(write)
    assert signal.SIGINT  # the module's stop signal exists on this platform


def test_a_big_failure_is_summarised():
    from ansible_collections.quobit.netvia.plugins.modules import apply
    modules = [{'mac': '00:1A:2B:00:00:%02X' % i, 'state': 'silent' if i % 2 else 'confirmed',
                'source': 'plan.csv:%d' % (i + 2), 'detail': ''} for i in range(60)]
    message = apply.failure_message(modules, {}, False)
    assert message.startswith('30 of 60 planned modules not confirmed: '
                              '00:1A:2B:00:00:01 (plan.csv:3): silent; ')
    assert message.endswith('; and 25 more')
    assert len(message) < 400
    # Check mode: an absent MAC is a failure to come.
    dry = [{'mac': '00:1A:2B:0F:00:09', 'state': 'absent', 'source': 'plan.csv:3'},
           {'mac': '00:1A:2B:00:00:01', 'state': 'planned', 'source': 'plan.csv:2'}]
    assert apply.failure_message(dry, {}, True) == (
        '1 of 2 planned modules not confirmed (check mode: a real run would fail): '
        '00:1A:2B:0F:00:09 (plan.csv:3): absent, no module with this MAC answered')


def test_changes_sent_by_a_stopped_run():
    from ansible_collections.quobit.netvia.plugins.modules import apply
    result = netvia.Result([], 130, '', 'netvia-cli: interrupted (SIGINT): 3 CHANGEs sent, 2 '
                                        'confirmed, 1 pending: run the same command again\n')
    assert apply.sent_count(result) == 3


def test_a_refused_plan_fails_the_task_with_each_rows_reason(monkeypatch, tmp_path):
    """apply's refusal of a row (an address a host that is no module holds) reaches the task's
    message at the user's own row, in the task's words."""
    from ansible_collections.quobit.netvia.plugins.modules import apply

    class Module(FakeModule):
        def __init__(self, **spec):
            FakeModule.__init__(self, dict(plan=None, src=None, pool=None, rate=None,
                                           timeout=None, wait_absent=None, journal=None,
                                           content='mac,ip\n00:1A:2B:00:00:01,10.1.0.77\n'))
            self.tmpdir = str(tmp_path)
            self.check_mode = True
            self._diff = False

        def run_command(self, argv, before_communicate_callback=None):
            FakeModule.run_command(self, argv)
            plan = argv[5]  # after the detaching prefix, the program and "apply"
            errors = ['%s:2: error: ip 10.1.0.77 is held by another host on the segment '
                      '(AE:D0:8B:32:EB:2E answered an ARP probe on eth0) (--force sends it '
                      'anyway)' % plan, '1 error in the plan; nothing was sent']
            document = {'schema': 1, 'error': {'code': 2, 'message': errors[-1],
                                               'details': errors}}
            return 2, json.dumps(document), ''.join('netvia-cli: %s\n' % e for e in errors)

    monkeypatch.setattr(apply, 'AnsibleModule', Module)
    with pytest.raises(Failed) as failure:
        apply.main()
    assert failure.value.args[0]['msg'] == (
        '1 error in the plan; nothing was sent: content:2: error: ip 10.1.0.77 is held by another '
        'host on the segment (AE:D0:8B:32:EB:2E answered an ARP probe on eth0) (force: true sends '
        'it anyway)')
