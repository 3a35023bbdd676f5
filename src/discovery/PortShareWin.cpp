// The shared port on Windows: a message-mode named pipe, \\.\pipe\netvia-<port>-<session>, that
// only this user may open: its security descriptor allows this user's SID alone and denies
// network logons, and remote callers are rejected. The session in the name keeps the programs
// of one logon session together, as the network namespace does on Linux. The holder checks every
// caller's user (the token of the process at the other end of the pipe) and the caller the
// holder's, so a program of another user that made a pipe of the same name first is not trusted.
//
// The messages are PortShare.h's, one a pipe message. The holder serves every pipe from one
// thread over a completion port and never waits for a program: what it relays to one is queued
// for it (up to QueueRoom bytes; beyond that, whole batches are dropped and counted). A program
// that goes through the holder reads on a thread of its own, one batch at a time, and wakes its
// listener through a WakeSignal (WSAPoll waits on sockets only); the batch the listener has not
// taken yet is the last one read, so what it does not read in time stays queued at the holder.

#include "discovery/PortShare.h"

// winsock2.h first: the others build on it.
#include <winsock2.h>

#include <windows.h>
#include <sddl.h>
#include <ws2tcpip.h>
// after the ones above, which it builds on
#include <iphlpapi.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <thread>

namespace netvia::detail {

const int AddressInUseCode = WSAEADDRINUSE;
const int TimedOutCode = WSAETIMEDOUT;

namespace {

using namespace share;

// What the holder keeps queued for one program: a sweep of thousands of replies while it is busy.
constexpr std::size_t QueueRoom = 1024 * 1024;
constexpr DWORD PipeBuffer = 64 * 1024;

struct HandleCloser
{
    void operator()(HANDLE handle) const
    {
        if (handle != nullptr && handle != INVALID_HANDLE_VALUE)
            ::CloseHandle(handle);
    }
};
using OwnedHandle = std::unique_ptr<void, HandleCloser>;

std::string Utf8(const std::wstring &text)
{
    const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0,
                                            nullptr, nullptr);
    std::string out(std::size_t(std::max(bytes, 0)), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), out.data(), bytes, nullptr,
                          nullptr);
    return out;
}

std::wstring PipeName(std::uint16_t port)
{
    DWORD session = 0;
    ::ProcessIdToSessionId(::GetCurrentProcessId(), &session);
    return L"\\\\.\\pipe\\netvia-" + std::to_wstring(port) + L"-" + std::to_wstring(session);
}

// The user SID of a token, as bytes; empty when it cannot be read.
std::vector<std::uint8_t> UserOfToken(HANDLE token)
{
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    if (size == 0)
        return {};
    std::vector<std::uint64_t> buffer(size / sizeof(std::uint64_t) + 1);
    if (!::GetTokenInformation(token, TokenUser, buffer.data(), size, &size))
        return {};
    const PSID sid = reinterpret_cast<const TOKEN_USER *>(buffer.data())->User.Sid;
    if (!::IsValidSid(sid))
        return {};
    const auto *bytes = static_cast<const std::uint8_t *>(sid);
    return {bytes, bytes + ::GetLengthSid(sid)};
}

// The user a process runs as; empty when this program may not tell (another user's, say).
std::vector<std::uint8_t> UserOfProcess(DWORD pid)
{
    const OwnedHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    HANDLE token = nullptr;
    if (!process || !::OpenProcessToken(process.get(), TOKEN_QUERY, &token))
        return {};
    const OwnedHandle owned(token);
    return UserOfToken(token);
}

const std::vector<std::uint8_t> &ThisUser()
{
    static const std::vector<std::uint8_t> user = [] {
        HANDLE token = nullptr;
        if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token))
            return std::vector<std::uint8_t>();
        const OwnedHandle owned(token);
        return UserOfToken(token);
    }();
    return user;
}

bool IsThisUser(const std::vector<std::uint8_t> &user)
{
    return !user.empty() && user == ThisUser();
}

