// Commands side by side on one PC: while one program holds UDP port 2106 (a watch, the window),
// the others of the same user go through it and work as if they held it; when it ends the next
// one takes the port over; another user's programs are refused, not served.

#include "CliLab.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <thread>

using namespace netvia::test;
using namespace std::chrono_literals;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char *First = "00:1A:2B:3C:4D:01";
constexpr const char *Second = "00:1A:2B:3C:4D:02";

// A lab with two modules, and a private runtime folder for this user's programs (the children
// inherit it).
class SideBySide : public ::testing::Test
{
protected:
    void SetUp() override
    {
        runtime = lab.Directory() + "/runtime";
        ::mkdir(runtime.c_str(), 0700);
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        sims.push_back(lab.StartSim(0, {"--ip", "192.168.10.50", "--mac", First, "--name",
                                        "Antes", "--reset-silence", "0.5"}));
        sims.push_back(
            lab.StartSim(0, {"--ip", "192.168.10.51", "--mac", Second, "--name", "Outro"}));
    }
    void TearDown() override
    {
        ::unsetenv("XDG_RUNTIME_DIR");
        if (!othersCopy.empty())
            std::filesystem::remove_all(othersCopy);
    }

    // netvia-cli with these arguments, run in the background in the PC's namespace.
    std::unique_ptr<ChildProcess> Start(std::vector<std::string> args)
    {
        args.insert(args.begin(), CliPath());
        return std::make_unique<ChildProcess>(lab.PcNamespace(), args, lab.Directory());
    }

    // The same, as user nobody, with no runtime folder or this one. It runs a copy of netvia-cli
    // in a folder anyone may enter: the build tree may lie where only its owner can (/root).
    std::unique_ptr<ChildProcess> StartAsNobody(std::vector<std::string> args,
                                                const std::string &runtimeFolder = {})
    {
        if (othersCopy.empty()) {
            char made[] = "/tmp/netvia-cli-XXXXXX";
            othersCopy = ::mkdtemp(made);
            std::filesystem::permissions(othersCopy, std::filesystem::perms(0755));
            std::filesystem::copy_file(CliPath(), othersCopy + "/netvia-cli");
        }
        args.insert(args.begin(), othersCopy + "/netvia-cli");
        args.insert(args.begin(), runtimeFolder.empty() ? "--unset=XDG_RUNTIME_DIR"
                                                        : "XDG_RUNTIME_DIR=" + runtimeFolder);
        const std::vector<std::string> prefix{"setpriv", "--reuid=nobody", "--regid=nogroup",
                                              "--clear-groups", "env"};
        args.insert(args.begin(), prefix.begin(), prefix.end());
        return std::make_unique<ChildProcess>(lab.PcNamespace(), args, lab.Directory());
    }

