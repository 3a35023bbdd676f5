#include "protocol/ModbusRtu.h"

#include <cstdio>
#include <stdexcept>

namespace netvia::modbus {

namespace {

std::uint16_t Word(std::span<const std::uint8_t> bytes, std::size_t at)
{
    return static_cast<std::uint16_t>(bytes[at] << 8 | bytes[at + 1]);
}

void PutWord(Bytes &out, std::uint16_t value)
{
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

Bytes ExceptionFrame(std::uint8_t unit, std::uint8_t function, std::uint8_t code)
{
    const std::uint8_t data[] = {code};
    return Frame(unit, static_cast<std::uint8_t>(function | 0x80), data);
}

} // namespace

std::uint16_t Crc16(std::span<const std::uint8_t> bytes)
{
    std::uint16_t crc = 0xFFFF;
    for (const std::uint8_t byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001)
                            : static_cast<std::uint16_t>(crc >> 1);
    }
    return crc;
}

Bytes Frame(std::uint8_t unit, std::uint8_t function, std::span<const std::uint8_t> data)
{
    Bytes frame;
    frame.reserve(data.size() + 4);
    frame.push_back(unit);
    frame.push_back(function);
    for (const std::uint8_t byte : data)
        frame.push_back(byte);
    const std::uint16_t crc = Crc16(frame);
    frame.push_back(static_cast<std::uint8_t>(crc));
    frame.push_back(static_cast<std::uint8_t>(crc >> 8));
    return frame;
}

bool CrcValid(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() < 4)
        return false;
    const std::uint16_t crc = Crc16(bytes.first(bytes.size() - 2));
    return bytes[bytes.size() - 2] == static_cast<std::uint8_t>(crc) &&
           bytes[bytes.size() - 1] == static_cast<std::uint8_t>(crc >> 8);
}

Bytes ReadRequest(std::uint8_t unit, Function function, std::uint16_t address, std::uint16_t count)
{
    if (unit < 1 || unit > 247)
        throw std::invalid_argument("the unit is 1 to 247");
    if (function != ReadHoldingRegisters && function != ReadInputRegisters)
        throw std::invalid_argument("a read is function 03 or 04");
    if (count < 1 || count > MaxReadCount)
        throw std::invalid_argument("a read takes 1 to 125 registers");
    if (unsigned(address) + count - 1 > 0xFFFF)
        throw std::invalid_argument("the registers end past address 65535");
    Bytes data;
    PutWord(data, address);
    PutWord(data, count);
    return Frame(unit, function, data);
}

std::string ExceptionName(std::uint8_t code)
{
    switch (code) {
    case 0x01:
        return "Illegal function";
    case 0x02:
        return "Illegal data address";
    case 0x03:
        return "Illegal data value";
    case 0x04:
        return "Server device failure";
    case 0x05:
        return "Acknowledge";
    case 0x06:
        return "Server device busy";
    case 0x08:
        return "Memory parity error";
    case 0x0A:
        return "Gateway path unavailable";
    case 0x0B:
        return "Gateway target device failed to respond";
    }
    char text[24];
    std::snprintf(text, sizeof text, "Exception 0x%02X", code);
    return text;
}

ReadAnswer ParseReadAnswer(std::span<const std::uint8_t> bytes, std::uint8_t unit,
                           Function function, std::uint16_t count)
{
    ReadAnswer answer;
    if (bytes.size() < 2)
        return answer;
    std::size_t length = 0;
    const bool exception = bytes[1] == (function | 0x80);
    if (exception)
        length = 5;
    else if (bytes[1] == function) {
        if (bytes.size() < 3)
            return answer;
        length = 5 + std::size_t(bytes[2]);
    } else {
        answer.kind = ReadAnswer::Invalid;
        answer.length = bytes.size();
        return answer;
    }
    if (bytes.size() < length)
        return answer;
    const auto frame = bytes.first(length);
    answer.length = length;
    if (!CrcValid(frame) || frame[0] != unit) {
        answer.kind = ReadAnswer::Invalid;
        return answer;
    }
    if (exception) {
        answer.kind = ReadAnswer::Exception;
        answer.exception = frame[2];
        return answer;
    }
    if (frame[2] != 2 * count) {
        answer.kind = ReadAnswer::Invalid;
        return answer;
    }
    answer.kind = ReadAnswer::Values;
    for (std::size_t i = 0; i < count; ++i)
        answer.values.push_back(Word(frame, 3 + 2 * i));
    return answer;
}

std::optional<std::size_t> RequestLength(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() < 2)
        return std::nullopt;
    switch (bytes[1]) {
    case ReadHoldingRegisters:
    case ReadInputRegisters:
    case WriteSingleRegister:
        return 8;
    case WriteMultipleRegisters:
        if (bytes.size() < 7)
            return std::nullopt;
        return 9 + std::size_t(bytes[6]);
    }
    return std::nullopt;
}

std::optional<Bytes> Serve(std::span<const std::uint8_t> request, std::uint8_t unit,
                           std::span<std::uint16_t> registers)
{
    if (request.size() < 4 || !CrcValid(request))
        return std::nullopt;
    const bool broadcast = request[0] == 0;
    if (request[0] != unit && !broadcast)
        return std::nullopt;
    const std::uint8_t function = request[1];
    const auto pdu = request.subspan(2, request.size() - 4);
    std::optional<Bytes> answer;
    const auto fits = [&](unsigned address, unsigned count) {
        return address + count <= registers.size();
    };
    switch (function) {
    case ReadHoldingRegisters:
    case ReadInputRegisters: {
        if (pdu.size() != 4) {
            answer = ExceptionFrame(unit, function, IllegalDataValue);
            break;
        }
        const unsigned address = Word(pdu, 0), count = Word(pdu, 2);
        if (count < 1 || count > MaxReadCount)
            answer = ExceptionFrame(unit, function, IllegalDataValue);
        else if (!fits(address, count))
            answer = ExceptionFrame(unit, function, IllegalDataAddress);
        else {
            Bytes data{static_cast<std::uint8_t>(2 * count)};
            for (unsigned i = 0; i < count; ++i)
                PutWord(data, registers[address + i]);
            answer = Frame(unit, function, data);
        }
        break;
    }
    case WriteSingleRegister: {
        if (pdu.size() != 4) {
            answer = ExceptionFrame(unit, function, IllegalDataValue);
            break;
        }
        const unsigned address = Word(pdu, 0);
        if (!fits(address, 1))
            answer = ExceptionFrame(unit, function, IllegalDataAddress);
        else {
            registers[address] = Word(pdu, 2);
            answer = Frame(unit, function, pdu); // the request echoed
        }
        break;
    }
    case WriteMultipleRegisters: {
        if (pdu.size() < 5)
        {
            answer = ExceptionFrame(unit, function, IllegalDataValue);
            break;
        }
        const unsigned address = Word(pdu, 0), count = Word(pdu, 2);
        if (count < 1 || count > 123 || pdu[4] != 2 * count || pdu.size() != 5 + 2 * count)
            answer = ExceptionFrame(unit, function, IllegalDataValue);
        else if (!fits(address, count))
            answer = ExceptionFrame(unit, function, IllegalDataAddress);
        else {
            for (unsigned i = 0; i < count; ++i)
                registers[address + i] = Word(pdu, 5 + 2 * i);
            answer = Frame(unit, function, pdu.first(4));
        }
        break;
    }
    default:
        answer = ExceptionFrame(unit, function, IllegalFunction);
    }
    if (broadcast)
        return std::nullopt;
    return answer;
}

} // namespace netvia::modbus
