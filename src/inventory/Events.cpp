#include "Events.h"

#include "Fields.h"
#include "Output.h"

#include <ctime>

namespace netvia::inventory {

namespace {

std::string TimeText(std::chrono::system_clock::time_point when, bool utc)
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch());
    const std::time_t seconds = static_cast<std::time_t>(ms.count() / 1000);
    std::tm fields{};
#ifdef _WIN32
    if (utc)
        gmtime_s(&fields, &seconds);
    else
        localtime_s(&fields, &seconds);
#else
    if (utc)
        gmtime_r(&seconds, &fields);
    else
        localtime_r(&seconds, &fields);
#endif
    char text[40];
    if (utc) {
        const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &fields);
        std::snprintf(text + n, sizeof text - n, ".%03dZ", static_cast<int>(ms.count() % 1000));
    } else {
        std::strftime(text, sizeof text, "%H:%M:%S", &fields);
    }
    return text;
}

// The name between double quotes, a quote or backslash in it escaped, so the line reads back.
std::string QuotedName(const ModuleSettings &m)
{
    const std::string shown = FieldText(m, SettingField::Name);
    std::string quoted = "\"";
    for (std::size_t i = 1; i + 1 < shown.size(); ++i) {
        if (shown[i] == '"' || shown[i] == '\\')
            quoted += '\\';
        quoted += shown[i];
    }
    return quoted + "\"";
}

ModuleRow RowOf(const ModuleSettings &settings, bool onPcNetwork, std::string interface = {})
{
    return {settings, onPcNetwork, std::move(interface)};
}

} // namespace

std::string IsoUtc(std::chrono::system_clock::time_point when)
{
    return TimeText(when, true);
}

nlohmann::ordered_json WatchEventJson(const WatchEvent &event)
{
    nlohmann::ordered_json json;
    json["event"] = std::string(EventName(event.kind));
    json["at"] = IsoUtc(WallTime(event.at));
    json["mac"] = MacWithColons(event.module.mac);
    json["module"] = ModuleJson(RowOf(event.module, event.onPcNetwork, event.interface));
    json["fields"] = nlohmann::ordered_json::array();
    if (event.kind == WatchEvent::Kind::Changed || event.kind == WatchEvent::Kind::Returned) {
        for (const std::string_view key : ChangedKeys(event.previous, event.module))
            json["fields"].push_back(std::string(key));
    }
    if (event.interface.empty())
        json["interface"] = nullptr;
    else
        json["interface"] = event.interface;
    if (event.kind == WatchEvent::Kind::Gone)
        json["lastHeard"] = IsoUtc(WallTime(event.lastHeard));
    if (event.kind == WatchEvent::Kind::Conflict || event.kind == WatchEvent::Kind::Resolved) {
        json["conflict"] = std::string(ConflictName(event.conflict));
        // The other one's reachability is not known here: it is the same module's, or unknown.
        json["other"] = ModuleJson(RowOf(event.other, event.onPcNetwork));
        json["other"].erase("onPcNetwork");
        json["other"].erase("interface");
    }
    return json;
}

std::string WatchEventNdjson(const WatchEvent &event)
{
    return WatchEventJson(event).dump(-1, ' ', false,
                                      nlohmann::ordered_json::error_handler_t::replace) +
           "\n";
}

std::string WatchEventText(const WatchEvent &event)
{
    const ModuleSettings &m = event.module;
    std::string line = TimeText(WallTime(event.at), false) + "  ";
    std::string kind(EventName(event.kind));
    kind.resize(9, ' ');
    line += kind + " " + MacWithColons(m.mac) + "  " + DottedText(m.ip) + "  " + QuotedName(m);
    if (!event.interface.empty())
        line += "  on " + event.interface;
    switch (event.kind) {
    case WatchEvent::Kind::Changed:
    case WatchEvent::Kind::Returned:
        if (const auto keys = ChangedKeys(event.previous, event.module); !keys.empty()) {
            line += "  (";
            for (std::size_t i = 0; i < keys.size(); ++i)
                line += (i ? ", " : "") + std::string(keys[i]);
            line += event.kind == WatchEvent::Kind::Changed ? ")" : " differ)";
        }
        break;
    case WatchEvent::Kind::Gone:
        line += "  (no answer since " + TimeText(WallTime(event.lastHeard), false) + ")";
        break;
    case WatchEvent::Kind::Conflict:
        if (event.conflict == WatchEvent::ConflictKind::SameMac)
            line += "  (this MAC also answers from " + DottedText(event.other.ip) + ")";
        else
            line += "  (" + MacWithColons(event.other.mac) + " reports this address too)";
        break;
    case WatchEvent::Kind::Resolved:
        if (event.conflict == WatchEvent::ConflictKind::SameMac)
            line += "  (this MAC answers from one address again)";
        else
            line += "  (" + MacWithColons(event.other.mac) + " no longer reports this address)";
        break;
    case WatchEvent::Kind::Appeared:
        break;
    }
    return line + "\n";
}

} // namespace netvia::inventory
