#pragma once

// The control layer every surface shares: the window's menu and keys, OSC and
// any remote turn their own messages into ControlRequests, and ControlReports
// back into theirs. It knows the engine only through ControlTarget and no
// transport at all. It keeps the two settings A and B, the bypass and the
// undo history; snapshots are the target's to keep.

#include "Ringing.h"

#include <cstddef>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace orvo::core
{
inline constexpr int numSnapshots = 8;
// Beyond it the oldest step goes.
inline constexpr size_t maxUndoSteps = 200;

// Every parameter's value in its own units (dB, Hz, Q, choice index, 0/1), in
// the order of the parameter list.
using ParameterValues = std::vector<float>;

struct ParameterValue
{
    int parameter = 0; // its index in the parameter list
    float value = 0.0f;

    bool operator== (const ParameterValue& other) const { return parameter == other.parameter && value == other.value; }
};

// The two settings compared with A/B, by number.
inline constexpr int settingA = 0;
inline constexpr int settingB = 1;
// A copy onto the setting that is not active.
inline constexpr int otherSetting = -1;

struct ControlRequest
{
    enum class Kind
    {
        setParameters,   // parameters, value; and values, each with its own
        queryParameters, // parameters
        dump,
        subscribe,
        unsubscribe,
        storeSnapshot,   // number: 1 to numSnapshots
        recallSnapshot,  // number: 1 to numSnapshots
        queryAb,
        switchAb,        // number: settingA or settingB
        copyAb,          // number: the setting copied onto, or otherSetting
        queryBypass,
        setBypass,       // number: 0 or 1
        undo,
        redo,
        midiLearn,       // name: the parameter or action the next MIDI control moved binds to
        midiClear,       // name: the parameter or action whose bindings go, or empty for all
        queryRinging,
        armRinging,      // number: 0 or 1
        applyCut         // number: the proposal, from 1
    };

    Kind kind = Kind::dump;
    std::vector<int> parameters;
    float value = 0.0f;
    int number = 0;
    std::string name = {};
    // setParameters: set with the parameters above, in the same audio block (a whole band at once).
    std::vector<ParameterValue> values = {};
};

// A request of a kind that takes a number, or none.
ControlRequest requestOf (ControlRequest::Kind kind, int number = 0);

// What a surface is told: values in reply to a request, or what changed.
struct ControlReport
{
    std::vector<ParameterValue> parameters;
    std::optional<int> activeSetting;
    std::optional<bool> bypassed;
    std::optional<RingingReport> ringing;

    bool isEmpty() const noexcept { return parameters.empty() && ! activeSetting.has_value() && ! bypassed.has_value() && ! ringing.has_value(); }
};

// The request that applies a proposed cut, all its parameters together, as
// one undo step; none when the proposal has no band.
std::optional<ControlRequest> cutRequest (const CutProposal& proposal);

// The report, or why the request changed nothing.
using ControlReply = std::variant<ControlReport, std::string>;

// The engine under control.
class ControlTarget
{
public:
    virtual ~ControlTarget() = default;

    virtual ParameterValues values() const = 0;
    // Sets these parameters together, so that no block of audio runs with some
    // of them set and not the others; each is limited and snapped to its range.
    virtual void setValues (const std::vector<ParameterValue>& values) = 0;
    virtual void setBypassed (bool bypassed) = 0;
    virtual void storeSnapshot (int number) = 0;
    // False when the snapshot holds nothing.
    virtual bool recallSnapshot (int number) = 0;
};

class ControlModel
{
public:
    explicit ControlModel (ControlTarget& engine);

    ControlReply handle (const ControlRequest& request);

    // Makes the target's values since the last step one undo step; surfaces
    // call it when a change of theirs is complete (a gesture ended, a loaded
    // state). The model's own requests make their steps themselves.
    void commit();

    // Takes the A/B settings kept from an earlier run: the other setting's
    // values, with the target's values as the active one's. No undo step.
    void restoreSettings (int active, const ParameterValues& other);

    int getActiveSetting() const noexcept { return committed.active; }
    // The inactive setting's values (the active one's are the target's).
    const ParameterValues& getOtherSetting() const noexcept { return committed.other; }
    bool isBypassed() const noexcept { return bypassed; }
    bool canUndo() const noexcept { return ! undoSteps.empty(); }
    bool canRedo() const noexcept { return ! redoSteps.empty(); }

private:
    // What an undo step takes back.
    struct State
    {
        ParameterValues live;
        int active = settingA;
        ParameterValues other;

        bool operator== (const State& s) const { return live == s.live && active == s.active && other == s.other; }
        bool operator!= (const State& s) const { return ! operator== (s); }
    };

    struct Step
    {
        State before, after;
    };

    std::vector<ParameterValue> allParameters() const;
    void apply (const State& state);
    void addStep (const State& next);
    void moveTo (const State& next);

    ControlTarget& target;
    State committed;
    std::vector<Step> undoSteps, redoSteps;
    bool bypassed = false;
};
} // namespace orvo::core