    std::string WritePlan(const std::string &text)
    {
        const std::string path = lab.Directory() + "/plan.csv";
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    Lab lab{{"192.168.10.1/24"}};
    std::vector<int> sims;
    std::string runtime;
    std::string othersCopy;
};

// The events a watch printed so far.
std::vector<json> Events(const ChildProcess &watch)
{
    std::vector<json> events;
    std::istringstream lines(watch.Stdout());
    for (std::string line; std::getline(lines, line);) {
        const json event = json::parse(line, nullptr, false);
        if (!event.is_discarded())
            events.push_back(event);
    }
    return events;
}

bool WaitFor(const std::function<bool()> &done, std::chrono::milliseconds timeout = 20s)
{
    const auto deadline = Clock::now() + timeout;
    while (!done()) {
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// Whether the watch printed an event of this kind for the module (naming this field, if given).
bool Saw(const ChildProcess &watch, const std::string &kind, const std::string &mac,
         const std::string &field = {})
{
    for (const json &event : Events(watch)) {
        if (event["event"] != kind || event["mac"] != mac)
            continue;
        if (field.empty())
            return true;
        for (const auto &named : event["fields"])
            if (named == field)
                return true;
    }
    return false;
}

bool SawBoth(const ChildProcess &watch)
{
    return Saw(watch, "appeared", First) && Saw(watch, "appeared", Second);
}

// The local socket of the program that holds the port, once there is one.
std::string LocalSocket(const std::string &folder)
{
    std::error_code ignored;
    for (const auto &entry : std::filesystem::directory_iterator(folder, ignored))
        if (entry.is_socket() && entry.path().filename().string().starts_with("netvia-2106-"))
            return entry.path();
    return {};
}

} // namespace

TEST_F(SideBySide, WhileWatchRunsSetResetDiscoverAndApplyFromAnotherProcessWorkAndAreWatched)
{
    const auto watch = Start({"watch", "--interval", "0.5"});
    ASSERT_TRUE(WaitFor([&] { return SawBoth(*watch); })) << watch->Stderr();

    const ProcessResult set = RunCli(lab, {"set", First, "--name", "Depois", "--json"});
    ASSERT_EQ(set.status, 0) << set.out << set.err;
    EXPECT_EQ(json::parse(set.out)["outcome"], "confirmed");
    EXPECT_TRUE(WaitFor([&] { return Saw(*watch, "changed", First, "name"); }))
        << watch->Stdout();

    const ProcessResult reset = RunCli(lab, {"reset", First, "--wait", "--json"});
    ASSERT_EQ(reset.status, 0) << reset.out << reset.err;
    EXPECT_EQ(json::parse(reset.out)["outcome"], "back");

    const ProcessResult discover = RunCli(lab, {"discover", "--json", "--expect", "2"});
    ASSERT_EQ(discover.status, 0) << discover.out << discover.err;
    std::map<std::string, std::string> names;
    const json listed = json::parse(discover.out);
    for (const json &module : listed["modules"])
        names[module["mac"]] = module["name"];
    EXPECT_EQ(names, (std::map<std::string, std::string>{{First, "Depois"}, {Second, "Outro"}}))
        << discover.out << discover.err;

    const ProcessResult apply =
        RunCli(lab, {"apply", WritePlan(std::string("mac,name\n") + Second + ",Planejado\n")});
    ASSERT_EQ(apply.status, 0) << apply.out << apply.err;
    EXPECT_NE(apply.out.find("Summary: 1 planned, 1 confirmed"), std::string::npos) << apply.out;
    EXPECT_TRUE(WaitFor([&] { return Saw(*watch, "changed", Second, "name"); }))
        << watch->Stdout();

    // The watch held the port all along and goes on.
    EXPECT_TRUE(watch->Running()) << watch->Stderr();
    watch->Signal(SIGINT);
    EXPECT_EQ(watch->Wait(), 130) << watch->Stderr();
}

TEST_F(SideBySide, WhenTheHolderEndsTheNextTakesThePortOver)
{
    const auto holder = Start({"watch", "--interval", "0.5"});
    ASSERT_TRUE(WaitFor([&] { return SawBoth(*holder); })) << holder->Stderr();
    const auto next = Start({"watch", "--interval", "0.5"});
    ASSERT_TRUE(WaitFor([&] { return SawBoth(*next); })) << next->Stderr();

    // Killed: nothing is tidied up, its local socket is left behind.
    holder->Signal(SIGKILL);
    holder->Wait();
    ASSERT_FALSE(LocalSocket(runtime).empty());

    // The other watch goes on and holds the port: it sees a change, and serves a command.
    lab.StopSim(sims[1]);
    lab.StartSim(0, {"--ip", "192.168.10.51", "--mac", Second, "--name", "Novo"});
    EXPECT_TRUE(WaitFor([&] { return Saw(*next, "changed", Second, "name"); }))
        << next->Stdout() << next->Stderr();
    const ProcessResult discover = RunCli(lab, {"discover", "--json", "--expect", "2"});
    EXPECT_EQ(discover.status, 0) << discover.err;
    EXPECT_EQ(json::parse(discover.out)["modules"].size(), 2u);

    EXPECT_TRUE(next->Running()) << next->Stderr();
    next->Signal(SIGINT);
    EXPECT_EQ(next->Wait(), 130) << next->Stderr();
}

TEST_F(SideBySide, AnotherUsersProgramIsRefusedNotServed)
{
    const auto watch = Start({"watch", "--interval", "0.5"});
    ASSERT_TRUE(WaitFor([&] { return SawBoth(*watch); })) << watch->Stderr();
    ASSERT_FALSE(LocalSocket(runtime).empty());
    struct stat status{};
    ASSERT_EQ(::stat(LocalSocket(runtime).c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    // Another user's command, with its own runtime folder or pointed at this user's.
    for (const std::string &folder : {std::string(), runtime}) {
        const auto other = StartAsNobody({"discover", "--json"}, folder);
        EXPECT_EQ(other->Wait(), 3) << folder << other->Stderr();
        EXPECT_NE(other->Stderr().find("UDP port 2106 is held by a program of another user (root); "
                                       "Netvia shares the port only among one user's programs."),
                  std::string::npos)
            << other->Stderr();
    }
    watch->Signal(SIGINT);
    EXPECT_EQ(watch->Wait(), 130) << watch->Stderr();

    // Another user's watch holds the port now. A program of this user that reaches its local
    // socket all the same (root may pass the file's mode) is told so and hears nothing.
    // (Outside the lab's folder, which only root may enter.)
    char made[] = "/tmp/netvia-other-XXXXXX";
    const std::string theirs = ::mkdtemp(made);
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    const auto their = StartAsNobody({"watch", "--interval", "0.5"}, theirs);
    ASSERT_TRUE(WaitFor([&] { return SawBoth(*their); })) << their->Stderr();
    const std::string path = LocalSocket(theirs);
    ASSERT_FALSE(path.empty());

    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    const char hello[] = {'H', 'N', 'V', 'P', 'S', 1, 1};
    ::send(fd, hello, sizeof hello, MSG_NOSIGNAL);
    std::string answers;
    char buffer[4096];
    for (ssize_t got; (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
        answers += std::string(buffer, std::size_t(got)) + "|";
    ::close(fd);
    EXPECT_EQ(answers, "RUDP port 2106 is held by another user's Netvia, which serves only its own "
                       "user's programs.|");

    // And this user's commands are told whose the port is.
    const ProcessResult refused = RunCli(lab, {"discover"});
    EXPECT_EQ(refused.status, 3);
    EXPECT_NE(refused.err.find("held by a program of another user (nobody)"), std::string::npos)
        << refused.err;
    their->Signal(SIGINT);
    EXPECT_EQ(their->Wait(), 130) << their->Stderr();
    std::filesystem::remove_all(theirs);
}

#ifdef NETVIA_GUI_PATH
TEST_F(SideBySide, WithTheWindowOpenDiscoverListsTheModules)
{
    ChildProcess window(lab.PcNamespace(), {NETVIA_GUI_PATH, "-platform", "offscreen"},
                        lab.Directory());
    ASSERT_TRUE(WaitFor([&] { return !LocalSocket(runtime).empty(); })) << window.Stderr();

    const ProcessResult discover = RunCli(lab, {"discover", "--json", "--expect", "2"});
    ASSERT_EQ(discover.status, 0) << discover.out << discover.err;
    std::set<std::string> macs;
    const json listed = json::parse(discover.out);
    for (const json &module : listed["modules"])
        macs.insert(module["mac"]);
    EXPECT_EQ(macs, (std::set<std::string>{First, Second}));

    // A second window opens beside the first, through it: its two connections to the first.
    ChildProcess second(lab.PcNamespace(), {NETVIA_GUI_PATH, "-platform", "offscreen"},
                        lab.Directory());
    EXPECT_TRUE(WaitFor([&] {
        return lab.RunInPc("test \"$(ss -xH state established | grep -c '" +
                           LocalSocket(runtime) + " ')\" -ge 2") == 0;
    })) << second.Stderr();
    EXPECT_TRUE(second.Running()) << second.Stderr();
    EXPECT_TRUE(window.Running()) << window.Stderr();
}
#endif
