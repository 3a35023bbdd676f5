#include "NetnsGuard.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace netvia::test {

namespace {

// The driver behind an interface, as ethtool reports it ("veth", "virtio_net", ...).
std::string DriverOf(int probe, const char *name)
{
    ethtool_drvinfo info{};
    info.cmd = ETHTOOL_GDRVINFO;
    ifreq request{};
    std::strncpy(request.ifr_name, name, IFNAMSIZ - 1);
    request.ifr_data = reinterpret_cast<char *>(&info);
    if (::ioctl(probe, SIOCETHTOOL, &request) != 0)
        return {};
    return info.driver;
}

bool HasDefaultRoute()
{
    std::ifstream routes("/proc/self/net/route");
    if (!routes)
        return true; // cannot tell: assume the worst
    std::string line;
    std::getline(routes, line); // header
    while (std::getline(routes, line)) {
        char iface[64] = {};
        unsigned long destination = 1, mask = 1;
        unsigned gateway = 0, flags = 0, refs = 0, use = 0, metric = 0;
        if (std::sscanf(line.c_str(), "%63s %lx %x %x %u %u %u %lx", iface, &destination, &gateway,
                        &flags, &refs, &use, &metric, &mask) == 8
            && destination == 0 && mask == 0)
            return true;
    }
    return false;
}

} // namespace

bool InPrivateNetworkNamespace()
{
    // Where the init process's namespace can be seen, the answer is direct.
    struct stat own{};
    struct stat init{};
    if (::stat("/proc/self/ns/net", &own) == 0 && ::stat("/proc/1/ns/net", &init) == 0
        && own.st_ino == init.st_ino && own.st_dev == init.st_dev)
        return false;

    // Otherwise judge by what the namespace holds: the project's namespaces have loopback and
    // veth links only, and no default route out.
    if (HasDefaultRoute())
        return false;
    const int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (probe < 0)
        return false;
    bool onlyOwnLinks = true;
    if (struct if_nameindex *names = ::if_nameindex()) {
        for (const struct if_nameindex *it = names; it->if_index != 0; ++it) {
            if (std::strcmp(it->if_name, "lo") == 0)
                continue;
            if (DriverOf(probe, it->if_name) != "veth")
                onlyOwnLinks = false;
        }
        ::if_freenameindex(names);
    } else {
        onlyOwnLinks = false;
    }
    ::close(probe);
    return onlyOwnLinks;
}

void RequirePrivateNetworkNamespace()
{
    if (InPrivateNetworkNamespace())
        return;
    std::fprintf(stderr,
                 "refusing to run: this process is not in a private network namespace of the "
                 "project's own (it sees a real network link or a default route).\n"
                 "Run the suite with scripts/test.sh, which starts everything inside one.\n");
    std::_Exit(77);
}

} // namespace netvia::test
