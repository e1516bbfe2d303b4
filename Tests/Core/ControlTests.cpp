// The control layer on its own, with no transport and no processor: an engine
// of three parameters that limits values to -10..10 and snaps them to halves.

#include "Control.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>

using namespace orvo::core;

namespace
{
struct FakeEngine final : ControlTarget
{
    ParameterValues live { 0.0f, 1.0f, 2.0f };
    std::map<int, ParameterValues> snapshots;
    bool bypassed = false;
    int changesTogether = 0;

    ParameterValues values() const override { return live; }

    void setValues (const std::vector<ParameterValue>& values) override
    {
        ++changesTogether;
        for (const auto& [parameter, value] : values)
            live[(size_t) parameter] = std::round (std::clamp (value, -10.0f, 10.0f) * 2.0f) / 2.0f;
    }

    void setBypassed (bool b) override { bypassed = b; }
    void storeSnapshot (int number) override { snapshots[number] = live; }

    bool recallSnapshot (int number) override
    {
        if (snapshots.count (number) == 0)
            return false;
        live = snapshots[number];
        return true;
    }
};

// A whole band's worth of parameters, each with its own value.
ControlRequest settingEach (std::vector<ParameterValue> values)
{
    return request::SetParameters { {}, 0.0f, std::move (values) };
}

ControlReport reportOf (const ControlReply& reply)
{
    const auto* report = std::get_if<ControlReport> (&reply);
    EXPECT_NE (report, nullptr) << std::get<std::string> (reply);
    return report != nullptr ? *report : ControlReport {};
}
} // namespace

// Each kind of request, from the same starting point: what it reports, and
// what the engine runs after it.
TEST (Control, EachRequestReportsAndChangesWhatItShould)
{
    using Values = std::vector<ParameterValue>;

    struct Case
    {
        const char* name;
        ControlRequest request;
        Values reported;
        std::optional<int> activeSetting;
        std::optional<bool> bypassed;
        ParameterValues after;
        bool engineBypassed = false;
    };

    const ParameterValues start { 0.0f, 1.0f, 2.0f };
    const Case cases[] {
        { "set two, limited and snapped", request::SetParameters { { 0, 2 }, 12.3f }, {}, {}, {}, { 10.0f, 1.0f, 10.0f } },
        { "set one", request::SetParameters { { 1 }, -2.26f }, {}, {}, {}, { 0.0f, -2.5f, 2.0f } },
        { "set each its own, together", settingEach ({ { 2, -3.3f }, { 0, 12.0f } }), {}, {}, {}, { 10.0f, 1.0f, -3.5f } },
        { "query", request::QueryParameters { { 2, 1 } }, { { 2, 2.0f }, { 1, 1.0f } }, {}, {}, start },
        { "dump", request::Dump {}, { { 0, 0.0f }, { 1, 1.0f }, { 2, 2.0f } }, {}, {}, start },
        { "subscribe", request::Subscribe {}, { { 0, 0.0f }, { 1, 1.0f }, { 2, 2.0f } }, {}, {}, start },
        { "unsubscribe", request::Unsubscribe {}, {}, {}, {}, start },
        { "store", request::StoreSnapshot { 3 }, {}, {}, {}, start },
        { "recall", request::RecallSnapshot { 5 }, {}, {}, {}, { -1.0f, -1.0f, -1.0f } },
        { "query A/B", request::QueryAb {}, {}, settingA, {}, start },
        { "switch to B", request::SwitchAb { settingB }, {}, {}, {}, { 4.0f, 4.0f, 4.0f } },
        { "switch to A, which is on", request::SwitchAb { settingA }, {}, {}, {}, start },
        { "copy B onto A", request::CopyAb { settingA }, {}, {}, {}, { 4.0f, 4.0f, 4.0f } },
        { "copy A onto B", request::CopyAb { otherSetting }, {}, {}, {}, start },
        { "query bypass", request::QueryBypass {}, {}, {}, false, start },
        { "bypass", request::SetBypass { true }, {}, {}, {}, start, true },
        { "undo with nothing done", request::Undo {}, {}, {}, {}, start },
        { "redo with nothing undone", request::Redo {}, {}, {}, {}, start },
    };

    for (const auto& c : cases)
    {
        FakeEngine engine;
        ControlModel model (engine);
        engine.snapshots[5] = { -1.0f, -1.0f, -1.0f };
        model.restoreSettings (settingA, { 4.0f, 4.0f, 4.0f });

        const auto report = reportOf (model.handle (c.request));
        EXPECT_EQ (report.parameters, c.reported) << c.name;
        EXPECT_EQ (report.activeSetting, c.activeSetting) << c.name;
        EXPECT_EQ (report.bypassed, c.bypassed) << c.name;
        EXPECT_EQ (engine.live, c.after) << c.name;
        EXPECT_EQ (engine.bypassed, c.engineBypassed) << c.name;
        EXPECT_LE (engine.changesTogether, 1) << c.name << ": all at once, or nothing";
    }

    FakeEngine engine;
    ControlModel model (engine);
    const auto refused = model.handle (request::RecallSnapshot { 2 });
    ASSERT_TRUE (std::holds_alternative<std::string> (refused));
    EXPECT_EQ (std::get<std::string> (refused), "a recall of snapshot 2, which is empty");
}

