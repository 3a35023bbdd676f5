#pragma once
// The replies of a simulated fleet, as the benchmarks feed them to the table and the window.

#include "protocol/Datagram.h"

#include <algorithm>
#include <cstdint>

namespace netvia::bench {

// The reply of module number i (0-based): 10.1.0.1 + i on 10.1.0.0/16, MAC 00:1A:2B:00:00:01 + i.
inline StatusReply ReplyOf(std::uint32_t i)
{
    ModuleSettings s;
    const std::uint32_t address = (10u << 24 | 1u << 16) + 1 + i;
    const std::uint64_t mac = 0x001A2B000001ull + i;
    for (std::size_t b = 0; b < 4; ++b)
        s.ip[b] = static_cast<std::uint8_t>(address >> (24 - 8 * b));
    s.mask = {255, 255, 0, 0};
    s.gateway = {10, 1, 255, 254};
    for (std::size_t b = 0; b < 6; ++b)
        s.mac[b] = static_cast<std::uint8_t>(mac >> (40 - 8 * b));
    s.baudRate = 9600;
    s.serverPort = 2101;
    s.firmware = {'1', '0', '5'};
    s.protocol = 1;
    const char name[] = "Modulo    ";
    std::copy_n(name, wire::NameLength, s.name.begin());
    return EncodeStatusReply(s);
}

} // namespace netvia::bench
