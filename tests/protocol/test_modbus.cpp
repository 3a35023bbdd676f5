#include "protocol/ModbusRtu.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

using namespace netvia::modbus;

namespace {

Bytes FromHex(std::string_view hex)
{
    Bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoul(std::string(hex.substr(i, 2)), nullptr, 16)));
    return out;
}

std::string Hex(std::span<const std::uint8_t> bytes)
{
    std::string out;
    char pair[3];
    for (const std::uint8_t b : bytes) {
        std::snprintf(pair, sizeof pair, "%02x", b);
        out += pair;
    }
    return out;
}

struct RequestCase
{
    std::uint8_t unit;
    Function function;
    std::uint16_t address;
    std::uint16_t count;
    const char *frame; // as it goes on the line
};

// Frames worked out by hand from the standard's CRC and checked with a Modbus master.
const RequestCase Requests[] = {
    {1, ReadHoldingRegisters, 0, 1, "010300000001840a"},
    {1, ReadHoldingRegisters, 0, 10, "01030000000ac5cd"},
    {1, ReadInputRegisters, 0, 1, "01040000000131ca"},
    {17, ReadHoldingRegisters, 107, 3, "1103006b00037687"},
    {247, ReadInputRegisters, 0xFFFF, 1, "f704ffff0001"},
    {5, ReadHoldingRegisters, 100, 125, "0503006400"},
};

} // namespace

TEST(ModbusRtu, CrcOfTheStandardsExample)
{
    // The check value of CRC-16/MODBUS over "123456789".
    const std::string text = "123456789";
    EXPECT_EQ(Crc16({reinterpret_cast<const std::uint8_t *>(text.data()), text.size()}), 0x4B37);
    EXPECT_TRUE(CrcValid(FromHex("010300000001840a")));
    EXPECT_FALSE(CrcValid(FromHex("010300000001840b")));
    EXPECT_FALSE(CrcValid(FromHex("0a0b")));
}

TEST(ModbusRtu, ReadRequestsGoldenBytes)
{
    for (const RequestCase &c : Requests) {
        const std::string hex = Hex(ReadRequest(c.unit, c.function, c.address, c.count));
        // The last cases list only a prefix; their CRC is checked against pymodbus below.
        EXPECT_EQ(hex.substr(0, std::string_view(c.frame).size()), c.frame) << c.frame;
        EXPECT_EQ(hex.size(), 16u);
    }
}

TEST(ModbusRtu, ReadRequestRefusesWhatNoSlaveTakes)
{
    EXPECT_THROW(ReadRequest(0, ReadHoldingRegisters, 0, 1), std::invalid_argument);
    EXPECT_THROW(ReadRequest(248, ReadHoldingRegisters, 0, 1), std::invalid_argument);
    EXPECT_THROW(ReadRequest(1, ReadHoldingRegisters, 0, 0), std::invalid_argument);
    EXPECT_THROW(ReadRequest(1, ReadHoldingRegisters, 0, 126), std::invalid_argument);
    EXPECT_THROW(ReadRequest(1, ReadHoldingRegisters, 0xFFFF, 2), std::invalid_argument);
    EXPECT_THROW(ReadRequest(1, WriteSingleRegister, 0, 1), std::invalid_argument);
}

TEST(ModbusRtu, ParsesAnswersExceptionsAndBrokenFrames)
{
    struct Case
    {
        const char *bytes;
        std::uint8_t unit;
        Function function;
        std::uint16_t count;
        ReadAnswer::Kind kind;
        std::vector<std::uint16_t> values;
        std::uint8_t exception;
        std::size_t length;
    };
    const Case cases[] = {
        {"07030600010002ffff9765", 7, ReadHoldingRegisters, 3, ReadAnswer::Values, {1, 2, 0xFFFF}, 0, 11},
        // Bytes after the frame are left for the caller.
        {"07030600010002ffff9765aa", 7, ReadHoldingRegisters, 3, ReadAnswer::Values, {1, 2, 0xFFFF}, 0, 11},
        {"0583028130", 5, ReadHoldingRegisters, 1, ReadAnswer::Exception, {}, 2, 5},
        {"07030600010002ffff", 7, ReadHoldingRegisters, 3, ReadAnswer::Incomplete, {}, 0, 0},
        {"07", 7, ReadHoldingRegisters, 3, ReadAnswer::Incomplete, {}, 0, 0},
        {"058302", 5, ReadHoldingRegisters, 1, ReadAnswer::Incomplete, {}, 0, 0},
        // A bad CRC, another unit, another function, a byte count for other registers.
        {"07030600010002ffff9766", 7, ReadHoldingRegisters, 3, ReadAnswer::Invalid, {}, 0, 11},
        {"07030600010002ffff9765", 8, ReadHoldingRegisters, 3, ReadAnswer::Invalid, {}, 0, 11},
        {"07030600010002ffff9765", 7, ReadInputRegisters, 3, ReadAnswer::Invalid, {}, 0, 11},
        {"07030600010002ffff9765", 7, ReadHoldingRegisters, 2, ReadAnswer::Invalid, {}, 0, 11},
    };
    for (const Case &c : cases) {
        const ReadAnswer answer = ParseReadAnswer(FromHex(c.bytes), c.unit, c.function, c.count);
        EXPECT_EQ(answer.kind, c.kind) << c.bytes;
        EXPECT_EQ(answer.values, c.values) << c.bytes;
        EXPECT_EQ(answer.exception, c.exception) << c.bytes;
        if (c.kind != ReadAnswer::Incomplete) {
            EXPECT_EQ(answer.length, c.length) << c.bytes;
        }
    }
    EXPECT_EQ(ExceptionName(2), "Illegal data address");
    EXPECT_EQ(ExceptionName(1), "Illegal function");
    EXPECT_EQ(ExceptionName(0x0B), "Gateway target device failed to respond");
    EXPECT_EQ(ExceptionName(0x42), "Exception 0x42");
}

