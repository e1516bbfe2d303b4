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
#include <tuple>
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

// What a surface asks of the engine, a type per request.
namespace request
{
// These parameters to one value, and each of values to its own, in the same audio block (a whole band at once).
struct SetParameters
{
    std::vector<int> parameters = {};
    float value = 0.0f;
    std::vector<ParameterValue> values = {};
    auto fields() const { return std::tie (parameters, value, values); }
};

struct QueryParameters
{
    std::vector<int> parameters;
    auto fields() const { return std::tie (parameters); }
};

struct Dump
{
    auto fields() const { return std::tie(); }
};

struct Subscribe
{
    auto fields() const { return std::tie(); }
};

struct Unsubscribe
{
    auto fields() const { return std::tie(); }
};

struct StoreSnapshot
{
    int snapshot = 1; // 1 to numSnapshots
    auto fields() const { return std::tie (snapshot); }
};

struct RecallSnapshot
{
    int snapshot = 1; // 1 to numSnapshots
    auto fields() const { return std::tie (snapshot); }
};

struct QueryAb
{
    auto fields() const { return std::tie(); }
};

struct SwitchAb
{
    int setting = settingA;
    auto fields() const { return std::tie (setting); }
};

struct CopyAb
{
    int onto = otherSetting; // a setting, or the one that is not active
    auto fields() const { return std::tie (onto); }
};

struct QueryBypass
{
    auto fields() const { return std::tie(); }
};

struct SetBypass
{
    bool bypassed = false;
    auto fields() const { return std::tie (bypassed); }
};

struct Undo
{
    auto fields() const { return std::tie(); }
};

struct Redo
{
    auto fields() const { return std::tie(); }
};

// The next MIDI control moved binds to the parameter or action named.
struct MidiLearn
{
    std::string target;
    auto fields() const { return std::tie (target); }
};

// The bindings of the parameter or action named go, or all when it is empty.
struct MidiClear
{
    std::string target = {};
    auto fields() const { return std::tie (target); }
};

struct QueryRinging
{
    auto fields() const { return std::tie(); }
};

struct ArmRinging
{
    bool armed = false;
    auto fields() const { return std::tie (armed); }
};

struct ApplyCut
{
    int proposal = 1; // from 1
    auto fields() const { return std::tie (proposal); }
};

template <typename Request>
auto operator== (const Request& a, const Request& b) -> decltype (a.fields() == b.fields())
{
    return a.fields() == b.fields();
}
} // namespace request

using ControlRequest = std::variant<request::SetParameters, request::QueryParameters, request::Dump, request::Subscribe, request::Unsubscribe,
                                    request::StoreSnapshot, request::RecallSnapshot, request::QueryAb, request::SwitchAb, request::CopyAb,
                                    request::QueryBypass, request::SetBypass, request::Undo, request::Redo, request::MidiLearn,
                                    request::MidiClear, request::QueryRinging, request::ArmRinging, request::ApplyCut>;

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
std::optional<request::SetParameters> cutRequest (const CutProposal& proposal);

// "snapshot N stored" or "recalled", for the log of a surface that stored or recalled one.
std::optional<std::string> snapshotEvent (const ControlRequest& request);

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

    ControlReply respond (const request::SetParameters&);
    ControlReply respond (const request::QueryParameters&);
    ControlReply respond (const request::Dump&);
    ControlReply respond (const request::Subscribe&);
    ControlReply respond (const request::Unsubscribe&);
    ControlReply respond (const request::StoreSnapshot&);
    ControlReply respond (const request::RecallSnapshot&);
    ControlReply respond (const request::QueryAb&);
    ControlReply respond (const request::SwitchAb&);
    ControlReply respond (const request::CopyAb&);
    ControlReply respond (const request::QueryBypass&);
    ControlReply respond (const request::SetBypass&);
    ControlReply respond (const request::Undo&);
    ControlReply respond (const request::Redo&);
    ControlReply respond (const request::MidiLearn&);
    ControlReply respond (const request::MidiClear&);
    ControlReply respond (const request::QueryRinging&);
    ControlReply respond (const request::ArmRinging&);
    ControlReply respond (const request::ApplyCut&);
    ControlReply step (std::vector<Step>& from, std::vector<Step>& to, State Step::* state);

    ControlReport everyValue() const;
    void apply (const State& state);
    void addStep (const State& next);
    void moveTo (const State& next);

    ControlTarget& target;
    State committed;
    std::vector<Step> undoSteps, redoSteps;
    bool bypassed = false;
};
} // namespace orvo::core
