// The discovery engine over real sockets: batches handed to the owner's thread, sweeps, and
// confirmed changes and resets against simulated modules in a lab network.

#include "Lab.h"
#include "discovery/Engine.h"
#include "discovery/OwnerLoop.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <numeric>
#include <set>
#include <sstream>
#include <thread>

using namespace netvia;
using netvia::test::Lab;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

const std::string SetupHex = "5345545550";

std::string Hex(std::span<const std::uint8_t> bytes)
{
    static constexpr char Digits[] = "0123456789ABCDEF";
    std::string hex;
    for (const std::uint8_t b : bytes) {
        hex += Digits[b >> 4];
        hex += Digits[b & 15];
    }
    return hex;
}

// One line of a simulator's log.
struct Received
{
    double time = 0;
    std::string source;
    std::string destination;
    std::string hex;
};

std::vector<Received> Parse(const std::vector<std::string> &lines)
{
    std::vector<Received> out;
    for (const auto &line : lines) {
        std::istringstream in(line);
        Received r;
        in >> r.time >> r.source >> r.destination >> r.hex;
        out.push_back(r);
    }
    return out;
}

std::array<std::uint8_t, 6> Mac(std::uint64_t value)
{
    std::array<std::uint8_t, 6> mac{};
    for (std::size_t i = 0; i < 6; ++i)
        mac[i] = static_cast<std::uint8_t>(value >> (40 - 8 * i));
    return mac;
}

// The test thread is the owner: it runs the loop, and counts what the engine posts to it.
struct Owner
{
    OwnerLoop loop;
    std::atomic<int> posted{0};
    PostFunction Post()
    {
        return [this, post = loop.Poster()](std::function<void()> task) {
            ++posted;
            post(std::move(task));
        };
    }
    bool RunUntil(const std::function<bool()> &done, std::chrono::milliseconds limit = 10s)
    {
        return loop.RunUntil(done, Clock::now() + limit);
    }
};

// A module on the lab's first segment, listed by a first sweep of the engine.
struct ListedModule
{
    explicit ListedModule(std::vector<std::string> simArgs = {})
        : lab({"192.168.10.1/24"})
    {
        std::vector<std::string> args{"--ip",   "192.168.10.50", "--mac", "00:1A:2B:3C:4D:01",
                                      "--name", "Antes"};
        args.insert(args.end(), simArgs.begin(), simArgs.end());
        sim = lab.StartSim(0, args);
        lab.EnterPc();
        engine = std::make_unique<DiscoveryEngine>(owner.Post());
        // Listed, and both its answers (to the directed and the limited broadcast) are in.
        engine->Sweep();
        EXPECT_TRUE(owner.RunUntil([&] { return engine->RepliesHandled() >= 2; }));
        EXPECT_TRUE(engine->Find(mac).has_value());
    }
    ~ListedModule() { engine.reset(); }

    ModuleSettings Current() const { return engine->Settings(*engine->Find(mac)); }

    Lab lab;
    int sim = -1;
    Owner owner;
    std::unique_ptr<DiscoveryEngine> engine;
    const std::array<std::uint8_t, 6> mac = Mac(0x001A2B3C4D01);
};

} // namespace

