#include "Stop.h"

#include <atomic>
#include <csignal>
#include <mutex>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#endif

namespace netvia::cli {

namespace {

std::atomic<int> g_signal{0};
std::mutex g_mutex;
PostFunction g_post; // the attached loop's, under g_mutex

// On the thread that took the signal: the attached loop throws on its own thread.
void Notify(int signal)
{
    int expected = 0;
    g_signal.compare_exchange_strong(expected, signal);
    std::lock_guard lock(g_mutex);
    if (g_post)
        g_post([signal] { throw Stopped(signal); });
}

#ifdef _WIN32
BOOL WINAPI OnConsoleEvent(DWORD event)
{
    Notify(event == CTRL_C_EVENT ? SIGINT : SIGTERM);
    return TRUE;
}
#endif

} // namespace

Stopped::Stopped(int signal)
    : std::runtime_error("stopped by " + std::string(SignalName(signal)))
    , m_signal(signal)
{
}

ListenerStopped::ListenerStopped(const SocketError &error)
    : std::runtime_error(std::string("stopped listening on UDP port 2106: ") + error.what())
{
}

std::string_view SignalName(int signal)
{
    return signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : "a signal";
}

void InstallStopSignals()
{
#ifdef _WIN32
    ::SetConsoleCtrlHandler(&OnConsoleEvent, TRUE);
#else
    // Blocked before any other thread starts, so every thread inherits the mask and only the
    // waiting one takes them, whatever state the program was started with (a job of a script
    // starts with SIGINT ignored).
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::thread([signals] {
        int signal = 0;
        while (sigwait(&signals, &signal) == 0)
            Notify(signal);
    }).detach();
#endif
}

int StopSignalReceived()
{
    return g_signal.load();
}

void AttachStopSignals(const OwnerLoop &loop)
{
    std::lock_guard lock(g_mutex);
    g_post = loop.Poster();
    if (const int signal = g_signal.load())
        g_post([signal] { throw Stopped(signal); });
}

void DetachStopSignals()
{
    std::lock_guard lock(g_mutex);
    g_post = nullptr;
}

} // namespace netvia::cli
