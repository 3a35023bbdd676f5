#pragma once
// The PC's own IPv4 interfaces, directed broadcast arithmetic and the dotted/hex text helpers.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace QuobitUtils {

// One IPv4 address of a local interface, address and netmask as dotted text. An interface with
// several addresses gives one entry each, with the same index.
struct InterfaceEntry
{
    std::string ip;
    std::string mask;
    unsigned index = 0;    // the system's interface index; 0 when not known
    std::string name{};    // the system's name for it ("eth0", "Ethernet 2"), UTF-8
    bool loopback = false; // the loopback interface
};

// Reads the interface list once: IPv4 addresses of interfaces that are up, loopback included,
// in the order the operating system reports them. Empty when the list cannot be read. A sweep
// works on one such snapshot so its entries stay put while it runs.
std::vector<InterfaceEntry> ReadInterfaceList();

// Each call reads the list anew.
int GetInterfaceCount();
std::string GetInterfaceIP(int index);   // empty text on failure or a bad index
std::string GetInterfaceMask(int index); // empty text on failure or a bad index

// address OR NOT mask, octet by octet, as dotted text. Throws netvia::ConversionError on a
// piece that is not a number and std::out_of_range when a text has fewer than four pieces.
std::string GetBroadcastAddress(std::string_view address, std::string_view mask);

// Pieces between separators; an empty last piece is not appended.
std::vector<std::string> SplitString(std::string_view text, char separator);

// Hexadecimal text (either case) to a 64-bit value; empty text gives 0.
// Throws netvia::ConversionError("No Hex-Number") on any other character.
std::uint64_t HexToInt64(std::string_view text);

} // namespace QuobitUtils
