# -*- coding: utf-8 -*-
# Copyright 2026 Quobit Tecnologia Exemplo Ltda.
"""Running netvia-cli on the site host and reading the JSON it prints."""

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import json
import os
import re
import select
import signal
import sys
import threading
import time

# The options every module has (see the doc fragment quobit.netvia.netvia).
NETWORK_ARGUMENT_SPEC = dict(
    executable=dict(type='str', default='netvia-cli'),
    interface=dict(type='list', elements='str', default=[]),
    exclude_interface=dict(type='list', elements='str'),
    target=dict(type='list', elements='str', default=[]),
)

# The settings of a module: option name -> netvia-cli option.
SETTING_OPTIONS = (
    ('ip', '--ip'),
    ('mask', '--mask'),
    ('gateway', '--gateway'),
    ('name', '--name'),
    ('port', '--port'),
    ('baud', '--baud'),
    ('protocol', '--protocol'),
    ('new_mac', '--new-mac'),
)

# netvia-cli's JSON names of the settings -> the tasks' option names.
OPTION_OF_FIELD = {
    'mac': 'new_mac', 'ip': 'ip', 'mask': 'mask', 'gateway': 'gateway', 'name': 'name',
    'serverPort': 'port', 'baudRate': 'baud', 'protocol': 'protocol',
}
PROTOCOL_NAMES = {1: 'tcp', 2: 'udp'}

# netvia-cli's options -> how a task says them, for its messages.
TASK_WORDS = {
    'force': 'force: true', 'new-mac': 'new_mac', 'wait-absent': 'wait_absent',
    'exclude-interface': 'exclude_interface', 'dry-run': 'check mode',
}

PREFIX = 'netvia-cli: '
WARNING_PREFIX = PREFIX + 'warning: '
NOTHING_ANSWERED = 'no module answered'

# How often a running netvia-cli is looked after, and how long it has to stop once asked.
WATCH_EVERY = 0.2
STOP_GRACE = 10.0
# A failed task keeps this many lines of netvia-cli's stderr.
STDERR_LINES = 20


def argument_spec(**extra):
    spec = dict(NETWORK_ARGUMENT_SPEC)
    spec.update(extra)
    return spec


def mac_key(mac):
    """A MAC in any of netvia-cli's forms, as its twelve upper-case hex digits."""
    return ''.join(c for c in str(mac) if c.isalnum()).upper()


def normal_mac(mac):
    """00:1A:2B:3C:4D:5E for any form netvia-cli reads (colons, dashes, dots, none); the text
    unchanged when it is not a MAC, for netvia-cli to refuse in its own words."""
    key = mac_key(mac)
    if len(key) == 12 and all(c in '0123456789ABCDEF' for c in key):
        return ':'.join(key[i:i + 2] for i in range(0, 12, 2))
    return mac


def task_words(message):
    """netvia-cli's words for its options (--force, --new-mac) as a task's (force: true, new_mac)."""
    if not message:
        return message

    def word(match):
        name = match.group(1)
        return TASK_WORDS.get(name, name.replace('-', '_'))
    return re.sub(r'(?<![\w-])--([a-z][a-z-]*[a-z])', word, message)


def option_value(field, value):
    """A setting's value as netvia-cli's JSON holds it -> as a task's option takes it."""
    if field == 'protocol' and value in PROTOCOL_NAMES:
        return PROTOCOL_NAMES[value]
    return value


def option_diff(changes):
    """netvia-cli's changes ([{field, before, after}]) as a diff in the tasks' option names."""
    before, after = {}, {}
    for change in changes or []:
        option = OPTION_OF_FIELD.get(change.get('field'), change.get('field'))
        before[option] = option_value(change.get('field'), change.get('before'))
        after[option] = option_value(change.get('field'), change.get('after'))
    return {'before': before, 'after': after}


def ssh_card_address(environ=None):
    """The site host's own address that the SSH connection arrived on (SSH_CONNECTION's third
    field), or None when the module does not run under SSH."""
    environ = os.environ if environ is None else environ
    fields = (environ.get('SSH_CONNECTION') or '').split()
    if len(fields) != 4:
        return None
    address = fields[2]
    if address.lower().startswith('::ffff:'):
        address = address[7:]
    if not re.match(r'^\d{1,3}(\.\d{1,3}){3}$', address) or address.startswith('127.'):
        return None  # an IPv6 management connection: no IPv4 card of its own to keep out
    return address


