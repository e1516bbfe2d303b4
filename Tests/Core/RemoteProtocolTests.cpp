// The remote page's messages, made into the control layer's requests and
// written back from its reports.

#include "RemoteProtocol.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <limits>

using namespace orvo::core;

namespace
{
// A parameter's position in this list is its number in requests and reports: "master" is 0 and
// "b0_gain" is 2. Reordering the list changes what the numbers in the tests below refer to.
const std::vector<std::string> ids { "master", "b0_type", "b0_gain", "b0_on" };
} // namespace

TEST (RemoteProtocol, EachKindOfMessageBecomesItsRequest)
{
    struct Case
    {
        const char* text;
        ControlRequest request;
    };

    // Beyond one message per kind, the table varies the spelling: fields in another order, spaces
    // around the object, and a whole number written as 8.0 all have to be accepted.
    const Case cases[] {
        { R"({"kind":"set","parameter":"b0_gain","value":-3.5})", request::SetParameters { { 2 }, -3.5f } },
        { R"({"value":99,"parameter":"master","kind":"set"})", request::SetParameters { { 0 }, 99.0f } }, // limited by the target
        { R"({"kind":"set","parameter":"b0_type","value":2})", request::SetParameters { { 1 }, 2.0f } },
        { R"({"kind":"store","snapshot":1})", request::StoreSnapshot { 1 } },
        { R"({"kind":"recall","snapshot":8.0})", request::RecallSnapshot { 8 } },
        { R"({"kind":"ab","setting":"B"})", request::SwitchAb { settingB } },
        { R"({"kind":"copy","to":"A"})", request::CopyAb { settingA } },
        { R"({"kind":"bypass","bypassed":true})", request::SetBypass { true } },
        { R"( {"kind":"bypass","bypassed":false} )", request::SetBypass { false } },
        { R"({"kind":"undo"})", request::Undo {} },
        { R"({"kind":"redo"})", request::Redo {} },
        { R"({"kind":"ringing","armed":true})", request::ArmRinging { true } },
        { R"({"kind":"applyCut","proposal":2})", request::ApplyCut { 2 } },
    };

    for (const auto& c : cases)
    {
        const auto result = interpretRemoteMessage (c.text, ids);
        const auto* request = std::get_if<ControlRequest> (&result);
        // The text streamed after the assertion is evaluated only when it fails, and it then
        // expects the result to hold a refusal's string.
        ASSERT_NE (request, nullptr) << c.text << ": " << std::get<std::string> (result);
        // Requests are variants, so equality demands the same kind of request as well as the same
        // contents.
        EXPECT_TRUE (*request == c.request) << c.text;
    }
}

TEST (RemoteProtocol, RefusesWhatItCannotUseSayingWhy)
{
    // Each reason is a fragment of the expected refusal. The byte 0xC3 opens a two-byte UTF-8
    // sequence that 0x28 cannot continue, and -1e39 is a valid JSON number but lies outside a
    // float's range of about 3.4e38. In the last message the padding alone fills the limit, so the
    // 24 bytes of JSON around it take it over.
    const std::pair<std::string, const char*> cases[] {
        { "", "not JSON" },
        { R"({"kind":"set","parameter":"b0_gain","value":1)", "not JSON" },
        { "{\"kind\":\"undo\",\"x\":\"\xc3\x28\"}", "not JSON in UTF-8" },
        { "{\"kind\":\"undo\"}\xff", "not JSON" },
        { R"("undo")", "not a JSON object" },
        { R"({"kind":7})", "without a kind" },
        { R"({"kind":"reset"})", "unknown kind \"reset\"" },
        { R"({"kind":"undo","now":true})", "takes no field \"now\"" },
        { R"({"kind":"set","parameter":"b0_gain"})", "needs the field 'value'" },
        { R"({"kind":"set","parameter":2,"value":1})", "identifier as a string" },
        { R"({"kind":"set","parameter":"b7_gain","value":1})", "unknown parameter \"b7_gain\"" },
        { R"({"kind":"set","parameter":"b0_gain","value":null})", "a number as the value" },
        { R"({"kind":"set","parameter":"b0_gain","value":[1]})", "a number as the value" },
        { R"({"kind":"set","parameter":"b0_gain","value":-1e39})", "beyond any parameter's range" },
        { R"({"kind":"store","snapshot":0})", "a snapshot from 1 to 8" },
        { R"({"kind":"recall","snapshot":"1"})", "a snapshot from 1 to 8" },
        { R"({"kind":"ab","setting":1})", "\"A\" or \"B\"" },
        { R"({"kind":"copy","to":"b"})", "\"A\" or \"B\"" },
        { R"({"kind":"bypass","bypassed":"true"})", "true or false" },
        { R"({"kind":"ringing","armed":1})", "true or false" },
        { R"({"kind":"applyCut","proposal":0})", "a proposal's number" },
        { R"({"kind":"applyCut","proposal":1.5})", "a proposal's number" },
        { R"({"kind":"spectrum","show":true})", "needs the field 'smoothed'" },
        { R"({"kind":"spectrum","show":"yes","smoothed":false})", "true or false" },
        { R"({"kind":"undo","x":{"y":{"z":1}}})", "nested deeper" },
        { "{\"kind\":\"undo\",\"pad\":\"" + std::string (maxRemoteMessageBytes, ' ') + "\"}", "bytes (at most 65536)" },
    };

    for (const auto& [text, reason] : cases)
    {
        const auto result = interpretRemoteMessage (text, ids);
        const auto* refusal = std::get_if<std::string> (&result);
        // Cutting the text to 80 characters keeps the oversized message from flooding a failure's
        // output.
        ASSERT_NE (refusal, nullptr) << text.substr (0, 80);
        // Only the fragment has to occur, so the words around it can change without touching the
        // table.
        EXPECT_NE (refusal->find (reason), std::string::npos) << text.substr (0, 80) << ": " << *refusal;

        // The reason reaches the page as JSON, whatever bytes the message held.
        EXPECT_EQ (nlohmann::json::parse (writeRemoteRefusal (*refusal))["reason"], *refusal);
    }
}