std::string ErrorText(DWORD code)
{
    wchar_t *text = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    std::wstring reason = length > 0 ? std::wstring(text, length) : std::wstring();
    if (text != nullptr)
        ::LocalFree(text);
    while (!reason.empty() && (reason.back() == L'\n' || reason.back() == L'\r'))
        reason.pop_back();
    return "error " + std::to_string(code) + (reason.empty() ? "" : ": " + Utf8(reason));
}

// The pipe's security descriptor: this user alone, and nobody through a network logon.
class PipeSecurity
{
public:
    // Empty (Valid() false) with the reason when this user's SID cannot be had.
    explicit PipeSecurity(std::string &reason)
    {
        const std::vector<std::uint8_t> &user = ThisUser();
        wchar_t *sid = nullptr;
        if (user.empty() ||
            !::ConvertSidToStringSidW(const_cast<std::uint8_t *>(user.data()), &sid)) {
            reason = "this program's user cannot be read (" + ErrorText(::GetLastError()) + ")";
            return;
        }
        // Protected (P): nothing inherited. Deny first: a network logon of this very user too.
        const std::wstring text =
            std::wstring(L"O:") + sid + L"D:P(D;;GA;;;NU)(A;;GA;;;" + sid + L")";
        ::LocalFree(sid);
        if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(text.c_str(), SDDL_REVISION_1,
                                                                    &m_descriptor, nullptr)) {
            reason = "the pipe's security descriptor cannot be made (" +
                     ErrorText(::GetLastError()) + ")";
            m_descriptor = nullptr;
            return;
        }
        m_attributes.nLength = sizeof m_attributes;
        m_attributes.lpSecurityDescriptor = m_descriptor;
        m_attributes.bInheritHandle = FALSE;
    }
    ~PipeSecurity()
    {
        if (m_descriptor != nullptr)
            ::LocalFree(m_descriptor);
    }
    PipeSecurity(const PipeSecurity &) = delete;
    PipeSecurity &operator=(const PipeSecurity &) = delete;

    bool Valid() const { return m_descriptor != nullptr; }
    SECURITY_ATTRIBUTES *Attributes() { return &m_attributes; }

private:
    PSECURITY_DESCRIPTOR m_descriptor = nullptr;
    SECURITY_ATTRIBUTES m_attributes{};
};

// One instance of the pipe, waiting for a caller; INVALID_HANDLE_VALUE (and GetLastError) when
// it cannot be made. The first fails when any instance of the name exists (another holder's,
// or another user's taken name).
HANDLE MakeInstance(const std::wstring &name, PipeSecurity &security, bool first)
{
    return ::CreateNamedPipeW(
        name.c_str(),
        PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
        PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
        PIPE_UNLIMITED_INSTANCES, PipeBuffer, PipeBuffer, 0, security.Attributes());
}

// --- The holder's side -------------------------------------------------------------------------

class ServedPort final : public BoundPort
{
public:
    ServedPort(std::unique_ptr<DatagramSocket> socket, std::wstring name,
               std::unique_ptr<PipeSecurity> security, HANDLE first, HANDLE completion)
        : BoundPort(std::move(socket))
        , m_name(std::move(name))
        , m_security(std::move(security))
        , m_completion(completion)
    {
        std::lock_guard lock(m_mutex);
        Listen(first);
        m_server = std::thread([this] { Serve(); });
    }

    ~ServedPort() override
    {
        // The pipe goes first (the instance that waits for callers, then the connections, which
        // tells every program relayed that the port is about to come free), then the port.
        ::PostQueuedCompletionStatus(m_completion, 0, KeyStop, nullptr);
        m_server.join();
        {
            std::lock_guard lock(m_mutex);
            for (Client &client : m_clients)
                Close(client);
        }
        // What the system still holds of each pipe's operations is handed back before the
        // buffers go; a system that never hands it back keeps them (bounded: one wait).
        for (bool held = true; held;) {
            {
                std::lock_guard lock(m_mutex);
                Sweep();
                held = !m_clients.empty();
            }
            if (held && !Complete(1000))
                break;
        }
        if (m_clients.empty())
            ::CloseHandle(m_completion);
        else
            m_kept = std::move(m_clients); // leaked on purpose: the system may still write there
        m_socket.reset();
    }

private:
    static constexpr ULONG_PTR KeyStop = 1;
    static constexpr ULONG_PTR KeySweep = 2;

