#!/usr/bin/python3
"""Frames as pymodbus builds them, one line per case read on stdin, for the codec test.

Each input line is "request UNIT FUNCTION ADDRESS COUNT", "values UNIT FUNCTION V1 V2 ..." or
"exception UNIT FUNCTION CODE"; each output line is the RTU frame in lowercase hex.
"""
import sys

from pymodbus.factory import ClientDecoder
from pymodbus.framer.rtu_framer import ModbusRtuFramer
from pymodbus.pdu import ExceptionResponse
from pymodbus.register_read_message import (ReadHoldingRegistersRequest,
                                            ReadHoldingRegistersResponse,
                                            ReadInputRegistersRequest,
                                            ReadInputRegistersResponse)

framer = ModbusRtuFramer(ClientDecoder())
for line in sys.stdin:
    words = line.split()
    if not words:
        continue
    kind, unit, function = words[0], int(words[1]), int(words[2])
    rest = [int(w) for w in words[3:]]
    if kind == "request":
        kind_class = ReadHoldingRegistersRequest if function == 3 else ReadInputRegistersRequest
        pdu = kind_class(rest[0], rest[1], unit=unit)
    elif kind == "values":
        kind_class = ReadHoldingRegistersResponse if function == 3 else ReadInputRegistersResponse
        pdu = kind_class(rest, unit=unit)
    else:
        pdu = ExceptionResponse(function, rest[0], unit=unit)
    print(framer.buildPacket(pdu).hex())
