#pragma once
// Every answer a command's sweeps listed, one per MAC and address: the device table keeps one
// record per MAC, so a cloned MAC (two devices answering with one MAC from two addresses) shows
// there as one record. The checks (inventory/Checks.h) and discover read every answer.

#include "Console.h"
#include "discovery/Engine.h"
#include "inventory/Checks.h"
#include "inventory/Output.h"
#include "netutil/Addresses.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

namespace netvia::cli {

class Answers
{
public:
    // Takes the engine's observer over; failed sweeps are warnings, as OpenEngine has them.
    // more runs after each batch is taken in.
    void Attach(DiscoveryEngine &engine, std::function<void(const BatchReport &)> more = {})
    {
        DiscoveryEngine::Observer observer;
        observer.sweepFailed = [](const SweepError &error) { Warning(error.what()); };
        observer.cleared = [this] {
            m_rows.clear();
            m_byMac.clear();
        };
        observer.batchHandled = [this, &engine, more = std::move(more)](const BatchReport &r) {
            for (std::size_t k = 0; k < r.results.size() && k < r.answers.size(); ++k) {
                const std::size_t index = r.results[k].index;
                Take({r.answers[k], r.results[k].image == RowImage::OnNetwork,
                      engine.InterfaceName(index)});
            }
            if (more)
                more(r);
        };
        engine.SetObserver(std::move(observer));
    }

    // In the order each MAC and address pair first answered; duplicate: the MAC answered from
    // another address too.
    struct Entry
    {
        inventory::ModuleRow row;
        bool duplicate = false;
    };
    std::vector<Entry> Entries() const
    {
        std::vector<Entry> entries;
        for (const inventory::ModuleRow &row : m_rows)
            entries.push_back({row, m_byMac.at(MacNumber(row.settings.mac)).size() > 1});
        return entries;
    }

    // Every answer's values, for the checks' listing.
    const std::vector<ModuleSettings> &Settings()
    {
        m_settings.clear();
        for (const inventory::ModuleRow &row : m_rows)
            m_settings.push_back(row.settings);
        return m_settings;
    }

    // The latest answer of this MAC and address.
    const inventory::ModuleRow *Find(const std::array<std::uint8_t, 6> &mac,
                                     const std::array<std::uint8_t, 4> &ip) const
    {
        const auto at = m_byMac.find(MacNumber(mac));
        if (at == m_byMac.end())
            return nullptr;
        for (const std::size_t i : at->second) {
            if (m_rows[i].settings.ip == ip)
                return &m_rows[i];
        }
        return nullptr;
    }

private:
    void Take(inventory::ModuleRow row)
    {
        std::vector<std::size_t> &same = m_byMac[MacNumber(row.settings.mac)];
        for (const std::size_t i : same) {
            if (m_rows[i].settings.ip == row.settings.ip) {
                m_rows[i] = std::move(row);
                return;
            }
        }
        same.push_back(m_rows.size());
        m_rows.push_back(std::move(row));
    }

    std::vector<inventory::ModuleRow> m_rows;
    std::unordered_map<std::uint64_t, std::vector<std::size_t>> m_byMac; // rows of each MAC
    std::vector<ModuleSettings> m_settings;
};

} // namespace netvia::cli
