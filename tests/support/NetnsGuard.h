#pragma once
// Every test program refuses to run in the machine's own network namespace: Netvia broadcasts,
// and nothing a test sends may reach a real network.

namespace netvia::test {

// True when this process runs in a network namespace other than that of PID 1.
bool InPrivateNetworkNamespace();

// Aborts the process with an explanation unless InPrivateNetworkNamespace().
void RequirePrivateNetworkNamespace();

} // namespace netvia::test