    struct Client;
    struct Operation
    {
        OVERLAPPED overlapped{};
        Client *client = nullptr;
        enum class Kind { Connect, Read, Write } kind = Kind::Read;
    };
    struct Client
    {
        HANDLE pipe = INVALID_HANDLE_VALUE;
        std::uint8_t role = 0; // until its hello
        bool connected = false;
        bool closing = false;
        int held = 0; // operations the system has not handed back yet
        Operation connect, read, write;
        bool reading = false, writing = false;
        std::vector<std::uint8_t> in;
        std::deque<Message> queue;
        std::size_t queued = 0;
        Message sending;
        std::uint64_t dropped = 0;
        std::uint64_t order = 0;
    };

    // The instance that waits for the next caller (under m_mutex).
    void Listen(HANDLE pipe)
    {
        for (;;) {
            if (pipe == INVALID_HANDLE_VALUE)
                pipe = MakeInstance(m_name, *m_security, false);
            if (pipe == INVALID_HANDLE_VALUE)
                return; // no more callers; those served go on
            if (::CreateIoCompletionPort(pipe, m_completion, 0, 0) == nullptr) {
                ::CloseHandle(pipe);
                return;
            }
            Client &client = m_clients.emplace_back();
            client.pipe = pipe;
            client.order = ++m_order;
            for (Operation *operation : {&client.connect, &client.read, &client.write})
                operation->client = &client;
            client.connect.kind = Operation::Kind::Connect;
            client.read.kind = Operation::Kind::Read;
            client.write.kind = Operation::Kind::Write;
            pipe = INVALID_HANDLE_VALUE;
            if (::ConnectNamedPipe(client.pipe, &client.connect.overlapped)) {
                ++client.held; // connected, and told through the completion port too
                return;
            }
            const DWORD error = ::GetLastError();
            if (error == ERROR_IO_PENDING) {
                ++client.held;
                return;
            }
            if (error != ERROR_PIPE_CONNECTED) {
                Close(client);
                return;
            }
            // A caller came between the instance and the wait: served now, and another waits.
            Connected(client);
        }
    }

    // A caller connected (under m_mutex): this user's program is served, another's told why.
    void Connected(Client &client)
    {
        client.connected = true;
        ULONG pid = 0;
        const bool ours = ::GetNamedPipeClientProcessId(client.pipe, &pid) &&
                          IsThisUser(UserOfProcess(pid));
        if (!ours) {
            client.role = RoleRefused;
            const auto isRefused = [](const Client &c) {
                return c.role == RoleRefused && !c.closing;
            };
            if (std::size_t(std::count_if(m_clients.begin(), m_clients.end(), isRefused)) >
                MaxRefused) {
                auto oldest = std::find_if(m_clients.begin(), m_clients.end(), isRefused);
                Close(*oldest);
            }
            Queue(client, Refused(RefusedText(m_socket->LocalPort())));
        }
        Read(client);
    }

    void Read(Client &client)
    {
        if (client.closing || client.reading)
            return;
        client.in.resize(MaxMessage);
        client.read.overlapped = OVERLAPPED{};
        if (!::ReadFile(client.pipe, client.in.data(), DWORD(client.in.size()), nullptr,
                        &client.read.overlapped) &&
            ::GetLastError() != ERROR_IO_PENDING && ::GetLastError() != ERROR_MORE_DATA)
            return Close(client);
        client.reading = true;
        ++client.held;
    }

    // Queues a message to the program and starts writing (under m_mutex).
    void Queue(Client &client, Message message)
    {
        client.queued += message.size();
        client.queue.push_back(std::move(message));
        Write(client);
    }

