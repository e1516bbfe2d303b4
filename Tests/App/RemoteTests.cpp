// The remote page: the application serves its page and WebSocket, headless
// or with its window. A real browser (Debian's Chromium through
// puppeteer-core) and raw clients (npm's ws, Node's HTTP and TCP) drive it;
// the scripts in Tests/Node report what they saw as JSON lines, and the
// settings file says what reached Orvo.

#include "AppTexts.h"
#include "EditorTexts.h"
#include "FreePorts.h"
#include "NodeClients.h"
#include "OscAppTest.h"

using namespace orvo::plugin;

namespace
{
using namespace testing_support;
namespace app_texts = orvo::app::texts;
namespace editor_texts = orvo::editor::texts;

// Every parameter's plain value, by identifier.
std::map<juce::String, float> valuesOf (const juce::MemoryBlock& state)
{
    OrvoAudioProcessor processor;
    processor.setStateInformation (state.getData(), (int) state.getSize());
    std::map<juce::String, float> values;

    for (auto* parameter : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            values[ranged->getParameterID()] = ranged->convertFrom0to1 (ranged->getValue());

    return values;
}

// What the page showed for every parameter, as the same map.
std::map<juce::String, float> valuesOf (const juce::var& controls)
{
    std::map<juce::String, float> values;

    if (auto* object = controls.getDynamicObject())
        for (const auto& property : object->getProperties())
            values[property.name.toString()] = (float) (double) property.value;

    return values;
}

void expectSameValues (const std::map<juce::String, float>& shown, const std::map<juce::String, float>& expected, const char* when)
{
    ASSERT_EQ (shown.size(), expected.size()) << when;

    for (const auto& [id, value] : expected)
        EXPECT_NEAR (shown.at (id), value, 1e-4f) << when << ": " << id;
}

// The response the editor draws for these values, against the curve a page drew.
void expectEditorsCurve (const std::map<juce::String, float>& values, const juce::var& drawn, const char* when)
{
    OrvoAudioProcessor processor;

    for (const auto& [id, value] : values)
        setPlainValue (processor, id, value);

    std::vector<float> editors (256);
    processor.computeResponse (editors.data(), (int) editors.size());
    ASSERT_TRUE (drawn.isArray()) << when;
    ASSERT_EQ ((size_t) drawn.size(), editors.size()) << when;

    for (size_t k = 0; k < editors.size(); ++k)
        EXPECT_NEAR ((float) (double) drawn[(int) k], editors[k], 0.05f) << when << ": point " << k;
}

class RemoteAppTest : public WithNodeClients<AppTest>
{
protected:
    // Each run's log of its own, so that the page's address read is this run's.
    std::unique_ptr<ChildProcess> startHeadless (const std::vector<std::string>& more = {})
    {
        folder.getChildFile ("app.log").deleteFile();
        std::vector<std::string> arguments { "--headless", "--web-port", std::to_string (webPort), "--osc-port", std::to_string (oscPort) };
        arguments.insert (arguments.end(), more.begin(), more.end());
        return startApp ({ { "DISPLAY", "" } }, arguments);
    }

    const int oscPort = freeUdpPort();

    // clang-format off
    const juce::MemoryBlock startState = stateWith ({ { "b0_on", 1.0f }, { "b0_gain", 6.0f }, { "b1_on", 1.0f }, { "b1_gain", -4.0f },
                                                      { "b5_on", 1.0f }, { "master", -3.0f } });
    // clang-format on
};
} // namespace

// A phone's browser: the page shows Orvo's settings and curve, a finger and
// the keys change them, OSC's changes show, snapshots and A/B work from it,
// it comes back by itself after Orvo restarts, and a wrong token or another
// site's page is turned away.
TEST_F (RemoteAppTest, APhonesBrowserShowsAndDrivesOrvo)
{
    ASSERT_TRUE (juce::File ("/usr/bin/chromium").existsAsFile()) << "scripts/setup installs Debian's chromium";

    writeSettings (home, { { "filterState", startState.toBase64Encoding() } });
    auto app = startHeadless();
    const auto url = pageUrl();

    const auto profile = folder.getChildFile ("chromium");
    auto browser = startPhone ("remote-browser.js", { url.toStdString(), std::to_string (oscPort), profile.getFullPathName().toStdString() });
    const auto log = nodeLog ("remote-browser.js");

    // Orvo restarts when the page says it is ready for that.
    ASSERT_TRUE (waitForNodeText ("remote-browser.js", *browser, "\"restart\"", 120s)) << log.loadFileAsString();
    quit (*app);
    app = startHeadless();
    EXPECT_TRUE (exitedCleanly (browser->waitForExit (120s))) << log.loadFileAsString();
    const auto steps = stepsIn (log.loadFileAsString());
    ASSERT_EQ (steps.count ("error"), 0u) << log.loadFileAsString();

    const auto start = valuesOf (startState);
    const auto& loaded = steps.at ("loaded");
    expectSameValues (valuesOf (loaded["controls"]), start, "loaded");
    expectEditorsCurve (start, loaded["curve"], "loaded");

    // Each control is named by its band and quantity, as the editor names them.
    EXPECT_EQ (loaded["labels"]["b0_gain"].toString(), juce::String (editor_texts::bandNames[0]) + " " + editor_texts::gainCaption);
    EXPECT_EQ (loaded["labels"]["b5_type"].toString(), juce::String (editor_texts::bandNames[5]) + " " + editor_texts::typeCaption);
    EXPECT_EQ (loaded["labels"]["master"].toString(), editor_texts::outputCaption);

    // The finger moved the gain up; three key presses moved the frequency up by three steps of a hundredth of its travel.
    auto touched = valuesOf (steps.at ("touched")["controls"]);
    EXPECT_GT (touched["b0_gain"], start.at ("b0_gain") + 3.0f);
    EXPECT_NEAR (touched["b0_freq"], 250.0f * std::pow (19000.0f / 20.0f, 0.03f), 0.5f);

    touched["b3_gain"] = -6.0f;
    expectEditorsCurve (touched, steps.at ("oscShown")["curve"], "after OSC");

    EXPECT_NEAR ((double) steps.at ("snapshot")["stored"], touched["b0_gain"], 1e-4);
    EXPECT_TRUE (steps.at ("snapshot")["question"].toString().contains ("1")) << "storing over snapshot 1 asks first";

    // B starts as Orvo started; back on A, the page's settings again.
    const auto& ab = steps.at ("ab");
    expectSameValues (valuesOf (ab["onB"]), start, "on B");
    expectSameValues (valuesOf (ab["backOnA"]), touched, "back on A");

    auto expected = touched;
    expected["master"] = 24.0f;
    expectSameValues (valuesOf (steps.at ("reconnected")["controls"]), expected, "reconnected");

    EXPECT_EQ ((int) steps.at ("refused")["wrongTokenStatus"], 401);
    EXPECT_EQ (steps.at ("refused")["foreignOrigin"].toString(), "closed");

    quit (*app);
    expectSameValues (valuesOf (savedState (home)), expected, "saved");
    EXPECT_TRUE (appLog().contains ("remote page: refused")) << appLog();
}

// What a page never sends, and what no page may do, is refused and changes
// nothing: the rest of the settings stay as they were, and Orvo keeps running.
TEST_F (RemoteAppTest, RefusesWhatItCannotUseAndChangesNothing)
{
    writeSettings (home, { { "filterState", startState.toBase64Encoding() } });
    auto app = startHeadless();
    auto steps = runNode ("remote-client.js", { "refusals", pageUrl().toStdString() });
    ASSERT_EQ (steps.count ("error"), 0u) << nodeLog ("remote-client.js").loadFileAsString();

    for (const auto* name : { "not JSON", "not an object", "unknown kind", "value as text", "value as a truth", "unknown parameter",
                              "extra field", "value beyond a float", "snapshot out of range", "snapshot not whole", "empty snapshot",
                              "setting C", "bypass as a number", "nested deep" })
        EXPECT_TRUE ((bool) steps[name]["refused"]) << name;

    // Values out of range are limited and snapped as orvo-render --set does.
    OrvoAudioProcessor limited;
    limited.setStateInformation (startState.getData(), (int) startState.getSize());
    for (const auto& [id, value] : std::vector<std::pair<const char*, float>> { { "b2_gain", 99.0f }, { "b2_freq", 1000.3f }, { "b3_q", -5.0f }, { "b4_type", 3.7f } })
    {
        setPlainValue (limited, id, value);
        EXPECT_NEAR ((double) steps["set " + juce::String (id)]["value"], valuesOf (stateOf (limited))[id], 1e-4) << id;
    }

    EXPECT_EQ ((int) steps["over 64 KB"]["closed"], 1009);
    EXPECT_EQ ((int) steps["not UTF-8"]["closed"], 1007);
    EXPECT_NE (steps["empty fragments"]["closed"], juce::var()) << "a flood of empty fragments is cut";
    EXPECT_NE (steps["pings"]["closed"], juce::var()) << "a flood of pings is cut";
    EXPECT_TRUE ((bool) steps["binary"]["open"]);

    const auto& handshakes = steps["handshakes"];
    EXPECT_EQ ((int) handshakes["wrongToken"], 401);
    EXPECT_EQ ((int) handshakes["foreignOrigin"], 403);
    EXPECT_TRUE ((bool) handshakes["sameOrigin"]);
    EXPECT_EQ ((int) handshakes["otherPath"], 404);

    const auto& http = steps["http"];
    // clang-format off
    for (const auto& [what, status] : std::vector<std::pair<const char*, int>> { { "page", 200 }, { "noToken", 401 }, { "wrongToken", 401 },
                                                                                 { "script", 200 }, { "post", 405 }, { "outside", 404 },
                                                                                 { "encoded", 404 }, { "longHeader", 400 } })
        EXPECT_EQ ((int) http[what], status) << what;
    // clang-format on

    EXPECT_GE ((int) steps["connections"]["closedAtOnce"], 8) << "40 connections at once, 32 taken";

    EXPECT_FALSE (app->waitForExit (0ms).has_value()) << "the application ended";
    EXPECT_TRUE (waitForLog ("remote page: refused"));
    quit (*app);
    expectSameValues (valuesOf (savedState (home)), valuesOf (stateOf (limited)), "saved");
}

// Eight pages hear every change one of them makes; a ninth that stops
// reading is closed, and holds none of them up.
TEST_F (RemoteAppTest, EightPagesHearEveryChangeAndOneThatStopsReadingIsClosed)
{
    auto app = startHeadless();
    const auto steps = runNode ("remote-client.js", { "pages", pageUrl().toStdString(), "8", "8000" });
    const auto& pages = steps.at ("pages");
    EXPECT_TRUE ((bool) pages["allHeardTheLast"]);
    EXPECT_NE (pages["slowClosed"], juce::var());
    EXPECT_TRUE (waitForLog ("reads too slowly, closed"));
    quit (*app);
}

// The token is made once and kept; --web-new-token and the window's Options
// menu replace it, and the old one no longer opens the page. The menu shows
// the address with its QR code.
TEST_F (RemoteAppTest, TheTokenIsKeptUntilReplacedFromTheCommandLineOrTheMenu)
{
    const auto status = [this] (const juce::String& url)
    {
        return runProgram ({ "curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", url.toStdString() }).output;
    };

    auto app = startHeadless();
    const auto first = pageUrl();
    EXPECT_EQ (status (first), "200");
    quit (*app);
    EXPECT_TRUE (first.endsWith (readSetting (home, "remoteToken"))) << "kept in the settings";
    EXPECT_EQ (first.fromFirstOccurrenceOf ("token=", false, false).length(), 24);

    app = startHeadless();
    EXPECT_EQ (pageUrl(), first) << "kept across a restart";
    quit (*app);

    app = startHeadless ({ "--web-new-token" });
    const auto second = pageUrl();
    EXPECT_NE (second, first);
    EXPECT_EQ (status (first), "401");
    EXPECT_EQ (status (second), "200");
    quit (*app);

    ASSERT_TRUE (display.ready());
    folder.getChildFile ("app.log").deleteFile();
    app = startApp ({}, { "--web-port", std::to_string (webPort) });
    const auto window = waitForMainWindow();
    EXPECT_EQ (pageUrl(), second);

    // Options > Remote page > Show address and QR code: the menu's last item,
    // the fourteenth while nothing can be undone.
    chooseOption (window, 14, { "Right" });
    EXPECT_TRUE (display.waitForWindow (app_texts::remotePageTitle, 10s).has_value());
    screenshot();
    if (const auto* keepScreenshots = std::getenv ("ORVO_TEST_SCREENSHOTS"))
        folder.getChildFile ("screen.png").copyFileTo (juce::File (keepScreenshots).getChildFile ("remote-page-menu.png"));
    ASSERT_TRUE (xdotool ({ "key", "Escape" }));

    // Options > Remote page > New token, which asks first.
    chooseOption (window, 14, { "Right", "Down", "Down" });
    ASSERT_TRUE (display.waitForWindow (app_texts::newTokenTitle, 10s).has_value());
    ASSERT_TRUE (xdotool ({ "key", "Return" }));
    ASSERT_TRUE (waitForLog ("new token"));
    const auto third = pageUrl();
    EXPECT_NE (third, second);
    EXPECT_EQ (status (second), "401");
    EXPECT_EQ (status (third), "200");
    quit (*app);
}

namespace
{
// The page on the headless application, with audio playing through it on JACK.
class RemoteRingingTest : public WithNodeClients<OscAppTest>
{
};
} // namespace

// Ringing out from a phone: the page shows the spectrum many times a second,
// the finder armed there names a ring growing out of the programme, and one
// tap applies the cut it proposes.
TEST_F (RemoteRingingTest, APhoneShowsTheSpectrumAndCutsARing)
{
    constexpr double ringHz = 2500.0;
    const auto programme = growingRing (6 * 48000, ringHz, 48000.0);
    ASSERT_TRUE (startHeadlessPlaying ({ programme, programme }, { "--web-port", std::to_string (webPort) }));

    auto browser = startPhone ("remote-ringing.js", { pageUrl().toStdString(), folder.getChildFile ("chromium").getFullPathName().toStdString() });
    const auto log = nodeLog ("remote-ringing.js");
    ASSERT_TRUE (waitForNodeText ("remote-ringing.js", *browser, "\"armed\"", 60s)) << log.loadFileAsString();
    loop->start();

    EXPECT_TRUE (exitedCleanly (browser->waitForExit (60s))) << log.loadFileAsString();
    const auto steps = stepsIn (log.loadFileAsString());
    ASSERT_EQ (steps.count ("error"), 0u) << log.loadFileAsString();
    EXPECT_EQ (steps.count ("pageError"), 0u) << log.loadFileAsString();

    const auto& spectrum = steps.at ("spectrum");
    EXPECT_GE ((int) spectrum["updatesInASecond"], 15);
    EXPECT_EQ (spectrum["input"].size(), 256);
    EXPECT_EQ (spectrum["output"].size(), 256);

    const auto proposal = steps.at ("proposed")["text"].toString();
    EXPECT_TRUE (proposal.contains ("banda 1")) << proposal << ": the first band that is off";
    EXPECT_TRUE (steps.count ("applied") == 1) << log.loadFileAsString();

    // The cut reached Orvo: the first band is on, a bell near the ring, cutting.
    client->send ({ "/orvo/b0_on" });
    EXPECT_EQ (client->replies (1), std::vector<std::string> { "/orvo/b0_on f 1.000000" });
    client->send ({ "/orvo/b0_freq" });
    const auto freq = juce::StringArray::fromTokens (juce::String (client->replies (1).at (0)), " ", "");
    EXPECT_LT (std::abs (std::log2 (freq[2].getDoubleValue() / ringHz)), 1.0 / 24.0) << freq.joinIntoString (" ");
}