// A/B keeps two whole settings; switching swaps them and copying overwrites
// one with the other; each is one undo step, as are changes made outside
// the model once committed; undoing and redoing walk them both ways.
TEST (Control, AbSwitchesCopiesAndUndoWalkTheSameSteps)
{
    FakeEngine engine;
    ControlModel model (engine);
    const ParameterValues original = engine.live;

    // A change of the window's (a knob turned), one step once committed.
    engine.live = { 3.0f, 3.0f, 3.0f };
    model.commit();
    model.commit();
    EXPECT_TRUE (model.canUndo());

    model.handle (request::SwitchAb { settingB });
    EXPECT_EQ (model.getActiveSetting(), settingB);
    EXPECT_EQ (engine.live, original) << "B starts as the setting A had at first";
    EXPECT_EQ (model.getOtherSetting(), (ParameterValues { 3.0f, 3.0f, 3.0f }));

    // A remote change on B, then a copy of B onto A.
    model.handle (request::SetParameters { { 1 }, 7.0f });
    model.handle (request::CopyAb { settingA });
    EXPECT_EQ (model.getOtherSetting(), (ParameterValues { 0.0f, 7.0f, 2.0f }));

    model.handle (request::SwitchAb { settingA });
    EXPECT_EQ (engine.live, (ParameterValues { 0.0f, 7.0f, 2.0f }));

    // Back through every step: the switch, the copy, the remote change, the
    // switch, the window's change.
    const std::vector<std::pair<int, ParameterValues>> walkedBack {
        { settingB, { 0.0f, 7.0f, 2.0f } },
        { settingB, { 0.0f, 7.0f, 2.0f } },
        { settingB, original },
        { settingA, { 3.0f, 3.0f, 3.0f } },
        { settingA, original },
    };

    for (const auto& [setting, values] : walkedBack)
    {
        model.handle (request::Undo {});
        EXPECT_EQ (model.getActiveSetting(), setting);
        EXPECT_EQ (engine.live, values);
    }

    EXPECT_FALSE (model.canUndo());
    EXPECT_EQ (model.getOtherSetting(), original);

    for (auto step = walkedBack.rbegin() + 1; step != walkedBack.rend(); ++step)
    {
        model.handle (request::Redo {});
        EXPECT_EQ (model.getActiveSetting(), step->first);
        EXPECT_EQ (engine.live, step->second);
    }

    model.handle (request::Redo {});
    EXPECT_EQ (engine.live, (ParameterValues { 0.0f, 7.0f, 2.0f }));
    EXPECT_FALSE (model.canRedo());

    // A new change ends what could be redone.
    model.handle (request::Undo {});
    model.handle (request::SetParameters { { 0 }, 1.0f });
    model.commit();
    EXPECT_FALSE (model.canRedo());

    // The bypass is no step, and recalling nothing makes none.
    FakeEngine fresh;
    ControlModel other (fresh);
    other.handle (request::SetBypass { true });
    other.handle (request::RecallSnapshot { 1 });
    EXPECT_FALSE (other.canUndo());
}

TEST (Control, TheHistoryKeepsItsNewestSteps)
{
    FakeEngine engine;
    ControlModel model (engine);
    const int changes = (int) maxUndoSteps + 50;
    // Values the engine runs as they are, each differing from the last.
    const auto valueOfChange = [] (int i)
    {
        return (float) (i % 40) / 2.0f - 10.0f;
    };

    for (int i = 1; i <= changes; ++i)
    {
        engine.live[0] = valueOfChange (i);
        model.commit();
    }

    int undone = 0;
    while (model.canUndo())
    {
        model.handle (request::Undo {});
        ++undone;
    }

    EXPECT_EQ (undone, (int) maxUndoSteps);
    EXPECT_EQ (engine.live[0], valueOfChange (changes - (int) maxUndoSteps));
}