    void Write(Client &client)
    {
        if (client.closing || client.writing || client.queue.empty())
            return;
        client.sending = std::move(client.queue.front());
        client.queue.pop_front();
        client.queued -= client.sending.size();
        client.write.overlapped = OVERLAPPED{};
        if (!::WriteFile(client.pipe, client.sending.data(), DWORD(client.sending.size()), nullptr,
                         &client.write.overlapped) &&
            ::GetLastError() != ERROR_IO_PENDING)
            return Close(client);
        client.writing = true;
        ++client.held;
    }

    // Ends a connection (under m_mutex): what the system holds of it is cancelled, and the
    // connection forgotten once that is handed back (Sweep).
    void Close(Client &client)
    {
        if (client.closing)
            return;
        client.closing = true;
        if (client.held > 0)
            ::CancelIoEx(client.pipe, nullptr);
        else if (std::this_thread::get_id() != m_server.get_id())
            ::PostQueuedCompletionStatus(m_completion, 0, KeySweep, nullptr);
    }

    void Sweep()
    {
        for (auto c = m_clients.begin(); c != m_clients.end();) {
            if (c->closing && c->held == 0) {
                ::CloseHandle(c->pipe);
                c = m_clients.erase(c);
            } else {
                ++c;
            }
        }
    }

    // On the listener thread: the batch queued for every program relayed, never waiting for
    // one.
    void Relay(const ReadBuffers &buffers, std::size_t count) override
    {
        Message batch = Batch(buffers, count);
        std::lock_guard lock(m_mutex);
        for (Client &client : m_clients) {
            if (client.role != RoleDatagrams || client.closing)
                continue;
            // Its queue full, the batch is dropped for it alone, and counted.
            if (client.queued + batch.size() > QueueRoom) {
                client.dropped += count;
                continue;
            }
            SetDropped(batch, client.dropped);
            client.dropped = 0;
            Queue(client, batch);
        }
    }

    // Takes one operation the system handed back; false when none came within timeoutMs, or
    // the thread is to stop.
    bool Complete(DWORD timeoutMs)
    {
        DWORD bytes = 0;
        ULONG_PTR key = 0;
        OVERLAPPED *overlapped = nullptr;
        const BOOL ok =
            ::GetQueuedCompletionStatus(m_completion, &bytes, &key, &overlapped, timeoutMs);
        const DWORD error = ok ? 0 : ::GetLastError();
        std::unique_lock lock(m_mutex);
        if (overlapped == nullptr) {
            if (!ok || key == KeyStop)
                return false;
            Sweep();
            return true;
        }
        auto &operation = *reinterpret_cast<Operation *>(
            reinterpret_cast<char *>(overlapped) - offsetof(Operation, overlapped));
        Client &client = *operation.client;
        --client.held;
        switch (operation.kind) {
        case Operation::Kind::Connect:
            if (client.closing) {
                break;
            } else if (error != 0 && error != ERROR_PIPE_CONNECTED) {
                Close(client);
            } else {
                Connected(client);
            }
            if (!m_stopping)
                Listen(INVALID_HANDLE_VALUE);
            break;
        case Operation::Kind::Write:
            client.writing = false;
            client.sending.clear();
            if (error != 0)
                Close(client);
            else
                Write(client);
            break;
        case Operation::Kind::Read:
            client.reading = false;
            if (error != 0) {
                Close(client); // hung up, or a message larger than any of ours
                break;
            }
            Answer(client, bytes, lock);
            Read(client);
            break;
        }
        Sweep();
        return true;
    }

