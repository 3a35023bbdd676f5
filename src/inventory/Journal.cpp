#include "Journal.h"

#include "netutil/Utf8Path.h"

#include <fcntl.h>
#include <sys/stat.h>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace netvia::inventory {

namespace {

#ifdef _WIN32
int OpenAppend(const char *path)
{
    return ::_wopen(PathFromUtf8(path).c_str(), _O_WRONLY | _O_APPEND | _O_CREAT | _O_BINARY,
                    _S_IREAD | _S_IWRITE);
}
long WriteAll(int fd, const char *data, std::size_t size)
{
    return ::_write(fd, data, static_cast<unsigned>(size));
}
int SyncData(int fd)
{
    return ::_commit(fd);
}
int Close(int fd)
{
    return ::_close(fd);
}
#else
int OpenAppend(const char *path)
{
    return ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
}
long WriteAll(int fd, const char *data, std::size_t size)
{
    return static_cast<long>(::write(fd, data, size));
}
int SyncData(int fd)
{
    return ::fdatasync(fd);
}
int Close(int fd)
{
    return ::close(fd);
}
#endif

std::runtime_error Failure(const std::string &what, const std::string &path)
{
    return std::runtime_error("journal " + path + ": " + what + ": " + std::strerror(errno));
}

} // namespace

std::string UtcNow()
{
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    std::tm utc{};
#ifdef _WIN32
    ::gmtime_s(&utc, &seconds);
#else
    ::gmtime_r(&seconds, &utc);
#endif
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    char full[40];
    std::snprintf(full, sizeof full, "%s.%03dZ", text, static_cast<int>(millis));
    return full;
}

Journal::History Journal::Read(const std::string &path)
{
    History history;
    std::ifstream in(PathFromUtf8(path), std::ios::binary);
    if (!in) {
        if (errno == ENOENT)
            return history;
        throw Failure("cannot read it", path);
    }
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            ++history.unreadable; // torn: its write never finished
            break;
        }
        const std::string_view line(text.data() + start, end - start);
        start = end + 1;
        nlohmann::json record;
        try {
            record = nlohmann::json::parse(line);
        } catch (const nlohmann::json::exception &) {
            ++history.unreadable;
            continue;
        }
        if (!record.is_object())
            continue;
        if (record.value("event", "") == "run") {
            ++history.runs;
            continue;
        }
        const auto mac = record.find("mac");
        const auto state = record.find("state");
        if (mac == record.end() || state == record.end() || !mac->is_string() ||
            !state->is_string())
            continue;
        Module &module = history.modules[mac->get<std::string>()];
        module.state = state->get<std::string>();
        if (module.state == "sent")
            ++module.sends;
    }
    return history;
}

Journal::Journal(std::string path)
    : m_path(std::move(path))
    , m_flushed(Clock::now())
{
    m_fd = OpenAppend(m_path.c_str());
    if (m_fd < 0)
        throw Failure("cannot open it", m_path);
    // A last line without its end was torn by a crash: end it, so it stays a line of its own
    // that readers leave out.
    std::ifstream in(PathFromUtf8(m_path), std::ios::binary | std::ios::ate);
    if (in && in.tellg() > 0) {
        in.seekg(-1, std::ios::end);
        if (in.get() != '\n' && WriteAll(m_fd, "\n", 1) != 1)
            throw Failure("cannot write to it", m_path);
    }
}

Journal::~Journal()
{
    if (m_fd >= 0) {
        try {
            Flush(true);
        } catch (const std::exception &) {
        }
        Close(m_fd);
    }
}

void Journal::Append(const nlohmann::ordered_json &record)
{
    nlohmann::ordered_json line;
    line["at"] = UtcNow();
    for (const auto &[key, value] : record.items())
        line[key] = value;
    const std::string text =
        line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    const long written = WriteAll(m_fd, text.data(), text.size());
    if (written != static_cast<long>(text.size()))
        throw Failure("cannot write to it", m_path);
    m_dirty = true;
}

void Journal::Flush(bool force)
{
    if (!m_dirty)
        return;
    const auto now = Clock::now();
    if (!force && now - m_flushed < FlushEvery)
        return;
    if (SyncData(m_fd) != 0)
        throw Failure("cannot flush it to disk", m_path);
    m_dirty = false;
    m_flushed = now;
}

} // namespace netvia::inventory
