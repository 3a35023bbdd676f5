#include "NetnsGuard.h"

#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>

namespace netvia::test {

bool InPrivateNetworkNamespace()
{
    struct stat own{};
    struct stat init{};
    if (::stat("/proc/self/ns/net", &own) != 0 || ::stat("/proc/1/ns/net", &init) != 0)
        return false; // cannot tell: assume the worst
    return own.st_ino != init.st_ino || own.st_dev != init.st_dev;
}

void RequirePrivateNetworkNamespace()
{
    if (InPrivateNetworkNamespace())
        return;
    std::fprintf(stderr,
                 "refusing to run: this test process is in the machine's own network namespace.\n"
                 "Run the suite with scripts/test.sh (it starts everything inside a private "
                 "namespace).\n");
    std::_Exit(77);
}

} // namespace netvia::test