    // A message from a program (under m_mutex, which a send lets go of meanwhile).
    void Answer(Client &client, DWORD size, std::unique_lock<std::mutex> &lock)
    {
        if (client.closing || client.role == RoleRefused)
            return; // read only to be let go of
        const std::span<const std::uint8_t> message(client.in.data(), size);
        if (client.role == 0) {
            client.role = HelloRole(message);
            if (client.role == 0)
                return Close(client);
            return Queue(client, Welcome(m_socket->LocalPort(),
                                         std::int32_t(m_socket->ReceiveBufferSize())));
        }
        if (client.role != RoleSends)
            return Close(client);
        // Only this thread forgets a connection, and its read buffer is idle until Read.
        lock.unlock(); // the listener relays meanwhile
        std::optional<Message> result = CarryOut(*m_socket, message);
        lock.lock();
        if (!result)
            return Close(client);
        Queue(client, std::move(*result));
    }

    void Serve()
    {
        while (Complete(INFINITE)) {}
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }

    std::wstring m_name;
    std::unique_ptr<PipeSecurity> m_security;
    HANDLE m_completion;
    std::mutex m_mutex;
    std::list<Client> m_clients; // guarded by m_mutex; a list, since operations point into it
    std::list<Client> m_kept;
    std::uint64_t m_order = 0;
    bool m_stopping = false;
    std::thread m_server;
};

// --- A program that goes through the holder ----------------------------------------------------

// Waits for an overlapped operation; the bytes moved, 0 when the other end closed, -1 when it
// timed out (then it is cancelled).
long Finish(HANDLE pipe, OVERLAPPED &overlapped, BOOL started, int timeoutMs)
{
    if (!started && ::GetLastError() != ERROR_IO_PENDING)
        return 0;
    if (::WaitForSingleObject(overlapped.hEvent, DWORD(timeoutMs)) != WAIT_OBJECT_0) {
        ::CancelIoEx(pipe, &overlapped);
        DWORD ignored = 0;
        ::GetOverlappedResult(pipe, &overlapped, &ignored, TRUE);
        return -1;
    }
    DWORD moved = 0;
    if (!::GetOverlappedResult(pipe, &overlapped, &moved, FALSE))
        return 0;
    return long(moved);
}

long WriteWithin(HANDLE pipe, const Message &message, int timeoutMs)
{
    const OwnedHandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    OVERLAPPED overlapped{};
    overlapped.hEvent = event.get();
    const BOOL started =
        ::WriteFile(pipe, message.data(), DWORD(message.size()), nullptr, &overlapped);
    return Finish(pipe, overlapped, started, timeoutMs);
}

long ReadWithin(HANDLE pipe, std::vector<std::uint8_t> &buffer, int timeoutMs)
{
    const OwnedHandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    OVERLAPPED overlapped{};
    overlapped.hEvent = event.get();
    const BOOL started =
        ::ReadFile(pipe, buffer.data(), DWORD(buffer.size()), nullptr, &overlapped);
    return Finish(pipe, overlapped, started, timeoutMs);
}

class RelayedPort final : public HolderLink
{
public:
    RelayedPort(HANDLE datagrams, HANDLE sends, std::uint16_t port, int receiveBuffer)
        : HolderLink(port, receiveBuffer)
        , m_datagrams(datagrams)
        , m_sends(sends)
        , m_message(MaxMessage)
        , m_readDone(::CreateEventW(nullptr, TRUE, FALSE, nullptr))
        , m_stopReading(::CreateEventW(nullptr, TRUE, FALSE, nullptr))
    {
        if (!m_readDone || !m_stopReading)
            throw SystemError(int(::GetLastError()));
        m_reader = std::thread([this] { ReadAll(); });
    }
    ~RelayedPort() override
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_taken.notify_all();
        ::SetEvent(m_stopReading.get());
        m_reader.join();
    }

    Handle WaitHandle() const override { return m_ready.WaitHandle(); }

    std::size_t ReadQueued(ReadBuffers &buffers) override
    {
        std::lock_guard lock(m_mutex);
        if (m_length == 0) {
            // Nothing read: the wake-up is taken back; the reader raises it again after its
            // next batch, which it hands over under this lock.
            m_ready.Clear();
            return 0;
        }
        const std::size_t read = TakeBatch({m_message.data(), m_length}, buffers);
        m_length = 0;
        m_taken.notify_all();
        return read;
    }

