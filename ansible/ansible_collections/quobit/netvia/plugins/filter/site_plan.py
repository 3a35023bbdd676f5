# -*- coding: utf-8 -*-
# Copyright 2026 Quobit Tecnologia Exemplo Ltda.
"""quobit.netvia.site_plan and quobit.netvia.plan_unknown_sites: a central plan's rows, as
quobit.netvia.plan_info read them, by site (documented in site_plan.yml and
plan_unknown_sites.yml)."""

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import difflib

from ansible.errors import AnsibleFilterError
from ansible.module_utils.six import string_types


def _rows(rows, name):
    if isinstance(rows, string_types) or not isinstance(rows, list):
        raise AnsibleFilterError(
            '%s: takes the modules that quobit.netvia.plan_info returns (the plan read by '
            'netvia-cli), not the plan\'s text' % name)
    return rows


def site_plan(rows, site):
    """The rows of one site, as quobit.netvia.apply takes them in plan (each with its source)."""
    return [dict((k, v) for k, v in row.items() if k not in ('site', 'line'))
            for row in _rows(rows, 'site_plan') if row.get('site') == site]


def plan_unknown_sites(rows, sites):
    """The rows whose site is not one of sites, each as one line naming the row, the site and,
    when one is close, the site meant."""
    found = []
    for row in _rows(rows, 'plan_unknown_sites'):
        site = row.get('site') or ''
        if site in sites:
            continue
        close = difflib.get_close_matches(site, list(sites), n=1, cutoff=0.6) + [
            s for s in sites if s.lower() == site.lower()]
        if not site:
            what = 'no site'
        else:
            what = "site '%s' is not in the inventory group" % site
            if close:
                what += " (did you mean '%s'?)" % close[-1]
        found.append('%s: %s, MAC %s' % (
            row.get('source', 'line %s' % row.get('line')), what, row.get('mac')))
    return found


class FilterModule(object):

    def filters(self):
        return {'site_plan': site_plan, 'plan_unknown_sites': plan_unknown_sites}
