#pragma once

// The remote page's messages: JSON text over a WebSocket. A page's message is
// made into one of the control layer's requests (Control.h), or refused with a
// reason; what the page is shown (the parameters once, then every change) is
// written here too. Plain C++, nlohmann's JSON inside; the server that carries
// the text is the front end's.
//
// From the page, one object a message:
//   {"kind":"set","parameter":"b0_gain","value":-3.5}   in the parameter's own units
//   {"kind":"store","snapshot":1}   {"kind":"recall","snapshot":1}   1 to numSnapshots
//   {"kind":"ab","setting":"B"}     {"kind":"copy","to":"B"}         "A" or "B"
//   {"kind":"bypass","bypassed":true}
//   {"kind":"undo"}                 {"kind":"redo"}
//   {"kind":"ringing","armed":true} {"kind":"applyCut","proposal":1}  from 1
//   {"kind":"spectrum","show":true,"smoothed":false}   {"kind":"clearPeaks"}
// To the page: "hello" once (parameters, texts and every value), "state" with
// what changed, "refused" with the reason a message of its changed nothing,
// and while it shows the spectrum, "spectrum" many times a second.

#include "Control.h"

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orvo::core
{
// Longer messages are refused unread.
inline constexpr size_t maxRemoteMessageBytes = 64 * 1024;

// A parameter as the page shows it.
struct RemoteParameter
{
    std::string id;      // "b0_gain"
    std::string label;   // what assistive technology reads: "BANDA 1 GAN"
    std::string caption; // what the control shows: "GAN"
    int band = -1;       // -1 for the output gain
    std::string quantity; // "type", "freq", "gain", "q", "on" or "master"
    double minimum = 0.0, maximum = 1.0, defaultValue = 0.0;
    std::vector<std::string> choices;
};

// A value and the text the editor shows for it ("1.20 kHz").
struct RemoteValue
{
    int parameter = 0;
    float value = 0.0f;
    std::string text;
};

// What the page is told; what has not changed is left out.
struct RemoteState
{
    std::vector<RemoteValue> values;
    std::optional<int> activeSetting;
    std::optional<bool> bypassed;
    // Which snapshots hold settings, 1 first.
    std::vector<bool> snapshots;
    // The response in dB at responseFrequency (k, size), 20 Hz to 20 kHz.
    std::vector<float> curveDb;
    std::optional<RingingReport> ringing;
};

// What a page shows of the spectrum: a page's own view, not a control of Orvo's.
struct RemoteView
{
    enum class Kind
    {
        spectrum,
        clearPeaks
    } kind = Kind::spectrum;
    bool show = false, smoothed = false;
};

// The input's and output's levels in dB at responseFrequency (k, size), and
// the highest each reached since the peaks were cleared.
struct RemoteSpectrum
{
    std::vector<float> input, output, inputPeak, outputPeak;
};

// Everything the page shows and needs once: the parameters, the band names
// and every value.
struct RemoteDescription
{
    std::vector<RemoteParameter> parameters;
    std::vector<std::string> bandNames;
    std::string outputCaption;
};

using RemoteInterpretation = std::variant<ControlRequest, RemoteView, std::string>;

RemoteInterpretation interpretRemoteMessage (std::string_view text, const std::vector<std::string>& parameterIds);

std::string writeRemoteHello (const RemoteDescription& description, const RemoteState& everything);
std::string writeRemoteState (const RemoteState& change, const std::vector<std::string>& parameterIds);
std::string writeRemoteRefusal (const std::string& reason);
std::string writeRemoteSpectrum (const RemoteSpectrum& spectrum);
} // namespace orvo::core