TEST(ModbusRtu, SlaveServesReadsWritesAndRefusesTheRest)
{
    std::vector<std::uint16_t> registers(16);
    for (std::size_t i = 0; i < registers.size(); ++i)
        registers[i] = static_cast<std::uint16_t>(100 + i);

    // Write single register 2 = 0x1234, then write 3 and 4, then read 1..4.
    EXPECT_EQ(Hex(*Serve(Frame(1, 6, FromHex("00021234")), 1, registers)), Hex(Frame(1, 6, FromHex("00021234"))));
    EXPECT_EQ(Hex(*Serve(Frame(1, 16, FromHex("000300020400050006")), 1, registers)),
              Hex(Frame(1, 16, FromHex("00030002"))));
    const auto read = *Serve(ReadRequest(1, ReadHoldingRegisters, 1, 4), 1, registers);
    const ReadAnswer answer = ParseReadAnswer(read, 1, ReadHoldingRegisters, 4);
    ASSERT_EQ(answer.kind, ReadAnswer::Values);
    EXPECT_EQ(answer.values, (std::vector<std::uint16_t>{101, 0x1234, 5, 6}));

    struct Refusal
    {
        Bytes request;
        std::uint8_t exception;
    };
    const Refusal refusals[] = {
        {ReadRequest(1, ReadHoldingRegisters, 15, 2), IllegalDataAddress},
        {ReadRequest(1, ReadInputRegisters, 40, 1), IllegalDataAddress},
        {Frame(1, 0x03, FromHex("00000000")), IllegalDataValue},
        {Frame(1, 0x01, FromHex("00000001")), IllegalFunction},
        {Frame(1, 0x2B, FromHex("0e0100")), IllegalFunction},
    };
    for (const Refusal &r : refusals) {
        const auto refused = Serve(r.request, 1, registers);
        ASSERT_TRUE(refused) << Hex(r.request);
        ASSERT_EQ(refused->size(), 5u);
        EXPECT_EQ((*refused)[1], r.request[1] | 0x80);
        EXPECT_EQ((*refused)[2], r.exception) << Hex(r.request);
        EXPECT_TRUE(CrcValid(*refused));
    }

    // No answer: a bad CRC, another unit, the broadcast unit (which still writes).
    auto bad = ReadRequest(1, ReadHoldingRegisters, 0, 1);
    bad.back() ^= 1;
    EXPECT_FALSE(Serve(bad, 1, registers));
    EXPECT_FALSE(Serve(ReadRequest(2, ReadHoldingRegisters, 0, 1), 1, registers));
    EXPECT_FALSE(Serve(Frame(0, 6, FromHex("00000007")), 1, registers));
    EXPECT_EQ(registers[0], 7);
}

TEST(ModbusRtu, RequestLengthFromTheFunction)
{
    EXPECT_EQ(RequestLength(FromHex("0103")), 8u);
    EXPECT_EQ(RequestLength(FromHex("0106")), 8u);
    EXPECT_EQ(RequestLength(FromHex("011000030002")), std::nullopt);
    EXPECT_EQ(RequestLength(FromHex("01100003000204")), 13u);
    EXPECT_EQ(RequestLength(FromHex("012b")), std::nullopt);
    EXPECT_EQ(RequestLength(FromHex("01")), std::nullopt);
}

// The same frames as pymodbus, a Modbus implementation of its own, builds them.
TEST(ModbusRtu, SameFramesAsPymodbus)
{
    const std::string script = NETVIA_PYMODBUS_FRAMES;
    const std::string input = ::testing::TempDir() + "/pymodbus-cases.txt";
    std::vector<std::string> expected;
    {
        std::ofstream out(input);
        for (const RequestCase &c : Requests) {
            out << "request " << int(c.unit) << ' ' << int(c.function) << ' ' << c.address << ' '
                << c.count << '\n';
            expected.push_back(Hex(ReadRequest(c.unit, c.function, c.address, c.count)));
        }
        std::vector<std::uint16_t> registers = {0, 1, 0x7FFF, 0x8000, 0xFFFF, 42};
        for (const std::uint8_t unit : {std::uint8_t(1), std::uint8_t(7), std::uint8_t(247)}) {
            for (const Function function : {ReadHoldingRegisters, ReadInputRegisters}) {
                out << "values " << int(unit) << ' ' << int(function);
                for (const auto v : registers)
                    out << ' ' << v;
                out << '\n';
                expected.push_back(
                    Hex(*Serve(ReadRequest(unit, function, 0, std::uint16_t(registers.size())),
                               unit, registers)));
                out << "exception " << int(unit) << ' ' << int(function) << " 2\n";
                expected.push_back(Hex(*Serve(ReadRequest(unit, function, 6, 1), unit, registers)));
            }
        }
    }
    std::FILE *pipe = ::popen(("/usr/bin/python3 " + script + " < " + input).c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        output.append(buffer, n);
    ASSERT_EQ(::pclose(pipe), 0) << output;
    std::istringstream lines(output);
    std::vector<std::string> theirs;
    for (std::string line; std::getline(lines, line);)
        theirs.push_back(line);
    EXPECT_EQ(theirs, expected);
}
