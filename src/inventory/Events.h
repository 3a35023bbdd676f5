#pragma once
// What watching prints: one NDJSON object per event for programs, one readable line for people.

#include "discovery/Watch.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <string>

namespace netvia::inventory {

// 2026-12-16T18:20:01.123Z
std::string IsoUtc(std::chrono::system_clock::time_point when);

// {"event", "at", "mac", "module" (as discover --json lists it), "fields" (the values that differ:
// changed, and returned when it came back with other values; empty otherwise), "interface" (the
// name of the PC's card it answered on, or null; "module" holds it too); gone adds "lastHeard";
// conflict adds "conflict" ("mac": one MAC from two addresses, "ip": one address reported by two
// MACs) and "other" (the other address's or the other MAC's module); resolved (the conflict has
// cleared) adds the same two.
nlohmann::ordered_json WatchEventJson(const WatchEvent &event);
// The object on one line, with its newline.
std::string WatchEventNdjson(const WatchEvent &event);
// "18:20:01  appeared  00:1A:2B:3C:4D:5E  192.168.10.50  "Linha 3"  on eth0", in local time
// (a quote or backslash in the name escaped, the card when known), with its newline.
std::string WatchEventText(const WatchEvent &event);

} // namespace netvia::inventory