// A value goes out as the shortest decimal of its float, so that a page
// sending it back sets exactly it; the curve in hundredths of a dB.
TEST (RemoteProtocol, StatesCarryValuesThatComeBackExactly)
{
    RemoteState state;
    // The first member of each value is an index into ids, and the entries need not come in index
    // order. The display text may be rounded, as -23.996 is to "-24.00 dB", while the number
    // beside it stays exact.
    state.values = { { 2, 0.1f, "+0.10 dB" }, { 0, -23.996f, "-24.00 dB" } };
    state.activeSetting = settingB;
    state.curveDb = { 1.23456f, -0.004f, -std::numeric_limits<float>::infinity() };
    const auto text = writeRemoteState (state, ids);
    const auto json = nlohmann::json::parse (text);

    EXPECT_EQ (json["kind"], "state");
    // This looks at the raw text because parsing would hide the notation: widened to a double,
    // 0.1f would print as 0.10000000149011612.
    EXPECT_NE (text.find ("[0.1,\"+0.10 dB\"]"), std::string::npos) << text;
    EXPECT_EQ (json["values"]["master"][0].get<float>(), -23.996f);
    EXPECT_EQ (json["ab"], "B");
    EXPECT_FALSE (json.contains ("bypassed")) << "what did not change is left out";
    // 1.23456 rounds to 1.23 and -0.004 to a zero. JSON has no infinity, so a curve value of minus
    // infinity is sent as -999.
    EXPECT_EQ (json["curve"], nlohmann::json::parse ("[1.23, -0.0, -999]"));

    // The number is pasted back just as it was written, which closes the loop: float to decimal,
    // through the page's message, and to the same float.
    const auto sentBack = interpretRemoteMessage (R"({"kind":"set","parameter":"b0_gain","value":)" + json["values"]["b0_gain"][0].dump() + "}", ids);
    EXPECT_EQ (std::get<request::SetParameters> (std::get<ControlRequest> (sentBack)).value, 0.1f);
}

// The spectrum is the page's own view: it asks, and it alone is sent it.
TEST (RemoteProtocol, SpectrumViewsAreThePagesOwn)
{
    // The last view names only its kind, so the loop also checks that show and smoothed keep their
    // defaults when a message does not carry them.
    const std::pair<const char*, RemoteView> cases[] {
        { R"({"kind":"spectrum","show":true,"smoothed":false})", { RemoteView::Kind::spectrum, true, false } },
        { R"({"kind":"spectrum","show":false,"smoothed":true})", { RemoteView::Kind::spectrum, false, true } },
        { R"({"kind":"clearPeaks"})", { RemoteView::Kind::clearPeaks } },
    };

    for (const auto& [text, expected] : cases)
    {
        const auto result = interpretRemoteMessage (text, ids);
        const auto* view = std::get_if<RemoteView> (&result);
        ASSERT_NE (view, nullptr) << text;
        EXPECT_EQ (view->kind, expected.kind) << text;
        EXPECT_EQ (view->show, expected.show) << text;
        EXPECT_EQ (view->smoothed, expected.smoothed) << text;
    }

    // Levels go out in tenths of a dB, with -140 as the lowest: -12.34 becomes -12.3, 0.05 becomes
    // 0.1, and both -200 and minus infinity become -140.
    const auto json = nlohmann::json::parse (writeRemoteSpectrum ({ { -12.34f, -std::numeric_limits<float>::infinity() }, { -200.0f, 0.05f }, { -3.0f }, { 1.0f } }));
    EXPECT_EQ (json["kind"], "spectrum");
    EXPECT_EQ (json["in"], nlohmann::json::parse ("[-12.3, -140]")) << "silence is the floor";
    EXPECT_EQ (json["out"], nlohmann::json::parse ("[-140, 0.1]"));
    EXPECT_EQ (json["inPeak"], nlohmann::json::parse ("[-3]"));
}

// Each proposed cut reaches the page with its ring and its band, or without a band.
TEST (RemoteProtocol, RingingStatesListTheProposedCuts)
{
    RemoteState state;
    CutProposal free { { 2512.34, 1.234 }, 3, false, { orvo::core::BandType::Bell, 2500.0f, -6.0f, 8.0f, true } };
    // With no band to use, the written proposal leaves out band, freq, gain and q altogether, but
    // still says whether it retunes.
    CutProposal none { { 800.0, 2.0 }, std::nullopt, false, {} };
    state.ringing = RingingReport { true, { free, none } };
    const auto json = nlohmann::json::parse (writeRemoteState (state, ids));

    // The whole object is compared, so a surplus field fails as surely as a missing one, while the
    // order of fields does not matter. Frequencies are rounded to tenths and onsets to hundredths:
    // 2512.34 becomes 2512.3 and 1.234 becomes 1.23.
    EXPECT_EQ (json["ringing"], nlohmann::json::parse (R"({"armed":true,"proposals":[
        {"hz":2512.3,"onset":1.23,"retunes":false,"band":3,"freq":2500,"gain":-6,"q":8},
        {"hz":800,"onset":2,"retunes":false}]})"));
}
