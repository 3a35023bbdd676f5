// netvia-cli watch in the lab: events as simulated modules come, change, go and come back, read
// from the program's stdout pipe while it runs.

#include "CliLab.h"
#include "inventory/Events.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <set>
#include <thread>

using namespace netvia::test;
using namespace std::chrono_literals;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

extern char **environ;

namespace {

// netvia-cli watch in the lab's PC namespace, its stdout a pipe the test reads line by line.
class Watcher
{
public:
    Watcher(const Lab &lab, std::vector<std::string> args)
        : m_err(lab.Directory() + "/watch" + std::to_string(s_serial++) + ".err")
    {
        std::vector<std::string> full{"ip", "netns", "exec", lab.PcNamespace(), CliPath(), "watch"};
        full.insert(full.end(), args.begin(), args.end());
        std::vector<char *> raw;
        for (auto &arg : full)
            raw.push_back(arg.data());
        raw.push_back(nullptr);
        int pipeEnds[2];
        if (::pipe2(pipeEnds, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        posix_spawn_file_actions_t files;
        ::posix_spawn_file_actions_init(&files);
        ::posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        ::posix_spawn_file_actions_adddup2(&files, pipeEnds[1], STDOUT_FILENO);
        ::posix_spawn_file_actions_addopen(&files, STDERR_FILENO, m_err.c_str(),
                                           O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int spawned = ::posix_spawnp(&m_pid, "ip", &files, nullptr, raw.data(), environ);
        ::posix_spawn_file_actions_destroy(&files);
        ::close(pipeEnds[1]);
        m_out = pipeEnds[0];
        if (spawned != 0)
            throw std::runtime_error("cannot start netvia-cli");
    }
    ~Watcher()
    {
        CloseReader();
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }

    // Reads until a new line satisfies want or the time is up; returns that line's index.
    std::optional<std::size_t> WaitFor(const std::function<bool(const json &)> &want,
                                       std::chrono::milliseconds timeout = 20s)
    {
        const auto deadline = Clock::now() + timeout;
        for (;;) {
            while (m_checked < m_lines.size()) {
                const std::size_t i = m_checked++;
                const json event = json::parse(m_lines[i], nullptr, false);
                if (!event.is_discarded() && want(event))
                    return i;
            }
            if (Clock::now() >= deadline || !ReadMore(deadline))
                return std::nullopt;
        }
    }
    // Reads whatever comes until the time is up or the pipe ends.
    void ReadFor(std::chrono::milliseconds span)
    {
        const auto until = Clock::now() + span;
        while (Clock::now() < until && ReadMore(until)) {}
    }
    // Reads to the end of the pipe.
    bool ReadToEnd(std::chrono::milliseconds timeout = 20s)
    {
        const auto deadline = Clock::now() + timeout;
        while (!m_ended) {
            if (Clock::now() >= deadline)
                return false;
            ReadMore(deadline);
        }
        return true;
    }

    void Signal(int signal) { ::kill(m_pid, signal); }
    pid_t Pid() const { return m_pid; }
    void CloseReader()
    {
        if (m_out >= 0)
            ::close(m_out);
        m_out = -1;
    }
    int Wait(std::chrono::milliseconds timeout = 20s)
    {
        const auto deadline = Clock::now() + timeout;
        int status = 0;
        while (::waitpid(m_pid, &status, WNOHANG) == 0) {
            if (Clock::now() >= deadline)
                return -2;
            std::this_thread::sleep_for(5ms);
        }
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    const std::vector<std::string> &Lines() const { return m_lines; }
    // What was read after the last newline: a line cut short.
    const std::string &Partial() const { return m_partial; }
    std::vector<json> Events() const
    {
        std::vector<json> events;
        for (const auto &line : m_lines)
            events.push_back(json::parse(line));
        return events;
    }
    std::string Stderr() const
    {
        std::ifstream in(m_err);
        return {std::istreambuf_iterator<char>(in), {}};
    }

private:
    bool ReadMore(Clock::time_point deadline)
    {
        if (m_out < 0 || m_ended)
            return false;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd in{m_out, POLLIN, 0};
        if (::poll(&in, 1, static_cast<int>(std::max<long>(left.count(), 0))) <= 0)
            return true;
        char buffer[65536];
        const ssize_t n = ::read(m_out, buffer, sizeof buffer);
        if (n <= 0) {
            m_ended = true;
            return false;
        }
        m_partial.append(buffer, static_cast<std::size_t>(n));
        for (std::size_t end; (end = m_partial.find('\n')) != std::string::npos;) {
            m_lines.push_back(m_partial.substr(0, end));
            m_partial.erase(0, end + 1);
        }
        return true;
    }

    static inline int s_serial = 0;
    std::string m_err;
    pid_t m_pid = -1;
    int m_out = -1;
    bool m_ended = false;
    std::string m_partial;
    std::vector<std::string> m_lines;
    std::size_t m_checked = 0;
};

auto Is(const std::string &event, const std::string &mac)
{
    return [event, mac](const json &e) { return e["event"] == event && e["mac"] == mac; };
}

// What the lines said about each MAC, in order: "appeared", "changed name serverPort", ...
std::map<std::string, std::vector<std::string>> History(const std::vector<json> &events)
{
    std::map<std::string, std::vector<std::string>> history;
    for (const json &e : events) {
        std::string text = e["event"];
        for (const auto &field : e["fields"])
            text += " " + field.get<std::string>();
        history[e["mac"]].push_back(text);
    }
    return history;
}

constexpr const char *First = "00:1A:2B:3C:4D:01";
constexpr const char *Late = "00:1A:2B:3C:4D:02";

} // namespace

TEST(Watch, ALateModuleAppearsARestartedOneChangesAndASilentOneGoesAndReturns)
{
    Lab lab({"192.168.10.1/24"});
    int first = lab.StartSim(0, {"--ip", "192.168.10.50", "--mac", First, "--name", "Antes"});
    Watcher watch(lab, {"--interval", "0.5", "--gone-after", "3"});

    const auto appeared = watch.WaitFor(Is("appeared", First));
    ASSERT_TRUE(appeared) << watch.Stderr();
    const json event = watch.Events()[*appeared];
    EXPECT_EQ(event["module"]["ip"], "192.168.10.50");
    EXPECT_EQ(event["module"]["name"], "Antes");
    EXPECT_EQ(event["interface"], "pc0");
    EXPECT_EQ(event["module"]["interface"], "pc0");
    EXPECT_EQ(event["fields"], json::array());
    EXPECT_TRUE(event["at"].get<std::string>().ends_with("Z"));
    EXPECT_EQ(event["at"].get<std::string>().size(),
              std::string("2026-12-16T18:20:01.123Z").size());

    // Powered on after the watch began.
    watch.ReadFor(1200ms);
    const int late = lab.StartSim(0, {"--ip", "192.168.10.60", "--mac", Late, "--name", "Tarde"});
    ASSERT_TRUE(watch.WaitFor(Is("appeared", Late))) << watch.Stderr();

    // Restarted with another name and server port, quickly enough to miss one sweep at most.
    lab.StopSim(first);
    first = lab.StartSim(
        0, {"--ip", "192.168.10.50", "--mac", First, "--name", "Depois", "--port", "3000"});
    const auto changed = watch.WaitFor(Is("changed", First));
    ASSERT_TRUE(changed) << watch.Stderr();
    EXPECT_EQ(watch.Events()[*changed]["module"]["name"], "Depois");

    // Silent for good: gone once it missed three sweeps in a row, not sooner.
    lab.StopSim(late);
    const auto stopped = Clock::now();
    const auto gone = watch.WaitFor(Is("gone", Late));
    ASSERT_TRUE(gone) << watch.Stderr();
    EXPECT_GE(Clock::now() - stopped, 1000ms) << "gone before it missed three sweeps";
    EXPECT_TRUE(watch.Events()[*gone].contains("lastHeard"));

    // Back with the values it had.
    lab.StartSim(0, {"--ip", "192.168.10.60", "--mac", Late, "--name", "Tarde"});
    ASSERT_TRUE(watch.WaitFor(Is("returned", Late))) << watch.Stderr();
    watch.ReadFor(1500ms);

    watch.Signal(SIGINT);
    ASSERT_TRUE(watch.ReadToEnd());
    EXPECT_EQ(watch.Wait(), 130) << watch.Stderr();
    EXPECT_EQ(watch.Partial(), "");
    const auto history = History(watch.Events());
    EXPECT_EQ(history.at(First), (std::vector<std::string>{"appeared", "changed name serverPort"}));
    EXPECT_EQ(history.at(Late), (std::vector<std::string>{"appeared", "gone", "returned"}));
    EXPECT_EQ(history.size(), 2u);
}

TEST(Watch, ModulesThatAnswerEverySweepGiveNoEventBeyondAppearedWithTwoThousandOnTheSegment)
{
    // 2,000 modules whose replies to each request are spread over 400 ms (two requests a sweep:
    // the directed and the limited broadcast), watched at one sweep a second with a module gone
    // after a single missed sweep: a reply counted for the wrong sweep would show as gone.
    Lab lab({"10.20.0.1/16"});
    lab.StartSim(0, {"--ip", "10.20.1.1", "--mask", "255.255.0.0", "--count", "2000", "--mac",
                     "00:1A:2B:10:00:01", "--spread", "400"});
    Watcher watch(lab, {"--interval", "1", "--gone-after", "1"});
    watch.ReadFor(15s);
    watch.Signal(SIGTERM);
    ASSERT_TRUE(watch.ReadToEnd());
    EXPECT_EQ(watch.Wait(), 143) << watch.Stderr();

    std::set<std::string> appeared;
    std::vector<std::string> others;
    for (const json &e : watch.Events()) {
        if (e["event"] == "appeared")
            appeared.insert(e["mac"].get<std::string>());
        else
            others.push_back(e.dump());
    }
    EXPECT_EQ(appeared.size(), 2000u);
    EXPECT_EQ(watch.Lines().size(), 2000u);
    EXPECT_TRUE(others.empty()) << others.size() << " other events, the first: " << others.front();
}

TEST(Watch, AnInterruptEndsItWithItsSignalsStatusAndAClosedPipeWithZeroAfterWholeLines)
{
    Lab lab({"192.168.10.1/24"});
    lab.StartSim(0, {"--ip", "192.168.10.50", "--count", "300", "--mac", "00:1A:2B:20:00:01",
                     "--mask", "255.255.0.0"});
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        Watcher watch(lab, {"--interval", "0.5", "--gone-after", "1"});
        // Stopped while the first sweep's 300 lines are coming.
        ASSERT_TRUE(watch.WaitFor([](const json &e) { return e["event"] == "appeared"; }));
        watch.Signal(signal);
        ASSERT_TRUE(watch.ReadToEnd());
        EXPECT_EQ(watch.Wait(), 128 + signal) << watch.Stderr();
        EXPECT_EQ(watch.Partial(), "") << "a line cut short";
        for (const auto &line : watch.Lines())
            EXPECT_FALSE(json::parse(line, nullptr, false).is_discarded()) << line;
    }

    // The reader goes away: the next write fails, and that ends it too (or the program sees
    // the pipe closed while quiet).
    Watcher watch(lab, {"--interval", "0.5"});
    ASSERT_TRUE(watch.WaitFor([](const json &e) { return e["event"] == "appeared"; }));
    watch.CloseReader();
    EXPECT_EQ(watch.Wait(), 0) << watch.Stderr();
    EXPECT_EQ(watch.Stderr(), "");
}

TEST(Watch, APortInUseIsStatusThreeAndWithJsonAnErrorDocument)
{
    Lab lab({"192.168.10.1/24"});
    // Held by a program that does not share it (another watch would serve this one).
    ChildProcess holder(lab.PcNamespace(), {"socat", "-u", "UDP4-RECV:2106", "/dev/null"},
                        lab.Directory());
    ASSERT_EQ(lab.RunInPc("for i in $(seq 100); do ss -uln | grep -q ':2106 ' && exit 0; "
                          "sleep 0.05; done; exit 1"),
              0);
    const ProcessResult plain = RunCli(lab, {"watch"});
    EXPECT_EQ(plain.status, 3);
    EXPECT_NE(plain.err.find("2106"), std::string::npos) << plain.err;

    const ProcessResult run = RunCli(lab, {"watch", "--json"});
    EXPECT_EQ(run.status, 3);
    const json document = json::parse(run.out, nullptr, false);
    ASSERT_FALSE(document.is_discarded()) << run.out;
    EXPECT_EQ(document["schema"], 1);
    EXPECT_EQ(document["error"]["code"], 3);
    EXPECT_NE(document["error"]["message"].get<std::string>().find("already in use"),
              std::string::npos);

    const ProcessResult usage = RunCli(lab, {"watch", "--json", "--interface", "10.9.9.9"});
    EXPECT_EQ(usage.status, 2);
    EXPECT_EQ(json::parse(usage.out, nullptr, false)["error"]["code"], 2) << usage.out;
}

TEST(Watch, AListenerThatFailsEndsItWithStatusThree)
{
    // The listener's wait fails once the program may hold fewer descriptors than it waits on:
    // a real failure of the system's, met when the next datagram wakes the listener.
    Lab lab({"192.168.10.1/24"});
    lab.StartSim(0, {"--ip", "192.168.10.50", "--mac", "00:1A:2B:30:00:01"});
    Watcher watch(lab, {"--interval", "1"});
    ASSERT_TRUE(watch.WaitFor([](const json &e) { return e["event"] == "appeared"; }));
    ASSERT_EQ(std::system(("prlimit --pid " + std::to_string(watch.Pid()) + " --nofile=2:")
                              .c_str()),
              0);
    ASSERT_EQ(lab.RunInPc("bash -c 'echo wake > /dev/udp/127.0.0.1/2106'"), 0);
    ASSERT_TRUE(watch.ReadToEnd());
    EXPECT_EQ(watch.Wait(), 3) << watch.Stderr();
    EXPECT_NE(watch.Stderr().find("netvia-cli: stopped listening on UDP port 2106: Socket Error # "),
              std::string::npos)
        << watch.Stderr();
}

TEST(Watch, AClonedMacIsAConflictAloneThenResolvedWhenTheCloneGoes)
{
    Lab lab({"192.168.10.1/24"});
    constexpr const char *Mac = "00:1A:2B:40:00:01";
    lab.StartSim(0, {"--ip", "192.168.10.50", "--mac", Mac, "--name", "Original"});
    const int clone = lab.StartSim(0, {"--ip", "192.168.10.60", "--mac", Mac, "--name", "Clone"});
    Watcher watch(lab, {"--interval", "0.5"});
    const auto conflict = watch.WaitFor([](const json &e) { return e["event"] == "conflict"; });
    ASSERT_TRUE(conflict) << watch.Stderr();
    EXPECT_EQ(watch.Events()[*conflict]["conflict"], "mac");
    watch.ReadFor(1500ms);
    lab.StopSim(clone);
    const auto resolved = watch.WaitFor([](const json &e) { return e["event"] == "resolved"; });
    ASSERT_TRUE(resolved) << watch.Stderr();
    EXPECT_EQ(watch.Events()[*resolved]["conflict"], "mac");
    EXPECT_EQ(watch.Events()[*resolved]["module"]["ip"], "192.168.10.50");
    watch.ReadFor(1500ms);
    watch.Signal(SIGTERM);
    ASSERT_TRUE(watch.ReadToEnd());
    EXPECT_EQ(watch.Wait(), 143) << watch.Stderr();
    // The clone's answers were never taken for the module changing.
    std::vector<std::string> kinds;
    for (const json &e : watch.Events())
        kinds.push_back(e["event"].get<std::string>());
    EXPECT_EQ(kinds, (std::vector<std::string>{"appeared", "conflict", "resolved"}));
}

TEST(Watch, AReadableLineNamesTheCardAndEscapesQuotesInTheName)
{
    netvia::WatchEvent event;
    event.kind = netvia::WatchEvent::Kind::Appeared;
    event.at = std::chrono::steady_clock::now();
    event.module.mac = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    event.module.ip = {192, 168, 10, 50};
    const std::string name = "A \"B\" \\C";
    event.module.name.fill(' ');
    std::copy(name.begin(), name.end(), event.module.name.begin());
    event.interface = "eth1";
    const std::string line = netvia::inventory::WatchEventText(event);
    EXPECT_NE(line.find("  appeared  00:1A:2B:3C:4D:5E  192.168.10.50  \"A \\\"B\\\" \\\\C\"  on eth1\n"),
              std::string::npos)
        << line;
}