def excluded_cards(params, environ=None):
    """The cards netvia-cli keeps out: exclude_interface as given, or by default the card the
    SSH connection arrived on (the management network), unless interface chooses the cards."""
    if params.get('exclude_interface') is not None:
        return list(params['exclude_interface'])
    if params.get('interface'):
        return []
    address = ssh_card_address(environ)
    return [address] if address else []


class Result(object):
    """One run of netvia-cli: its exit status, its JSON document (or None) and its stderr."""

    def __init__(self, command, rc, stdout, stderr, stopped=False):
        self.command = command
        self.rc = rc
        self.stdout = stdout
        self.stderr = stderr
        self.stopped = stopped  # ended by the watch: the SSH session was gone
        self.document = None
        if stdout.strip():
            try:
                self.document = json.loads(stdout)
            except ValueError:
                self.document = None
        self.errors = []
        self.warnings = []
        self.notes = []
        for line in stderr.splitlines():
            if line.startswith(WARNING_PREFIX):
                self.warnings.append(line[len(WARNING_PREFIX):])
            elif line.startswith(PREFIX + NOTHING_ANSWERED):
                self.notes.append(line[len(PREFIX):])
            elif line.startswith(PREFIX):
                self.errors.append(line[len(PREFIX):])

    @property
    def doc(self):
        return self.document if isinstance(self.document, dict) else {}

    def nothing_answered(self):
        return any(n.startswith(NOTHING_ANSWERED) for n in self.notes)

    def error_message(self):
        """netvia-cli's own words for what went wrong, in the task's words."""
        error = self.doc.get('error')
        if isinstance(error, dict) and error.get('message'):
            return task_words(error['message'])
        if self.errors:
            return task_words(self.errors[-1])  # the one that ended the command
        return 'netvia-cli exited with status %d' % self.rc


def session_gone(fd=1):
    """Whether the SSH session the module answers on has ended: its output has no reader."""
    try:
        poller = select.poll()
        poller.register(fd, 0)  # only hang-up and error are reported
        return any(events & (select.POLLERR | select.POLLHUP) for _fd, events in poller.poll(0))
    except (OSError, ValueError):
        return False


class Watch(object):
    """Looks after a running netvia-cli: when the SSH session that started the task ends (Ctrl+C
    at the controller, a lost connection), the module goes on unseen, so netvia-cli is asked to
    stop as a person's Ctrl+C would (SIGINT: its journal records the stop), then made to."""

    def __init__(self, gone=session_gone):
        self.gone = gone
        self.process = None
        self.stopped = False
        self._done = threading.Event()
        self._previous = {}

    def __call__(self, process):
        # AnsibleModule.run_command's before_communicate_callback.
        self.process = process
        for signum in (signal.SIGHUP, signal.SIGTERM):
            try:
                self._previous[signum] = signal.signal(signum, self._forward)
            except (ValueError, OSError):
                pass  # not the main thread
        thread = threading.Thread(target=self._run)
        thread.daemon = True
        thread.start()

    def _forward(self, signum, frame):
        self.stop()

    def stop(self):
        process = self.process
        if process is None or process.poll() is not None or self.stopped:
            return
        self.stopped = True
        try:
            process.send_signal(signal.SIGINT)
        except OSError:
            return
        deadline = time.time() + STOP_GRACE
        while process.poll() is None and time.time() < deadline:
            time.sleep(0.05)
        if process.poll() is None:
            process.kill()

    def _run(self):
        while not self._done.is_set() and self.process.poll() is None:
            if self.gone():
                self.stop()
                return
            self._done.wait(WATCH_EVERY)

    def finish(self):
        self._done.set()
        for signum, previous in self._previous.items():
            try:
                signal.signal(signum, previous)
            except (ValueError, OSError, TypeError):
                pass


# Starts a program in a session of its own: without a terminal, the hang-up of the SSH session's
# terminal (ssh -tt, as Ansible connects without pipelining) does not kill it unseen, and the
# watch asks it to stop with SIGINT instead, which it records.
DETACH = 'import os, sys\ntry:\n    os.setsid()\nexcept OSError:\n    pass\nos.execv(sys.argv[1], sys.argv[1:])'


