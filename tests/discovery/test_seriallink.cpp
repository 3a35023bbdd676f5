// The serial link against simulated modules: bytes both ways over TCP and UDP, the states it
// reports, and how it comes back by itself after the module restarts or moves.

#include "Lab.h"
#include "discovery/SerialLink.h"
#include "protocol/ModbusRtu.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <thread>
#include <mutex>
#include <string>
#include <vector>

using namespace netvia;
using netvia::test::Lab;
using namespace std::chrono_literals;

namespace {

// What a link told: its bytes and its states, waited on.
class Recorder
{
public:
    SerialLink::Received Bytes()
    {
        return [this](std::span<const std::uint8_t> bytes) {
            std::lock_guard lock(m_mutex);
            m_bytes.append(reinterpret_cast<const char *>(bytes.data()), bytes.size());
            m_changed.notify_all();
        };
    }
    SerialLink::StateChanged States()
    {
        return [this](const LinkChange &change) {
            std::lock_guard lock(m_mutex);
            m_states.push_back(change.state);
            m_changes.push_back(change);
            m_changed.notify_all();
        };
    }
    bool WaitForBytes(const std::string &text, std::chrono::milliseconds timeout = 5s)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, timeout,
                                  [&] { return m_bytes.find(text) != std::string::npos; });
    }
    bool WaitForSize(std::size_t size, std::chrono::milliseconds timeout = 5s)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [&] { return m_bytes.size() >= size; });
    }
    // Waits until the link has reported state count times in all.
    bool WaitForState(LinkState state, std::size_t count = 1, std::chrono::milliseconds timeout = 10s)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [&] {
            return std::size_t(std::count(m_states.begin(), m_states.end(), state)) >= count;
        });
    }
    std::string AllBytes()
    {
        std::lock_guard lock(m_mutex);
        return m_bytes;
    }
    std::vector<LinkChange> Changes()
    {
        std::lock_guard lock(m_mutex);
        return m_changes;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::string m_bytes;
    std::vector<LinkState> m_states;
    std::vector<LinkChange> m_changes;
};

std::span<const std::uint8_t> Text(const std::string &text)
{
    return {reinterpret_cast<const std::uint8_t *>(text.data()), text.size()};
}

void SendToModulePort(const std::string &address, std::span<const std::uint8_t> payload)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(2102);
    ::inet_pton(AF_INET, address.c_str(), &to.sin_addr);
    ::sendto(fd, payload.data(), payload.size(), 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
    ::close(fd);
}

SerialLink::Options Quick()
{
    SerialLink::Options options;
    options.firstRetry = 100ms;
    options.maxRetry = 400ms;
    options.connectTimeout = 1000ms;
    return options;
}

} // namespace

TEST(SerialLink, EchoOverTcpAndUdp)
{
    for (const std::uint8_t protocol : {std::uint8_t(1), std::uint8_t(2)}) {
        Lab lab({"192.168.10.1/24"});
        lab.StartSim(0, {"--ip", "192.168.10.50", "--protocol", std::to_string(protocol),
                         "--port", "4001", "--baud", "57600"});
        lab.EnterPc();
        Recorder recorder;
        SerialLink link({{192, 168, 10, 50}, 4001, protocol}, Quick(), recorder.Bytes(),
                        recorder.States());
        ASSERT_TRUE(recorder.WaitForState(LinkState::Connected)) << int(protocol);
        EXPECT_EQ(link.Target().protocol, protocol);
        ASSERT_TRUE(link.Send(Text("hello\r\n")));
        EXPECT_TRUE(recorder.WaitForBytes("hello\r\n")) << int(protocol);
    }
}

