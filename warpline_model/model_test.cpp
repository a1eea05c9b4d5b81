/*
 * Tests the model, the controller and the event log by changing values through edits or host
 * updates and then comparing values, undo counts and logged entries. The model and controller
 * tests share one constant table, and each builds its own Model from it, so no state passes
 * between them. A test that inspects the log keeps its own cursor: starting at 0 it sees
 * everything, starting at the log's end it sees only what follows.
 */
#include "warpline_model/controller.h"
#include "warpline_model/model.h"

#include <array>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace warpline_model {
namespace {

constexpr std::string_view FIVE[] = {"a", "b", "c", "d", "e"};
// Choice gets its range from its five labels, so it runs from 0 to 4.
constexpr std::array<ParamSpec, 3> TABLE = {
    ParamSpec::continuous("Level", 0, 1, 0.5f).id(1),
    ParamSpec::stepped("Choice", FIVE, 0).id(2),
    ParamSpec::continuous("Pitch", -12, 12, 0).id(3),
};
// Positions in TABLE, which is what edits and log entries use; the ids 1 to 3 play no part here.
constexpr std::uint32_t LEVEL = 0, CHOICE = 1, PITCH = 2;

using Kind = LogEntry::Kind;
constexpr EditOrigin ED = EditOrigin::editor, HOST = EditOrigin::host, REPLAY = EditOrigin::replay;

// Copies the entries out, because the runs point into the ring and hold only until the next push
// or compact. The cursor moves on, so the next call returns only newer entries.
std::vector<LogEntry> drain(Model& m, LogCursor& cursor) {
    std::vector<LogEntry> out;
    m.log().read(cursor).for_each([&](const LogEntry& e) { out.push_back(e); });
    return out;
}

// One complete editor gesture, which gives at most one undo step however many values it passes
// through.
void drag(Model& m, std::uint32_t index, std::initializer_list<float> values) {
    Edit e = m.edit(ED);
    e.begin(index);
    for (float v : values) e.set(index, v);
    e.end(index);
}

TEST(Model, StartsAtDefaults) {
    Model m(TABLE);
    EXPECT_EQ(m.size(), 3u);
    EXPECT_EQ(std::vector<float>(m.values().begin(), m.values().end()), (std::vector<float>{0.5f, 0, 0}));
    // The constructor writes the defaults straight into the values, so a new model has an empty
    // log.
    EXPECT_EQ(m.log().size(), 0u);
    EXPECT_FALSE(m.undo());
    EXPECT_FALSE(m.redo());
}

TEST(Model, DragIsOneUndoStepAndUndoReplaysIt) {
    Model m(TABLE);
    LogCursor cursor = 0;
    drag(m, LEVEL, {0.2f, 0.7f});
    EXPECT_EQ(drain(m, cursor), (std::vector<LogEntry>{{Kind::begin, ED, LEVEL, 0},
                                                       {Kind::set, ED, LEVEL, 0.2f},
                                                       {Kind::set, ED, LEVEL, 0.7f},
                                                       {Kind::end, ED, LEVEL, 0}}));
    EXPECT_EQ(m.undo_stack().undo_count(), 1u);

    // The step holds only the ends of the drag, 0.5 and 0.7, so neither undo nor redo passes
    // through 0.2.
    ASSERT_TRUE(m.undo());
    EXPECT_EQ(m.value(LEVEL), 0.5f);
    EXPECT_EQ(drain(m, cursor), (std::vector<LogEntry>{{Kind::begin, REPLAY, LEVEL, 0},
                                                       {Kind::set, REPLAY, LEVEL, 0.5f},
                                                       {Kind::end, REPLAY, LEVEL, 0}}));
    EXPECT_FALSE(m.undo());
    ASSERT_TRUE(m.redo());
    EXPECT_EQ(m.value(LEVEL), 0.7f);
    EXPECT_FALSE(m.redo());
    EXPECT_EQ(m.undo_stack().undo_count(), 1u) << "replays record no new steps";
}

TEST(Model, NoUndoStepWithoutAChangeOrOutsideAGesture) {
    Model m(TABLE);
    // Setting the value it already has logs only a begin and an end; the next drag does move, but
    // ends where it started.
    drag(m, LEVEL, {0.5f});
    drag(m, LEVEL, {0.9f, 0.5f});
    // Changes the value without a begin, so there is no end to record a step.
    m.edit(ED).set(PITCH, 3);
    EXPECT_EQ(m.value(PITCH), 3.0f);
    m.edit(HOST).begin(LEVEL);
    m.edit(HOST).set(LEVEL, 0.1f);
    m.edit(HOST).end(LEVEL);
    // A group whose gestures change nothing must not leave an empty step behind.
    m.edit(ED).group([](Edit& e) {
        e.begin(CHOICE);
        e.end(CHOICE);
    });
    EXPECT_EQ(m.undo_stack().undo_count(), 0u);
    EXPECT_FALSE(m.undo());
}

TEST(Model, GestureEndedByAnotherOriginStillCountsForItsOpener) {
    Model m(TABLE);
    m.edit(ED).begin(LEVEL);
    m.edit(HOST).begin(LEVEL); // already open: no second entry
    m.edit(ED).set(LEVEL, 0.25f);
    m.edit(HOST).end(LEVEL);
    // Begin and set from the editor, then end from the host. The step from 0.5 to 0.25 is still
    // recorded because the editor opened the gesture.
    EXPECT_EQ(m.log().size(), 3u);
    EXPECT_EQ(m.undo_stack().undo_count(), 1u);
}

TEST(Model, UndoRefusedWhileAnyGestureIsOpen) {
    Model m(TABLE);
    drag(m, LEVEL, {0.9f});
    m.edit(ED).begin(PITCH);
    m.edit(ED).set(PITCH, 4);
    // Taken after the open gesture has logged its begin and set, so the later comparison shows
    // that the refused calls log nothing.
    const std::size_t logged = m.log().size();
    EXPECT_FALSE(m.undo());
    EXPECT_FALSE(m.redo());
    EXPECT_EQ(m.value(LEVEL), 0.9f);
    EXPECT_EQ(m.log().size(), logged);
    m.edit(ED).end(PITCH);
    // Pitch was recorded last, when its gesture ended, so it is undone before Level.
    EXPECT_TRUE(m.undo());
    EXPECT_EQ(m.value(PITCH), 0.0f);
    EXPECT_TRUE(m.undo());
    EXPECT_EQ(m.value(LEVEL), 0.5f);
}

TEST(Model, KeepsTheLastHundredSteps) {
    Model m(TABLE);
    // The values stay between -11.5 and 11.5, inside Pitch's range, and neighbours always differ,
    // so each drag records one step. The first drag sets -10.5 and the last -6.5.
    for (int i = 1; i <= 101; ++i) drag(m, PITCH, {float(i % 24 - 12) + 0.5f});
    int undone = 0;
    while (m.undo()) ++undone;
    EXPECT_EQ(undone, 100);
    // After 100 undos the value is what the second drag started from, -10.5, and not the default
    // 0.
    EXPECT_EQ(m.value(PITCH), float(1 % 24 - 12) + 0.5f) << "the first step fell off the front";
    int redone = 0;
    while (m.redo()) ++redone;
    EXPECT_EQ(redone, 100);
    EXPECT_EQ(m.value(PITCH), float(101 % 24 - 12) + 0.5f);
}

TEST(Model, NewChangeAfterUndoClearsRedo) {
    Model m(TABLE);
    drag(m, LEVEL, {0.1f});
    drag(m, LEVEL, {0.2f});
    ASSERT_TRUE(m.undo());
    EXPECT_EQ(m.undo_stack().redo_count(), 1u);
    // Redo is emptied even though the new change is to another parameter; Level stays at the 0.1
    // that the undo restored.
    drag(m, PITCH, {5});
    EXPECT_EQ(m.undo_stack().redo_count(), 0u);
    EXPECT_FALSE(m.redo());
    EXPECT_EQ(m.value(LEVEL), 0.1f);
}

TEST(Model, GroupIsOneStepUndoneInReverse) {
    Model m(TABLE);
    m.edit(ED).group([](Edit& e) {
        // Level is already at its default, so this reset adds no change to the step.
        e.group([](Edit& inner) { inner.reset(LEVEL); }); // nested: joins the open group
        // Level changes twice, 0.5 to 0.1 and 0.1 to 0.3, so the order of undoing shows in the
        // log.
        for (auto [i, v] : {std::pair{LEVEL, 0.1f}, {PITCH, 7.0f}, {LEVEL, 0.3f}}) {
            e.begin(i);
            e.set(i, v);
            e.end(i);
        }
    });
    EXPECT_EQ(m.undo_stack().undo_count(), 1u);
    // Starts at the end of the log, so only the entries made by the undo are drained.
    LogCursor cursor = m.log().end();
    ASSERT_TRUE(m.undo());
    EXPECT_EQ(m.value(LEVEL), 0.5f);
    EXPECT_EQ(m.value(PITCH), 0.0f);
    std::vector<float> level_sets;
    for (const auto& e : drain(m, cursor))
        if (e.kind == Kind::set && e.index == LEVEL) level_sets.push_back(e.value);
    EXPECT_EQ(level_sets, (std::vector<float>{0.1f, 0.5f})) << "the last change is undone first";
    ASSERT_TRUE(m.redo());
    EXPECT_EQ(m.value(LEVEL), 0.3f);
    EXPECT_EQ(m.value(PITCH), 7.0f);
}

TEST(Model, SetClampsRoundsAndSkipsSameBits) {
    Model m(TABLE);
    Edit e = m.edit(ED);
    e.set(CHOICE, 2.6f);
    EXPECT_EQ(m.value(CHOICE), 3.0f);
    const std::size_t logged = m.log().size();
    // Both 3.0 and 3.4 round to the stored 3, so neither adds an entry.
    e.set(CHOICE, 3.0f);
    e.set(CHOICE, 3.4f);
    EXPECT_EQ(m.log().size(), logged);
    e.set(PITCH, 100);
    EXPECT_EQ(m.value(PITCH), 12.0f);
    e.set(PITCH, -0.0f);
    // Needs signbit, because -0 and +0 compare equal as floats.
    EXPECT_TRUE(std::signbit(m.value(PITCH))) << "-0 differs from +0 bit for bit";
    e.set(LEVEL, std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(m.value(LEVEL), 0.5f);
    EXPECT_EQ(e.spec(7), nullptr);
    EXPECT_EQ(e.spec(PITCH)->name(), "Pitch");
    EXPECT_EQ(e.value(PITCH), -0.0f);
    // Index 7 is outside the table of three, so each of these calls must return without touching
    // anything.
    e.set(7, 1.0f);
    e.begin(7);
    e.end(7);
    e.reset(7);
    EXPECT_EQ(e.get_normalized(7), 0.0f);
}

TEST(Model, NormalizedAccessAndReset) {
    Model m(TABLE);
    Edit e = m.edit(ED);
    // Pitch spans 24, so travel 0.75 gives 24 * 0.75 - 12 = 6.
    e.set_normalized(PITCH, 0.75f);
    EXPECT_EQ(m.value(PITCH), 6.0f);
    EXPECT_EQ(e.get_normalized(PITCH), 0.75f);
    // Travel 0.3 over 0 to 4 gives 1.2, which rounds to 1.
    e.set_normalized(CHOICE, 0.3f);
    EXPECT_EQ(m.value(CHOICE), 1.0f);
    e.reset(PITCH);
    EXPECT_EQ(m.value(PITCH), 0.0f);
    EXPECT_FALSE(m.gesture_open(PITCH));
    // The reset was a gesture from 6 to 0 and can be undone, while the plain set_normalized calls
    // left no steps.
    ASSERT_TRUE(m.undo());
    EXPECT_EQ(m.value(PITCH), 6.0f);
}

TEST(Controller, HostValueIsLoggedButNeverUndone) {
    Model m(TABLE);
    LogCursor cursor = 0;
    Controller::handle_host(m, HostValue{LEVEL, 0.8f});
    // An index outside the table and a NaN are both dropped, so only the first update reaches the
    // log.
    Controller::handle_host(m, HostValue{9, 0.8f});
    Controller::handle_host(m, HostValue{PITCH, std::numeric_limits<float>::quiet_NaN()});
    EXPECT_EQ(drain(m, cursor), (std::vector<LogEntry>{{Kind::set, HOST, LEVEL, 0.8f}}));
    EXPECT_FALSE(m.undo());
}

TEST(Controller, WholeStateResetsUnlistedAndForgetsHistory) {
    Model m(TABLE);
    drag(m, LEVEL, {0.1f});
    drag(m, PITCH, {3});
    // Leaves one step to undo and one to redo, so the load has both lists to empty.
    ASSERT_TRUE(m.undo());
    m.edit(ED).begin(CHOICE);
    m.edit(ED).set(CHOICE, 4);
    // Left open on purpose: the load has to close the group too.
    m.undo_stack().begin_group();

    // Only the Choice entry is usable, and 2.2 rounds to 2. The NaN and the infinity leave their
    // parameters at the defaults, and index 3 is past the table.
    Controller::handle_host(m, HostState{{{CHOICE, 2.2f},
                                          {LEVEL, std::numeric_limits<float>::quiet_NaN()},
                                          {PITCH, std::numeric_limits<float>::infinity()},
                                          {3, 1.0f}}});
    EXPECT_EQ(m.value(LEVEL), 0.5f);
    EXPECT_EQ(m.value(CHOICE), 2.0f);
    EXPECT_EQ(m.value(PITCH), 0.0f);
    EXPECT_EQ(m.undo_stack().undo_count(), 0u);
    EXPECT_EQ(m.undo_stack().redo_count(), 0u);
    EXPECT_FALSE(m.undo_stack().group_open());
    EXPECT_FALSE(m.redo());

    // The drag still open compares against the loaded value when it ends.
    m.edit(ED).end(CHOICE);
    // Choice started at 0 when the drag opened, but the load moved that start to 2, so ending at 2
    // is no change.
    EXPECT_EQ(m.undo_stack().undo_count(), 0u);
}

TEST(EventLog, ReadersKeepTheirOwnCursorsAndCompactionKeepsTheSlowest) {
    EventLog log;
    LogCursor fast = 0, slow = 0;
    for (std::uint32_t i = 0; i < 10; ++i) log.push({Kind::set, ED, i, float(i)});
    EXPECT_EQ(log.read(fast).size(), 10u);
    EXPECT_EQ(fast, 10u);
    EXPECT_TRUE(log.read(fast).empty());
    const LogCursor cursors[] = {fast, 4};
    // The slower cursor, 4, sets the limit: entries 0 to 3 go and six remain.
    log.compact(cursors);
    EXPECT_EQ(log.base(), 4u);
    EXPECT_EQ(log.size(), 6u);
    const auto rest = log.read(slow); // behind the base: starts at the oldest kept entry
    ASSERT_EQ(rest.size(), 6u);
    EXPECT_EQ(rest[0].index, 4u);
    EXPECT_EQ(slow, 10u);
    // With no cursors the lowest is the end itself, so everything is dropped and the base moves up
    // to 10.
    log.compact({});
    EXPECT_EQ(log.size(), 0u);
    EXPECT_EQ(log.base(), 10u);
}

TEST(EventLog, WrappedEntriesComeInTwoRunsInOrder) {
    EventLog log;
    LogCursor reader = 0;
    std::uint32_t next = 0, expected = 0;
    int splits = 0;
    for (int round = 0; round < 50; ++round) {
        // Each round is read and compacted, so the ring stays at its first 64 slots. The third
        // round starts at slot 46 and splits its 23 entries into 18 and 5.
        for (int k = 0; k < 23; ++k) log.push({Kind::set, ED, next++, 0});
        const auto runs = log.read(reader);
        splits += !runs.second.empty();
        runs.for_each([&](const LogEntry& e) { EXPECT_EQ(e.index, expected++); });
        const LogCursor cursors[] = {reader};
        log.compact(cursors);
    }
    // Proves that the wrapped case was reached, so the order check above covers it.
    EXPECT_GT(splits, 0);
    EXPECT_EQ(expected, next);
    EXPECT_EQ(reader, LogCursor(next));
}

} // namespace
} // namespace warpline_model
