#pragma once
// The simulator's serial side: for each module, its server port (TCP for protocol 1, UDP for 2)
// on its own address, the device behind it (an echo or a Modbus RTU slave) with every byte paced
// at the module's baud rate, and a small status page on port 80 of its address.

#include "protocol/Datagram.h"

#include <poll.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace netvia::sim {

using SteadyClock = std::chrono::steady_clock;

// None: the module serves no serial side at all, so its server port refuses connections.
enum class Device { Echo, Modbus, None };

class SerialSide
{
public:
    SerialSide(Device device, std::uint8_t unit);
    ~SerialSide();
    SerialSide(const SerialSide &) = delete;
    SerialSide &operator=(const SerialSide &) = delete;

    // Serves module index with these settings: (re)opens its server and page where they were
    // not already, dropping the connections of a server that moves.
    void Serve(std::size_t index, const ModuleSettings &settings);
    // The module restarts: its connections drop and nothing answers until `until`.
    void Restart(std::size_t index, SteadyClock::time_point until);

    // What to wait on, and when something is due at the latest.
    void AddWaits(std::vector<pollfd> &fds) const;
    std::optional<SteadyClock::time_point> NextDue() const;
    // Handles what the wait found for fds this side added, then everything due.
    void Handle(const std::vector<pollfd> &fds);

private:
    struct Delivery
    {
        SteadyClock::time_point due;
        std::vector<std::uint8_t> bytes;
    };
    struct Module
    {
        ModuleSettings settings;
        int server = -1; // TCP listener or UDP socket on the server port
        int page = -1;   // TCP listener on port 80
        std::vector<int> clients;
        bool udpPeerKnown = false;
        std::uint32_t udpPeer = 0; // the last sender: where a UDP module answers
        std::uint16_t udpPeerPort = 0;
        SteadyClock::time_point inFreeAt{}, outFreeAt{}; // when each direction of the line is idle
        SteadyClock::time_point restartUntil{};
        std::vector<std::uint8_t> frame; // Modbus bytes since the last whole frame
        SteadyClock::time_point frameEnd{};
        std::deque<Delivery> out;
        std::vector<std::uint16_t> holding, input;
    };

    void Open(Module &module);
    void Close(Module &module);
    void Receive(Module &module, const std::uint8_t *bytes, std::size_t size);
    void DeviceAnswer(Module &module, std::vector<std::uint8_t> bytes,
                      SteadyClock::time_point from);
    void TakeFrames(Module &module, bool silence);
    void Deliver(Module &module, const std::vector<std::uint8_t> &bytes);
    void AnswerPage(Module &module, int listener);
    SteadyClock::duration CharTime(const Module &module) const;

    Device m_device;
    std::uint8_t m_unit;
    std::vector<Module> m_modules;
};

} // namespace netvia::sim