TEST(SerialLink, ModbusAnswerThroughTheLink)
{
    Lab lab({"192.168.10.1/24"});
    lab.StartSim(0, {"--ip", "192.168.10.50", "--device", "modbus", "--unit", "3"});
    lab.EnterPc();
    Recorder recorder;
    SerialLink link({{192, 168, 10, 50}, 2101, 1}, Quick(), recorder.Bytes(), recorder.States());
    ASSERT_TRUE(recorder.WaitForState(LinkState::Connected));
    const auto request = modbus::ReadRequest(3, modbus::ReadInputRegisters, 5, 2);
    ASSERT_TRUE(link.Send(request));
    // 9 bytes: unit, function, count, two registers, CRC.
    ASSERT_TRUE(recorder.WaitForSize(9));
    const std::string bytes = recorder.AllBytes();
    const auto parsed = modbus::ParseReadAnswer(
        {reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size()}, 3,
        modbus::ReadInputRegisters, 2);
    ASSERT_EQ(parsed.kind, modbus::ReadAnswer::Values);
    EXPECT_EQ(parsed.values, (std::vector<std::uint16_t>{2005, 2006}));
}

// A RESET drops the connection and the module refuses new ones while it restarts: the link
// reports it, backs off, and is connected again once the module is back, with no help.
TEST(SerialLink, ComesBackAfterTheModuleRestarts)
{
    Lab lab({"192.168.10.1/24"});
    lab.StartSim(0, {"--ip", "192.168.10.50", "--reset-silence", "1.5"});
    lab.EnterPc();
    Recorder recorder;
    SerialLink link({{192, 168, 10, 50}, 2101, 1}, Quick(), recorder.Bytes(), recorder.States());
    ASSERT_TRUE(recorder.WaitForState(LinkState::Connected));
    SendToModulePort("192.168.10.50", Text("RESET"));
    ASSERT_TRUE(recorder.WaitForState(LinkState::Waiting));
    EXPECT_FALSE(link.Send(Text("lost")));
    ASSERT_TRUE(recorder.WaitForState(LinkState::Connected, 2));
    // First the module closed the connection, then refused new ones while restarting, at
    // growing intervals up to the longest.
    const auto changes = recorder.Changes();
    const auto lost = std::find_if(changes.begin(), changes.end(), [](const LinkChange &change) {
        return change.state == LinkState::Waiting;
    });
    ASSERT_NE(lost, changes.end());
    EXPECT_TRUE(lost->closedByModule);
    EXPECT_EQ(lost->reason, "");
    EXPECT_EQ(lost->retryIn, 100ms);
    EXPECT_NE(std::find_if(changes.begin(), changes.end(),
                           [](const LinkChange &change) {
                               return change.state == LinkState::Waiting && !change.closedByModule &&
                                      change.reason.find("refused") != std::string::npos;
                           }),
              changes.end());
    EXPECT_NE(std::find_if(changes.begin(), changes.end(),
                           [](const LinkChange &change) {
                               return change.state == LinkState::Waiting && change.retryIn == 400ms;
                           }),
              changes.end());
    // Connecting and connected name the target.
    EXPECT_EQ(changes.front().state, LinkState::Connecting);
    EXPECT_EQ(changes.front().target, "192.168.10.50:2101/tcp");
    ASSERT_TRUE(link.Send(Text("back")));
    EXPECT_TRUE(recorder.WaitForBytes("back"));
}

// Destroying a link that waits out its backoff or a connection returns at once.
TEST(SerialLink, StopsPromptlyWhileNothingAnswers)
{
    Lab lab({"192.168.10.1/24"});
    lab.EnterPc();
    for (const std::uint8_t protocol : {std::uint8_t(1), std::uint8_t(2)}) {
        Recorder recorder;
        const auto start = std::chrono::steady_clock::now();
        {
            SerialLink::Options options = Quick();
            options.connectTimeout = 10s;
            // No module has this address: the connection attempt waits for ARP to give up.
            SerialLink link({{192, 168, 10, 77}, 2101, protocol}, options, recorder.Bytes(),
                            recorder.States());
            std::this_thread::sleep_for(200ms);
        }
        EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    }
}
