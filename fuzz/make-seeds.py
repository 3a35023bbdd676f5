#!/usr/bin/env python3
"""Writes the hand-made seeds of corpus/<target>/seed-*. Inputs the fuzzers found are kept
beside them under other names; this script leaves those alone."""
import os
import struct

here = os.path.dirname(os.path.abspath(__file__))


def text(b):
    b = b if isinstance(b, bytes) else b.encode('latin-1')
    return bytes([len(b)]) + b


def reply(gw, mask, mac, ip, baud, port, fw, proto, name):
    name = name if isinstance(name, bytes) else name.encode('latin-1')
    return (bytes(gw) + bytes(mask) + bytes(mac) + bytes(ip) + struct.pack('>HH', baud, port)
            + fw.encode() + bytes([proto]) + name.ljust(10, b' ')[:10])


def datagram(b):
    return bytes([len(b)]) + b


def interfaces(*pairs):
    out = bytes([len(pairs)])
    for ip, mask in pairs:
        out += text(ip) + text(mask)
    return out


def write(target, name, data):
    d = os.path.join(here, 'corpus', target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, 'seed-' + name), 'wb') as f:
        f.write(data)


MAC = [0x00, 0x1A, 0x2B, 0x00, 0x00, 0x01]
r1 = reply([192, 168, 0, 1], [255, 255, 255, 0], MAC, [192, 168, 0, 100], 9600, 2101, '105', 1,
           'Modulo 1')
r1b = reply([0, 0, 0, 0], [255, 255, 255, 0], MAC, [192, 168, 0, 101], 57600, 80, '120', 2,
            'Outro')
r2 = reply([0, 0, 0, 0], [255, 0, 0, 0], [0, 0x0A, 0xFF, 1, 2, 3], [10, 0, 0, 5], 9600, 2101,
           '105', 1, 'Dez')
hostile = reply([255] * 4, [0] * 4, [0xFF] * 6, [0] * 4, 65535, 0, '\x00\x7f\x1b', 7,
                b'\x00AB\x01\r\n\t\xff\x80\x7f')

write('fuzz_reply', 'one', interfaces() + datagram(r1))
write('fuzz_reply', 'merge', interfaces(('192.168.0.5', '255.255.255.0'), ('127.0.0.1', '255.0.0.0'))
      + datagram(r1) + datagram(r2) + datagram(r1b) + datagram(r1[:20]) + datagram(r1 + b'tail')
      + b'\xff' + datagram(r2))
write('fuzz_reply', 'bad-interfaces', interfaces(('1..3', 'abc'), ('10.1.2.3', '255.0.0.0'))
      + datagram(r2) + datagram(b''))
controls = reply([10, 1, 0, 1], [255, 255, 0, 0], [0x02, 0, 0, 0, 0, 9], [10, 1, 2, 9], 9600, 2101,
                '1\n\x85', 1, b'A\x01\x85\x9b\x7f\xe9\tZ\x00Q')
write('fuzz_reply', 'hostile-name', interfaces(('10.1.2.3', '255.255.0.0')) + datagram(hostile)
      + datagram(controls)
      + datagram(bytes(range(36))) + datagram(bytes(range(200, 236))))


def change(mac, gw, mask, newmac, ip, baud, port, name, index):
    out = b''.join(text(t) for t in list(mac) + list(gw) + list(mask) + list(newmac) + list(ip))
    return out + text(baud) + text(port) + text(name) + struct.pack('>i', index)


macs = ['00', '1A', '2B', '00', '00', '01']
write('fuzz_change', 'valid', change(macs, ['192', '168', '0', '1'], ['255', '255', '255', '0'],
                                     macs, ['192', '168', '0', '100'], '9600', '2101', 'Modulo', 0))
write('fuzz_change', 'long-name', change(['ff'] * 6, [' 1 ', '\t2', '3\r\n', '+4'],
                                         ['-1', '256', '0', '0'], ['aB'] * 6, ['1', '2', '3', '4'],
                                         '57600', '65535', 'Nome comprido demais', 1))
write('fuzz_change', 'bad-hex', change(['0G'] + macs[1:], ['x'] * 4, ['0'] * 4, macs,
                                       ['0'] * 4, '1', '1', '', -1))
write('fuzz_change', 'bad-decimal', change(macs, ['1', '2', '3', '4'], ['', '0', '0', '0'], macs,
                                           ['1', '2', '3', '4'], '2147483648', '-2147483648',
                                           '\x00\x01', 2147483647))
write('fuzz_change', 'empty', b'')

write('fuzz_text', 'broadcast', b'.' + text('192.168.1.20') + text('255.255.255.0') + b'ff')
write('fuzz_text', 'noncontiguous', b'.' + text('192.168.1.20') + text('255.0.255.0')
      + b'1..3')
write('fuzz_text', 'short', b'.' + text('1.2.') + text('255.0.0.0') + b'0G')
write('fuzz_text', 'wide', b',' + text('-1.300.2147483647.-2147483648') + text('+1.-0.0.0000')
      + b'0123456789abcdefABCDEF')
write('fuzz_text', 'empty', b'')
