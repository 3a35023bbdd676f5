// The watch rules on their own: sweeps and replies placed on a clock the test moves.

#include "discovery/Watch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace netvia;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

ModuleSettings Module(int n, const std::string &name = "Modulo")
{
    ModuleSettings s;
    s.mac = {0x00, 0x1A, 0x2B, 0x00, 0x00, static_cast<std::uint8_t>(n)};
    s.ip = {192, 168, 10, static_cast<std::uint8_t>(50 + n)};
    s.mask = {255, 255, 255, 0};
    s.baudRate = 9600;
    s.serverPort = 2101;
    s.protocol = 1;
    s.firmware = {'1', '0', '5'};
    std::string padded = name;
    padded.resize(wire::NameLength, ' ');
    std::copy(padded.begin(), padded.end(), s.name.begin());
    return s;
}

// A watch driven sweep by sweep at one second, each sweep judged 250 ms into the next, as the
// engine does.
struct Watcher
{
    explicit Watcher(int goneAfter = 3)
        : list(goneAfter)
    {
    }

    // Starts the next sweep at t and judges the one before.
    void Sweep()
    {
        Begin();
        Judge();
    }
    void Begin()
    {
        t += 1s;
        list.BeginSweep(t);
    }
    void Judge()
    {
        if (list.CurrentSweep() >= 2)
            list.JudgeSweep(list.CurrentSweep() - 1, t + 250ms, events);
    }
    // A reply read at this offset into the current sweep.
    void Hear(const ModuleSettings &s, std::chrono::milliseconds into = 10ms)
    {
        list.Heard(s, true, t + into, events);
    }
    std::vector<std::string> Names()
    {
        std::vector<std::string> names;
        for (const auto &e : events) {
            std::string name(EventName(e.kind));
            if (e.kind == WatchEvent::Kind::Conflict || e.kind == WatchEvent::Kind::Resolved)
                name += ":" + std::string(ConflictName(e.conflict));
            name += " " + std::to_string(e.module.mac[5]);
            if (e.kind == WatchEvent::Kind::Changed || e.kind == WatchEvent::Kind::Returned) {
                for (const SettingField field : DifferingFields(e.previous, e.module))
                    name += " " + std::string(FieldName(field));
            }
            names.push_back(name);
        }
        events.clear();
        return names;
    }

    WatchList list;
    Clock::time_point t = Clock::time_point{} + 1000s;
    std::vector<WatchEvent> events;
};

using Names = std::vector<std::string>;

} // namespace

TEST(Watch, EachModuleAppearsOnceAndSteadyModulesSayNothingMoreWhereverTheirRepliesFall)
{
    Watcher w;
    w.Sweep();
    for (int n = 1; n <= 3; ++n) {
        w.Hear(Module(n), 5ms);
        w.Hear(Module(n), 20ms); // the answer to the limited broadcast
    }
    EXPECT_EQ(w.Names(), (Names{"appeared 1", "appeared 2", "appeared 3"}));

    // Replies spread over each sweep, one module answering just before the next sweep starts,
    // and its reply handled only after that start (it was read before).
    for (int sweep = 0; sweep < 50; ++sweep) {
        const auto start = w.t;
        w.Hear(Module(1), 1ms);
        w.Hear(Module(2), 600ms);
        w.Begin();
        w.list.Heard(Module(3), true, start + 999ms, w.events);
        w.Judge();
    }
    EXPECT_EQ(w.Names(), Names{});
    EXPECT_EQ(w.list.GoneCount(), 0u);
}

TEST(Watch, AModuleIsGoneAfterTheSweepsItMissedInARowAndReturnsWithWhatDiffers)
{
    struct Case
    {
        const char *name;
        int goneAfter;
    };
    for (const Case c : {Case{"one sweep", 1}, Case{"three sweeps", 3}, Case{"five", 5}}) {
        SCOPED_TRACE(c.name);
        Watcher w(c.goneAfter);
        w.Sweep();
        w.Hear(Module(1));
        w.Hear(Module(2));
        w.Names();
        // Module 2 falls silent from the second sweep on.
        for (int missed = 1; missed <= c.goneAfter; ++missed) {
            w.Sweep();
            w.Hear(Module(1));
            // The missed sweep is judged once the next one has started.
            EXPECT_EQ(w.Names(), Names{});
        }
        w.Sweep();
        w.Hear(Module(1));
        EXPECT_EQ(w.Names(), Names{"gone 2"});
        EXPECT_EQ(w.list.GoneCount(), 1u);
        const auto *gone = w.list.Find(Module(2).mac);
        ASSERT_NE(gone, nullptr);
        EXPECT_TRUE(gone->gone);

        // Gone once: more silent sweeps tell nothing.
        w.Sweep();
        w.Hear(Module(1));
        EXPECT_EQ(w.Names(), Names{});

        // Back with another name and port.
        ModuleSettings back = Module(2, "Outro");
        back.serverPort = 3000;
        w.Hear(back);
        EXPECT_EQ(w.Names(), Names{"returned 2 serverPort name"});
        EXPECT_EQ(w.list.GoneCount(), 0u);
        w.Sweep();
        w.Hear(Module(1));
        w.Hear(back);
        w.Sweep();
        EXPECT_EQ(w.Names(), Names{});
    }
}

