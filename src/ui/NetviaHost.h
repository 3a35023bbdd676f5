#pragma once
// What the configuration dialog needs of the main window: the one sending operation and the
// refresh action.

#include <span>
#include <string_view>
#include <cstdint>

namespace netvia::ui {

class NetviaHost
{
public:
    virtual ~NetviaHost() = default;
    // Sends payload to address:2102 from the program's endpoint; throws on failure. The limited
    // broadcast 255.255.255.255 goes out of every interface of the PC, so a module behind any
    // card hears it.
    virtual void SendUdpBroadcast(std::string_view address,
                                  std::span<const std::uint8_t> payload) = 0;
    // The refresh action: empties the list and sweeps.
    virtual void btnUpdateListClick() = 0;
};

} // namespace netvia::ui
