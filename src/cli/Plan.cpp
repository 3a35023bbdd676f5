// netvia-cli plan: reads a plan as apply reads it and prints its rows, normalised, with every
// mistake found; sends nothing, so it runs anywhere (a controller, a site host) to read a plan
// made elsewhere.

#include "Session.h"
#include "inventory/Plan.h"
#include "netutil/TextConv.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>

using namespace netvia;

namespace netvia::cli {

namespace {

struct PlanArgs
{
    std::string path;
    bool json = false;
    bool sites = false;
};

// The plan's names: those of apply's columns and of the collection's options alike.
void PutField(nlohmann::ordered_json &row, SettingField field, const ModuleSettings &value)
{
    switch (field) {
    case SettingField::Mac:
        row["new_mac"] = MacWithColons(value.mac);
        break;
    case SettingField::Ip:
        row["ip"] = DottedText(value.ip);
        break;
    case SettingField::Mask:
        row["mask"] = DottedText(value.mask);
        break;
    case SettingField::Gateway:
        row["gateway"] = DottedText(value.gateway);
        break;
    case SettingField::BaudRate:
        row["baud"] = value.baudRate;
        break;
    case SettingField::ServerPort:
        row["port"] = value.serverPort;
        break;
    case SettingField::Protocol: {
        const auto name = ProtocolName(value.protocol);
        if (name)
            row["protocol"] = std::string(*name);
        else
            row["protocol"] = value.protocol;
        break;
    }
    case SettingField::Name:
        row["name"] = NameUtf8(value);
        break;
    }
}

nlohmann::ordered_json RowJson(const PlanEntry &entry, bool sites)
{
    nlohmann::ordered_json row;
    row["line"] = entry.line;
    if (sites)
        row["site"] = entry.site;
    row["mac"] = MacWithColons(entry.mac);
    const SettingEdits &e = entry.edits;
    ModuleSettings value;
    const auto put = [&](SettingField field, bool given) {
        if (given)
            PutField(row, field, value);
    };
    if (e.ip)
        value.ip = *e.ip;
    if (e.mask)
        value.mask = *e.mask;
    if (e.gateway)
        value.gateway = *e.gateway;
    if (e.name)
        value.name = *e.name;
    if (e.serverPort)
        value.serverPort = *e.serverPort;
    if (e.baudRate)
        value.baudRate = *e.baudRate;
    if (e.protocol)
        value.protocol = *e.protocol;
    if (e.mac)
        value.mac = *e.mac;
    put(SettingField::Ip, e.ip.has_value());
    put(SettingField::Mask, e.mask.has_value());
    put(SettingField::Gateway, e.gateway.has_value());
    put(SettingField::Name, e.name.has_value());
    put(SettingField::ServerPort, e.serverPort.has_value());
    put(SettingField::BaudRate, e.baudRate.has_value());
    put(SettingField::Protocol, e.protocol.has_value());
    put(SettingField::Mac, e.mac.has_value());
    // Values the rules refuse unless the module holds them already: apply judges them.
    for (const HeldValue &held : entry.held)
        PutField(row, held.field, held.value);
    return row;
}

int ReadOnly(const PlanArgs &args)
{
    std::ifstream in(args.path, std::ios::binary);
    if (!in) {
        Error("cannot read the plan " + args.path + ": " + std::strerror(errno));
        return Failed;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Plan plan = ReadPlan(args.path, text, args.sites);
    // The checks apply makes before it sweeps: those that need the plan alone. A central plan's
    // sites are separate networks, which may well use the same addresses: each is checked alone,
    // as its site host's apply will check its rows.
    if (!plan.HasErrors() && !args.sites) {
        CheckPlan(plan);
    } else if (!plan.HasErrors()) {
        std::vector<std::string> sites;
        for (const PlanEntry &entry : plan.entries)
            if (std::find(sites.begin(), sites.end(), entry.site) == sites.end())
                sites.push_back(entry.site);
        for (const std::string &site : sites) {
            Plan part;
            part.path = plan.path;
            part.json = plan.json;
            for (const PlanEntry &entry : plan.entries)
                if (entry.site == site)
                    part.entries.push_back(entry);
            CheckPlan(part);
            plan.problems.insert(plan.problems.end(), part.problems.begin(), part.problems.end());
        }
    }
    const std::vector<std::string> report = plan.Report();
    const bool errors = plan.HasErrors();

    if (args.json) {
        nlohmann::ordered_json document;
        document["schema"] = Schema;
        document["plan"] = plan.path;
        document["format"] = plan.json ? "json" : "csv";
        document["modules"] = nlohmann::ordered_json::array();
        for (const PlanEntry &entry : plan.entries)
            document["modules"].push_back(RowJson(entry, args.sites));
        document["problems"] = nlohmann::ordered_json::array();
        std::vector<const PlanProblem *> sorted;
        for (const PlanProblem &problem : plan.problems)
            sorted.push_back(&problem);
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const auto *a, const auto *b) { return a->line < b->line; });
        for (std::size_t i = 0; i < sorted.size(); ++i) {
            nlohmann::ordered_json p;
            p["line"] = sorted[i]->line;
            if (sorted[i]->module > 0)
                p["module"] = sorted[i]->module;
            p["severity"] = sorted[i]->warning ? "warning" : "error";
            p["message"] = sorted[i]->message;
            p["text"] = i < report.size() ? report[i] : sorted[i]->message;
            document["problems"].push_back(std::move(p));
        }
        document["errors"] = std::count_if(plan.problems.begin(), plan.problems.end(),
                                           [](const PlanProblem &p) { return !p.warning; });
        PrintDocument(document.dump(2, ' ', false,
                                    nlohmann::ordered_json::error_handler_t::replace) +
                      "\n");
        return errors ? UsageStatus : Success;
    }
    for (const std::string &line : report)
        Note(line);
    for (const PlanEntry &entry : plan.entries)
        Print(RowJson(entry, args.sites).dump(-1, ' ', false,
                                              nlohmann::ordered_json::error_handler_t::replace) +
              "\n");
    if (errors)
        Error("the plan has errors; apply would send nothing");
    return errors ? UsageStatus : Success;
}

} // namespace

Command AddPlanCommand(CLI::App &app)
{
    auto args = std::make_shared<PlanArgs>();
    CLI::App *c = app.add_subcommand(
        "plan", "Read a plan as apply reads it and print its rows; sends nothing");
    c->footer(R"(The plan is read exactly as apply reads it (CSV with ',', ';' or tab, a byte order mark,
UTF-8 or Windows-1252; or discover's JSON) and checked by the rules that need the plan alone.
Each module is printed with the line it starts on, its MAC and the values the plan gives (ip,
mask, gateway, name, port, baud, protocol, new_mac); an empty cell is left out. --sites reads a
central plan's "site" column too (and ignores an inventory's "duplicate").

Exit status: 0 the plan is sound; 1 it cannot be read; 2 it has errors.

Examples:
  netvia-cli plan plan.csv
  netvia-cli plan central.csv --sites --json)");
    c->add_option("PLAN", args->path, "The plan file")->required()->type_name("FILE");
    c->add_flag("--sites", args->sites, "Read a central plan's \"site\" column");
    c->add_flag("--json", args->json, "Print the rows and problems as one JSON document");
    return {c, [args] { return ReadOnly(*args); }};
}

} // namespace netvia::cli
