#!/usr/bin/python3
"""Round trips of Modbus RTU polls, or the throughput of an echo, through a serial device.

    poll.py polls DEVICE BAUD COUNT      COUNT reads of one holding register; prints the round
                                         trips' median and p99 in ms
    poll.py echo DEVICE BAUD BYTES       writes BYTES and reads their echo; prints bytes/s
"""
import statistics
import sys
import threading
import time

import serial  # pyserial
from pymodbus.utilities import computeCRC


def frame(body):
    return body + computeCRC(body).to_bytes(2, "big")


def polls(device, baud, count):
    port = serial.Serial(device, baud, timeout=2)
    request = frame(bytes([1, 3, 0, 0, 0, 1]))
    answer_length = 7
    times = []
    for i in range(count):
        start = time.perf_counter()
        port.write(request)
        got = b""
        while len(got) < answer_length:
            chunk = port.read(answer_length - len(got))
            if not chunk:
                sys.exit(f"poll {i}: no answer")
            got += chunk
        times.append((time.perf_counter() - start) * 1000)
        if got[:3] != bytes([1, 3, 2]):
            sys.exit(f"poll {i}: unexpected answer {got.hex()}")
    times.sort()
    p99 = times[max(0, int(len(times) * 0.99) - 1)]
    print(f"{statistics.median(times):.3f} {p99:.3f}")


def echo(device, baud, size):
    port = serial.Serial(device, baud, timeout=5)
    data = bytes(range(256)) * (size // 256) + bytes(size % 256)
    received = bytearray()

    def read():
        while len(received) < size:
            chunk = port.read(min(4096, size - len(received)))
            if not chunk:
                break
            received.extend(chunk)

    reader = threading.Thread(target=read)
    start = time.perf_counter()
    reader.start()
    for offset in range(0, size, 1024):
        port.write(data[offset:offset + 1024])
    reader.join()
    elapsed = time.perf_counter() - start
    if bytes(received) != data:
        sys.exit(f"echo: {len(received)} of {size} bytes came back intact")
    print(f"{size / elapsed:.1f}")


if __name__ == "__main__":
    mode, device, baud, count = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    polls(device, baud, count) if mode == "polls" else echo(device, baud, count)
