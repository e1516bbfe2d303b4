/*
 * Translates between a remote page's JSON messages and the control layer. Coming in, a text passes
 * checks on size, nesting, syntax, kind and field names before the branch for its kind checks the
 * values and makes a request or a view change; the first check that fails gives the refusal's
 * wording. Going out, four writers make the hello, state, spectrum and refusal messages. The hello
 * and the state share one builder, which leaves out whatever is not set. Parameters are positions
 * in a list inside the program and identifiers in the messages, so both directions need that list
 * in the same order.
 */
#include "RemoteProtocol.h"
#include "EqDesign.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace orvo::core
{
namespace
{
using Json = nlohmann::json;

// A page's messages are flat objects: anything nested deeper is refused before it is built.
constexpr int maxDepth = 2;

// The fields a kind takes, besides "kind"; any other is refused, so that a typing error is seen.
struct KindFields
{
    const char* kind;
    std::vector<const char*> fields;
};

// Each kind must come with every field of its list and no other. A kind added here needs its own
// branch in interpretRemoteMessage, where whatever falls through to the end is taken for a redo.
const KindFields kinds[] {
    { "set", { "parameter", "value" } },
    { "store", { "snapshot" } },
    { "recall", { "snapshot" } },
    { "ab", { "setting" } },
    { "copy", { "to" } },
    { "bypass", { "bypassed" } },
    { "undo", {} },
    { "redo", {} },
    { "ringing", { "armed" } },
    { "applyCut", { "proposal" } },
    { "spectrum", { "show", "smoothed" } },
    { "clearPeaks", {} },
};

// Compares exactly: "a", a number or any other value gives nothing, without an error from the JSON
// library.
std::optional<int> settingNamed (const Json& value)
{
    if (value == "A")
        return settingA;

    if (value == "B")
        return settingB;

    return std::nullopt;
}

std::string quoted (const std::string& text)
{
    // As JSON writes it, so that control characters and quotes stay readable in the log.
    return Json (text).dump (-1, ' ', true, Json::error_handler_t::replace);
}

// A float as the shortest decimal that reads back as the same float, so that
// 0.1f goes out as 0.1 and a page sending it back sets exactly it.
double shortest (float value)
{
    char text[32];
    // to_chars writes the shortest text that gives the same float, but no terminator, which strtod
    // needs. Widening 0.1f directly would send 0.10000000149011612.
    const auto written = std::to_chars (text, text + sizeof (text), value);
    *written.ptr = 0;
    return std::strtod (text, nullptr);
}

// An object from identifier to a pair of number and display text. Each parameter must be a valid
// position in parameterIds, as it is used as an index unchecked.
Json valuesOf (const std::vector<RemoteValue>& values, const std::vector<std::string>& parameterIds)
{
    auto json = Json::object();

    for (const auto& [parameter, value, text] : values)
        json[parameterIds[(size_t) parameter]] = Json::array ({ shortest (value), text });

    return json;
}

// A spectrum's levels in dB to a tenth, down to -140 dB (far below what the
// page draws), which silence reads as too.
Json levelsOf (const std::vector<float>& levelsDb)
{
    constexpr double tenths = 10.0, floorDb = -140.0;
    auto levels = Json::array();

    // Infinite and NaN levels are caught before rounding, because JSON has no number for them. A
    // level of -63.27 becomes -632.7, is rounded to -633 and goes out as -63.3.
    for (const auto level : levelsDb)
        levels.push_back (std::isfinite (level) ? std::round (std::max ((double) level, floorDb) * tenths) / tenths : floorDb);

    return levels;
}

// Frequencies go out to a tenth of a hertz and onsets to a hundredth of a second. The settings are
// rewritten with shortest() instead, so that they are not rounded.
Json ringingOf (const RingingReport& ringing)
{
    auto proposals = Json::array();

    for (const auto& proposal : ringing.proposals)
    {
        // clang-format off
        Json cut { { "hz", std::round (proposal.ring.frequencyHz * 10.0) / 10.0 }, { "onset", std::round (proposal.ring.onsetSeconds * 100.0) / 100.0 },
                   { "retunes", proposal.retunes } };
        // clang-format on

        if (proposal.band.has_value())
        {
            cut["band"] = *proposal.band;
            cut["freq"] = shortest (proposal.settings.freq);
            cut["gain"] = shortest (proposal.settings.gain);
            cut["q"] = shortest (proposal.settings.q);
        }

        proposals.push_back (std::move (cut));
    }

    return { { "armed", ringing.armed }, { "proposals", std::move (proposals) } };
}

// Writes the parts that are present and nothing for the others, so the same function serves a
// small change and the full state. An empty list counts as not present.
Json stateOf (const RemoteState& state, const std::vector<std::string>& parameterIds)
{
    auto json = Json::object();

    if (! state.values.empty())
        json["values"] = valuesOf (state.values, parameterIds);

    if (state.activeSetting.has_value())
        json["ab"] = *state.activeSetting == settingB ? "B" : "A";

    if (state.bypassed.has_value())
        json["bypassed"] = *state.bypassed;

    if (! state.snapshots.empty())
        json["snapshots"] = state.snapshots;

    if (! state.curveDb.empty())
    {
        // Hundredths of a dB: a tenth of what the page may differ from the editor by.
        auto& curve = json["curve"] = Json::array();

        // A level of -3.14159 goes out as -3.14. Infinite and NaN levels are sent as -999, since
        // they have no form in JSON.
        for (const auto level : state.curveDb)
            curve.push_back (std::isfinite (level) ? std::round (level * 100.0) / 100.0 : -999.0);
    }

    if (state.ringing.has_value())
        json["ringing"] = ringingOf (*state.ringing);

    return json;
}
} // namespace

// Later steps rely on earlier ones: the fields are looked up without a check because the loop over
// the kind's fields has found them all, and each value's type is tested before get, which throws
// on a wrong type.
RemoteInterpretation interpretRemoteMessage (std::string_view text, const std::vector<std::string>& parameterIds)
{
    // Comes before parsing, so that an oversized message costs no more than this comparison.
    if (text.size() > maxRemoteMessageBytes)
        return "a message of " + std::to_string (text.size()) + " bytes (at most " + std::to_string (maxRemoteMessageBytes) + ")";

    bool tooDeep = false;
    // Once the limit is passed the flag stays set and the callback turns down everything that
    // follows. The final false makes a syntax error return a discarded value instead of throwing.
    const auto message = Json::parse (text, [&] (int depth, Json::parse_event_t, Json&)
    {
        tooDeep = tooDeep || depth > maxDepth;
        return ! tooDeep;
    }, false);

    // Asked before the other checks, which would otherwise blame a tree the callback has turned
    // down for something else.
    if (tooDeep)
        return "a message nested deeper than a page's";

    if (message.is_discarded())
        return "a message that is not JSON in UTF-8";

    if (! message.is_object())
        return "a message that is not a JSON object";

    const auto kindField = message.find ("kind");

    if (kindField == message.end() || ! kindField->is_string())
        return "a message without a kind";

    // A reference into message, which stays alive to the end of the function.
    const auto& kind = kindField->get_ref<const std::string&>();
    const auto known = std::find_if (std::begin (kinds), std::end (kinds), [&] (const KindFields& k)
    {
        return kind == k.kind;
    });

    if (known == std::end (kinds))
        return "unknown kind " + quoted (kind);

    // Looks for fields too many, the loop after it for fields too few. A mistyped name is thus
    // reported as itself and not as a missing field.
    for (const auto& item : message.items())
    {
        const auto& field = item.key();

        if (field != "kind" && std::none_of (known->fields.begin(), known->fields.end(), [&] (const char* f)
        {
            return field == f;
        }))
            return "'" + kind + "' takes no field " + quoted (field);
    }

    for (const auto* field : known->fields)
        if (! message.contains (field))
            return "'" + kind + "' needs the field '" + field + "'";

    if (kind == "set")
    {
        const auto& parameter = message["parameter"];
        const auto& value = message["value"];

        if (! parameter.is_string())
            return "'set' expects the parameter's identifier as a string";

        const auto found = std::find (parameterIds.begin(), parameterIds.end(), parameter.get_ref<const std::string&>());

        if (found == parameterIds.end())
            return "unknown parameter " + quoted (parameter.get<std::string>());

        // JSON's true and false are not numbers.
        if (! value.is_number())
            return "'set' expects a number as the value";

        // The request takes a list of parameters, here with a single position. The value's own
        // range is not checked here, only that it fits a float.
        const request::SetParameters request { { (int) (found - parameterIds.begin()) }, value.get<float>() };

        // A double beyond a float's range would become infinite.
        if (! std::isfinite (request.value))
            return "'set' got a value beyond any parameter's range";

        return request;
    }

    if (kind == "store" || kind == "recall")
    {
        const auto& number = message["snapshot"];

        // Any way of writing a whole number will do: 2 and 2.0 are both taken, 2.5 is not. The
        // range is tested first, so the conversion to int below cannot overflow.
        if (! number.is_number() || ! (number.get<double>() >= 1.0 && number.get<double>() <= numSnapshots)
            || number.get<double>() != std::floor (number.get<double>()))
            return "'" + kind + "' expects a snapshot from 1 to " + std::to_string (numSnapshots);

        if (kind == "store")
            return request::StoreSnapshot { number.get<int>() };

        return request::RecallSnapshot { number.get<int>() };
    }

    if (kind == "ab" || kind == "copy")
    {
        // The two kinds differ only in the name of their field and in the request made from it.
        const auto setting = settingNamed (message[kind == "ab" ? "setting" : "to"]);

        if (! setting.has_value())
            return "'" + kind + "' expects the setting \"A\" or \"B\"";

        if (kind == "ab")
            return request::SwitchAb { *setting };

        return request::CopyAb { *setting };
    }

    if (kind == "bypass")
    {
        const auto& bypassed = message["bypassed"];

        // Only JSON's true and false are taken; 0 and 1, which the OSC address accepts, are
        // refused.
        if (! bypassed.is_boolean())
            return "'bypass' expects true or false";

        return request::SetBypass { bypassed.get<bool>() };
    }

    if (kind == "ringing")
    {
        const auto& armed = message["armed"];

        if (! armed.is_boolean())
            return "'ringing' expects true or false";

        return request::ArmRinging { armed.get<bool>() };
    }

    if (kind == "applyCut")
    {
        const auto& number = message["proposal"];

        // Stricter than for snapshots: 2.0 is refused, as it is not written as an integer. The
        // upper limit keeps the number well within an int; whether that proposal exists is not
        // checked here.
        if (! number.is_number_integer() || number.get<double>() < 1.0 || number.get<double>() > 1000.0)
            return "'applyCut' expects a proposal's number, from 1";

        return request::ApplyCut { number.get<int>() };
    }

    if (kind == "spectrum")
    {
        const auto& show = message["show"];
        const auto& smoothed = message["smoothed"];

        if (! show.is_boolean() || ! smoothed.is_boolean())
            return "'spectrum' expects true or false for show and smoothed";

        // A change to what the page is shown, returned as a view and not as a control request.
        return RemoteView { RemoteView::Kind::spectrum, show.get<bool>(), smoothed.get<bool>() };
    }

    if (kind == "clearPeaks")
        return RemoteView { RemoteView::Kind::clearPeaks };

    if (kind == "undo")
        return request::Undo {};

    // The one kind left, as every other in the table has returned by now.
    return request::Redo {};
}

std::string writeRemoteHello (const RemoteDescription& description, const RemoteState& everything)
{
    auto parameters = Json::array();
    // Collected in the order of the description, so the positions in everything's values must
    // refer to that same order.
    std::vector<std::string> ids;

    for (const auto& p : description.parameters)
    {
        // clang-format off
        Json parameter { { "id", p.id }, { "label", p.label }, { "caption", p.caption }, { "band", p.band }, { "quantity", p.quantity },
                         { "min", p.minimum }, { "max", p.maximum }, { "default", p.defaultValue } };
        // clang-format on

        if (! p.choices.empty())
            parameter["choices"] = p.choices;

        // parameter is moved from here and must not be used afterwards; the identifier below is
        // taken from p.
        parameters.push_back (std::move (parameter));
        ids.push_back (p.id);
    }

    // The full state is the base and the description is added to it, so the page gets both in one
    // message.
    auto hello = stateOf (everything, ids);
    hello["kind"] = "hello";
    hello["parameters"] = std::move (parameters);
    hello["bands"] = description.bandNames;
    hello["output"] = description.outputCaption;
    hello["curveHz"] = Json::array ({ responseLowHz, responseHighHz });
    // With replace, a caption or value text that is not valid UTF-8 loses the bad bytes instead of
    // making dump throw. The other writers do the same.
    return hello.dump (-1, ' ', false, Json::error_handler_t::replace);
}

// A change with nothing set still gives a valid message holding only its kind.
std::string writeRemoteState (const RemoteState& change, const std::vector<std::string>& parameterIds)
{
    auto state = stateOf (change, parameterIds);
    state["kind"] = "state";
    return state.dump (-1, ' ', false, Json::error_handler_t::replace);
}

std::string writeRemoteSpectrum (const RemoteSpectrum& spectrum)
{
    // A list of pairs that each begin with a string becomes a JSON object. The four lists are
    // always there, empty if the spectrum has no levels.
    const Json message { { "kind", "spectrum" },
                         { "in", levelsOf (spectrum.input) },
                         { "out", levelsOf (spectrum.output) },
                         { "inPeak", levelsOf (spectrum.inputPeak) },
                         { "outPeak", levelsOf (spectrum.outputPeak) } };
    return message.dump (-1, ' ', false, Json::error_handler_t::replace);
}

std::string writeRemoteRefusal (const std::string& reason)
{
    // The reason may repeat text that a page sent; dump escapes its quotes and control characters,
    // so the message stays valid JSON.
    return Json { { "kind", "refused" }, { "reason", reason } }.dump (-1, ' ', false, Json::error_handler_t::replace);
}
} // namespace orvo::core
