/*
 * Answers control requests by reading or changing the target, and keeps the undo history and the
 * A/B pair around it. Each request is dispatched by type to a respond() overload, which returns a
 * report or a text saying why nothing was done. History works by comparison: commit() sets the
 * target's present values against the committed state and records any difference as a step.
 * Operations that make a step of their own therefore commit first, so that earlier edits stay
 * separate.
 */
#include "Control.h"
#include "Parameters.h"

#include <utility>

namespace orvo::core
{
namespace
{
const std::string midiIsElsewhere = "MIDI is handled by the application's MIDI surface";
const std::string ringingIsElsewhere = "the ringing finder is the application's";
} // namespace

// Both settings start alike, so a first switch to the other one changes only which is active, plus
// any edits made by then.
ControlModel::ControlModel (ControlTarget& engine)
    : target (engine)
{
    committed.live = target.values();
    committed.other = committed.live;
}

ControlReply ControlModel::handle (const ControlRequest& request)
{
    return std::visit ([this] (const auto& r)
    {
        return respond (r);
    }, request);
}

ControlReply ControlModel::respond (const request::SetParameters& request)
{
    auto values = request.values;

    // The shared value is appended after the individual ones, and all go to the target in one
    // call. No step is made here: successive sets merge into one until something calls commit().
    for (const auto parameter : request.parameters)
        values.push_back ({ parameter, request.value });

    target.setValues (values);
    return ControlReport {};
}

ControlReply ControlModel::respond (const request::QueryParameters& request)
{
    const auto live = target.values();
    ControlReport report;

    // Every index must lie within the target's values.
    for (const auto parameter : request.parameters)
        report.parameters.push_back ({ parameter, live[(size_t) parameter] });

    return report;
}

// A new subscriber starts from every value; A/B and bypass it hears as they change.
ControlReply ControlModel::respond (const request::Dump&) { return everyValue(); }
ControlReply ControlModel::respond (const request::Subscribe&) { return everyValue(); }
ControlReply ControlModel::respond (const request::Unsubscribe&) { return ControlReport {}; }

ControlReply ControlModel::respond (const request::StoreSnapshot& request)
{
    target.storeSnapshot (request.snapshot);
    return ControlReport {};
}

ControlReply ControlModel::respond (const request::RecallSnapshot& request)
{
    // Committing before and after makes the recall a step of its own. When the snapshot is empty,
    // the edits before it have still become a step.
    commit();

    if (! target.recallSnapshot (request.snapshot))
        return "a recall of snapshot " + std::to_string (request.snapshot) + ", which is empty";

    commit();
    return ControlReport {};
}

ControlReply ControlModel::respond (const request::QueryAb&)
{
    ControlReport report;
    report.activeSetting = committed.active;
    return report;
}

ControlReply ControlModel::respond (const request::SwitchAb& request)
{
    commit();

    // With A active, live X and other Y, a switch to B gives live Y and other X. Asking for the
    // active setting does no more than commit.
    if (request.setting != committed.active)
        moveTo ({ committed.other, request.setting, committed.live });

    return ControlReport {};
}

ControlReply ControlModel::respond (const request::CopyAb& request)
{
    commit();
    auto state = committed;

    // Copying onto the active setting changes what the target runs; copying onto the idle one
    // replaces only the stored values.
    if (request.onto == committed.active)
        state.live = committed.other;
    else
        state.other = committed.live;

    moveTo (state);
    return ControlReport {};
}

ControlReply ControlModel::respond (const request::QueryBypass&)
{
    ControlReport report;
    report.bypassed = bypassed;
    return report;
}

ControlReply ControlModel::respond (const request::SetBypass& request)
{
    // Bypass is kept outside State, so undo, redo and A/B leave it alone.
    bypassed = request.bypassed;
    target.setBypassed (bypassed);
    return ControlReport {};
}

// Undo and redo are the same move with the histories swapped: undo goes to the state before the
// step, redo to the one after.
ControlReply ControlModel::respond (const request::Undo&) { return step (undoSteps, redoSteps, &Step::before); }
ControlReply ControlModel::respond (const request::Redo&) { return step (redoSteps, undoSteps, &Step::after); }

ControlReply ControlModel::respond (const request::MidiLearn&) { return midiIsElsewhere; }
ControlReply ControlModel::respond (const request::MidiClear&) { return midiIsElsewhere; }
ControlReply ControlModel::respond (const request::QueryRinging&) { return ringingIsElsewhere; }
ControlReply ControlModel::respond (const request::ArmRinging&) { return ringingIsElsewhere; }
ControlReply ControlModel::respond (const request::ApplyCut&) { return ringingIsElsewhere; }

// Moves the last step of one history onto the other, putting the target in that step's state.
ControlReply ControlModel::step (std::vector<Step>& from, std::vector<Step>& to, State Step::* state)
{
    // Pending edits become the step an undo takes back. Before a redo they clear the redo history,
    // so the redo then does nothing.
    commit();

    if (from.empty())
        return ControlReport {};

    const auto taken = from.back();
    from.pop_back();
    to.push_back (taken);
    apply (taken.*state);
    return ControlReport {};
}

void ControlModel::commit()
{
    State now = committed;
    now.live = target.values();
    addStep (now);
}

// The step from the committed state to this one, when they differ.
void ControlModel::addStep (const State& next)
{
    if (next == committed)
        return;

    undoSteps.push_back ({ committed, next });

    // Past the limit the oldest step is dropped.
    if (undoSteps.size() > maxUndoSteps)
        undoSteps.erase (undoSteps.begin());

    // The undone steps led on from a state this change has left.
    redoSteps.clear();
    committed = next;
}

// Takes the model's own change as one step; changes since the last step are one before it.
void ControlModel::moveTo (const State& next)
{
    commit();
    const auto before = committed;
    apply (next);
    // apply() has already moved the committed state on, and addStep() measures from it, so the old
    // one is put back first. The step then holds the values as the target snapped them.
    const auto after = std::exchange (committed, before);
    addStep (after);
}

// Adopts the target's present values as the live setting without making a step, so the target must
// be restored before this is called. Any number but settingB's means A, and another setting of the
// wrong length is ignored.
void ControlModel::restoreSettings (int active, const ParameterValues& other)
{
    committed.live = target.values();
    committed.active = active == settingB ? settingB : settingA;

    if (other.size() == committed.live.size())
        committed.other = other;
}

ControlReport ControlModel::everyValue() const
{
    ControlReport report;
    const auto live = target.values();

    for (size_t i = 0; i < live.size(); ++i)
        report.parameters.push_back ({ (int) i, live[i] });

    return report;
}

// Puts the target and the model in this state without making a step.
void ControlModel::apply (const State& state)
{
    const auto live = target.values();
    std::vector<ParameterValue> changes;

    // Only the parameters that differ are sent; values beyond the shorter of the two lists are
    // left out.
    for (size_t i = 0; i < state.live.size() && i < live.size(); ++i)
        if (state.live[i] != live[i])
            changes.push_back ({ (int) i, state.live[i] });

    if (! changes.empty())
        target.setValues (changes);

    committed = state;
    // The target snaps what it is given; the model holds what it runs.
    committed.live = target.values();
}

// Turns a proposed cut into one request, or none when the proposal has no band to put it in.
std::optional<request::SetParameters> cutRequest (const CutProposal& proposal)
{
    if (! proposal.band)
        return {};

    const auto band = *proposal.band;
    const auto index = [band] (Quantity quantity)
    {
        return parameterIndex (band, quantity);
    };
    const auto& cut = proposal.settings;
    // Switches the band on as well, since the cut may go to one that is off.
    request::SetParameters request;
    // clang-format off
    request.values = { { index (Quantity::type), (float) static_cast<int> (cut.type) }, { index (Quantity::freq), cut.freq },
                       { index (Quantity::gain), cut.gain }, { index (Quantity::q), cut.q }, { index (Quantity::on), 1.0f } };
    // clang-format on
    return request;
}

// Describes the request alone, not its outcome: a recall refused because the snapshot is empty
// gets its text too.
std::optional<std::string> snapshotEvent (const ControlRequest& request)
{
    if (const auto* store = std::get_if<request::StoreSnapshot> (&request))
        return "snapshot " + std::to_string (store->snapshot) + " stored";

    if (const auto* recall = std::get_if<request::RecallSnapshot> (&request))
        return "snapshot " + std::to_string (recall->snapshot) + " recalled";

    return std::nullopt;
}
} // namespace orvo::core