TEST(Watch, AMissedSweepIsForgivenWhenTheModuleAnsweredTheNextBeforeItWasJudged)
{
    Watcher w(1);
    w.Sweep();
    w.Hear(Module(1));
    w.Names();
    w.t += 1s;
    const auto second = w.list.BeginSweep(w.t); // sweep 2: module 1 silent
    w.t += 1s;
    w.list.BeginSweep(w.t);                             // sweep 3 starts
    w.list.Heard(Module(1), true, w.t + 5ms, w.events); // answers it before sweep 2 is judged
    w.list.JudgeSweep(second, w.t + 250ms, w.events);
    EXPECT_EQ(w.Names(), Names{});
}

TEST(Watch, ChangedNamesTheFieldsThatDifferAndAReturnWithTheSameValuesNamesNone)
{
    Watcher w(2);
    w.Sweep();
    w.Hear(Module(1));
    w.Names();
    ModuleSettings changed = Module(1, "Linha 3");
    changed.ip = {192, 168, 10, 99};
    changed.baudRate = 19200;
    w.Sweep();
    w.Hear(changed);
    w.Hear(changed);
    // A move is told once its sweep ended without an answer from the address it left.
    EXPECT_EQ(w.Names(), Names{});
    w.Sweep();
    EXPECT_EQ(w.Names(), Names{"changed 1 ip baudRate name"});

    w.Sweep();
    w.Sweep();
    EXPECT_EQ(w.Names(), Names{"gone 1"});
    w.Hear(changed);
    EXPECT_EQ(w.Names(), Names{"returned 1"});
}

TEST(Watch, ACloneOfAMacIsOneConflictUntilOnlyOneAddressAnswersForAWholeSweep)
{
    Watcher w;
    ModuleSettings clone = Module(1);
    clone.ip = {192, 168, 10, 200};
    w.Sweep();
    w.Hear(Module(1), 5ms);
    w.Hear(clone, 6ms);
    w.Hear(Module(1), 20ms);
    w.Hear(clone, 21ms);
    // Going back to the address it left makes the first move a clone's answer, not a change.
    EXPECT_EQ(w.Names(), (Names{"appeared 1", "conflict:mac 1"}));
    for (int sweep = 0; sweep < 5; ++sweep) {
        w.Sweep();
        w.Hear(Module(1), 5ms);
        w.Hear(clone, 6ms);
    }
    EXPECT_EQ(w.Names(), Names{});

    // The clone is unplugged: one whole sweep with one address clears it.
    w.Sweep();
    w.Hear(Module(1));
    w.Sweep();
    w.Hear(Module(1));
    w.Sweep();
    EXPECT_EQ(w.Names(), Names{"resolved:mac 1"});
    // Plugged in again: told again, alone, whichever address answers first.
    w.Hear(clone, 5ms);
    w.Hear(Module(1), 6ms);
    EXPECT_EQ(w.Names(), (Names{"conflict:mac 1"}));
    w.Sweep();
    w.Hear(Module(1), 5ms);
    w.Hear(clone, 6ms);
    w.Sweep();
    EXPECT_EQ(w.Names(), Names{});
}

TEST(Watch, ACloneAnsweringLateInASweepIsNoChangeEither)
{
    // The clone's answer is the last of one sweep, the module's own comes early in the next,
    // before that sweep is judged: still a conflict alone.
    Watcher w;
    ModuleSettings clone = Module(1);
    clone.ip = {192, 168, 10, 200};
    w.Sweep();
    w.Hear(Module(1), 5ms);
    EXPECT_EQ(w.Names(), Names{"appeared 1"});
    w.Sweep();
    w.Hear(Module(1), 5ms);
    w.Hear(clone, 900ms);
    w.Begin();
    w.Hear(Module(1), 5ms);
    w.Judge();
    EXPECT_EQ(w.Names(), Names{"conflict:mac 1"});
}

TEST(Watch, AnAddressTwoMacsReportIsOneConflictPerPairUntilItClears)
{
    Watcher w;
    ModuleSettings twin = Module(2);
    twin.ip = Module(1).ip;
    w.Sweep();
    w.Hear(Module(1));
    w.Hear(twin);
    EXPECT_EQ(w.Names(), (Names{"appeared 1", "appeared 2", "conflict:ip 2"}));
    ASSERT_TRUE(w.list.Find(twin.mac));
    for (int sweep = 0; sweep < 3; ++sweep) {
        w.Sweep();
        w.Hear(Module(1));
        w.Hear(twin);
    }
    EXPECT_EQ(w.Names(), Names{});

    // The twin is given its own address: the conflict clears, and comes back when it does.
    w.Sweep();
    w.Hear(Module(1));
    w.Hear(Module(2));
    w.Sweep();
    EXPECT_EQ(w.Names(), (Names{"changed 2 ip", "resolved:ip 2"}));
    for (int sweep = 0; sweep < 2; ++sweep) {
        w.Hear(Module(1));
        w.Hear(Module(2));
        w.Sweep();
    }
    w.Hear(Module(1));
    w.Hear(twin);
    w.Sweep();
    EXPECT_EQ(w.Names(), (Names{"changed 2 ip", "conflict:ip 2"}));
}

TEST(Watch, WhatWasListedBeforeWatchingIsTakenInWithoutEventsAndCanGo)
{
    WatchList list(1);
    std::vector<WatchEvent> events;
    const auto t = Clock::time_point{} + 100s;
    list.Seed(Module(1), true, t);
    list.BeginSweep(t + 1s);
    list.Heard(Module(1), true, t + 1010ms, events);
    list.BeginSweep(t + 2s);
    list.JudgeSweep(1, t + 2250ms, events);
    EXPECT_TRUE(events.empty());
    list.BeginSweep(t + 3s);
    list.JudgeSweep(2, t + 3250ms, events);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, WatchEvent::Kind::Gone);
    EXPECT_EQ(events[0].lastHeard, t + 1010ms);
}