def detached(argv):
    return [sys.executable or 'python3', '-c', DETACH] + argv


class NetviaCli(object):

    def __init__(self, module):
        self.module = module
        self.executable = module.get_bin_path(module.params['executable'], required=True)

    def network_options(self):
        params = self.module.params
        options = []
        for address in params.get('interface') or []:
            options += ['--interface', address]
        for card in excluded_cards(params):
            options += ['--exclude-interface', card]
        for address in params.get('target') or []:
            options += ['--target', address]
        return options

    def force_option(self):
        """--force, for the commands that refuse a conflict unless told (set, apply, reset)."""
        return ['--force'] if self.module.params.get('force') else []

    def run(self, command, arguments, json_output=True):
        """netvia-cli COMMAND ARGUMENTS... --json, its warnings passed on as the task's."""
        argv = [self.executable, command] + [str(a) for a in arguments]
        if json_output:
            argv.append('--json')
        watch = Watch()
        try:
            rc, stdout, stderr = self.module.run_command(detached(argv),
                                                         before_communicate_callback=watch)
        finally:
            watch.finish()
        result = Result(argv, rc, stdout, stderr, stopped=watch.stopped)
        for warning in result.warnings:
            self.module.warn(task_words(warning))
        return result

    def warn_if_nothing_answered(self, result):
        if result.nothing_answered():
            cards = self.module.params.get('interface') or []
            self.module.warn(
                'no module answered on %s: if modules are there, check that this host accepts '
                'UDP datagrams to port 2106 from them (a host firewall dropping them hides '
                'every module)' % ('the networks of ' + ', '.join(cards) if cards
                                   else "this host's networks"))

    def fail(self, result, message=None, **fields):
        """Fails the task with netvia-cli's message and exit status."""
        lines = result.stderr.splitlines()
        if len(lines) > STDERR_LINES:
            # At sixty modules the whole of it drowns the message: its end is kept.
            lines = ['(%d lines before)' % (len(lines) - STDERR_LINES)] + lines[-STDERR_LINES:]
        self.module.fail_json(msg=message or result.error_message(), rc=result.rc,
                              cmd=result.command, stderr='\n'.join(lines), **fields)


def listed_duplicates(modules):
    """The MACs that answered from more than one address: {mac: [addresses]}."""
    seen = {}
    for module in modules or []:
        seen.setdefault(mac_key(module.get('mac')), []).append(module)
    clones = {}
    for key, found in seen.items():
        if len(found) > 1 or any(m.get('duplicate') for m in found):
            clones[found[0].get('mac')] = [m.get('ip') for m in found]
    return clones


# Keys a plan row may carry for people (where it came from), left out of the plan sent.
ROW_INFORMATION = ('site', 'line', 'source')


def plan_json(rows):
    """An inline plan (a list of dicts with the plan's columns) as the JSON netvia-cli reads,
    one module per line: module N starts on line N + 1."""
    modules = []
    for row in rows:
        modules.append(json.dumps(dict((key, value) for key, value in row.items()
                                       if value is not None and key not in ROW_INFORMATION),
                                  sort_keys=True))
    return '{"schema": 1, "modules": [\n' + ',\n'.join(modules) + '\n]}\n'


def row_sources(rows, fallback):
    """For an inline plan: the line of each module in plan_json -> the row's own place (its
    source, e.g. plan.csv:3), or 'plan row N' when it has none."""
    sources = {}
    for index, row in enumerate(rows):
        source = row.get('source') if isinstance(row, dict) else None
        sources[index + 2] = source or '%s row %d' % (fallback, index + 1)
    return sources


def place_messages(text, path, sources=None, shown=None):
    """netvia-cli's messages about the plan file it was given (PATH:LINE: module N: ...) as
    about the user's own file: 'plan.csv:3: ...', or an inline row's source."""
    if not text:
        return text
    pattern = re.compile(re.escape(path) + r'(?::(\d+))?(?:: module \d+)?')

    def place(match):
        line = match.group(1)
        if sources is not None:
            if line is not None and int(line) in sources:
                return sources[int(line)]
            return shown or 'the plan'
        return (shown or path) + (':' + line if line else '')
    return pattern.sub(place, text)
