#include "Control.h"
#include "Parameters.h"

#include <utility>

namespace orvo::core
{
ControlModel::ControlModel (ControlTarget& engine)
    : target (engine)
{
    committed.live = target.values();
    committed.other = committed.live;
}

ControlReply ControlModel::handle (const ControlRequest& request)
{
    using Kind = ControlRequest::Kind;
    ControlReport report;

    switch (request.kind)
    {
        case Kind::setParameters:
        {
            auto values = request.values;

            for (const auto parameter : request.parameters)
                values.push_back ({ parameter, request.value });

            target.setValues (values);
            break;
        }

        case Kind::queryParameters:
        {
            const auto live = target.values();

            for (const auto parameter : request.parameters)
                report.parameters.push_back ({ parameter, live[(size_t) parameter] });

            break;
        }

        // A new subscriber starts from every value; A/B and bypass it hears as they change.
        case Kind::dump:
        case Kind::subscribe:
            report.parameters = allParameters();
            break;

        case Kind::unsubscribe:
            break;

        case Kind::storeSnapshot:
            target.storeSnapshot (request.number);
            break;

        case Kind::recallSnapshot:
            commit();

            if (! target.recallSnapshot (request.number))
                return "a recall of snapshot " + std::to_string (request.number) + ", which is empty";

            commit();
            break;

        case Kind::queryAb:
            report.activeSetting = committed.active;
            break;

        case Kind::switchAb:
            commit();

            if (request.number != committed.active)
                moveTo ({ committed.other, request.number, committed.live });

            break;

        case Kind::copyAb:
        {
            commit();
            auto state = committed;

            if (request.number == committed.active)
                state.live = committed.other;
            else
                state.other = committed.live;

            moveTo (state);
            break;
        }

        case Kind::queryBypass:
            report.bypassed = bypassed;
            break;

        case Kind::setBypass:
            bypassed = request.number != 0;
            target.setBypassed (bypassed);
            break;

        case Kind::midiLearn:
        case Kind::midiClear:
            return std::string ("MIDI is handled by the application's MIDI surface");

        case Kind::queryRinging:
        case Kind::armRinging:
        case Kind::applyCut:
            return std::string ("the ringing finder is the application's");

        case Kind::undo:
        case Kind::redo:
        {
            commit();
            auto& from = request.kind == Kind::undo ? undoSteps : redoSteps;
            auto& to = request.kind == Kind::undo ? redoSteps : undoSteps;

            if (from.empty())
                break;

            const auto step = from.back();
            from.pop_back();
            to.push_back (step);
            apply (request.kind == Kind::undo ? step.before : step.after);
            break;
        }
    }

    return report;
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

    if (undoSteps.size() > maxUndoSteps)
        undoSteps.erase (undoSteps.begin());

    redoSteps.clear();
    committed = next;
}

// Takes the model's own change as one step; changes since the last step are one before it.
void ControlModel::moveTo (const State& next)
{
    commit();
    const auto before = committed;
    apply (next);
    const auto after = std::exchange (committed, before);
    addStep (after);
}

void ControlModel::restoreSettings (int active, const ParameterValues& other)
{
    committed.live = target.values();
    committed.active = active == settingB ? settingB : settingA;

    if (other.size() == committed.live.size())
        committed.other = other;
}

std::vector<ParameterValue> ControlModel::allParameters() const
{
    std::vector<ParameterValue> all;
    const auto live = target.values();

    for (size_t i = 0; i < live.size(); ++i)
        all.push_back ({ (int) i, live[i] });

    return all;
}

// Puts the target and the model in this state without making a step.
void ControlModel::apply (const State& state)
{
    const auto live = target.values();
    std::vector<ParameterValue> changes;

    for (size_t i = 0; i < state.live.size() && i < live.size(); ++i)
        if (state.live[i] != live[i])
            changes.push_back ({ (int) i, state.live[i] });

    if (! changes.empty())
        target.setValues (changes);

    committed = state;
    // The target snaps what it is given; the model holds what it runs.
    committed.live = target.values();
}

ControlRequest requestOf (ControlRequest::Kind kind, int number)
{
    ControlRequest request;
    request.kind = kind;
    request.number = number;
    return request;
}

std::optional<ControlRequest> cutRequest (const CutProposal& proposal)
{
    if (! proposal.band)
        return {};

    const auto band = *proposal.band;
    const auto index = [band] (Quantity quantity)
    {
        return parameterIndex (band, quantity);
    };
    const auto& cut = proposal.settings;
    ControlRequest request;
    request.kind = ControlRequest::Kind::setParameters;
    // clang-format off
    request.values = { { index (Quantity::type), (float) static_cast<int> (cut.type) }, { index (Quantity::freq), cut.freq },
                       { index (Quantity::gain), cut.gain }, { index (Quantity::q), cut.q }, { index (Quantity::on), 1.0f } };
    // clang-format on
    return request;
}
} // namespace orvo::core
