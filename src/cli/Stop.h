#pragma once
// How a command ends early, the same for every command: SIGINT or SIGTERM (Ctrl+C, Ctrl+Break or
// closing the console on Windows), or the listener failing so that nothing more can be heard.
//
// Either one reaches the command as an exception thrown out of its loop (OwnerLoop::RunOnce),
// wherever it waits: a command that has something to say first (a summary, a journal event)
// catches it, and main ends the rest with its message and exit status.

#include "discovery/OwnerLoop.h"
#include "discovery/UdpEndpoint.h"

#include <stdexcept>
#include <string>
#include <string_view>

namespace netvia::cli {

// A stop signal arrived: 128 + the signal is the exit status (130, 143).
class Stopped : public std::runtime_error
{
public:
    explicit Stopped(int signal);
    int signal() const { return m_signal; }
    int status() const { return 128 + m_signal; }

private:
    int m_signal;
};

// The listener stopped on a failure of the system's: exit status 3.
class ListenerStopped : public std::runtime_error
{
public:
    explicit ListenerStopped(const SocketError &error);
};

// "SIGINT", "SIGTERM".
std::string_view SignalName(int signal);

// Takes SIGINT and SIGTERM for the whole program. Called by main before any thread starts (the
// threads then leave the signals to the one that waits for them).
void InstallStopSignals();

// The signal that arrived, 0 while none has.
int StopSignalReceived();

// Makes the loop throw Stopped once a signal arrives (at once if one has already), until the
// next loop is attached. The loop must outlive the attachment or be detached first.
void AttachStopSignals(const OwnerLoop &loop);
void DetachStopSignals();

} // namespace netvia::cli
