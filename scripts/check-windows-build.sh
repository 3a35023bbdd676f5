#!/usr/bin/env bash
# Cross-compiles the core library (protocol, netutil, discovery) for 64-bit Windows with
# MinGW-w64 into build-win/ (or $NETVIA_WIN_BUILD_DIR), installing the cross compiler when it is
# missing, then links a small program against it so every Winsock symbol must resolve. Nothing
# is run: this only proves that the Windows code compiles and links.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${NETVIA_WIN_BUILD_DIR:-$root/build-win}
cxx=x86_64-w64-mingw32-g++-posix

. "$root/scripts/lib.sh"
netvia_install g++-mingw-w64-x86-64-posix cmake

generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
    -DNETVIA_BUILD_GUI=OFF -DNETVIA_BUILD_TESTS=OFF -DNETVIA_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target netvia_core -j"$(nproc)"

# A static library links nothing by itself: a program that reaches the endpoint, the sweep and
# the interface list shows that the library, ws2_32 and iphlpapi together leave no symbol
# unresolved.
cat >"$build/link-probe.cpp" <<'CPP'
#include "discovery/Sweep.h"
#include "discovery/UdpEndpoint.h"
#include "netutil/QuobitUtils.h"
int main(int argc, char **)
{
    netvia::UdpEndpoint endpoint;
    endpoint.Start([](netvia::DatagramBatch &&) {});
    if (argc > 99) // linked, never sent: the probe must not broadcast if someone runs it
        netvia::SendSweep(endpoint, QuobitUtils::ReadInterfaceList());
    endpoint.Stop();
    return QuobitUtils::GetInterfaceCount();
}
CPP
"$cxx" -std=c++20 -I"$root/src" "$build/link-probe.cpp" "$build/src/libnetvia_core.a" \
    -lws2_32 -liphlpapi -static -o "$build/link-probe.exe"
echo "Windows build of netvia_core: OK ($build/src/libnetvia_core.a, $build/link-probe.exe)"