TEST(Engine, EachBatchIsHandledOnTheOwnersThreadAsOneBlockOfNewRecords)
{
    Lab lab({"192.168.10.1/24", "10.20.0.1/16"});
    lab.StartSim(0, {"--ip", "192.168.10.50", "--count", "5", "--mac", "00:1A:2B:00:01:01"});
    lab.StartSim(1, {"--ip", "10.20.0.50", "--mask", "255.255.0.0", "--mac", "00:1A:2B:00:02:01"});
    lab.EnterPc();
    Owner owner;
    DiscoveryEngine engine(owner.Post());

    struct Seen
    {
        std::thread::id thread;
        std::size_t recordsBefore;
        std::size_t recordsAfter;
        std::vector<ReplyResult> results;
    };
    std::vector<Seen> batches;
    std::vector<std::string> clears;
    DiscoveryEngine::Observer observer;
    observer.aboutToClear = [&] {
        clears.push_back("about " + std::to_string(engine.Devices().size()));
    };
    observer.cleared = [&] {
        clears.push_back("cleared " + std::to_string(engine.Devices().size()));
    };
    observer.batchHandled = [&](const BatchReport &report) {
        batches.push_back({std::this_thread::get_id(),
                           report.recordsBefore,
                           engine.Devices().size(),
                           {report.results.begin(), report.results.end()}});
    };
    engine.SetObserver(observer);

    // Every module answers its network's directed broadcast and the limited one.
    engine.Sweep();
    ASSERT_TRUE(owner.RunUntil([&] { return engine.RepliesHandled() >= 12; }))
        << engine.RepliesHandled() << " replies";
    EXPECT_EQ(engine.Devices().size(), 6u);
    EXPECT_EQ(clears, (std::vector<std::string>{"about 0", "cleared 0"}));

    // One call per batch posted, each on this thread. A batch's new records are the block at
    // the end of the table, each reported new once; every other result refreshes a record.
    EXPECT_EQ(static_cast<std::size_t>(owner.posted.load()), batches.size());
    for (const Seen &batch : batches) {
        EXPECT_EQ(batch.thread, std::this_thread::get_id());
        std::vector<std::size_t> added;
        for (const ReplyResult &result : batch.results) {
            EXPECT_LT(result.index, batch.recordsAfter);
            if (result.isNew) {
                added.push_back(result.index);
            } else if (result.index >= batch.recordsBefore) {
                EXPECT_NE(std::find(added.begin(), added.end(), result.index), added.end());
            }
        }
        std::vector<std::size_t> block(batch.recordsAfter - batch.recordsBefore);
        std::iota(block.begin(), block.end(), batch.recordsBefore);
        EXPECT_EQ(added, block);
    }
    for (std::size_t i = 0; i < engine.Devices().size(); ++i)
        EXPECT_EQ(engine.Image(i), RowImage::OnNetwork) << IpText(engine.Devices()[i]);

    // A new sweep empties the table at once, telling the owner before and after.
    clears.clear();
    engine.Sweep();
    EXPECT_EQ(clears, (std::vector<std::string>{"about 6", "cleared 0"}));
    EXPECT_EQ(engine.Devices().size(), 0u);
    ASSERT_TRUE(owner.RunUntil([&] { return engine.Devices().size() == 6; }));
}

TEST(Engine, SweepCoversTheChosenNetworksThenTheExtraTargets)
{
    Lab lab({"192.168.10.1/24", "10.20.0.1/16"});
    const int first = lab.StartSim(0, {"--ip", "192.168.10.50", "--mac", "00:1A:2B:00:01:01"});
    const int second = lab.StartSim(
        1, {"--ip", "10.20.0.50", "--mask", "255.255.0.0", "--mac", "00:1A:2B:00:02:01"});
    lab.EnterPc();
    Owner owner;
    DiscoveryEngine::Options options;
    options.sweepFilter = [](const QuobitUtils::InterfaceEntry &entry) {
        return entry.ip == "192.168.10.1";
    };
    options.extraTargets = {"10.20.0.50"}; // behind a router, say: asked by its own address
    DiscoveryEngine engine(owner.Post(), options);
    engine.Sweep();
    ASSERT_TRUE(owner.RunUntil([&] { return engine.Devices().size() == 2; }));

    ASSERT_TRUE(lab.WaitForLog(first, "255.255.255.255"));
    std::vector<std::string> heard;
    for (const Received &r : Parse(lab.LogLines(first)))
        heard.push_back(r.destination);
    EXPECT_EQ(heard, (std::vector<std::string>{"192.168.10.255", "255.255.255.255"}));
    heard.clear();
    for (const Received &r : Parse(lab.LogLines(second)))
        heard.push_back(r.destination);
    EXPECT_EQ(heard, std::vector<std::string>{"10.20.0.50"});
}

