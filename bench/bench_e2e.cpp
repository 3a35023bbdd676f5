// End to end: the real main window against thousands of simulated modules in a lab network.
//
// For every module count the parent builds a lab (PC 10.1.255.254/16, modules from 10.1.0.1 in
// burst mode) and runs each measured window in a child process inside the PC's namespace, so
// every run starts fresh and its peak RSS is its own. A child shows the window, lets the first
// sweep settle, then times a second sweep (optionally with the UI thread blocked 200 ms right
// after it), and finally measures how fast a plain recvmmsg reader drains a full queue of the
// same burst. Last, the real netvia program is started to time start-up to the first "SETUP" the
// modules hear and its CPU use while idle.

#include "Lab.h"
#include "MessageBox.h"
#include "NetnsGuard.h"
#include "UNetvia.h"

#include <QAbstractProxyModel>
#include <QApplication>
#include <QTableView>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

using namespace netvia;
using netvia::test::Lab;

namespace {

constexpr const char *PcCidr = "10.1.255.254/16";
constexpr const char *Directed = "10.1.255.255";

double Now()
{
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

// One line of the simulator's report per answered "SETUP".
struct Sent
{
    std::size_t count = 0;
    double first = 0;
    double last = 0;
};

std::vector<Sent> ReadSent(const std::string &path)
{
    std::vector<Sent> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        Sent s;
        if (fields >> s.count >> s.first >> s.last)
            lines.push_back(s);
    }
    return lines;
}

long StatusKb(const char *key)
{
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(key, 0) == 0)
            return std::stol(line.substr(std::strlen(key)));
    }
    return -1;
}

