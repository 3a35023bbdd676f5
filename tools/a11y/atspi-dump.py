#!/usr/bin/python3
"""Prints what a screen reader sees of a running Netvia through AT-SPI: menu entries, buttons,
labels and every cell of the device list.

Start Netvia with QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 under dbus-run-session (and an AT-SPI bus),
inside the lab, then run this script in the same session. Needs Debian's python3-pyatspi
(/usr/bin/python3).
"""
import pyatspi

ROLES = ('push button', 'menu item', 'label', 'panel', 'menu', 'text', 'combo box')


def walk(node, depth=0):
    try:
        role = node.getRoleName()
    except Exception:
        return
    if role == 'table':
        table = node.queryTable()
        headers = [table.getColumnDescription(c) for c in range(table.nColumns)]
        print('  ' * depth + f'table: {table.nRows} rows, headers {headers}')
        for r in range(table.nRows):
            print('  ' * depth + '  ' + repr([table.getAccessibleAt(r, c).name for c in range(table.nColumns)]))
        return
    if role in ROLES:
        print('  ' * depth + f'{role}: {node.name!r}')
    for child in node:
        walk(child, depth + 1)


def main():
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        if app is not None and 'netvia' in (app.name or '').lower():
            walk(app)


if __name__ == '__main__':
    main()