private:
    long Exchange(const Message &request, std::vector<std::uint8_t> &answer) override
    {
        if (WriteWithin(m_sends.get(), request, AnswerTimeoutMs) <= 0)
            return 0;
        return ReadWithin(m_sends.get(), answer, AnswerTimeoutMs);
    }

    // The reader thread: one batch at a time, handed to the listener.
    void ReadAll()
    {
        for (;;) {
            OVERLAPPED overlapped{};
            overlapped.hEvent = m_readDone.get();
            DWORD got = 0;
            // Into the listener's buffer: it is not read until m_length says so.
            BOOL done = ::ReadFile(m_datagrams.get(), m_message.data(), DWORD(m_message.size()),
                                   nullptr, &overlapped);
            if (!done && ::GetLastError() == ERROR_IO_PENDING) {
                const HANDLE waits[2] = {m_readDone.get(), m_stopReading.get()};
                if (::WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
                    ::CancelIoEx(m_datagrams.get(), &overlapped);
                    ::GetOverlappedResult(m_datagrams.get(), &overlapped, &got, TRUE);
                    return;
                }
                done = TRUE;
            }
            // Closed, or a message larger than any of the holder's: the holder is gone.
            if (!done || !::GetOverlappedResult(m_datagrams.get(), &overlapped, &got, FALSE) ||
                got == 0) {
                m_lost = true;
                m_ready.Raise();
                return;
            }
            {
                std::lock_guard lock(m_mutex);
                m_length = got;
            }
            m_ready.Raise();
            std::unique_lock lock(m_mutex);
            m_taken.wait(lock, [this] { return m_length == 0 || m_stopping; });
            if (m_stopping)
                return;
        }
    }

    OwnedHandle m_datagrams;
    OwnedHandle m_sends;
    std::mutex m_mutex;
    std::condition_variable m_taken;
    std::vector<std::uint8_t> m_message; // the reader's while m_length is 0, then the listener's
    std::size_t m_length = 0;            // guarded by m_mutex; 0 when taken
    bool m_stopping = false;             // guarded by m_mutex
    WakeSignal m_ready;
    OwnedHandle m_readDone;
    OwnedHandle m_stopReading;
    std::thread m_reader;
};

// One connection to the holder in the given role; null and the reason when none serves there.
HANDLE Connect(const std::wstring &name, std::uint8_t role, std::uint16_t port, int &receiveBuffer,
               std::string &reason)
{
    HANDLE pipe = INVALID_HANDLE_VALUE;
    for (int attempt = 0; pipe == INVALID_HANDLE_VALUE; ++attempt) {
        // Identification at most: whoever serves the pipe may tell who calls, never act as it.
        pipe = ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION,
                             nullptr);
        if (pipe != INVALID_HANDLE_VALUE)
            break;
        const DWORD error = ::GetLastError();
        if (error == ERROR_ACCESS_DENIED)
            throw PortBusyError(AddressInUseCode, RefusedText(port));
        // Every instance taken: the holder makes the next one at once.
        if (error == ERROR_PIPE_BUSY && attempt < 5 && ::WaitNamedPipeW(name.c_str(), 1000))
            continue;
        reason = Utf8(name) + ": " + ErrorText(error); // gone, or not serving yet
        return nullptr;
    }
    OwnedHandle owned(pipe);
    DWORD mode = PIPE_READMODE_MESSAGE;
    if (!::SetNamedPipeHandleState(pipe, &mode, nullptr, nullptr)) {
        reason = Utf8(name) + ": " + ErrorText(::GetLastError());
        return nullptr;
    }
    // The holder must be this user's program too.
    ULONG pid = 0;
    if (!::GetNamedPipeServerProcessId(pipe, &pid) || !IsThisUser(UserOfProcess(pid)))
        throw PortBusyError(AddressInUseCode, RefusedText(port));
    std::vector<std::uint8_t> answer(MaxMessage);
    const long got = WriteWithin(pipe, Hello(role), AnswerTimeoutMs) > 0
                         ? ReadWithin(pipe, answer, AnswerTimeoutMs)
                         : 0;
    const Greeting greeting = ReadGreeting({answer.data(), got < 0 ? 0 : std::size_t(got)});
    if (greeting.kind == Greeting::Kind::Refused)
        throw PortBusyError(AddressInUseCode, greeting.refusal);
    if (greeting.kind != Greeting::Kind::Welcome) {
        reason = Utf8(name) + ": no answer";
        return nullptr;
    }
    receiveBuffer = greeting.receiveBuffer;
    return owned.release();
}

} // namespace

