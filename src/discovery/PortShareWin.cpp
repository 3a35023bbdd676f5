// The shared port on Windows: not served yet. The holder keeps the port to itself, as before, and
// a second program gets the port's busy error (the window tells that Netvia is already open).

#include "discovery/PortShare.h"

#include <winsock2.h>

namespace netvia::detail {

const int AddressInUseCode = WSAEADDRINUSE;

std::unique_ptr<PortLink> ServePort(std::unique_ptr<DatagramSocket> socket,
                                    const UdpEndpoint::Options &, std::string &reason)
{
    reason = "sharing the port is not available on this system";
    return UnsharedPort(std::move(socket));
}

std::unique_ptr<PortLink> JoinHolder(const UdpEndpoint::Options &, std::string &reason)
{
    reason = "sharing the port is not available on this system";
    return nullptr;
}

std::string HolderReason(std::uint16_t)
{
    return {};
}

} // namespace netvia::detail