bool WaitFor(const std::function<bool()> &done, double seconds)
{
    const double deadline = Now() + seconds;
    while (!done()) {
        if (Now() > deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

using Result = std::map<std::string, double>;

void WriteResult(const std::string &path, const Result &result)
{
    std::ofstream out(path);
    for (const auto &[key, value] : result)
        out << key << ' ' << value << '\n';
}

Result ReadResult(const std::string &path)
{
    Result result;
    std::ifstream in(path);
    std::string key;
    double value = 0;
    while (in >> key >> value)
        result[key] = value;
    return result;
}

// A plain reader on the program's port: asks the simulator for one burst, lets the whole burst
// queue up, then times draining the queue with recvmmsg. Datagrams per second.
double DrainRate(const std::string &sentLog, std::size_t &drained)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int size = 4 * 1024 * 1024;
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(2106);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0) {
        std::perror("reference reader: bind");
        ::close(fd);
        return 0;
    }
    const std::size_t before = ReadSent(sentLog).size();
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(2102);
    ::inet_pton(AF_INET, Directed, &to.sin_addr);
    ::sendto(fd, "SETUP", 5, 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
    const double deadline = Now() + 10;
    while (ReadSent(sentLog).size() <= before && Now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // the last ones in flight

    constexpr unsigned Slots = 64;
    static char buffers[Slots][2048];
    mmsghdr messages[Slots];
    iovec vectors[Slots];
    for (unsigned i = 0; i < Slots; ++i) {
        vectors[i] = {buffers[i], sizeof buffers[i]};
        messages[i] = {};
        messages[i].msg_hdr.msg_iov = &vectors[i];
        messages[i].msg_hdr.msg_iovlen = 1;
    }
    drained = 0;
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        const int count = ::recvmmsg(fd, messages, Slots, MSG_DONTWAIT, nullptr);
        if (count <= 0)
            break;
        drained += static_cast<std::size_t>(count);
    }
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ::close(fd);
    return elapsed > 0 ? double(drained) / elapsed : 0;
}

// Child: one measured sweep of the real window. Runs in the lab's PC namespace.
int RunWindow(int argc, char **argv, int modules, int blockMs, const std::string &sentLog,
              const std::string &out)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ui::SetMessageHook([](ui::MessageIcon, const QString &text) {
        std::fprintf(stderr, "message box: %s\n", qPrintable(text));
    });
    Result result;
    {
        auto windows = ui::CreateNetviaWindows();
        if (!windows)
            return 2;
        ui::TfrmNetvia &window = *windows->frmNetvia;
        window.show();
        auto *view = window.findChild<QTableView *>(QStringLiteral("lvDevices"));
        auto *model = static_cast<QAbstractProxyModel *>(view->model())->sourceModel();
        const DeviceTable &table = window.Devices();

        // The sweep of the first showing; the measured one comes after it has settled.
        WaitFor([&] { return window.isActiveWindow(); }, 5);
        WaitFor([&] { return ReadSent(sentLog).size() >= 2 && model->rowCount() >= modules; }, 20);
        WaitFor([] { return false; }, 0.3);

        double lastRow = 0, lastHandled = 0;
        std::size_t handledAtLast = 0;
        // NETVIA_BENCH_TRACE=1: when each batch reached the model, for finding where time goes.
        const bool trace = std::getenv("NETVIA_BENCH_TRACE") != nullptr;
        std::vector<std::pair<double, std::size_t>> timeline;
        const auto noteHandled = [&] {
            if (table.RepliesHandled() != handledAtLast) {
                handledAtLast = table.RepliesHandled();
                lastHandled = Now();
                if (trace)
                    timeline.emplace_back(lastHandled, handledAtLast);
            }
        };
        QObject::connect(model, &QAbstractItemModel::rowsInserted, &window, [&] {
            lastRow = Now();
            noteHandled();
        });
        QObject::connect(model, &QAbstractItemModel::dataChanged, &window, noteHandled);

        const std::size_t linesBefore = ReadSent(sentLog).size();
        const double sweep = Now();
        window.btnUpdateListClick();
        if (blockMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(blockMs));
        const double unblocked = Now();

        // Done when the simulator has answered both requests and every reply it reports is
        // handled, or 3 s after its last answer.
        std::vector<Sent> sent;
        std::size_t sentCount = 0;
        double answeredAt = 0;
        WaitFor(
            [&] {
                if (answeredAt == 0) {
                    sent = ReadSent(sentLog);
                    if (sent.size() >= linesBefore + 2) {
                        sent.erase(sent.begin(), sent.begin() + long(linesBefore));
                        for (const Sent &s : sent)
                            sentCount += s.count;
                        answeredAt = Now();
                    }
                    return false;
                }
                return table.RepliesHandled() >= sentCount || Now() > answeredAt + 3;
            },
            60);
        WaitFor([] { return false; }, 0.05); // anything after the count was reached
        noteHandled();

        double firstSent = 1e300, lastSent = 0;
        for (const Sent &s : sent) {
            firstSent = std::min(firstSent, s.first);
            lastSent = std::max(lastSent, s.last);
        }
        if (trace) {
            std::fprintf(stderr, "%d modules, block %d ms: sweep at %+.2f ms, sent %+.2f .. %+.2f ms\n",
                         modules, blockMs, (sweep - firstSent) * 1e3, 0.0, (lastSent - firstSent) * 1e3);
            for (const auto &[at, handled] : timeline)
                std::fprintf(stderr, "  %+8.2f ms  %zu handled\n", (at - firstSent) * 1e3, handled);
        }
        const double handlingFrom = std::max(unblocked, firstSent);
        result["rows"] = model->rowCount();
        result["handled"] = double(table.RepliesHandled());
        result["sent"] = double(sentCount);
        // The list is complete when the model holds the last reply: its row added or refreshed.
        const double complete = std::max(lastRow, lastHandled);
        result["sweep_to_last_row_ms"] = (complete - sweep) * 1e3;
        result["last_sent_to_last_row_ms"] = (complete - lastSent) * 1e3;
        result["free_to_last_row_ms"] = (complete - std::max(unblocked, lastSent)) * 1e3;
        result["handled_per_s"] = lastHandled > handlingFrom
                                      ? double(table.RepliesHandled()) / (lastHandled - handlingFrom)
                                      : 0;
        result["sender_per_s"] = lastSent > firstSent ? double(sentCount) / (lastSent - firstSent) : 0;
        result["peak_rss_mb"] = double(StatusKb("VmHWM:")) / 1024.0;
    }
    std::size_t drained = 0;
    result["drain_per_s"] = DrainRate(sentLog, drained);
    result["drained"] = double(drained);
    WriteResult(out, result);
    return 0;
}

std::string Self()
{
    return std::filesystem::read_symlink("/proc/self/exe").string();
}

std::string NetviaPath()
{
    if (const char *path = std::getenv("NETVIA_APP"))
        return path;
    return NETVIA_APP_PATH;
}

// CPU seconds used by a process so far.
double CpuSeconds(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    const auto nameEnd = text.rfind(')');
    std::istringstream fields(text.substr(nameEnd + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; fields >> field; ++i) {
        if (i == 14 || i == 15)
            ticks += std::stod(field);
        if (i == 15)
            break;
    }
    return ticks / double(::sysconf(_SC_CLK_TCK));
}

long ProcessRssKb(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    }
    return -1;
}

// The real program: start-up until the modules hear the first "SETUP", then CPU while idle.
Result RunProgram(int modules, double idleSeconds)
{
    Lab lab({PcCidr});
    const int sim = lab.StartSim(0, {"--count", std::to_string(modules), "--burst", "--ip",
                                     "10.1.0.1", "--mask", "255.255.0.0"});
    lab.EnterPc();
    std::string path = NetviaPath();
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e) {
        if (std::strncmp(*e, "QT_QPA_PLATFORM=", 16) != 0)
            env.emplace_back(*e);
    }
    env.emplace_back("QT_QPA_PLATFORM=offscreen");
    std::vector<char *> envp;
    for (auto &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    char *argv[] = {path.data(), nullptr};

    Result result;
    pid_t pid = -1;
    const double start = Now();
    if (::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, envp.data()) != 0) {
        std::perror("netvia");
        return result;
    }
    double heard = 0;
    const double deadline = Now() + 10;
    while (heard == 0 && Now() < deadline) {
        for (const auto &line : lab.LogLines(sim)) {
            if (line.find("5345545550") != std::string::npos) { // "SETUP"
                heard = std::stod(line.substr(0, line.find(' ')));
                break;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    result["startup_ms"] = heard > 0 ? (heard - start) * 1e3 : -1;

    std::this_thread::sleep_for(std::chrono::milliseconds(1500)); // the sweep's replies settle
    const double cpu0 = CpuSeconds(pid);
    const double t0 = Now();
    std::this_thread::sleep_for(std::chrono::duration<double>(idleSeconds));
    const double cpu1 = CpuSeconds(pid);
    const double t1 = Now();
    result["idle_cpu_percent"] = 100.0 * (cpu1 - cpu0) / (t1 - t0);
    result["program_rss_mb"] = double(ProcessRssKb(pid)) / 1024.0;
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return result;
}

std::string Fixed(double value, int decimals)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string Rate(double perSecond)
{
    if (perSecond >= 1e6)
        return Fixed(perSecond / 1e6, 2) + " M/s";
    return Fixed(perSecond / 1e3, 0) + " k/s";
}

} // namespace

int main(int argc, char **argv)
{
    netvia::test::RequirePrivateNetworkNamespace();
    setvbuf(stdout, nullptr, _IOLBF, 0);

    if (argc == 6 && std::strcmp(argv[1], "--window") == 0)
        return RunWindow(argc, argv, std::atoi(argv[2]), std::atoi(argv[3]), argv[4], argv[5]);

    std::vector<int> counts{100, 1000, 5000, 10000};
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--counts") == 0) {
            counts.clear();
            std::istringstream list(argv[i + 1]);
            for (std::string item; std::getline(list, item, ',');)
                counts.push_back(std::stoi(item));
        }
    }

    struct Row
    {
        int modules;
        int blockMs;
        Result result;
    };
    std::vector<Row> rows;
    for (const int modules : counts) {
        Lab lab({PcCidr});
        const int sim = lab.StartSim(0, {"--count", std::to_string(modules), "--burst", "--ip",
                                         "10.1.0.1", "--mask", "255.255.0.0", "--mac",
                                         "00:1A:2B:00:00:01"});
        for (const int blockMs : {0, 200}) {
            const std::string out = lab.Directory() + "/run-" + std::to_string(blockMs);
            // NETVIA_BENCH_WRAP runs each window under a profiler, e.g. "perf record -g -o F".
            const char *wrap = std::getenv("NETVIA_BENCH_WRAP");
            const std::string command = std::string(wrap ? wrap : "") + " '" + Self() + "' --window " + std::to_string(modules)
                                        + " " + std::to_string(blockMs) + " '"
                                        + lab.SentLogPath(sim) + "' '" + out + "'";
            if (lab.RunInPc(command) != 0)
                std::fprintf(stderr, "window run %d/%d failed\n", modules, blockMs);
            rows.push_back({modules, blockMs, ReadResult(out)});
            std::fprintf(stderr, "done: %d modules, UI blocked %d ms\n", modules, blockMs);
        }
    }
    const Result program = RunProgram(1000, 5.0);

    std::printf("\n| modules | UI blocked | rows | replies sent | lost | sweep → last row | "
                "last reply sent → last row | UI free → last row | handled | sender | raw drain (recvmmsg) | "
                "peak RSS |\n");
    std::printf("|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    for (const Row &row : rows) {
        const Result &r = row.result;
        auto get = [&](const char *key) {
            const auto found = r.find(key);
            return found == r.end() ? std::nan("") : found->second;
        };
        std::printf("| %d | %d ms | %.0f | %.0f | %.0f | %.1f ms | %.1f ms | %.1f ms | %s | %s | %s "
                    "| %.1f MB |\n",
                    row.modules, row.blockMs, get("rows"), get("sent"),
                    get("sent") - get("handled"), get("sweep_to_last_row_ms"),
                    get("last_sent_to_last_row_ms"), get("free_to_last_row_ms"),
                    Rate(get("handled_per_s")).c_str(),
                    Rate(get("sender_per_s")).c_str(), Rate(get("drain_per_s")).c_str(),
                    get("peak_rss_mb"));
    }
    std::printf("\nStart-up to the first \"SETUP\" on the wire: %.0f ms\n", program.at("startup_ms"));
    std::printf("CPU while idle (1,000 rows listed, 5 s): %.2f %%\n", program.at("idle_cpu_percent"));
    std::printf("Peak RSS of netvia with 1,000 rows: %.1f MB\n", program.at("program_rss_mb"));
    return 0;
}
