# -*- coding: utf-8 -*-
# Copyright 2026 Quobit Tecnologia Exemplo Ltda.
"""Running netvia-cli on the site host and reading the JSON it prints."""

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import json

# The options every module has (see the doc fragment quobit.netvia.netvia).
NETWORK_ARGUMENT_SPEC = dict(
    executable=dict(type='str', default='netvia-cli'),
    interface=dict(type='list', elements='str', default=[]),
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

PREFIX = 'netvia-cli: '
WARNING_PREFIX = PREFIX + 'warning: '


def argument_spec(**extra):
    spec = dict(NETWORK_ARGUMENT_SPEC)
    spec.update(extra)
    return spec


class Result(object):
    """One run of netvia-cli: its exit status, its JSON document (or None) and its stderr."""

    def __init__(self, command, rc, stdout, stderr):
        self.command = command
        self.rc = rc
        self.stdout = stdout
        self.stderr = stderr
        self.document = None
        if stdout.strip():
            try:
                self.document = json.loads(stdout)
            except ValueError:
                self.document = None
        self.errors = []
        self.warnings = []
        for line in stderr.splitlines():
            if line.startswith(WARNING_PREFIX):
                self.warnings.append(line[len(WARNING_PREFIX):])
            elif line.startswith(PREFIX):
                self.errors.append(line[len(PREFIX):])

    def error_message(self):
        """netvia-cli's own words for what went wrong."""
        document = self.document if isinstance(self.document, dict) else {}
        error = document.get('error')
        if isinstance(error, dict) and error.get('message'):
            return error['message']
        if self.errors:
            return self.errors[-1]  # the one that ended the command
        return 'netvia-cli exited with status %d' % self.rc


class NetviaCli(object):

    def __init__(self, module):
        self.module = module
        self.executable = module.get_bin_path(module.params['executable'], required=True)

    def network_options(self):
        params = self.module.params
        options = []
        for address in params.get('interface') or []:
            options += ['--interface', address]
        for address in params.get('target') or []:
            options += ['--target', address]
        return options

    def force_option(self):
        """--force, for the commands that refuse a conflict unless told (set, apply, reset)."""
        return ['--force'] if self.module.params.get('force') else []

    def run(self, command, arguments):
        """netvia-cli COMMAND ARGUMENTS... --json, its warnings passed on as the task's."""
        argv = [self.executable, command] + [str(a) for a in arguments] + ['--json']
        rc, stdout, stderr = self.module.run_command(argv)
        result = Result(argv, rc, stdout, stderr)
        for warning in result.warnings:
            self.module.warn(warning)
        return result

    def fail(self, result, message=None, **fields):
        """Fails the task with netvia-cli's message and exit status."""
        self.module.fail_json(msg=message or result.error_message(), rc=result.rc,
                              cmd=result.command, stderr=result.stderr, **fields)


def plan_json(rows):
    """An inline plan (a list of dicts with the plan's columns) as the JSON netvia-cli reads."""
    modules = []
    for row in rows:
        modules.append(dict((key, value) for key, value in row.items() if value is not None))
    return json.dumps({'schema': 1, 'modules': modules}, indent=1, sort_keys=True)
