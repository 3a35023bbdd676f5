#pragma once
// Modbus RTU frames as they cross a module's serial side: a master's requests to read holding or
// input registers, a slave's answers and exceptions, and the CRC-16/MODBUS that ends every frame.
// Pure bytes in, bytes out: the command line, the window and the simulator share it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace netvia::modbus {

using Bytes = std::vector<std::uint8_t>;

enum Function : std::uint8_t {
    ReadHoldingRegisters = 0x03,
    ReadInputRegisters = 0x04,
    WriteSingleRegister = 0x06,
    WriteMultipleRegisters = 0x10,
};

inline constexpr std::uint16_t MaxReadCount = 125; // registers one answer can carry
inline constexpr std::size_t MaxFrame = 256;

// CRC-16/MODBUS (poly 0xA001 reflected, init 0xFFFF); sent low byte first.
std::uint16_t Crc16(std::span<const std::uint8_t> bytes);

// Appends the CRC to unit, function and data: a whole frame.
Bytes Frame(std::uint8_t unit, std::uint8_t function, std::span<const std::uint8_t> data);

// Whether bytes is a frame whose last two bytes are the CRC of the others (4 bytes at least).
bool CrcValid(std::span<const std::uint8_t> bytes);

// Read count registers from address: function 03 (holding) or 04 (input). Throws
// std::invalid_argument for a unit outside 1-247, a count outside 1-125, another function, or a
// range past 65535.
Bytes ReadRequest(std::uint8_t unit, Function function, std::uint16_t address, std::uint16_t count);

// "Illegal data address" and the other names of the standard's exception codes;
// "Exception 0x.." for a code it does not name.
std::string ExceptionName(std::uint8_t code);

// What came back for a read request so far.
struct ReadAnswer
{
    enum Kind {
        Incomplete, // not a whole frame yet: wait for more bytes
        Values,     // the registers, in order
        Exception,  // the slave refused: exception holds the code
        Invalid,    // a frame that is not an answer to the request (bad CRC, other unit or
                    // function, a wrong byte count)
    };
    Kind kind = Incomplete;
    std::vector<std::uint16_t> values;
    std::uint8_t exception = 0;
    std::size_t length = 0; // bytes of the frame taken, for Values, Exception and Invalid
};

// Reads the answer to ReadRequest(unit, function, _, count) from the start of bytes.
ReadAnswer ParseReadAnswer(std::span<const std::uint8_t> bytes, std::uint8_t unit,
                           Function function, std::uint16_t count);

// The slave's side: how long the request frame at the start of bytes is, by its function
// (8 bytes for 03, 04, 06; 9 + its byte count for 16). Nothing while the bytes do not tell yet,
// or for a function whose length is not known (the frame then ends at the line's silence).
std::optional<std::size_t> RequestLength(std::span<const std::uint8_t> bytes);

// The slave's answer to one request frame, with registers the array it serves (reads and writes
// beyond it give "Illegal data address"); other functions give "Illegal function". Nothing for a
// frame that gets no answer: a bad CRC, too short, or for another unit (0 is broadcast: written,
// never answered).
std::optional<Bytes> Serve(std::span<const std::uint8_t> request, std::uint8_t unit,
                           std::span<std::uint16_t> registers);

// Exception codes.
inline constexpr std::uint8_t IllegalFunction = 0x01;
inline constexpr std::uint8_t IllegalDataAddress = 0x02;
inline constexpr std::uint8_t IllegalDataValue = 0x03;

} // namespace netvia::modbus
