# -*- coding: utf-8 -*-
# Copyright 2026 Quobit Tecnologia Exemplo Ltda.
"""quobit.netvia.inventory_csv: the merged inventory as CSV (documented in inventory_csv.yml)."""

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import csv
import io

# The columns of the merged inventory: the key and the site first, then netvia-cli's own.
INVENTORY_COLUMNS = ('mac', 'site', 'duplicate', 'ip', 'firmware', 'name', 'nameHex', 'mask',
                     'gateway', 'serverPort', 'baudRate', 'protocol', 'protocolName',
                     'onPcNetwork', 'interface')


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


class FilterModule(object):

    def filters(self):
        return {'inventory_csv': inventory_csv}