std::unique_ptr<PortLink> ServePort(std::unique_ptr<DatagramSocket> socket,
                                    const UdpEndpoint::Options &options, std::string &reason)
{
    auto security = std::make_unique<PipeSecurity>(reason);
    if (!security->Valid())
        return UnsharedPort(std::move(socket));
    const std::wstring name = PipeName(options.port);
    // Holding the port, this program is the one to serve: an instance of the name already there
    // is not this user's holder's (it would hold the port), so nobody is served.
    const HANDLE first = MakeInstance(name, *security, true);
    if (first == INVALID_HANDLE_VALUE) {
        reason = Utf8(name) + ": " + ErrorText(::GetLastError());
        return UnsharedPort(std::move(socket));
    }
    const HANDLE completion = ::CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1);
    if (completion == nullptr) {
        reason = ErrorText(::GetLastError());
        ::CloseHandle(first);
        return UnsharedPort(std::move(socket));
    }
    return std::make_unique<ServedPort>(std::move(socket), name, std::move(security), first,
                                        completion);
}

std::unique_ptr<PortLink> JoinHolder(const UdpEndpoint::Options &options, std::string &reason)
{
    const std::wstring name = PipeName(options.port);
    int receiveBuffer = 0;
    OwnedHandle datagrams(Connect(name, RoleDatagrams, options.port, receiveBuffer, reason));
    if (!datagrams)
        return nullptr;
    int unused = 0;
    OwnedHandle sends(Connect(name, RoleSends, options.port, unused, reason));
    if (!sends)
        return nullptr;
    return std::make_unique<RelayedPort>(datagrams.release(), sends.release(), options.port,
                                         receiveBuffer);
}

std::string HolderReason(std::uint16_t port)
{
    // The process that holds the port, from the system's table of UDP sockets.
    const std::vector<std::uint64_t> buffer =
        ReadSystemTable([](void *table, unsigned long *size) {
            return ::GetExtendedUdpTable(table, size, FALSE, AF_INET, UDP_TABLE_OWNER_PID, 0);
        });
    if (buffer.empty())
        return {};
    const auto *table = reinterpret_cast<const MIB_UDPTABLE_OWNER_PID *>(buffer.data());
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
        const MIB_UDPROW_OWNER_PID &row = table->table[i];
        if (ntohs(u_short(row.dwLocalPort)) != port || row.dwOwningPid == ::GetCurrentProcessId())
            continue;
        // Only a user this program can read is named; one it may not read is left to the pipe
        // (which refuses another user's program).
        const std::vector<std::uint8_t> user = UserOfProcess(row.dwOwningPid);
        if (user.empty() || IsThisUser(user))
            return {};
        wchar_t account[256] = {}, domain[256] = {};
        DWORD accountSize = 256, domainSize = 256;
        SID_NAME_USE use{};
        std::string name = "unknown";
        if (::LookupAccountSidW(nullptr, const_cast<std::uint8_t *>(user.data()), account,
                                &accountSize, domain, &domainSize, &use))
            name = Utf8(std::wstring(domain) + L"\\" + account);
        return "UDP port " + std::to_string(port) + " is held by a program of another user (" +
               name + "); Netvia shares the port only among one user's programs.";
    }
    return {};
}

} // namespace netvia::detail
