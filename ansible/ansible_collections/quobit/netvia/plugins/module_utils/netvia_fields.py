# Generated from netvia-cli's field table (src/inventory/Fields.cpp); a test holds them equal.
# Each setting of a module: (option, netvia-cli option, JSON key, type, choices).
FIELDS = (
    ('ip', '--ip', 'ip', 'str', None),
    ('mask', '--mask', 'mask', 'str', None),
    ('gateway', '--gateway', 'gateway', 'str', None),
    ('name', '--name', 'name', 'str', None),
    ('port', '--port', 'serverPort', 'int', None),
    ('baud', '--baud', 'baudRate', 'int', [2400, 4800, 9600, 19200, 57600]),
    ('protocol', '--protocol', 'protocol', 'str', ['tcp', 'udp']),
    ('new_mac', '--new-mac', 'newMac', 'str', None),
)
MAX_SERVER_PORT = 65000