TEST(Engine, WorkPostedBeforeTheEngineWentIsDropped)
{
    ListedModule module;
    int calls = 0;
    DiscoveryEngine::Observer observer;
    observer.batchHandled = [&](const BatchReport &) { ++calls; };
    module.engine->SetObserver(observer);

    // A batch and a pending change's timer wait in the loop while the engine goes away.
    const int before = module.owner.posted;
    module.engine->Change(
        {module.mac, module.Current()}, [&](const ChangeReport &) { ++calls; }, 100ms);
    const auto deadline = Clock::now() + 5s;
    while (module.owner.posted < before + 2 && Clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_GE(module.owner.posted, before + 2);
    module.engine.reset();
    module.owner.loop.RunOnce(Clock::now() + 200ms);
    EXPECT_EQ(calls, 0);
}

TEST(EngineChange, ConfirmedWhenTheModuleAnswersWithTheNewMacAndEveryNewValue)
{
    ListedModule module;
    ChangeCommand request{module.mac, module.Current()};
    ModuleSettings &wanted = request.settings;
    wanted.mac = Mac(0x001A2B3C4D02);
    wanted.ip = {192, 168, 10, 60};
    wanted.serverPort = 4001;
    wanted.baudRate = 57600;
    wanted.protocol = 2;
    wanted.name = {'D', 'e', 'p', 'o', 'i', 's', ' ', ' ', ' ', ' '};

    std::optional<ChangeReport> report;
    module.engine->Change(request, [&](const ChangeReport &r) { report = r; });
    ASSERT_TRUE(module.owner.RunUntil([&] { return report.has_value(); }));
    EXPECT_EQ(report->outcome, ChangeOutcome::Confirmed);
    ASSERT_TRUE(report->lastSeen.has_value());
    EXPECT_TRUE(DifferingFields(*report->lastSeen, wanted).empty());
    EXPECT_LT(report->elapsed, DiscoveryEngine::DefaultDeadline);
    // The refresh after the change emptied the table: only the new MAC is listed.
    EXPECT_TRUE(module.engine->Find(wanted.mac).has_value());
    EXPECT_FALSE(module.engine->Find(module.mac).has_value());

    // The module heard the 45 bytes on the limited broadcast, from port 2106, then a sweep.
    const auto heard = Parse(module.lab.LogLines(module.sim));
    const auto change = std::find_if(heard.begin(), heard.end(), [&](const Received &r) {
        return r.hex == Hex(EncodeChange(request));
    });
    ASSERT_NE(change, heard.end());
    EXPECT_EQ(change->destination, "255.255.255.255");
    EXPECT_EQ(change->source, "192.168.10.1:2106");
    EXPECT_TRUE(
        std::any_of(change, heard.end(), [](const Received &r) { return r.hex == SetupHex; }));
}

TEST(EngineChange, SilentWhenTheModuleStopsAnsweringAndSweptUntilTheDeadline)
{
    ListedModule module;
    // A module on the PC itself hears every sweep the engine sends.
    const int witness =
        module.lab.StartSimOnPc({"--ip", "172.31.0.9", "--mac", "00:1A:2B:77:00:01"});
    module.lab.StopSim(module.sim);

    ChangeCommand request{module.mac, module.Current()};
    request.settings.serverPort = 4001;
    std::optional<ChangeReport> report;
    const auto sent = Clock::now();
    module.engine->Change(
        request, [&](const ChangeReport &r) { report = r; }, 700ms);
    ASSERT_TRUE(module.owner.RunUntil([&] { return report.has_value(); }));
    EXPECT_GE(Clock::now() - sent, 700ms);
    EXPECT_EQ(report->outcome, ChangeOutcome::Silent);
    EXPECT_FALSE(report->lastSeen.has_value());
    EXPECT_TRUE(report->differing.empty());

    // Swept again while waiting (at 0, 250 and 500 ms), each time on the limited broadcast too;
    // nothing after the outcome.
    const auto heard = Parse(module.lab.LogLines(witness));
    const auto change = std::find_if(heard.begin(), heard.end(), [](const Received &r) {
        return r.hex.rfind("4348414E4745", 0) == 0;
    });
    ASSERT_NE(change, heard.end());
    std::vector<double> sweeps;
    for (auto it = change; it != heard.end(); ++it) {
        if (it->hex == SetupHex && it->destination == "255.255.255.255")
            sweeps.push_back(it->time - change->time);
    }
    ASSERT_GE(sweeps.size(), 2u);
    EXPECT_LT(sweeps.front(), 0.1);
    EXPECT_GE(sweeps[1], 0.2);
    EXPECT_LT(sweeps.back(), 0.7);
}

TEST(EngineReset, BackOnlyWhenTheModuleWentSilentAndAnswersAgain)
{
    struct Case
    {
        const char *silence;
        std::chrono::milliseconds deadline;
        ResetOutcome expected;
    };
    // A module that answers every sweep after the "RESET" did not restart.
    for (const Case &c :
         {Case{"0.4", 3000ms, ResetOutcome::Back}, Case{"5", 600ms, ResetOutcome::Silent},
          Case{"0", 1200ms, ResetOutcome::NotRestarted}}) {
        SCOPED_TRACE(c.silence);
        ListedModule module({"--reset-silence", c.silence});
        std::optional<ResetReport> report;
        module.engine->Reset(
            "192.168.10.50", [&](const ResetReport &r) { report = r; }, c.deadline);
        ASSERT_TRUE(module.owner.RunUntil([&] { return report.has_value(); }));
        EXPECT_EQ(report->outcome, c.expected);
        if (c.expected == ResetOutcome::Back) {
            // It was silent while restarting: the answer came from a later sweep.
            EXPECT_GE(report->elapsed, 300ms);
            ASSERT_TRUE(report->lastSeen.has_value());
            EXPECT_EQ(report->lastSeen->mac, module.mac);
        } else {
            EXPECT_GE(report->elapsed, c.deadline);
        }
        EXPECT_TRUE(module.lab.WaitForLog(module.sim, "RESET"));
    }
}

TEST(EngineReset, AnotherModuleAtTheAddressNeverAnswersForTheTarget)
{
    // Two modules hold 192.168.10.50; the "RESET" reaches one of them. The target restarts
    // (silent 0.4 s), the other one never does: only the target's own silence and return count.
    ListedModule module({"--reset-silence", "0.4"});
    const int other = module.lab.StartSim(
        0, {"--ip", "192.168.10.50", "--mac", "00:1A:2B:3C:4D:99", "--reset-silence", "0"});
    module.engine->Sweep();
    ASSERT_TRUE(module.owner.RunUntil([&] { return module.engine->Devices().size() == 2; }));
    module.owner.loop.RunOnce(Clock::now() + 100ms);

    std::optional<ResetReport> report;
    module.engine->Reset(
        "192.168.10.50", [&](const ResetReport &r) { report = r; }, 1500ms, module.mac);
    ASSERT_TRUE(module.owner.RunUntil([&] { return report.has_value(); }));
    const bool targetTookIt = module.lab.WaitForLog(module.sim, "192.168.10.50 5245534554", 0ms);
    const bool otherTookIt = module.lab.WaitForLog(other, "192.168.10.50 5245534554", 0ms);
    ASSERT_NE(targetTookIt, otherTookIt);
    if (targetTookIt) {
        EXPECT_EQ(report->outcome, ResetOutcome::Back);
        EXPECT_EQ(report->lastSeen->mac, module.mac);
    } else {
        EXPECT_EQ(report->outcome, ResetOutcome::NotRestarted);
    }
}

TEST(EngineChange, DifferentNamesWhatTheModuleKept)
{
    ListedModule module({"--ignore-change", "port,baud"});
    ChangeCommand request{module.mac, module.Current()};
    request.settings.serverPort = 4001;
    request.settings.baudRate = 57600;
    request.settings.ip = {192, 168, 10, 61};
    std::optional<ChangeReport> report;
    module.engine->Change(
        request, [&](const ChangeReport &r) { report = r; }, 800ms);
    ASSERT_TRUE(module.owner.RunUntil([&] { return report.has_value(); }));
    EXPECT_EQ(report->outcome, ChangeOutcome::Different);
    EXPECT_EQ(report->differing,
              (std::vector<SettingField>{SettingField::BaudRate, SettingField::ServerPort}));
    ASSERT_TRUE(report->lastSeen.has_value());
    EXPECT_EQ(report->lastSeen->ip, request.settings.ip); // applied
    EXPECT_EQ(report->lastSeen->serverPort, 2101);        // kept
}

TEST(EngineChange, ReplyOnItsWayBeforeTheChangeIsNoAnswer)
{
    // A slow module answers 300 ms late. It is listed by a sweep and asked again 100 ms later;
    // the answers to that second sweep are the last it gives. Whether the listener read them
    // before the "CHANGE" went out (their batch still waiting for this thread) or after, they
    // answered a request older than the change and must not pass for an answer to it.
    for (const bool readBefore : {true, false}) {
        SCOPED_TRACE(readBefore ? "read before the change" : "read after the change");
        Lab lab({"192.168.10.1/24"});
        const int sim = lab.StartSim(
            0, {"--ip", "192.168.10.50", "--mac", "00:1A:2B:3C:4D:01", "--reply-delay", "300"});
        lab.EnterPc();
        Owner owner;
        DiscoveryEngine engine(owner.Post());
        const auto mac = Mac(0x001A2B3C4D01);
        engine.Sweep();
        owner.RunUntil([] { return false; }, 100ms);
        engine.SweepAgain();
        ASSERT_TRUE(owner.RunUntil([&] { return engine.Find(mac).has_value(); }));

        // The simulator's sent log has a line per answered request: four once both sweeps are.
        const auto answeredBothSweeps = [&] {
            const auto deadline = Clock::now() + 5s;
            for (;;) {
                std::ifstream sent(lab.SentLogPath(sim));
                std::string line;
                int lines = 0;
                while (std::getline(sent, line))
                    ++lines;
                if (lines >= 4 || Clock::now() > deadline)
                    return lines >= 4;
                std::this_thread::sleep_for(1ms);
            }
        };
        ChangeCommand request{mac, engine.Settings(*engine.Find(mac))};
        request.settings.serverPort = 4001;
        std::optional<ChangeReport> report;
        if (readBefore) {
            ASSERT_TRUE(answeredBothSweeps()); // without this thread taking them in
        }
        engine.Change(
            request, [&](const ChangeReport &r) { report = r; }, 800ms);
        if (!readBefore) {
            ASSERT_TRUE(answeredBothSweeps());
        }
        lab.StopSim(sim); // before it answers the sweeps that follow the change
        ASSERT_TRUE(owner.RunUntil([&] { return report.has_value(); }));
        EXPECT_EQ(report->outcome, ChangeOutcome::Silent);
        EXPECT_FALSE(report->lastSeen.has_value());
        EXPECT_GE(engine.RepliesHandled(), 2u) << "the late answers were handled all the same";
    }
}

TEST(EngineSendChange, GoesOutAloneAndOnlyLaterAnswersAreReadAfterIt)
{
    ListedModule module;
    const std::size_t old = *module.engine->Find(module.mac);
    ChangeCommand request{module.mac, module.Current()};
    request.settings.mac = Mac(0x001A2B3C4D02);
    request.settings.serverPort = 4001;

    const auto sent = module.engine->SendChange(request);
    // The sweep's answers were read before it; nothing waits for an answer to it.
    EXPECT_LT(module.engine->LastReadAfter(old), sent);
    EXPECT_FALSE(module.engine->Busy());
    ASSERT_TRUE(module.lab.WaitForLog(module.sim, "4348414E4745"));

    // A sweep that keeps the table: the module answers as a new record, read after the change.
    module.engine->SweepAgain();
    ASSERT_TRUE(module.owner.RunUntil(
        [&] { return module.engine->Find(request.settings.mac).has_value(); }));
    const std::size_t now = *module.engine->Find(request.settings.mac);
    EXPECT_NE(now, old);
    EXPECT_GE(module.engine->LastReadAfter(now), sent);
    EXPECT_LE(module.engine->LastReadAfter(now), module.engine->LastHeard(now));
    EXPECT_TRUE(DifferingFields(module.engine->Settings(now), request.settings).empty());
    EXPECT_EQ(module.engine->Settings(old).serverPort, 2101);
}

TEST(Engine, AListenerWhoseWaitFailsIsToldToTheOwnerWithTheSystemsCode)
{
    ListedModule module;
    std::optional<SocketError> told;
    DiscoveryEngine::Observer observer;
    observer.listenerFailed = [&](const SocketError &error) { told = error; };
    module.engine->SetObserver(observer);

    // The wait fails (EINVAL) once the process may hold fewer descriptors than it waits on; a
    // datagram wakes the listener into its next wait.
    const int waker = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(waker, 0);
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    rlimit low = before;
    low.rlim_cur = 2;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(2106);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::sendto(waker, "wake", 4, 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
    const bool reported = module.owner.RunUntil([&] { return told.has_value(); }, 5s);
    ::setrlimit(RLIMIT_NOFILE, &before);
    ::close(waker);
    ASSERT_TRUE(reported);
    EXPECT_EQ(told->code(), EINVAL);
    EXPECT_NE(std::string(told->what()).find("Socket Error # 22"), std::string::npos)
        << told->what();
    ASSERT_TRUE(module.engine->ListenerError().has_value());
}
